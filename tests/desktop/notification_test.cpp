/*
 * Tests the approval notification, a topmost window in the screen's bottom-right corner that asks
 * the user to allow or stop the next gesture without taking the focus. The pure layout functions
 * come first: the window rectangle, the wrap width, paragraph wrapping, body lines, wheel
 * scrolling, button hit zones and the drawn scene. ApprovalNotification is then tested on the
 * simulated desktop. The fixture keeps notepad in the foreground and collects each decision the
 * window reports as written JSON, under a lock, while the test polls with eventually.
 */
#include "desktop/notification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/context.h"
#include "desktop/eventually.h"
#include "desktop/notification_layout.h"
#include "desktop/printers.h"
#include "desktop/sim/sim_desktop.h"

namespace tavrel::desktop {
namespace {

using Lines = std::vector<std::string>;

// Index 2 and count 5 give the progress line Geste 2 / 5, and token t-1 comes back in each
// decision.
json::Object payload(std::string task, std::string action, std::string window) {
    return json::Object{{"token", "t-1"}, {"index", 2},       {"count", 5},
                        {"task", task},   {"action", action}, {"window", window}};
}

// The texts a scene draws, in drawing order.
Lines texts(const Scene& scene) {
    Lines out;
    for (const DrawOp& op : scene) {
        if (op.kind == DrawOp::Kind::text) out.push_back(op.text);
    }
    return out;
}

// The body lines a scene draws: the texts between the progress line and the footer.
Lines body_shown(const Scene& scene) {
    // Assumes the first two texts are the title and the progress line, and the last three are the
    // status line and the two button labels. The scene therefore needs at least five texts.
    Lines all = texts(scene);
    return Lines(all.begin() + 2, all.end() - 3);
}

TEST(ApprovalLayout, SitsInTheBottomRightCornerOfTheScreen) {
    struct Case {
        Area screen;
        Area expected;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1080}, {1448, 728, 1908, 1028}},
        // Narrower than the window: full width, so its left edge is 12 px left of the screen's.
        {{100, 0, 500, 800}, {88, 448, 488, 748}},
        {{-1280, 0, 0, 1024}, {-472, 672, -12, 972}},
        {{0, 0, 1024, 250}, {552, -52, 1012, 198}},
    };
    // The window is 460 × 300, 12 px from the screen's right edge and 52 px above its bottom: 1920
    // - 12 = 1908 and 1908 - 460 = 1448, 1080 - 52 = 1028 and 1028 - 300 = 728. Only the width
    // shrinks to fit, so a screen 250 high puts the top at -52.
    for (const Case& c : cases) EXPECT_EQ(approval_rect(c.screen), c.expected) << c.screen.left;
}

TEST(ApprovalLayout, WrapWidthFollowsTheWindowWidth) {
    // The wrap width grows with the window width but never falls below 20 characters, as the 207
    // and 10 px cases show.
    EXPECT_EQ(approval_wrap_width(460), 52);
    EXPECT_EQ(approval_wrap_width(400), 45);
    EXPECT_EQ(approval_wrap_width(207), 20);
    EXPECT_EQ(approval_wrap_width(223), 22);
    EXPECT_EQ(approval_wrap_width(10), 20);
}

TEST(ApprovalLayout, WrapsLikeTheReferenceImplementation) {
    struct Case {
        const char* text;
        int width;
        Lines lines;
    };
    const Case cases[] = {
#include "desktop/wrap_cases.inc"
    };
    for (const Case& c : cases) EXPECT_EQ(wrap_paragraph(c.text, c.width), c.lines) << c.text << " / " << c.width;
}

TEST(ApprovalLayout, WrapsAtSpacesKeepingBlankLines) {
    // Empty or all-space text still yields one blank line, so an empty field keeps its place in
    // the body.
    EXPECT_EQ(wrap_paragraph("", 20), Lines{""});
    EXPECT_EQ(wrap_paragraph("     ", 20), Lines{""});
    EXPECT_EQ(wrap_paragraph("Saisir la référence du produit", 20), (Lines{"Saisir la référence", "du produit"}));
    // A word too long for a line fills what is left of the current one first.
    EXPECT_EQ(wrap_paragraph("ab cdefghijklmnopqrstuvwxyz", 20), (Lines{"ab cdefghijklmnopqrs", "tuvwxyz"}));
    // Hyphens are not break points.
    EXPECT_EQ(wrap_paragraph("aaaaaaaaaa-bbbbbbbbbbb", 20), (Lines{"aaaaaaaaaa-bbbbbbbbb", "bb"}));
}

