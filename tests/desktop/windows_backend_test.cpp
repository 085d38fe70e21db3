// The replay backend's decisions on the simulated desktop: finding the target again,
// the checks before and after approval, and the input it injects.

#include "desktop/windows_backend.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "base/refusal.h"
#include "desktop/context.h"
#include "desktop/sim/sim_desktop.h"
#include "paced_clock.h"

namespace tavrel::desktop {
namespace {

using sim::SimDesktop;
using sim::WindowSpec;
using testing::PacedClock;

// One injected packet as text: "u00E9↓" a character, "vk17↓" / "vk37e↑" a virtual key
// (e: extended), "mouse 2" button flags, "wheel -120".
std::string describe(const INPUT& input) {
    // 64 bytes holds the longest form: "vk", a key number, the extended marker and a three-byte
    // arrow.
    char buffer[64];
    if (input.type == win::INPUT_KEYBOARD) {
        const KI& ki = input.u.ki;
        const char* arrow = (ki.flags & win::KEYEVENTF_KEYUP) != 0 ? "↑" : "↓";
        if ((ki.flags & win::KEYEVENTF_UNICODE) != 0) {
            // For a Unicode packet the UTF-16 unit travels in scan, so it is printed as four hex
            // digits, for example é as u00E9.
            std::snprintf(buffer, sizeof buffer, "u%04X%s", ki.scan, arrow);
        } else {
            std::snprintf(buffer, sizeof buffer, "vk%u%s%s", ki.vk,
                          (ki.flags & win::KEYEVENTF_EXTENDEDKEY) != 0 ? "e" : "", arrow);
        }
    } else if ((input.u.mi.dwFlags & win::MOUSEEVENTF_WHEEL) != 0) {
        // mouseData is unsigned, and the cast restores negative wheel deltas, so 0xFFFFFF88 prints
        // as -120.
        std::snprintf(buffer, sizeof buffer, "wheel %d", static_cast<std::int32_t>(input.u.mi.mouseData));
    } else {
        // Other mouse packets print only their raw flags.
        std::snprintf(buffer, sizeof buffer, "mouse %u", input.u.mi.dwFlags);
    }
    return buffer;
}

// Each test gets a fresh simulated desktop with one notepad window at 100,100–900,700 holding the
// foreground. The backend pauses through a PacedClock, so every wait is recorded and costs no real
// time.
class BackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        notepad_pid = desktop.add_process(NOTEPAD);
        notepad =
            desktop.add_window(WindowSpec{notepad_pid, "Notepad", "Sans titre - Bloc-notes", RECT{100, 100, 900, 700}});
        desktop.set_foreground(notepad);
        backend = std::make_unique<WindowsBackend>(desktop, pace);
    }

    // Builds a step as it would have been recorded: the current info of the given window (notepad
    // when none is given), the current monitor layout, and shared execution. A step left unchanged
    // therefore passes the layout and position checks.
    json::Object step(std::string_view kind, Handle recorded = 0) {
        json::Object s;
        s["kind"] = kind;
        s["window"] = window_info(desktop, recorded == 0 ? notepad : recorded);
        s["layout"] = monitors(desktop);
        s["execution"] = json::Object{{"mode", "shared"}};
        return s;
    }
    json::Object text_step(std::string_view text, Handle recorded = 0) {
        json::Object s = step("text", recorded);
        s["text"] = text;
        return s;
    }
    json::Object key_step(json::Array keys) {
        json::Object s = step("key");
        s["keys"] = std::move(keys);
        return s;
    }
    json::Object click_step(int x, int y, std::string_view button = "gauche", Handle recorded = 0) {
        json::Object s = step("click", recorded);
        s["button"] = button;
        s["x"] = x;
        s["y"] = y;
        return s;
    }
    // Switches the step to dedicated execution on screen 0 with the given rect, which the checks
    // compare against the window and the point.
    void on_screen(json::Object& s, json::Array rect) {
        s["execution"] = json::Object{{"mode", "dedicated"}, {"screen", 0}, {"rect", std::move(rect)}};
    }
    std::vector<std::string> inputs() const {
        std::vector<std::string> out;
        // Every packet the backend injected, rendered by describe, in injection order.
        for (const sim::Injected& injected : desktop.injected()) out.push_back(describe(injected.input));
        return out;
    }
    // The refusal `action` raises, or "" when it raises none.
    template <class Action>
    std::string refusal(Action action) {
        // Only Refusal is caught, so any other exception fails the test.
        try {
            action();
        } catch (const Refusal& refused) {
            return refused.what();
        }
        return "";
    }

