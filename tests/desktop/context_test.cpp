// Window descriptors, screen layouts, display entries and start-up settings on the
// simulated desktop.

#include <gtest/gtest.h>

#include "base/refusal.h"
#include "desktop/context.h"
#include "desktop/sim/sim_desktop.h"

namespace tavrel::desktop {
namespace {

using sim::SimDesktop;
using sim::WindowSpec;

// Commas and colons with no following space, as in the compact expected texts.
constexpr json::Style COMPACT{",", ":", false};

TEST(WindowInfo, DescribesAWindowAndItsProcess) {
    SimDesktop desktop;
    const Dword pid = desktop.add_process("C:\\Windows\\notepad.exe");
    const Handle hwnd = desktop.add_window(
        WindowSpec{pid, "Notepad", "Sans titre - Bloc-notes", RECT{10, 20, 810, 620}, true, false, true});
    // The expected text fixes the field order: hwnd, pid, thread, class, maximized, title, exe,
    // rect; the thread id is read back from info because the simulator assigns it.
    const json::Object info = window_info(desktop, hwnd);
    EXPECT_EQ(
        json::write(info, COMPACT),
        R"({"hwnd":)" + std::to_string(hwnd) + R"(,"pid":)" + std::to_string(pid) + R"(,"thread":)" +
            std::to_string(json::integer(info, "thread")) +
            R"(,"class":"Notepad","maximized":true,"title":"Sans titre - Bloc-notes","exe":"C:\\Windows\\notepad.exe","rect":[10,20,810,620]})");
    EXPECT_NE(json::integer(info, "thread"), 0);
}

TEST(WindowInfo, NullHandleDescribesTheForegroundWindow) {
    SimDesktop desktop;
    const Dword pid = desktop.add_process("C:\\App\\app.exe");
    desktop.add_window(WindowSpec{pid, "A", "first", RECT{0, 0, 10, 10}});
    const Handle second = desktop.add_window(WindowSpec{pid, "B", "second", RECT{0, 0, 10, 10}});
    desktop.set_foreground(second);
    EXPECT_EQ(json::text(window_info(desktop), "title"), "second");
    // Both a call with no handle and a call with 0 describe the foreground window, here second.
    EXPECT_EQ(json::integer(window_info(desktop, 0), "hwnd"), static_cast<std::int64_t>(second));
}

TEST(WindowInfo, DestroyedWindowKeepsOnlyItsHandle) {
    SimDesktop desktop;
    const Handle hwnd = desktop.add_window(WindowSpec{desktop.add_process("C:\\a.exe"), "A", "t", RECT{1, 2, 3, 4}});
    desktop.destroy(hwnd);
    // Once the window is gone only hwnd is kept; every other field reads zero, empty or false, and
    // rect is all zeros.
    const json::Object info = window_info(desktop, hwnd);
    EXPECT_EQ(json::integer(info, "hwnd"), static_cast<std::int64_t>(hwnd));
    EXPECT_EQ(json::integer(info, "pid"), 0);
    EXPECT_EQ(json::integer(info, "thread"), 0);
    EXPECT_EQ(json::text(info, "title"), "");
    EXPECT_EQ(json::text(info, "class"), "");
    EXPECT_EQ(json::text(info, "exe"), "");
    EXPECT_FALSE(json::boolean(info, "maximized"));
    EXPECT_EQ(json::write(*json::find(info, "rect"), COMPACT), "[0,0,0,0]");
}

TEST(WindowInfo, ProcessThatCannotBeQueriedLeavesOnlyTheExecutableEmpty) {
    SimDesktop desktop;
    // With false, the simulated process cannot be queried, yet the window's own fields are still
    // filled.
    const Dword pid = desktop.add_process("C:\\Windows\\System32\\taskmgr.exe", false);
    const Handle hwnd = desktop.add_window(WindowSpec{pid, "TaskManagerWindow", "Gestionnaire", RECT{0, 0, 50, 60}});
    const json::Object info = window_info(desktop, hwnd);
    EXPECT_EQ(json::text(info, "exe"), "");
    EXPECT_EQ(json::integer(info, "pid"), pid);
    EXPECT_EQ(json::text(info, "title"), "Gestionnaire");
    EXPECT_EQ(json::text(info, "class"), "TaskManagerWindow");
    EXPECT_EQ(json::write(*json::find(info, "rect"), COMPACT), "[0,0,50,60]");
}

TEST(WindowInfo, LongClassNamesKeep255Characters) {
    SimDesktop desktop;
    const std::string long_class(300, 'c');
    const Handle hwnd = desktop.add_window(WindowSpec{desktop.add_process("C:\\a.exe"), long_class, "", RECT{}});
    // A 300-character class name comes back cut to its first 255 characters.
    EXPECT_EQ(json::text(window_info(desktop, hwnd), "class"), std::string(255, 'c'));
}

// Each case gives a test-name suffix, the simulated monitors, and the expected layout and
// display-entry texts.
struct MonitorCase {
    const char* name;
    std::vector<sim::Monitor> monitors;
    const char* layout;
    const char* entries;
};

class Monitors : public ::testing::TestWithParam<MonitorCase> {};

TEST_P(Monitors, LayoutAndEntriesAreSortedByRectangle) {
    SimDesktop desktop;
    desktop.set_monitors(GetParam().monitors);
    // The layout lists every rectangle, while the entries describe only readable monitors; both
    // are sorted, and index is an entry's position after sorting.
    EXPECT_EQ(json::write(monitors(desktop), COMPACT), GetParam().layout);
    EXPECT_EQ(json::write(display_info(desktop), COMPACT), GetParam().entries);
}

// In primary_right the left screen sorts first, so the primary gets index 1. With the first
// monitor unreadable, the layout still lists it but the entries hold only the primary, now at
// index 0. A name without the display prefix is kept as it is, each prefix becomes "Écran n"
// (giving "Écran 2Écran 9"), and rectangles that share an origin sort by right edge, then by
// bottom: 600 before 768.
INSTANTIATE_TEST_SUITE_P(
    Screens, Monitors,
    ::testing::Values(MonitorCase{"primary_right",
                                  {{RECT{0, 0, 1920, 1080}, true, "\\\\.\\DISPLAY1", true},
                                   {RECT{-1280, 0, 0, 1024}, false, "\\\\.\\DISPLAY2", true}},
                                  "[[-1280,0,0,1024],[0,0,1920,1080]]",
                                  R"([{"rect":[-1280,0,0,1024],"primary":false,"name":"Écran 2","index":0},)"
                                  R"({"rect":[0,0,1920,1080],"primary":true,"name":"Écran 1","index":1}])"},
                      MonitorCase{"unreadable_monitor_shifts_indexes",
                                  {{RECT{-1280, 0, 0, 1024}, false, "\\\\.\\DISPLAY2", false},
                                   {RECT{0, 0, 1920, 1080}, true, "\\\\.\\DISPLAY1", true}},
                                  "[[-1280,0,0,1024],[0,0,1920,1080]]",
                                  R"([{"rect":[0,0,1920,1080],"primary":true,"name":"Écran 1","index":0}])"},
                      MonitorCase{"device_without_display_prefix",
                                  {{RECT{0, 0, 800, 600}, true, "WinDisc", true}},
                                  "[[0,0,800,600]]",
                                  R"([{"rect":[0,0,800,600],"primary":true,"name":"WinDisc","index":0}])"},
                      MonitorCase{"same_origin_sorted_by_right_then_bottom",
                                  {{RECT{0, 0, 1024, 768}, true, "\\\\.\\DISPLAY1", true},
                                   {RECT{0, 0, 1024, 600}, false, "\\\\.\\DISPLAY2\\\\.\\DISPLAY9", true}},
                                  "[[0,0,1024,600],[0,0,1024,768]]",
                                  R"([{"rect":[0,0,1024,600],"primary":false,"name":"Écran 2Écran 9","index":0},)"
                                  R"({"rect":[0,0,1024,768],"primary":true,"name":"Écran 1","index":1}])"}),
    [](const auto& info) { return info.param.name; });

TEST(SingleInstance, SecondInstanceIsRefusedUntilTheFirstCloses) {
    SimDesktop desktop;
    // The first instance holds the name until it closes; a second one in the same session throws
    // Refusal.
    SingleInstance first(desktop);
    try {
        SingleInstance second(desktop);
        FAIL() << "a second instance was allowed";
    } catch (const Refusal& refusal) {
        EXPECT_STREQ(refusal.what(), "Tavrel est déjà ouvert dans cette session Windows.");
    }
    // The refused attempt closed its handle: once the first closes, the name is free.
    first.close();
    // A second close must do nothing.
    first.close();
    EXPECT_NO_THROW(SingleInstance third(desktop));
}

TEST(StartupSettings, PerMonitorAwarenessWithAFallbackAndTheApplicationIdentity) {
    SimDesktop modern;
    // Each call records one setting, in the order the calls were made.
    dpi_awareness(modern);
    application_identity(modern);
    EXPECT_EQ(modern.settings(), (std::vector<std::string>{"dpi -4", "app_id Tavrel.Desktop"}));

    SimDesktop older;
    // Without this procedure, dpi_awareness falls back to the system setting.
    older.remove_procedure("SetProcessDpiAwarenessContext");
    dpi_awareness(older);
    EXPECT_EQ(older.settings(), (std::vector<std::string>{"dpi system"}));
}

}  // namespace
}  // namespace tavrel::desktop