TEST(ApprovalLayout, BodyHoldsTaskActionAndWindowOnTheirOwnLines) {
    // Task, action and window are separate paragraphs in that order, and each line break in a
    // field starts a new line.
    EXPECT_EQ(approval_body(payload("Commande", "Saisir \"AB-12\"", "Fenêtre trouvée : Bloc-notes\nAprès"), 460),
              (Lines{"Commande", "Saisir \"AB-12\"", "Fenêtre trouvée : Bloc-notes", "Après"}));
    // Missing fields count as empty; Windows line ends are one break.
    json::Object sparse{{"task", "T"}, {"window", "a\r\nb\rc"}};
    EXPECT_EQ(approval_body(sparse, 460), (Lines{"T", "", "a", "b", "c"}));
    std::string long_action(60, 'x');
    // At 460 px the wrap width is 52, so 60 x's become lines of 52 and 8. At 200 px it falls to
    // the minimum of 20.
    EXPECT_EQ(approval_body(payload("T", long_action, "W"), 460),
              (Lines{"T", std::string(52, 'x'), std::string(8, 'x'), "W"}));
    EXPECT_EQ(approval_body(payload("T", std::string(30, 'y'), "W"), 200),
              (Lines{"T", std::string(20, 'y'), std::string(10, 'y'), "W"}));
}

TEST(ApprovalLayout, TwelveLinesScrollThreeAtATimeWithinBounds) {
    std::string window;
    for (int n = 3; n <= 12; ++n) window += (n > 3 ? "\n" : "") + std::string("ligne ") + std::to_string(n);
    json::Object twelve = payload("ligne 1", "ligne 2", window);
    auto lines_from = [](int first) {
        Lines out;
        for (int n = first; n < first + 7; ++n) out.push_back("ligne " + std::to_string(n));
        return out;
    };
    // A wheel delta sits in the high word as a signed 16-bit value: -120, one notch towards the
    // user, scrolls three lines towards the end, and +120 scrolls three lines back.
    const std::uint64_t towards_user = static_cast<std::uint64_t>(static_cast<std::uint16_t>(-120)) << 16;
    const std::uint64_t away_from_user = std::uint64_t{120} << 16;

    int offset = 0;
    // offset is passed by reference. approval_scene keeps it between 0 and 12 - 7 = 5, so the last
    // page stays full, and writes the kept value back.
    Scene scene = approval_scene(twelve, 460, 300, offset);
    EXPECT_EQ(body_shown(scene), lines_from(1));
    // texts[9] is the status line, after the title, the progress line and seven body lines.
    EXPECT_EQ(texts(scene)[9], "En pause · Molette pour lire la suite");

    offset = scroll_offset(offset, towards_user);
    EXPECT_EQ(body_shown(approval_scene(twelve, 460, 300, offset)), lines_from(4));
    offset = scroll_offset(offset, towards_user);
    // scroll_offset adds 3 without knowing the line count, so 3 becomes 6; only drawing brings it
    // back to 5.
    EXPECT_EQ(offset, 6);
    EXPECT_EQ(body_shown(approval_scene(twelve, 460, 300, offset)), lines_from(6));
    EXPECT_EQ(offset, 5);  // kept within the last page while drawing
    offset = scroll_offset(offset, away_from_user);
    EXPECT_EQ(body_shown(approval_scene(twelve, 460, 300, offset)), lines_from(3));
    // From 2, two steps back would pass through -1, but scroll_offset itself stops at 0.
    offset = scroll_offset(scroll_offset(offset, away_from_user), away_from_user);
    EXPECT_EQ(offset, 0);

    // Seven lines or fewer: nothing to scroll, and the footer says so.
    int short_offset = 3;
    Scene short_scene = approval_scene(payload("a", "b", "c"), 460, 300, short_offset);
    EXPECT_EQ(short_offset, 0);
    EXPECT_EQ(body_shown(short_scene), (Lines{"a", "b", "c"}));
    EXPECT_EQ(texts(short_scene).back(), "Autoriser et continuer");
    // With three body lines the status line is the sixth text, and it no longer mentions the
    // wheel.
    EXPECT_EQ(texts(short_scene)[5], "En pause · Votre application reste active");
}