    static constexpr const char* NOTEPAD = "C:\\Windows\\notepad.exe";
    SimDesktop desktop;
    PacedClock pace;
    Event stop;
    // Keeps the notepad process id so tests can recreate a window in that process.
    Dword notepad_pid = 0;
    Handle notepad = 0;
    std::unique_ptr<WindowsBackend> backend;
};

// ------------------------------------------------------------------------ resolve

TEST_F(BackendTest, TheRecordedWindowIsUsedEvenWithANewTitle) {
    // The recorded info holds the handle, so a later title change does not stop resolve from
    // returning the same window with its new title.
    const json::Object recorded = window_info(desktop, notepad);
    desktop.set_title(notepad, "rapport.txt - Bloc-notes");
    EXPECT_EQ(json::text(backend->resolve(recorded), "title"), "rapport.txt - Bloc-notes");
}

TEST_F(BackendTest, AfterARestartTheSearchWantsOneMatchingWindow) {
    const json::Object recorded = window_info(desktop, notepad);
    // Destroying the window and starting a new process of the same executable forces a search
    // instead of a handle lookup.
    desktop.destroy(notepad);
    const Dword pid = desktop.add_process(NOTEPAD);
    const Handle renamed = desktop.add_window(WindowSpec{pid, "Notepad", "autre.txt - Bloc-notes", RECT{0, 0, 50, 50}});
    desktop.add_window(WindowSpec{pid, "Other", "Sans titre - Bloc-notes", RECT{0, 0, 50, 50}});  // another class

    // One window of that executable and class: it is the target, whatever its title.
    EXPECT_EQ(json::integer(WindowsBackend(desktop, pace).resolve(recorded), "hwnd"),
              static_cast<std::int64_t>(renamed));

    // A window with the exact title wins over the others.
    const Handle exact = desktop.add_window(WindowSpec{pid, "Notepad", "Sans titre - Bloc-notes", RECT{0, 0, 50, 50}});
    // Each check builds a new backend, so no earlier result answers for it.
    EXPECT_EQ(json::integer(WindowsBackend(desktop, pace).resolve(recorded), "hwnd"), static_cast<std::int64_t>(exact));

    // Two with the exact title: no choice is made.
    desktop.add_window(WindowSpec{pid, "Notepad", "Sans titre - Bloc-notes", RECT{0, 0, 50, 50}});
    // A fresh backend faces two windows with the exact title and refuses to pick one.
    WindowsBackend fresh(desktop, pace);
    EXPECT_EQ(refusal([&] { fresh.resolve(recorded); }), CANNOT_CHOOSE_WINDOW);

    // Hidden windows are no candidates.
    desktop.set_visible(exact, false);
    // With the first exact-title window hidden, the second one is the sole visible exact match,
    // and the test reads it as the top of the z-order.
    EXPECT_EQ(json::integer(WindowsBackend(desktop, pace).resolve(recorded), "hwnd"),
              static_cast<std::int64_t>(desktop.z_order()[0]));
}

TEST_F(BackendTest, AWindowFoundOnceIsKeptForTheRun) {
    const json::Object recorded = window_info(desktop, notepad);
    desktop.destroy(notepad);
    const Dword pid = desktop.add_process(NOTEPAD);
    const Handle first = desktop.add_window(WindowSpec{pid, "Notepad", "a.txt - Bloc-notes", RECT{0, 0, 50, 50}});
    // The first search finds a.txt as the only candidate and keeps it.
    EXPECT_EQ(json::integer(backend->resolve(recorded), "hwnd"), static_cast<std::int64_t>(first));
    // A second candidate would now make the search ambiguous: the cache answers first.
    desktop.add_window(WindowSpec{pid, "Notepad", "b.txt - Bloc-notes", RECT{0, 0, 50, 50}});
    EXPECT_EQ(json::integer(backend->resolve(recorded), "hwnd"), static_cast<std::int64_t>(first));

    // Two steps recorded in two windows of the same application and class both go to
    // the window found for the first.
    const Handle other = desktop.add_window(WindowSpec{pid, "Notepad", "c.txt - Bloc-notes", RECT{0, 0, 50, 50}});
    // Resolving another recorded window of the same executable and class also returns the kept
    // window.
    EXPECT_EQ(json::integer(backend->resolve(window_info(desktop, other)), "hwnd"), static_cast<std::int64_t>(first));

    // Once the cached window belongs to another process, it is forgotten.
    desktop.destroy(first);
    desktop.destroy(other);
    // With a.txt and c.txt destroyed, the kept window no longer answers, and a new search finds
    // b.txt as the only candidate, so no refusal is raised.
    EXPECT_EQ(refusal([&] { backend->resolve(recorded); }), "");
}

