/*
 * Tests the launch step, which opens a recorded application through Windows' Run dialog. The pure
 * rules come first: which paths may be launched, how the dialog is recognised and placed, the
 * button centre, which new window to place, and the target note. Whole launches then run on a
 * simulated desktop. LaunchScene plays the dialog and the launched program by reacting to injected
 * input, and its fields choose how the scene misbehaves. Each scene test builds a step, runs it
 * through the backend and compares the refusal text, the injected keys and mouse flags, the click
 * point, the window placement and the pauses taken.
 */
#include "desktop/launch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "base/refusal.h"
#include "desktop/context.h"
#include "desktop/launch_rules.h"
#include "desktop/printers.h"
#include "desktop/sim/sim_desktop.h"
#include "paced_clock.h"

namespace tavrel::desktop {
namespace {

// Recorded path of the one application the scene can launch. Its lower-case system32 matters: a
// recording spelled System32 is refused.
const char* const NOTEPAD = "C:\\Windows\\system32\\notepad.exe";

// Builds a minimal launch step whose window records recorded_exe, so that a case can make the path
// and the recording disagree.
json::Object launch_step(std::string path, std::string recorded_exe) {
    return json::Object{{"kind", "launch"},
                        {"path", path},
                        {"window", json::Object{{"hwnd", 10}, {"pid", 4}, {"exe", recorded_exe}}},
                        {"execution", json::Object{{"mode", "shared"}}}};
}

// Runs action and returns the Refusal's message, or an empty string when it finished without one.
// Any other exception still reaches the test, because only Refusal is caught.
template <typename F>
std::string refusal_of(F&& action) {
    try {
        action();
    } catch (const Refusal& refusal) {
        return refusal.what();
    }
    return "";
}

TEST(LaunchRules, OnlyKnownApplicationsAtTheirRecordedExistingPath) {
    const std::set<std::string> files = {NOTEPAD, "C:\\Outils\\calc.exe", "C:\\Office\\EXCEL.EXE"};
    // The file check handed to the rules: only the three paths in files exist, so the test decides
    // existence itself.
    auto exists = [&](const std::string& path) { return files.count(path) > 0; };
    struct Case {
        std::string path;
        std::string recorded;
        bool valid;
    };
    const Case cases[] = {
        {NOTEPAD, NOTEPAD, true},
        {"C:\\Office\\EXCEL.EXE", "C:\\Office\\EXCEL.EXE", true},           // compared in lower case
        {"C:\\Outils\\calc.exe", "C:\\Outils\\calc.exe", false},            // not a known application
        {NOTEPAD, "C:\\Windows\\System32\\notepad.exe", false},             // differs from the recording
        {"C:\\Ailleurs\\notepad.exe", "C:\\Ailleurs\\notepad.exe", false},  // no such file
        {"", "", false},
    };
    for (const Case& c : cases) {
        // Every invalid case must give the same LAUNCH_ABSENT refusal, whether the application is
        // unknown, the path differs from the recording by letter case alone, or the file is
        // missing.
        std::string refusal = refusal_of([&] { launch_valid(launch_step(c.path, c.recorded), exists); });
        EXPECT_EQ(refusal, c.valid ? "" : std::string(LAUNCH_ABSENT)) << c.path;
    }
    // A step with no recorded window has no exe to compare the path with, and it is refused the
    // same way.
    json::Object without_window{{"kind", "launch"}, {"path", NOTEPAD}};
    EXPECT_EQ(refusal_of([&] { launch_valid(without_window, exists); }), LAUNCH_ABSENT);
}

TEST(LaunchRules, RunDialogIsRecognisedInFrenchAndEnglish) {
    const char* explorer = "C:\\Windows\\Explorer.EXE";
    // The dialog is class #32770 owned by Explorer, and the exe path matches whatever its letter
    // case (the scene uses explorer.exe). The title is compared without regard to case, the
    // accented É included, but must otherwise be exactly Exécuter or Run: no missing accent and no
    // trailing space.
    EXPECT_TRUE(is_run_dialog("#32770", explorer, "Exécuter"));
    EXPECT_TRUE(is_run_dialog("#32770", explorer, "EXÉCUTER"));
    EXPECT_TRUE(is_run_dialog("#32770", explorer, "Run"));
    EXPECT_FALSE(is_run_dialog("#32770", explorer, "Executer"));
    EXPECT_FALSE(is_run_dialog("#32770", explorer, "Exécuter "));
    EXPECT_FALSE(is_run_dialog("#32771", explorer, "Run"));
    EXPECT_FALSE(is_run_dialog("#32770", "C:\\windows\\system32\\rundll32.exe", "Run"));
    EXPECT_FALSE(is_run_dialog("#32770", "", "Run"));
}

TEST(LaunchRules, RunDialogGoesTwentyPixelsIntoTheChosenScreen) {
    const Area dialog{500, 500, 913, 736};  // 413 × 236
    // The dialog keeps its size and moves to 20 px from the screen's left and top edges, also on a
    // screen left of the primary one, where x is negative.
    EXPECT_EQ(run_dialog_placement(dialog, {0, 0, 1920, 1080}), (Area{20, 20, 433, 256}));
    EXPECT_EQ(run_dialog_placement(dialog, {-1280, 0, 0, 1024}), (Area{-1260, 20, -847, 256}));
    // Less than 20 when it would not fit.
    EXPECT_EQ(run_dialog_placement(dialog, {100, 50, 520, 290}), (Area{107, 54, 520, 290}));
    // The inset is the smaller of 20 and the spare room. The 420 × 240 screen above leaves 7 and 4
    // px, giving 107 and 54, and an exact fit leaves 0.
    EXPECT_EQ(run_dialog_placement(dialog, {0, 0, 413, 236}), (Area{0, 0, 413, 236}));
    // A screen one pixel narrower or shorter than the dialog gets LAUNCH_TOO_BIG; the dialog is
    // never shrunk.
    EXPECT_EQ(refusal_of([&] { run_dialog_placement(dialog, {0, 0, 412, 1080}); }), LAUNCH_TOO_BIG);
    EXPECT_EQ(refusal_of([&] { run_dialog_placement(dialog, {0, 0, 1920, 235}); }), LAUNCH_TOO_BIG);
}

TEST(LaunchRules, ButtonCentreRoundsDown) {
    // The centre rounds towards negative infinity, not towards zero: (10 + 85) / 2 = 47.5 gives
    // 47, and (-85 - 10) / 2 = -47.5 gives -48.
    EXPECT_EQ(centre_of({10, 20, 85, 43}), std::make_pair(47, 31));
    EXPECT_EQ(centre_of({-85, -43, -10, -20}), std::make_pair(-48, -32));
}

TEST(LaunchRules, TheLaunchedWindowToPlace) {
    // A candidate equal to the second argument wins. A single candidate wins even when it differs.
    // Several give no choice in shared mode and are refused as ambiguous in dedicated mode.
    EXPECT_EQ(choose_launched_window({5, 7}, 7, "dedicated"), 7u);
    EXPECT_EQ(choose_launched_window({5}, 9, "dedicated"), 5u);
    EXPECT_EQ(choose_launched_window({5, 7}, 9, "shared"), std::nullopt);
    EXPECT_EQ(refusal_of([] { choose_launched_window({5, 7}, 9, "dedicated"); }), LAUNCH_AMBIGUOUS);
}

TEST(LaunchRules, TargetNote) {
    EXPECT_EQ(launch_target_note(NOTEPAD),
              "Ouverture visible par le clavier et la souris (fenêtre Exécuter de Windows) : "
              "C:\\Windows\\system32\\notepad.exe\n"
              "Tavrel la placera sur l’écran de la démonstration si une fenêtre peut être identifiée sans ambiguïté.");
    // The quoted path is exactly the text the launch types into the dialog's entry, as QUOTED
    // below shows.
    EXPECT_EQ(quoted_path(NOTEPAD), "\"C:\\Windows\\system32\\notepad.exe\"");
}

// ------------------------------------------------------------ on the simulated desktop

// Windows' Run dialog and the launched application, played by the simulated desktop:
// Win+R opens the dialog in the foreground (unless the scene says otherwise), and a
// click released on its OK button starts the application's windows.
struct LaunchScene {
    // The input hook is installed before the backend exists, so react sees every input the backend
    // injects.
    LaunchScene() {
        desktop.add_file(NOTEPAD);
        explorer_pid = desktop.add_process("C:\\Windows\\explorer.exe");
        desktop.on_input([this](const sim::Injected& injected) { react(injected); });
        backend = std::make_unique<WindowsBackend>(desktop, pace, std::make_shared<RunDialogLauncher>());
    }
    // The input hook captures this, so a copied scene would still route input to the original.
    LaunchScene(const LaunchScene&) = delete;
    LaunchScene& operator=(const LaunchScene&) = delete;