TEST(ApprovalLayout, ButtonZones) {
    // Packs the point as a mouse message's lParam does, with y in the high word and x in the low
    // word.
    auto at = [](int x, int y) { return static_cast<std::int64_t>((y << 16) | x); };
    struct Case {
        int x, y;
        std::optional<bool> expected;
    };
    const int w = 460, h = 300;
    // The stop button spans x 18 to 148 and the allow button 164 to w - 18, both from h - 48 to h
    // - 14, edges included. The gap at 150 and points one pixel past any edge give no button.
    const Case cases[] = {
        {18, h - 48, false},        {148, h - 14, false},       {80, 270, false},  // "Arrêter"
        {164, h - 48, true},        {w - 18, h - 14, true},     {300, 270, true},  // "Autoriser et continuer"
        {150, 270, std::nullopt},   {17, 270, std::nullopt},    {w - 17, 270, std::nullopt},
        {80, h - 13, std::nullopt}, {80, h - 49, std::nullopt}, {300, 20, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(approval_button(at(c.x, c.y), w, h), c.expected) << c.x << "," << c.y;
    // The coordinates are the two low words, unsigned: higher bits are ignored.
    EXPECT_EQ(approval_button(at(300, 270) | (std::int64_t{1} << 40), w, h), true);
    // A narrow window's allow button ends 18 px before its right edge.
    EXPECT_EQ(approval_button(at(380, 270), 400, h), true);
    // 383 lies past 400 - 18 = 382.
    EXPECT_EQ(approval_button(at(383, 270), 400, h), std::nullopt);
}

TEST(ApprovalLayout, SceneFollowsTheLayoutTable) {
    int offset = 0;
    Scene scene = approval_scene(payload("Commande", "Saisir", "Bloc-notes"), 400, 280, offset);
    // Twelve operations: the background, a 5 px accent strip on the left, the title, the progress
    // line, three body lines and the status line, then each button's fill followed by its label.
    ASSERT_EQ(scene.size(), 12u);
    EXPECT_EQ(scene[0], fill_op(0, 0, 400, 280, rgb(39, 44, 64)));
    EXPECT_EQ(scene[1], fill_op(0, 0, 5, 280, rgb(163, 143, 244)));
    EXPECT_EQ(scene[2], text_op(20, 16, rgb(239, 241, 251), 18, 500, "✦ Tavrel · Votre accord"));
    EXPECT_EQ(scene[3], text_op(20, 44, rgb(239, 241, 251), 13, 500, "Geste 2 / 5 · F8 STOP"));
    // The third body line sits at y 112. The button fills start at 232 = 280 - 48, the top of the
    // click zone.
    EXPECT_EQ(scene[6], text_op(20, 112, rgb(239, 241, 251), 14, 500, "Bloc-notes"));
    EXPECT_EQ(scene[7], text_op(20, 204, rgb(183, 192, 213), 12, 500, "En pause · Votre application reste active"));
    EXPECT_EQ(scene[8], fill_op(18, 232, 130, 34, rgb(76, 64, 83)));
    EXPECT_EQ(scene[9], text_op(35, 240, rgb(239, 241, 251), 15, 500, "Arrêter"));
    EXPECT_EQ(scene[10], fill_op(164, 232, 218, 34, rgb(118, 91, 208)));
    EXPECT_EQ(scene[11], text_op(183, 240, rgb(239, 241, 251), 15, 500, "Autoriser et continuer"));
}

// The notification on the simulated desktop, with notepad in the foreground as the
// application being driven.
class ApprovalWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Notepad overlaps the corner where the notification appears, so the tests can check that
        // the notification shows on top while notepad keeps the focus.
        notepad = desktop.add_window({.pid = desktop.add_process("C:\\Windows\\notepad.exe"),
                                      .class_name = "Notepad",
                                      .title = "Sans titre - Bloc-notes",
                                      .rect = {1300, 600, 1900, 1050}});
        desktop.set_foreground(notepad);
        // Decisions arrive through this callback while the test polls decided(), so both sides
        // take lock.
        notification = std::make_unique<ApprovalNotification>(desktop, [this](const json::Object& decision) {
            std::lock_guard guard(lock);
            decisions.push_back(json::write(decision));
        });
    }

    std::vector<std::string> decided() {
        std::lock_guard guard(lock);
        return decisions;
    }

    // Texts of the last image the window showed.
    Lines painted() const {
        Lines out;
        for (const auto& op : desktop.painted(notification->hwnd())) {
            if (op.kind == sim::DrawOp::Kind::text) out.push_back(op.text);
        }
        return out;
    }

    bool painted_has(const std::string& text) const {
        Lines all = painted();
        return std::find(all.begin(), all.end(), text) != all.end();
    }

    // Shows from hidden, so that the wait sees this request's image and not the last one.
    void show_and_wait(const json::Object& request, Area screen = {0, 0, 1920, 1080}) {
        if (notification->visible()) {
            notification->hide();
            ASSERT_TRUE(eventually([&] { return !notification->visible(); }));
        }
        notification->show(request, screen);
        ASSERT_TRUE(eventually([&] { return notification->visible() && painted_has("✦ Tavrel · Votre accord"); }));
    }

    // A physical click at a point inside the window.
    void click(int x, int y) {
        RECT r = desktop.rect(notification->hwnd());
        // The point is relative to the window, so the click follows the window wherever show
        // placed it.
        desktop.play_mouse(win::WM_LBUTTONDOWN, {r.left + x, r.top + y});
        desktop.play_mouse(win::WM_LBUTTONUP, {r.left + x, r.top + y});
    }

    sim::SimDesktop desktop;
    Handle notepad = 0;
    std::mutex lock;
    std::vector<std::string> decisions;
    // Last, so that it closes (and may still decide) before the decisions go.
    std::unique_ptr<ApprovalNotification> notification;
};

