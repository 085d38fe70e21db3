// The whole path on the real Win32 API under Wine: xdotool types a line holding a
// product reference into notepad.exe while the hooks record; the recording becomes a
// task whose reference is a parameter; the runner replays it with another value into
// a fresh notepad.exe, and exactly the new line is read back.

#include <gtest/gtest.h>

#include "base/clock.h"
#include "desktop/context.h"
#include "desktop/hooks.h"
#include "desktop/win32/real_win32.h"
#include "desktop/windows_backend.h"
#include "tasks/prepare.h"
#include "tasks/runner.h"
#include "tasks/task_model.h"
#include "wine_support.h"

namespace tavrel::desktop {
namespace {

TEST(WineDemonstration, RecordedInNotepadReplayedWithANewReference) {
    Win32Api& api = real_win32();
    tasks::Recorder recorder;
    SignalQueue signals;
    auto stop = std::make_shared<Event>();
    json::Array events, steps;
    json::Array layout = monitors(api);
    {
        auto first = wine::Notepad::start();
        first->click_into();
        Hooks hooks(api, recorder, signals, stop);
        hooks.reset();
        recorder.start();
        ASSERT_EQ(wine::xdotool("type --delay 40 'Article AB-123'"), 0);
        ASSERT_EQ(wine::xdotool("key Return"), 0);
        ASSERT_TRUE(wine::wait_until([&] { return recorder.step_count() >= 2 && recorder.event_count() >= 30; }));
        ASSERT_EQ(wine::xdotool("key F9"), 0);
        ASSERT_TRUE(wine::wait_until([&] { return stop->is_set(); }));
        std::tie(events, steps) = recorder.finish();
        EXPECT_EQ(first->text_once(L"Article AB-123\r\n"), L"Article AB-123\r\n");
    }
    EXPECT_EQ(signals.drain(), (std::vector<Signal>{{"finish", ""}}));
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(json::text(steps[0].as_object(), "text"), "Article AB-123");

    json::Object draft;
    draft["id"] = "wine-demo";
    draft["created_at"] = now();
    draft["schema_version"] = 1;
    draft["events"] = events;
    draft["steps"] = steps;
    draft["layout"] = layout;
    draft["execution"] = json::Object{{"mode", "shared"}};
    const json::Array candidates = tasks::propose_parameters(steps, "Rechercher un produit");
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(json::text(candidates[0].as_object(), "example"), "AB-123");
    const json::Object task = tasks::build_task(draft, "Recherche", "Rechercher un produit", candidates);

    auto second = wine::Notepad::start();
    std::vector<json::Object> prepared =
        tasks::prepare({task}, {{{"wine-demo", json::text(candidates[0].as_object(), "name")}, "ZX-987"}});
    WindowsBackend backend(api);
    std::vector<std::string> notices;
    stop->clear();
    tasks::Runner runner(
        backend, [](std::size_t, std::size_t, const json::Object&) { return true; },
        [&](const std::string& text) { notices.push_back(text); }, stop);
    runner.run(prepared);
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back(), "Exécution terminée.");
    EXPECT_EQ(second->text_once(L"Article ZX-987\r\n"), L"Article ZX-987\r\n");
}

}  // namespace
}  // namespace tavrel::desktop