    void react(const sim::Injected& injected) {
        const INPUT& input = injected.input;
        const bool key_up = (input.u.ki.flags & win::KEYEVENTF_KEYUP) != 0;
        // vk 82 is the R key and vk 91 the left Windows key. The dialog opens on R's key-down only
        // while GetAsyncKeyState reports Win held (bit 0x8000), and only if opens_dialog allows
        // it.
        if (input.type == win::INPUT_KEYBOARD && input.u.ki.vk == 82 && !key_up &&
            (desktop.GetAsyncKeyState(91) & 0x8000) != 0 && opens_dialog) {
            open_dialog();
        }
        // Counts each Unicode character's key-up, and when the count reaches steal_focus_at
        // another program takes the foreground. The default -1 is never reached, because the count
        // starts at 0 and only grows.
        if (input.type == win::INPUT_KEYBOARD && (input.u.ki.flags & win::KEYEVENTF_UNICODE) != 0 && key_up &&
            ++typed_units == steal_focus_at) {
            desktop.set_foreground(other());
        }
        // A left-button release whose point WindowFromPoint maps to the OK button closes the
        // dialog, so a window covering the button blocks the launch. It then starts
        // launched_windows notepad windows, each in its own process and each 10 px further right.
        // Zero windows models a program that never shows one.
        if (input.type == win::INPUT_MOUSE && (input.u.mi.dwFlags & win::MOUSEEVENTF_LEFTUP) != 0 && dialog != 0 &&
            desktop.WindowFromPoint(injected.cursor) == ok) {
            desktop.destroy(dialog);
            dialog = 0;
            for (int n = 0; n < launched_windows; ++n) {
                launched.push_back(desktop.add_window({.pid = desktop.add_process(NOTEPAD),
                                                       .class_name = "Notepad",
                                                       .title = "Sans titre - Bloc-notes",
                                                       .rect = {300 + 10 * n, 300, 800, 700}}));
            }
            // Only the last window created is brought forward, so with two windows the second one
            // ends in the foreground.
            if (launched_in_foreground && !launched.empty()) desktop.set_foreground(launched.back());
        }
    }