TEST_F(BackendTest, OwnAndUnqueryableTargetsAreRefused) {
    // A window with process id 0 and class TavrelWindow is refused as a target.
    const Handle own = desktop.add_window(WindowSpec{0, "TavrelWindow", "Tavrel", RECT{0, 0, 10, 10}});
    EXPECT_EQ(refusal([&] { backend->resolve(window_info(desktop, own)); }), TARGET_NOT_ALLOWED);
    // The process is added with false as its second argument, and its window is refused as well.
    const Handle elevated =
        desktop.add_window(WindowSpec{desktop.add_process("C:\\Admin\\tool.exe", false), "Tool", "Outil", RECT{}});
    EXPECT_EQ(refusal([&] { backend->resolve(window_info(desktop, elevated)); }), TARGET_NOT_ALLOWED);
}

// ------------------------------------------------------------------- wait_target

TEST_F(BackendTest, WaitingForAMissingApplicationEndsWithTheResolutionMessage) {
    // The step is built while notepad exists and then notepad is destroyed, so the recorded window
    // can no longer be found.
    const json::Object s = step("text");
    desktop.destroy(notepad);
    EXPECT_EQ(refusal([&] { backend->wait_target(s, stop); }), CANNOT_CHOOSE_WINDOW);
    // The clock starts at 1000, so the wait gave up after about 12 s of paced pauses before
    // raising the resolution message.
    EXPECT_NEAR(pace.now() - 1000.0, 12.0, 0.11);
}

TEST_F(BackendTest, WaitingEndsWhenTheWindowAppearsOrIsStopped) {
    const json::Object s = step("text");
    desktop.destroy(notepad);
    // The window reappears after the 30th pause, so wait_target returns with no refusal after
    // exactly 30 pauses.
    pace.at_wait([&](std::size_t n) {
        if (n == 30) desktop.add_window(WindowSpec{notepad_pid, "Notepad", "Sans titre - Bloc-notes", RECT{}});
    });
    EXPECT_EQ(refusal([&] { backend->wait_target(s, stop); }), "");
    EXPECT_EQ(pace.waits().size(), 30u);

    // A new backend with no window kept from the previous wait.
    WindowsBackend other(desktop, pace);
    desktop.destroy(desktop.z_order()[0]);
    pace.at_wait([&](std::size_t n) {
        // Raising stop at the 35th pause ends the wait quietly, without a refusal, even though no
        // window exists.
        if (n == 35) stop.set();
    });
    EXPECT_EQ(refusal([&] { other.wait_target(s, stop); }), "");
}

TEST_F(BackendTest, AFoundWindowThatStaysHiddenTimesOut) {
    const json::Object s = step("text");
    // Resolving first keeps notepad; while it stays hidden, the wait times out with
    // WINDOW_NOT_SHOWN rather than the resolution message.
    backend->resolve(*json::object(s, "window"));
    desktop.set_visible(notepad, false);
    EXPECT_EQ(refusal([&] { backend->wait_target(s, stop); }), WINDOW_NOT_SHOWN);
}

// --------------------------------------------------------------------- preflight