TEST_F(ApprovalWindowTest, StartsHiddenAsATopmostWindowThatCannotBeActivated) {
    const Handle hwnd = notification->hwnd();
    ASSERT_NE(hwnd, 0u);
    EXPECT_FALSE(desktop.visible(hwnd));
    json::Object info = window_info(desktop, hwnd);
    EXPECT_EQ(json::text(info, "title"), "Tavrel — autorisation");
    // The class name carries the process id and a further suffix, so two notifications in one
    // process each register their own class.
    EXPECT_TRUE(json::text(info, "class").starts_with("TavrelApproval" + std::to_string(desktop.own_pid()) + "_"));
    EXPECT_EQ(notification->width(), 460);
    EXPECT_EQ(notification->height(), 300);
    // A second notification in the same process registers a class of its own.
    ApprovalNotification other(desktop, [](const json::Object&) {});
    EXPECT_NE(json::text(window_info(desktop, other.hwnd()), "class"), json::text(info, "class"));
}

TEST_F(ApprovalWindowTest, ShowsInTheCornerWithoutTakingTheFocus) {
    show_and_wait(payload("Commande fournisseur", "Saisir « AB-12 »", "Fenêtre trouvée : Bloc-notes"));
    const Handle hwnd = notification->hwnd();
    RECT r = desktop.rect(hwnd);
    EXPECT_EQ((Area{r.left, r.top, r.right, r.bottom}), (Area{1448, 728, 1908, 1028}));
    // The window is at the front of the z-order, yet notepad keeps the foreground: showing it does
    // not activate it.
    EXPECT_EQ(desktop.z_order().front(), hwnd);
    EXPECT_EQ(desktop.foreground(), notepad);
    EXPECT_EQ(painted(), (Lines{"✦ Tavrel · Votre accord", "Geste 2 / 5 · F8 STOP", "Commande fournisseur",
                                "Saisir « AB-12 »", "Fenêtre trouvée : Bloc-notes",
                                "En pause · Votre application reste active", "Arrêter", "Autoriser et continuer"}));

    // Keys typed meanwhile go to the application, never to the notification.
    desktop.play_text("ok");
    EXPECT_EQ(desktop.typed(notepad), "ok");

    // On a narrow screen it takes the whole width and wraps shorter lines.
    show_and_wait(payload("T", std::string(50, 'y'), "W"), {0, 0, 400, 700});
    r = desktop.rect(hwnd);
    // On a 400 px screen the window is 400 wide and ends 12 px before the right edge, so its left
    // edge is -12. The wrap width of 45 splits 50 y's into 45 and 5.
    EXPECT_EQ((Area{r.left, r.top, r.right, r.bottom}), (Area{-12, 348, 388, 648}));
    EXPECT_TRUE(painted_has(std::string(45, 'y')) && painted_has(std::string(5, 'y')));
    EXPECT_EQ(desktop.foreground(), notepad);
}