    void open_dialog() {
        dialog = desktop.add_window({.pid = dialog_pid != 0 ? dialog_pid : explorer_pid,
                                     .class_name = "#32770",
                                     .title = dialog_title,
                                     .rect = dialog_rect});
        // The controls are laid out for a dialog at 600, 400. dx and dy shift them with
        // dialog_rect, so a dialog opened elsewhere keeps its button and entry at the same place
        // inside it.
        const int dx = dialog_rect.left - 600, dy = dialog_rect.top - 400;
        // When with_button is false the dialog has no OK button, which the backend refuses with
        // LAUNCH_NO_BUTTON.
        if (with_button) {
            ok = desktop.add_window({.pid = explorer_pid,
                                     .class_name = "Button",
                                     .title = "OK",
                                     .rect = {780 + dx, 590 + dy, 855 + dx, 613 + dy},
                                     .parent = dialog,
                                     .control_id = 1});
        }
        const Handle combo = desktop.add_window({.pid = explorer_pid,
                                                 .class_name = "ComboBox",
                                                 .title = "",
                                                 .rect = {660 + dx, 480 + dy, 990 + dx, 500 + dy},
                                                 .parent = dialog,
                                                 .control_id = 12298});
        // The entry is the Edit inside the combo box and starts with the previous command cmd,
        // which the launch selects with Ctrl+A before typing over it.
        edit = desktop.add_window({.pid = explorer_pid,
                                   .class_name = "Edit",
                                   .title = "cmd",
                                   .rect = {662 + dx, 482 + dy, 970 + dx, 498 + dy},
                                   .parent = combo,
                                   .typing = true});
        desktop.set_foreground(dialog);
    }

