#include "desktop/launch_rules.h"

#include <gtest/gtest.h>

#include "desktop/printers.h"

#include <set>

#include "base/refusal.h"

namespace tavrel::desktop {
namespace {

const char* const NOTEPAD = "C:\\Windows\\system32\\notepad.exe";

json::Object launch_step(std::string path, std::string recorded_exe) {
    return json::Object{{"kind", "launch"},
                        {"path", path},
                        {"window", json::Object{{"hwnd", 10}, {"pid", 4}, {"exe", recorded_exe}}},
                        {"execution", json::Object{{"mode", "shared"}}}};
}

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
        std::string refusal = refusal_of([&] { launch_valid(launch_step(c.path, c.recorded), exists); });
        EXPECT_EQ(refusal, c.valid ? "" : std::string(LAUNCH_ABSENT)) << c.path;
    }
    json::Object without_window{{"kind", "launch"}, {"path", NOTEPAD}};
    EXPECT_EQ(refusal_of([&] { launch_valid(without_window, exists); }), LAUNCH_ABSENT);
}

TEST(LaunchRules, RunDialogIsRecognisedInFrenchAndEnglish) {
    const char* explorer = "C:\\Windows\\Explorer.EXE";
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
    EXPECT_EQ(run_dialog_placement(dialog, {0, 0, 1920, 1080}), (Area{20, 20, 433, 256}));
    EXPECT_EQ(run_dialog_placement(dialog, {-1280, 0, 0, 1024}), (Area{-1260, 20, -847, 256}));
    // Less than 20 when it would not fit.
    EXPECT_EQ(run_dialog_placement(dialog, {100, 50, 520, 290}), (Area{107, 54, 520, 290}));
    EXPECT_EQ(run_dialog_placement(dialog, {0, 0, 413, 236}), (Area{0, 0, 413, 236}));
    EXPECT_EQ(refusal_of([&] { run_dialog_placement(dialog, {0, 0, 412, 1080}); }), LAUNCH_TOO_BIG);
    EXPECT_EQ(refusal_of([&] { run_dialog_placement(dialog, {0, 0, 1920, 235}); }), LAUNCH_TOO_BIG);
}

TEST(LaunchRules, ButtonCentreRoundsDown) {
    EXPECT_EQ(centre_of({10, 20, 85, 43}), std::make_pair(47, 31));
    EXPECT_EQ(centre_of({-85, -43, -10, -20}), std::make_pair(-48, -32));
}

TEST(LaunchRules, TheLaunchedWindowToPlace) {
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
    EXPECT_EQ(quoted_path(NOTEPAD), "\"C:\\Windows\\system32\\notepad.exe\"");
}

}  // namespace
}  // namespace tavrel::desktop