TEST_F(ApprovalWindowTest, EachButtonDecidesOnceAndHidesTheWindow) {
    struct Case {
        int x;
        const char* expected;
    };
    const Case cases[] = {{80, R"({"token": "t-1", "allowed": false})"}, {300, R"({"token": "t-1", "allowed": true})"}};
    for (const Case& c : cases) {
        {
            std::lock_guard guard(lock);
            decisions.clear();
        }
        show_and_wait(payload("T", "A", "W"));
        // The clicks in the gap and one pixel under the buttons (h - 13) decide nothing, so the
        // only decision comes from the third click.
        click(150, 270);       // between the buttons
        click(c.x, 300 - 13);  // just under them
        click(c.x, 270);
        ASSERT_TRUE(eventually([&] { return decided().size() == 1; }));
        // The decision carries the request's token, with allowed true for the right button and
        // false for Arrêter.
        EXPECT_EQ(decided()[0], c.expected);
        EXPECT_FALSE(notification->visible());
        EXPECT_FALSE(desktop.visible(notification->hwnd()));
        // The click neither activated the notification nor took the focus from notepad.
        EXPECT_EQ(desktop.foreground(), notepad);
        click(c.x, 270);  // hidden now: nothing more is decided
    }
    // Leaves time for any decision from the click on the hidden window to arrive before counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(decided().size(), 1u);
    const std::vector<Handle> history = desktop.foreground_history();
    // The notification never became the foreground window, not even for a moment.
    EXPECT_EQ(std::count(history.begin(), history.end(), notification->hwnd()), 0);
}

TEST_F(ApprovalWindowTest, WheelScrollsTwelveLinesThreeAtATime) {
    std::string window;
    for (int n = 3; n <= 12; ++n) window += (n > 3 ? "\n" : "") + std::string("ligne ") + std::to_string(n);
    show_and_wait(payload("ligne 1", "ligne 2", window));
    EXPECT_TRUE(painted_has("ligne 7") && !painted_has("ligne 8"));
    EXPECT_TRUE(painted_has("En pause · Molette pour lire la suite"));

    RECT r = desktop.rect(notification->hwnd());
    const POINT inside{r.left + 100, r.top + 100};
    const Dword towards_user = static_cast<Dword>(static_cast<std::uint16_t>(-120)) << 16;
    desktop.play_mouse(win::WM_MOUSEWHEEL, inside, towards_user);
    EXPECT_TRUE(eventually([&] { return painted_has("ligne 10") && !painted_has("ligne 3"); }));
    desktop.play_mouse(win::WM_MOUSEWHEEL, inside, towards_user);
    EXPECT_TRUE(eventually([&] { return painted_has("ligne 12") && !painted_has("ligne 5"); }));
    EXPECT_TRUE(painted_has("ligne 6"));
    EXPECT_EQ(notification->offset(), 5);
    desktop.play_mouse(win::WM_MOUSEWHEEL, inside, 120u << 16);
    EXPECT_TRUE(eventually([&] { return painted_has("ligne 3") && !painted_has("ligne 10"); }));

    // A new approval starts at its first line.
    show_and_wait(payload("ligne 1", "ligne 2", window));
    EXPECT_EQ(notification->offset(), 0);
    EXPECT_EQ(desktop.foreground(), notepad);
}