    Handle other() {
        // Created on first use; later calls return the same window.
        if (other_window == 0) {
            other_window = desktop.add_window({.pid = desktop.add_process("C:\\Outils\\autre.exe"),
                                               .class_name = "Autre",
                                               .title = "Autre",
                                               .rect = {1200, 100, 1600, 400}});
        }
        return other_window;
    }

    // Records notepad's window at 100, 100, 900, 700, where a dedicated launch puts the new window
    // back. A screen adds screen 0 and its rectangle to the execution, and the layout comes from
    // the simulated monitors.
    json::Object step(std::string mode = "shared", std::optional<json::Array> screen = std::nullopt) {
        json::Object execution{{"mode", mode}};
        if (screen) {
            execution["screen"] = 0;
            execution["rect"] = *screen;
        }
        return json::Object{{"kind", "launch"},
                            {"path", NOTEPAD},
                            {"window", json::Object{{"hwnd", 4242},
                                                    {"pid", 17},
                                                    {"thread", 0},
                                                    {"class", "Notepad"},
                                                    {"maximized", false},
                                                    {"title", "Sans titre - Bloc-notes"},
                                                    {"exe", NOTEPAD},
                                                    {"rect", json::Array{100, 100, 900, 700}}}},
                            {"layout", monitors(desktop)},
                            {"execution", execution}};
    }

    // Injected input, short: "vk91↓", "mouse 2", and the characters typed in a row as
    // one text.
    std::vector<std::string> inputs() const {
        // Unicode key-downs build up one text until a non-Unicode input arrives, and their key-ups
        // add nothing. Mouse inputs print their flags as a number: 2 is left button down, 4 is
        // left button up.
        std::vector<std::string> out;
        std::string text;
        for (const sim::Injected& injected : desktop.injected()) {
            const INPUT& input = injected.input;
            if (input.type == win::INPUT_KEYBOARD && (input.u.ki.flags & win::KEYEVENTF_UNICODE) != 0) {
                if ((input.u.ki.flags & win::KEYEVENTF_KEYUP) == 0) text += static_cast<char>(input.u.ki.scan);
                continue;
            }
            if (!text.empty()) out.push_back(std::exchange(text, ""));
            char buffer[32];
            if (input.type == win::INPUT_KEYBOARD) {
                std::snprintf(buffer, sizeof buffer, "vk%u%s", input.u.ki.vk,
                              (input.u.ki.flags & win::KEYEVENTF_KEYUP) != 0 ? "↑" : "↓");
            } else {
                std::snprintf(buffer, sizeof buffer, "mouse %u", input.u.mi.dwFlags);
            }
            out.push_back(buffer);
        }
        // Flushes text typed last, as when a launch stops in the middle of typing.
        if (!text.empty()) out.push_back(text);
        return out;
    }

    std::string perform(const json::Object& s) {
        // An empty result means perform ended without a Refusal, and that includes a launch ended
        // quietly by stop.
        return refusal_of([&] { backend->perform(s, stop); });
    }

    static constexpr const char* NOTEPAD = "C:\\Windows\\system32\\notepad.exe";
    sim::SimDesktop desktop;
    // Records every pause the backend takes and can run a hook at the nth pause through at_wait.
    testing::PacedClock pace;
    // Handed to perform: once it is set, the launch ends without a refusal and without clicking.
    Event stop;
    Dword explorer_pid = 0;
    std::unique_ptr<WindowsBackend> backend;

    // The scene's choices.
    bool opens_dialog = true;
    std::string dialog_title = "Exécuter";
    Dword dialog_pid = 0;
    RECT dialog_rect{600, 400, 1013, 636};
    bool with_button = true;
    int launched_windows = 1;
    bool launched_in_foreground = true;
    int steal_focus_at = -1;  // after that many typed characters