TEST_F(BackendTest, PreflightRefusalsComeBeforeAnyApproval) {
    struct Case {
        const char* name;
        std::function<void(json::Object&)> change;
        std::string_view message;
    };
    // Each case changes one field of a valid click at 500,400 in notepad.
    const Case cases[] = {
        {"layout_changed",
         [](json::Object& s) {
             s["layout"] = json::Array{json::Array{0, 0, 1280, 1024}};
         },
         LAYOUT_CHANGED_BEFORE},
        {"monitor_added",
         [](json::Object& s) {
             // An extra monitor counts as a layout change, just like a resized one.
             s["layout"].as_array().push_back(json::Array{1920, 0, 3840, 1080});
         },
         LAYOUT_CHANGED_BEFORE},
        {"isolated",
         [](json::Object& s) {
             s["execution"] = json::Object{{"mode", "isolated"}};
         },
         ISOLATED_UNAVAILABLE},
        {"window_off_screen",
         [this](json::Object& s) {
             // Notepad spans 100..900 × 100..700, so it does not fit a 400×300 screen.
             on_screen(s, json::Array{0, 0, 400, 300});
         },
         WINDOW_OUTSIDE_SCREEN},
        {"point_off_screen",
         [this](json::Object& s) {
             on_screen(s, json::Array{0, 0, 1000, 1000});
             s["x"] = 1000;  // the right edge is outside
         },
         POINT_OUTSIDE_SCREEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json::Object s = click_step(500, 400);
        c.change(s);
        EXPECT_EQ(refusal([&] { backend->preflight(s); }), c.message);
        // A refused preflight writes no target_note.
        EXPECT_FALSE(s.contains("target_note"));
    }
    // No case injected anything, because preflight only checks.
    EXPECT_TRUE(desktop.injected().empty());
}

TEST_F(BackendTest, PreflightNotesWhatWillHappen) {
    // A text step for the unchanged notepad notes only the window found.
    json::Object s = text_step("x");
    backend->preflight(s);
    EXPECT_EQ(json::text(s, "target_note"), "Fenêtre trouvée : Sans titre - Bloc-notes");

    // Once the window's rect differs from the recorded one, the note adds that the recorded size
    // and position will be restored after approval, and it names the current title.
    desktop.set_rect(notepad, RECT{0, 0, 800, 600});
    desktop.set_title(notepad, "Autre");
    backend->preflight(s);
    EXPECT_EQ(json::text(s, "target_note"),
              "Fenêtre trouvée : Autre\nAprès votre autorisation, Tavrel rétablira sa taille et sa position "
              "enregistrées.");

    const Dword chrome_pid = desktop.add_process("C:\\Program Files\\Google\\Chrome\\chrome.exe");
    const Handle chrome = desktop.add_window(
        WindowSpec{chrome_pid, "Chrome_WidgetWin_1", "NOUVEL ONGLET - Google Chrome", RECT{0, 0, 800, 600}});
    // The step records the Chrome window under its new-tab title. Minimising it afterwards adds
    // the restore sentence after the start-page sentence.
    json::Object browser = text_step("x", chrome);
    desktop.set_minimized(chrome, true);
    backend->preflight(browser);
    EXPECT_EQ(json::text(browser, "target_note"),
              "Fenêtre trouvée : NOUVEL ONGLET - Google Chrome\nSi cet onglet affiche une autre page au départ, Tavrel "
              "ouvrira Google dans la barre d’adresse avant de reproduire votre recherche.\nAprès votre autorisation, "
              "Tavrel rétablira sa taille et sa position enregistrées.");
}

// ------------------------------------------------------------ prepare and activate

TEST_F(BackendTest, AMovedOrMinimisedWindowIsPutBack) {
    json::Object s = text_step("x");
    // The recorded window is marked maximized, so restoring must maximize it too.
    s["window"].as_object()["maximized"] = true;
    desktop.set_rect(notepad, RECT{10, 10, 300, 300});
    desktop.set_minimized(notepad, true);
    // prepare_target puts back the recorded rect (left 100, bottom 700), un-minimises and
    // maximizes the window, then pauses once for 0.25 s, and the result passes validate.
    backend->prepare_target(s, stop);
    EXPECT_EQ(desktop.rect(notepad).left, 100);
    EXPECT_EQ(desktop.rect(notepad).bottom, 700);
    EXPECT_FALSE(desktop.minimized(notepad));
    EXPECT_TRUE(desktop.maximized(notepad));
    EXPECT_EQ(pace.waits(), std::vector<double>{0.25});
    EXPECT_EQ(refusal([&] { backend->validate(s); }), "");

    pace.clear();
    backend->prepare_target(s, stop);  // already in place: nothing to do
    EXPECT_TRUE(pace.waits().empty());

    desktop.set_rect(notepad, RECT{10, 10, 300, 300});
    // With moves refused, the restore fails with RESTORE_REFUSED.
    desktop.refuse_moves(true);
    EXPECT_EQ(refusal([&] { backend->prepare_target(s, stop); }), RESTORE_REFUSED);
}

TEST_F(BackendTest, ShellSurfacesAreNeitherMovedNorActivated) {
    const Dword explorer = desktop.add_process("C:\\Windows\\explorer.exe");
    const Handle taskbar = desktop.add_window(
        WindowSpec{explorer, "Shell_TrayWnd", "", RECT{0, 1040, 1920, 1080}, true, false, false, true});
    // The click is recorded on the taskbar before it grows to top 1000.
    json::Object s = click_step(30, 1060, "gauche", taskbar);
    desktop.set_rect(taskbar, RECT{0, 1000, 1920, 1080});
    // Even with the foreground refused, activate does not throw, because the taskbar is not
    // activated.
    desktop.refuse_foreground(true);
    backend->prepare_target(s, stop);
    backend->activate(s);
    backend->validate(s);
    // The taskbar keeps its new rect and notepad keeps the foreground.
    EXPECT_EQ(desktop.rect(taskbar).top, 1000);
    EXPECT_EQ(desktop.foreground(), notepad);
    // No foreground check, but the point must be over the taskbar.
    backend->perform(s, stop);
    ASSERT_EQ(desktop.clicks().size(), 1u);
    EXPECT_EQ(desktop.clicks()[0].window, taskbar);
}

TEST_F(BackendTest, ActivationBringsTheTargetForwardUnlessWindowsRefuses) {
    // A window of another process takes the foreground first.
    const Handle other = desktop.add_window(WindowSpec{desktop.add_process("C:\\o.exe"), "O", "o", RECT{}});
    desktop.set_foreground(other);
    const json::Object s = text_step("x");
    backend->activate(s);
    EXPECT_EQ(desktop.foreground(), notepad);

    desktop.set_foreground(other);
    desktop.refuse_foreground(true);
    // While the foreground is refused, activate raises ACTIVATION_REFUSED.
    EXPECT_EQ(refusal([&] { backend->activate(s); }), ACTIVATION_REFUSED);
    desktop.set_foreground(notepad);
    EXPECT_EQ(refusal([&] { backend->activate(s); }), "");  // already in front: Windows is not asked
}

TEST_F(BackendTest, BrowserStartPageIsTypedOncePerTaskOccurrence) {
    const Dword pid = desktop.add_process("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe");
    const Handle chrome = desktop.add_window(
        WindowSpec{pid, "Chrome_WidgetWin_1", "Nouvel onglet - Google Chrome", RECT{0, 0, 1000, 800}});
    // The step is recorded under the new-tab title, then the title changes to another page, which
    // makes prepare_target type the start page.
    json::Object s = text_step("tournevis", chrome);
    desktop.set_title(chrome, "Météo - Google Chrome");
    // The hook renames the window to the Google page on the key-up of virtual key 13, so the
    // backend sees the page appear.
    desktop.on_input([&](const sim::Injected& injected) {
        if (injected.input.type == win::INPUT_KEYBOARD && injected.input.u.ki.vk == 13 &&
            (injected.input.u.ki.flags & win::KEYEVENTF_KEYUP) != 0) {
            desktop.set_title(chrome, "Google - Google Chrome");
        }
    });
    backend->prepare_target(s, stop);
    EXPECT_EQ(desktop.foreground(), chrome);
    // The typed address is the Google URL followed by a carriage return and a newline.
    EXPECT_EQ(desktop.typed(chrome), "https://www.google.com/\r\n");
    const auto typed = inputs();
    // Typing begins with a chord: key 17 down, key 76 down and up, then key 17 up.
    EXPECT_EQ(std::vector<std::string>(typed.begin(), typed.begin() + 4),
              (std::vector<std::string>{"vk17↓", "vk76↓", "vk76↑", "vk17↑"}));

    desktop.set_title(chrome, "Météo - Google Chrome");
    const std::size_t before = desktop.injected().size();
    backend->prepare_target(s, stop);  // same task occurrence: not again
    // No new packet is injected, because the start page is remembered for this task occurrence.
    EXPECT_EQ(desktop.injected().size(), before);

    s["task_index"] = 1;  // the same browser in the next task: again, and Google never shows
    desktop.on_input(nullptr);
    // Without the hook the title never changes, so prepare_target gives up with GOOGLE_NOT_SHOWN.
    EXPECT_EQ(refusal([&] { backend->prepare_target(s, stop); }), GOOGLE_NOT_SHOWN);
}

// ---------------------------------------------------------------------- validate

TEST_F(BackendTest, ValidationRefusals) {
    struct Case {
        const char* name;
        std::function<void(json::Object&)> change;
        std::string_view message;
    };
    // Each case changes one thing on a valid click at 500,500 and expects validate's message.
    const Case cases[] = {
        {"layout", [](json::Object& s) { s["layout"] = json::Array{}; }, LAYOUT_CHANGED},
        {"isolated",
         [](json::Object& s) {
             s["execution"] = json::Object{{"mode", "isolated"}};
         },
         ISOLATED_UNSUPPORTED},
        {"window_left_screen",
         [this](json::Object& s) {
             on_screen(s, json::Array{0, 0, 400, 400});
         },
         ACTION_OUTSIDE_SCREEN},
        {"point_left_screen",
         [this](json::Object& s) {
             on_screen(s, json::Array{0, 0, 1000, 400});
         },
         ACTION_OUTSIDE_SCREEN},
        {"moved",
         [this](json::Object&) {
             // A one-pixel shift from the recorded rect already counts as moved.
             desktop.set_rect(notepad, RECT{101, 100, 901, 700});
         },
         TARGET_MOVED},
        {"minimised", [this](json::Object&) { desktop.set_minimized(notepad, true); }, TARGET_MOVED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json::Object s = click_step(500, 500);
        c.change(s);
        EXPECT_EQ(refusal([&] { backend->validate(s); }), c.message);
        // The window is put back after each case so the cases stay independent.
        desktop.set_rect(notepad, RECT{100, 100, 900, 700});
        desktop.set_minimized(notepad, false);
    }
    json::Object fine = click_step(500, 500);
    on_screen(fine, json::Array{0, 0, 1920, 1080});
    // The same click on a full 1920×1080 dedicated screen validates.
    EXPECT_EQ(refusal([&] { backend->validate(fine); }), "");
}

// ----------------------------------------------------------------------- perform

TEST_F(BackendTest, TextIsTypedCharacterByCharacterAsUtf16Units) {
    // "Aé😀" is four UTF-16 units, the emoji being the surrogate pair D83D DE00, and each unit is
    // sent as a key-down and a key-up.
    backend->perform(text_step("Aé😀"), stop);
    EXPECT_EQ(inputs(), (std::vector<std::string>{"u0041↓", "u0041↑", "u00E9↓", "u00E9↑", "uD83D↓", "uD83D↑", "uDE00↓",
                                                  "uDE00↑"}));
    EXPECT_EQ(desktop.typed(notepad), "Aé😀");
    // One 0.01 s pause follows each character, not each unit, so three characters give three
    // pauses.
    EXPECT_EQ(pace.waits(), (std::vector<double>{0.01, 0.01, 0.01}));
}

TEST_F(BackendTest, TypingStopsWhenAnotherWindowTakesTheForeground) {
    const Handle other = desktop.add_window(WindowSpec{desktop.add_process("C:\\o.exe"), "O", "o", RECT{}});
    pace.at_wait([&](std::size_t n) {
        // Taking the foreground at the 2nd pause makes the check before the third character fail,
        // which leaves "ab" typed.
        if (n == 2) desktop.set_foreground(other);
    });
    EXPECT_EQ(refusal([&] { backend->perform(text_step("abcd"), stop); }), FOCUS_CHANGED);
    EXPECT_EQ(desktop.typed(notepad), "ab");
    EXPECT_EQ(desktop.typed(other), "");
}

TEST_F(BackendTest, AStopEndsTypingQuietlyAtTheNextCharacter) {
    pace.at_wait([&](std::size_t n) {
        // Stop is raised at the 3rd pause, so "abc" is typed and no refusal follows.
        if (n == 3) stop.set();
    });
    EXPECT_EQ(refusal([&] { backend->perform(text_step("abcdef"), stop); }), "");
    EXPECT_EQ(desktop.typed(notepad), "abc");
}

TEST_F(BackendTest, HeldModifiersOrButtonsRefuseTheStep) {
    // With any of these virtual keys held down, the step is refused before anything is injected.
    for (int vk : {1, 2, 4, 16, 17, 18, 91, 92}) {
        SCOPED_TRACE(vk);
        desktop.set_key_down(vk, true);
        EXPECT_EQ(refusal([&] { backend->perform(text_step("a"), stop); }), RELEASE_FIRST);
        desktop.set_key_down(vk, false);
    }
    EXPECT_TRUE(desktop.injected().empty());
}

TEST_F(BackendTest, ChordsArePressedInOrderAndReleasedInReverse) {
    // All three keys are sent with the extended flag.
    backend->perform(key_step(json::Array{163, 165, 37}), stop);
    EXPECT_EQ(inputs(), (std::vector<std::string>{"vk163e↓", "vk165e↓", "vk37e↓", "vk37e↑", "vk165e↑", "vk163e↑"}));
    // pressed() lists the keys that are down and not yet released, so after the chord it is empty.
    EXPECT_TRUE(backend->pressed().empty());
}

TEST_F(BackendTest, AStopOrAFailureInAChordReleasesWhatWasPressed) {
    desktop.on_input([&](const sim::Injected& injected) {
        // Stop is raised on the key-down of 16, so 83 is never pressed, and 16 and then 17 are
        // released.
        if (injected.input.u.ki.vk == 16 && (injected.input.u.ki.flags & win::KEYEVENTF_KEYUP) == 0) stop.set();
    });
    backend->perform(key_step(json::Array{17, 16, 83}), stop);
    EXPECT_EQ(inputs(), (std::vector<std::string>{"vk17↓", "vk16↓", "vk16↑", "vk17↑"}));

    stop.clear();
    const Handle other = desktop.add_window(WindowSpec{desktop.add_process("C:\\o.exe"), "O", "o", RECT{}});
    desktop.on_input([&](const sim::Injected& injected) {
        // The foreground moves when key 18 is injected, so 115 is never pressed, 18 is still
        // released, and FOCUS_CHANGED is raised.
        if (injected.input.u.ki.vk == 18) desktop.set_foreground(other);
    });
    const std::size_t before = desktop.injected().size();
    EXPECT_EQ(refusal([&] { backend->perform(key_step(json::Array{18, 115}), stop); }), FOCUS_CHANGED);
    const auto all = inputs();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              (std::vector<std::string>{"vk18↓", "vk18↑"}));
}

// glide places move i of 12 at origin + (target − origin)·i/12 with halves rounded to even. For
// 0→6 this gives 0.5→0, 1.5→2, 2.5→2 and 3.5→4, and for 100→0 at i = 1 it gives 91.67→92.
TEST(Glide, RoundsHalvesToEven) {
    struct Case {
        int origin, target, i;
        std::int32_t expected;
    };
    for (const Case& c :
         {Case{0, 6, 1, 0}, Case{0, 6, 3, 2}, Case{0, 6, 5, 2}, Case{0, 6, 7, 4}, Case{0, -6, 1, 0}, Case{0, -6, 3, -2},
          Case{0, -18, 2, -3}, Case{10, 10, 5, 10}, Case{-5, 7, 12, 7}, Case{100, 0, 1, 92}}) {
        EXPECT_EQ(glide(c.origin, c.target, c.i, 12), c.expected) << c.origin << "→" << c.target << " i=" << c.i;
    }
}

TEST_F(BackendTest, AClickGlidesInTwelveMovesThenPressesAtThePoint) {
    // With the cursor starting at the origin, move i lands at 606·i/12, 318·i/12.
    desktop.set_cursor(POINT{0, 0});
    std::vector<std::pair<int, int>> path;
    // The cursor position is recorded at each pause, one pause per glide move.
    pace.at_wait([&](std::size_t) { path.emplace_back(desktop.cursor().x, desktop.cursor().y); });
    backend->perform(click_step(606, 318), stop);
    ASSERT_EQ(path.size(), 12u);
    EXPECT_EQ(path[0], (std::pair<int, int>{50, 26}));   // 50.5 → 50, 26.5 → 26
    EXPECT_EQ(path[2], (std::pair<int, int>{152, 80}));  // 151.5 → 152, 79.5 → 80
    // The twelfth move lands exactly on the target.
    EXPECT_EQ(path[11], (std::pair<int, int>{606, 318}));
    // Only the button down and up appear as injected packets, not the moves.
    EXPECT_EQ(inputs(), (std::vector<std::string>{"mouse 2", "mouse 4"}));
    ASSERT_EQ(desktop.clicks().size(), 1u);
    EXPECT_EQ(desktop.clicks()[0].window, notepad);
    EXPECT_EQ(desktop.clicks()[0].at.x, 606);
}

TEST_F(BackendTest, MultipleClicksAndScrolls) {
    // A right-button step with click_count 2.
    json::Object double_click = click_step(500, 500, "droit");
    double_click["click_count"] = 2;
    backend->perform(double_click, stop);
    EXPECT_EQ(inputs(), (std::vector<std::string>{"mouse 8", "mouse 16", "mouse 8", "mouse 16"}));
    // Twelve glide pauses plus one 0.06 s pause between the two clicks make 13.
    EXPECT_EQ(pace.waits().back(), 0.06);
    EXPECT_EQ(pace.waits().size(), 13u);

    json::Object scroll = step("scroll");
    scroll["delta"] = -120;
    scroll["x"] = 400;
    scroll["y"] = 400;
    backend->perform(scroll, stop);
    EXPECT_EQ(inputs().back(), "wheel -120");
    // -120 travels as the unsigned 0xFFFFFF88, its two's complement.
    EXPECT_EQ(desktop.injected().back().input.u.mi.mouseData, 0xFFFFFF88u);
    ASSERT_EQ(desktop.wheels().size(), 1u);
    EXPECT_EQ(desktop.wheels()[0].delta, -120);
}

TEST_F(BackendTest, ACoveredPointIsNeverClicked) {
    // The cover, added last, lies over 500,500 above notepad.
    const Handle cover =
        desktop.add_window(WindowSpec{desktop.add_process("C:\\o.exe"), "O", "o", RECT{400, 400, 600, 600}});
    EXPECT_EQ(refusal([&] { backend->perform(click_step(500, 500), stop); }), POINT_COVERED);
    // The covered point is refused before the glide starts.
    EXPECT_EQ(pace.waits().size(), 0u);

    desktop.raise(notepad);
    pace.at_wait([&](std::size_t n) {
        // Raising the cover at the 6th glide pause is caught before the press, with its own
        // message: no packet is injected and no click lands.
        if (n == 6) desktop.raise(cover);
    });
    EXPECT_EQ(refusal([&] { backend->perform(click_step(500, 500), stop); }), POINT_JUST_COVERED);
    EXPECT_TRUE(desktop.injected().empty());
    EXPECT_TRUE(desktop.clicks().empty());
}

TEST_F(BackendTest, PlatformRefusalsDuringInjection) {
    // A refused cursor move ends the click with CURSOR_REFUSED.
    desktop.refuse_cursor(true);
    EXPECT_EQ(refusal([&] { backend->perform(click_step(500, 500), stop); }), CURSOR_REFUSED);
    desktop.refuse_cursor(false);
    // With input injection refused, text and key steps both raise INJECTION_REFUSED.
    desktop.refuse_input(true);
    EXPECT_EQ(refusal([&] { backend->perform(text_step("a"), stop); }), INJECTION_REFUSED);
    EXPECT_EQ(refusal([&] { backend->perform(key_step(json::Array{17, 65}), stop); }), INJECTION_REFUSED);
    EXPECT_TRUE(backend->pressed().empty());  // the release was tried and the list emptied
}

TEST_F(BackendTest, LaunchStepsNeedALauncher) {
    // For a launch step, validate refuses, while waiting, preparing and activating do nothing.
    json::Object s = step("launch");
    s["path"] = NOTEPAD;
    EXPECT_EQ(refusal([&] { backend->validate(s); }), LAUNCH_UNAVAILABLE);
    EXPECT_EQ(refusal([&] { backend->wait_target(s, stop); }), "");
    EXPECT_EQ(refusal([&] { backend->prepare_target(s, stop); }), "");
    EXPECT_EQ(refusal([&] { backend->activate(s); }), "");
}

}  // namespace
}  // namespace tavrel::desktop