TEST_F(ApprovalWindowTest, HideDecidesNothingAndClosingRefusesTheApprovalShown) {
    show_and_wait(payload("T", "A", "W"));
    // hide on its own sends no decision, unlike close below.
    notification->hide();
    ASSERT_TRUE(eventually([&] { return !desktop.visible(notification->hwnd()); }));
    EXPECT_FALSE(notification->visible());

    show_and_wait(json::Object{{"token", "t-2"}, {"index", 1}, {"count", 1}});
    // Closing while an approval is shown refuses it with that approval's token, and afterwards the
    // handle is 0.
    notification->close();
    EXPECT_EQ(notification->hwnd(), 0u);
    EXPECT_EQ(decided(), std::vector<std::string>{R"({"token": "t-2", "allowed": false})"});
    // Every GDI object of the repaints was given back.
    EXPECT_EQ(desktop.gdi_objects(), 0);
    // After the window thread has ended, show and hide do nothing.
    notification->show(payload("T", "A", "W"), {0, 0, 1920, 1080});
    notification->hide();
    EXPECT_FALSE(notification->visible());
}

TEST_F(ApprovalWindowTest, TheLastRequestPostedWins) {
    // show, hide and show are issued without waiting in between; only the last request is painted,
    // and its token decides.
    notification->show(payload("premier", "A", "W"), {0, 0, 1920, 1080});
    notification->hide();
    notification->show(json::Object{{"token", "t-9"}, {"index", 3}, {"count", 4}, {"task", "dernier"}},
                       {0, 0, 1280, 1024});
    ASSERT_TRUE(eventually([&] { return painted_has("dernier"); }));
    EXPECT_TRUE(painted_has("Geste 3 / 4 · F8 STOP"));
    RECT r = desktop.rect(notification->hwnd());
    // Placed in the last request's 1280 × 1024 screen: 1268 = 1280 - 12 and 972 = 1024 - 52.
    EXPECT_EQ((Area{r.left, r.top, r.right, r.bottom}), (Area{808, 672, 1268, 972}));
    click(300, 270);
    ASSERT_TRUE(eventually([&] { return decided().size() == 1; }));
    EXPECT_EQ(decided()[0], R"({"token": "t-9", "allowed": true})");
}

TEST_F(ApprovalWindowTest, ClosingWhileHiddenDecidesNothing) {
    // Nothing is shown, so closing has no approval to refuse.
    notification->close();
    EXPECT_TRUE(decided().empty());
    EXPECT_EQ(notification->hwnd(), 0u);
}

TEST_F(ApprovalWindowTest, AFailingDecisionIsKeptAndTheWindowGoesOn) {
    bool fail = true;
    // When the decision callback throws, the window keeps the message in error() and goes on.
    ApprovalNotification failing(desktop, [&](const json::Object&) {
        if (fail) throw std::runtime_error("Le contrôleur est fermé.");
    });
    failing.show(payload("T", "A", "W"), {0, 0, 1920, 1080});
    ASSERT_TRUE(eventually([&] { return failing.visible(); }));
    RECT r = desktop.rect(failing.hwnd());
    desktop.play_mouse(win::WM_LBUTTONDOWN, {r.left + 300, r.top + 270});
    desktop.play_mouse(win::WM_LBUTTONUP, {r.left + 300, r.top + 270});
    ASSERT_TRUE(eventually([&] { return failing.error().has_value(); }));
    EXPECT_EQ(*failing.error(), "Le contrôleur est fermé.");
    // Showing again still works after the failed decision.
    failing.show(payload("T", "A", "W"), {0, 0, 1920, 1080});
    EXPECT_TRUE(eventually([&] { return failing.visible(); }));
}

}  // namespace
}  // namespace tavrel::desktop