    // Handles of the current dialog and its controls. dialog returns to 0 when the click closes
    // it, so a second release launches nothing.
    Handle dialog = 0, ok = 0, edit = 0, other_window = 0;
    std::vector<Handle> launched;
    int typed_units = 0;
};

// Win+R as injected: Windows key down, R down, R up, Windows key up.
const std::vector<std::string> WIN_R = {"vk91↓", "vk82↓", "vk82↑", "vk91↑"};
// Win+R followed by Ctrl+A (vk 17, vk 65), which selects the old entry before the path is typed.
const std::vector<std::string> CHORDS = {"vk91↓", "vk82↓", "vk82↑", "vk91↑", "vk17↓", "vk65↓", "vk65↑", "vk17↑"};
const std::string QUOTED = "\"C:\\Windows\\system32\\notepad.exe\"";

// Takes first by value and returns it with more appended.
std::vector<std::string> then(std::vector<std::string> first, const std::vector<std::string>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// Runs the backend's stages in order before perform. preflight adds the target note, and the
// dedicated screen makes the new window go back to its recorded place.
TEST(Launch, OpensTheApplicationThroughTheRunDialogAndPlacesItsWindow) {
    LaunchScene t;
    json::Object s = t.step("dedicated", json::Array{0, 0, 1920, 1080});
    t.backend->preflight(s);
    EXPECT_EQ(json::text(s, "target_note"), launch_target_note(LaunchScene::NOTEPAD));
    t.backend->wait_target(s, t.stop);  // nothing to wait for before a launch
    t.backend->prepare_target(s, t.stop);
    t.backend->activate(s);
    t.backend->validate(s);
    ASSERT_EQ(t.perform(s), "");

    // The 33 characters of the quoted path come after the chords, then one click: flag 2 is the
    // press and flag 4 the release.
    EXPECT_EQ(t.inputs(), then(CHORDS, {QUOTED, "mouse 2", "mouse 4"}));
    // The previous entry ("cmd") was replaced whole.
    EXPECT_EQ(t.launched.size(), 1u);
    // The dialog went 20 px into the chosen screen; the click landed on its button there.
    const auto clicks = t.desktop.clicks();
    ASSERT_EQ(clicks.size(), 1u);
    // With the dialog at 600, 400 the button spans 780..855 by 590..613. Moved to 20, 20 it spans
    // 200..275 by 210..233, so its centre is 237, 221.
    EXPECT_EQ(clicks[0].at.x, (200 + 275) / 2);
    EXPECT_EQ(clicks[0].at.y, (210 + 233) / 2);
    // The new window was put back where the demonstration had it, in the foreground,
    // and later steps recorded in that window find it.
    ASSERT_EQ(t.launched.size(), 1u);
    RECT placed = t.desktop.rect(t.launched[0]);
    EXPECT_EQ((Area{placed.left, placed.top, placed.right, placed.bottom}), (Area{100, 100, 900, 700}));
    EXPECT_EQ(t.desktop.foreground(), t.launched[0]);
    EXPECT_EQ(json::integer(t.backend->resolve(*json::object(s, "window")), "hwnd"),
              static_cast<std::int64_t>(t.launched[0]));
    // A pause after each typed character, one before each of the 30 glide moves.
    const auto& waits = t.pace.waits();
    // 33 is the length of the quoted path: 31 characters plus two quotes.
    EXPECT_EQ(std::count(waits.begin(), waits.end(), LAUNCH_CHARACTER_PAUSE_SECONDS), 33);
    EXPECT_EQ(std::count(waits.begin(), waits.end(), LAUNCH_GLIDE_PAUSE_SECONDS), 30);
}

TEST(Launch, AnEnglishDialogWhereWindowsOpenedIt) {
    LaunchScene t;
    t.dialog_title = "Run";
    t.launched_in_foreground = false;
    ASSERT_EQ(t.perform(t.step()), "");
    // Without a chosen screen the dialog stays where Windows opened it.
    EXPECT_EQ(t.desktop.clicks().at(0).at.x, (780 + 855) / 2);
    // The only new window is chosen even when it is not in the foreground.
    ASSERT_EQ(t.launched.size(), 1u);
    // The window was in the background when it was created, yet after perform it is in the
    // foreground.
    EXPECT_EQ(t.desktop.foreground(), t.launched[0]);
}

TEST(Launch, RefusalsStopBeforeTheClickAndReleaseEveryKey) {
    struct Case {
        const char* name;
        std::function<void(LaunchScene&)> scene;
        std::string_view expected;
        std::vector<std::string> inputs;
        json::Array screen;  // the chosen screen; empty for none
    };
    // Wraps a scene change so that it runs at the when-th pause of the launch, letting a case
    // disturb the launch midway.
    const auto at_wait = [](std::size_t when, std::function<void(LaunchScene&)> action) {
        return [when, action](LaunchScene& t) {
            t.pace.at_wait([&t, when, action](std::size_t n) {
                if (n == when) action(t);
            });
        };
    };
    // 33 characters (waits 1 to 33), then the glide (waits 34 to 63).
    const std::vector<Case> cases = {
        {"no dialog", [](LaunchScene& t) { t.opens_dialog = false; }, LAUNCH_NO_RUN_DIALOG, WIN_R, {}},
        {"another program's dialog",
         [](LaunchScene& t) { t.dialog_pid = t.desktop.add_process("C:\\Windows\\system32\\rundll32.exe"); },
         LAUNCH_NO_RUN_DIALOG,
         WIN_R,
         {}},
        {"another title", [](LaunchScene& t) { t.dialog_title = "Ouvrir"; }, LAUNCH_NO_RUN_DIALOG, WIN_R, {}},
        {"too big for the screen", [](LaunchScene&) {}, LAUNCH_TOO_BIG, WIN_R, json::Array{0, 0, 400, 300}},
        {"no button", [](LaunchScene& t) { t.with_button = false; }, LAUNCH_NO_BUTTON, WIN_R, {}},
        {"focus lost while typing",
         [](LaunchScene& t) { t.steal_focus_at = 5; },
         LAUNCH_FOCUS_LOST,
         then(CHORDS, {"\"C:\\W"}),
         {}},
        {"focus lost while gliding",
         at_wait(40, [](LaunchScene& t) { t.desktop.set_foreground(t.other()); }),
         LAUNCH_FOCUS_LOST,
         then(CHORDS, {QUOTED}),
         {}},
        {"entry changed",
         at_wait(36, [](LaunchScene& t) { t.desktop.set_title(t.edit, "\"C:\\Windows\\notepad.exe\""); }),
         LAUNCH_PATH_CHANGED,
         then(CHORDS, {QUOTED}),
         {}},
        {"dialog hung",
         at_wait(36, [](LaunchScene& t) { t.desktop.set_hung(t.edit, true); }),
         LAUNCH_PATH_CHANGED,
         then(CHORDS, {QUOTED}),
         {}},
        {"button covered",
         at_wait(36,
                 [](LaunchScene& t) {
                     // A topmost window over 800..900 by 580..640 covers the right part of the OK
                     // button, which spans 780..855 by 590..613, so WindowFromPoint no longer
                     // finds the button there.
                     t.desktop.add_window({.pid = t.desktop.add_process("C:\\Outils\\bulle.exe"),
                                           .class_name = "Bulle",
                                           .title = "",
                                           .rect = {800, 580, 900, 640},
                                           .topmost = true});
                 }),
         LAUNCH_BUTTON_COVERED,
         then(CHORDS, {QUOTED}),
         {}},
        {"no window after 10 s",
         [](LaunchScene& t) { t.launched_windows = 0; },
         LAUNCH_NO_WINDOW,
         then(CHORDS, {QUOTED, "mouse 2", "mouse 4"}),
         {}},
        {"two windows, none in front, dedicated screen",
         [](LaunchScene& t) {
             // With two new windows and none in front, a dedicated screen leaves no window to
             // choose, and the refusal comes after the click.
             t.launched_windows = 2;
             t.launched_in_foreground = false;
         },
         LAUNCH_AMBIGUOUS, then(CHORDS, {QUOTED, "mouse 2", "mouse 4"}), json::Array{0, 0, 1920, 1080}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchScene t;
        c.scene(t);
        // Cases without a screen run shared; the others run on a dedicated screen.
        json::Object s = c.screen.empty() ? t.step() : t.step("dedicated", c.screen);
        EXPECT_EQ(t.perform(s), c.expected);
        // Refusals about the dialog leave only Win+R, because the dialog is checked before Ctrl+A
        // is sent. The focus theft at the fifth character's key-up stops typing after those five
        // characters.
        EXPECT_EQ(t.inputs(), c.inputs);
        // Whatever the refusal, the Windows key, Ctrl and the left mouse button (vk 1) must end up
        // released.
        for (int vk : {91, 17, 1}) EXPECT_EQ(t.desktop.GetAsyncKeyState(vk), 0) << vk;
    }
}

TEST(Launch, TwoNewWindowsOnASharedScreenAreLeftWhereTheyOpened) {
    LaunchScene t;
    t.launched_windows = 2;
    t.launched_in_foreground = false;
    ASSERT_EQ(t.perform(t.step()), "");
    ASSERT_EQ(t.launched.size(), 2u);
    // Two new windows on a shared screen give no choice, so both stay where they opened, at 300
    // and 310.
    EXPECT_EQ(t.desktop.rect(t.launched[0]).left, 300);
    EXPECT_EQ(t.desktop.rect(t.launched[1]).left, 310);
}

TEST(Launch, TheForegroundWindowIsChosenAmongSeveral) {
    LaunchScene t;
    t.launched_windows = 2;
    ASSERT_EQ(t.perform(t.step("dedicated", json::Array{0, 0, 1920, 1080})), "");
    // The second window was in the foreground, so it alone moved to the recorded left edge of 100,
    // and the first stays at 300.
    EXPECT_EQ(t.desktop.rect(t.launched[0]).left, 300);
    EXPECT_EQ(t.desktop.rect(t.launched[1]).left, 100);  // placed
}

TEST(Launch, AnInvalidPathIsRefusedBeforeAnythingIsTyped) {
    LaunchScene t;
    // In moved the recording and the path agree but no file exists there. In other calc exists but
    // is not a known application and differs from the recording.
    json::Object moved = t.step();
    moved["path"] = "C:\\Ailleurs\\notepad.exe";
    moved["window"].as_object()["exe"] = "C:\\Ailleurs\\notepad.exe";
    json::Object other = t.step();
    other["path"] = "C:\\Windows\\system32\\calc.exe";
    t.desktop.add_file("C:\\Windows\\system32\\calc.exe");
    // Each stage refuses on its own, and none of them injects anything.
    for (json::Object* s : {&moved, &other}) {
        EXPECT_EQ(refusal_of([&] { t.backend->preflight(*s); }), LAUNCH_ABSENT);
        EXPECT_EQ(refusal_of([&] { t.backend->validate(*s); }), LAUNCH_ABSENT);
        EXPECT_EQ(t.perform(*s), LAUNCH_ABSENT);
    }
    EXPECT_TRUE(t.inputs().empty());
}

TEST(Launch, AStopEndsTheLaunchQuietly) {
    struct Case {
        std::size_t at_wait;
        std::vector<std::string> inputs;
    };
    const Case cases[] = {
        {3, then(CHORDS, {"\"C:"})},
        {50, then(CHORDS, {QUOTED})},
    };
    for (const Case& c : cases) {
        LaunchScene t;
        // The stop comes at pause 3, right after the third character, or at pause 50, during the
        // glide. Either way no click follows and perform reports no refusal.
        t.pace.at_wait([&](std::size_t n) {
            if (n == c.at_wait) t.stop.set();
        });
        EXPECT_EQ(t.perform(t.step()), "");
        EXPECT_EQ(t.inputs(), c.inputs);
        EXPECT_TRUE(t.desktop.clicks().empty());
        EXPECT_EQ(t.desktop.GetAsyncKeyState(91), 0);
        EXPECT_EQ(t.desktop.GetAsyncKeyState(17), 0);
    }
    // Already stopped: nothing at all.
    LaunchScene t;
    // Stopped before the launch starts: not even Win+R is sent.
    t.stop.set();
    EXPECT_EQ(t.perform(t.step()), "");
    EXPECT_TRUE(t.inputs().empty());
}

}  // namespace
}  // namespace tavrel::desktop
