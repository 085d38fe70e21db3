#pragma once

// A hardware workspace on the simulated desktop with an editor in the foreground, for
// the recording, task and run tests: demonstrations made through the real hooks, the
// events the interface would drain, and approvals answered as the user would.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/context.h"
#include "desktop/hooks.h"
#include "store/store.h"
#include "tasks/task_model.h"

namespace tavrel::testing {
// Named before the fixture brings in <windows.h> (through the test engine's HTTP
// library), where VK_F8 and VK_F9 are macros.
inline constexpr desktop::Dword STOP_KEY = desktop::VK_F8;
inline constexpr desktop::Dword FINISH_KEY = desktop::VK_F9;
}  // namespace tavrel::testing

#include "workspace_fixture.h"

namespace tavrel::testing {

inline constexpr const char* EDITOR_EXE = "C:\\windows\\system32\\notepad.exe";
inline constexpr const char* EDITOR_TITLE = "Sans titre - Bloc-notes";
inline constexpr desktop::RECT EDITOR_PLACE{200, 150, 1000, 750};

class TaskWorkspaceTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        editor = desktop.add_window(
            desktop::sim::WindowSpec{desktop.add_process(EDITOR_EXE), "Notepad", EDITOR_TITLE, EDITOR_PLACE});
        desktop.set_foreground(editor);
    }

    std::filesystem::path store_path() { return folder.path() / "workspace" / "tavrel.sqlite3"; }

    // Plays `gestures` through hooks of its own and files the demonstration as the
    // current draft, the way the end of a recording does, for a workspace not open yet
    // (the hooks of one process are one at a time). Spares the three-second countdown.
    json::Object seed_draft(const std::function<void()>& gestures, int screen = 0) {
        EXPECT_FALSE(controller) << "seed before opening the workspace";
        tasks::Recorder recorder;
        desktop::SignalQueue signals;
        const json::Array layout = desktop::monitors(desktop);
        const json::Object execution = tasks::validate_execution(json::Object{{"screen", screen}}, layout);
        {
            desktop::Hooks hooks(desktop, recorder, signals, std::make_shared<Event>());
            hooks.set_execution(execution);
            hooks.reset();
            recorder.start();
            gestures();
        }
        auto [events, steps] = recorder.finish();
        json::Object draft{
            {"name", ""},       {"description", ""},     {"events", std::move(events)}, {"steps", std::move(steps)},
            {"layout", layout}, {"execution", execution}};
        store::Store store(store_path());
        return store.save("draft", draft);
    }

    // Types `text` and Enter into the editor.
    void type_line(const std::string& text) {
        desktop.play_text(text);
        desktop.play_key(13, true);
        desktop.play_key(13, false);
    }

    // A task saved from a seeded demonstration typing `reference` on a line after
    // "Article ", with that reference as its one parameter; returns its id.
    // Reopens the workspace when it is open, so tested versions are forgotten: seed first.
    std::string seed_task(const std::string& name, const std::string& reference = "AB-123") {
        controller.reset();
        seed_draft([&] { type_line("Article " + reference); });
        open(true);
        const json::Object analysis =
            controller->analyze(json::Object{{"name", name}, {"description", "Rechercher un produit"}});
        const json::Object card = controller->save_task(json::Object{
            {"name", name}, {"description", "Rechercher un produit"}, {"parameters", analysis.at("parameters")}});
        return json::text(card, "id");
    }

    // Every event drained so far, oldest first.
    const std::vector<json::Object>& events() {
        json::Object drained = controller->sync();
        for (json::Value& event : drained.at("events").as_array()) seen_.push_back(event.as_object());
        return seen_;
    }
    std::vector<json::Object> events_of(std::string_view type) {
        std::vector<json::Object> out;
        for (const json::Object& event : events())
            if (json::text(event, "type") == type) out.push_back(event);
        return out;
    }
    // Waits for the next event of `type` not yet taken by this function.
    std::optional<json::Object> next_event(std::string_view type, double seconds = 10.0) {
        std::size_t& from = taken_[std::string(type)];
        std::optional<json::Object> found;
        eventually(
            [&] {
                const auto& all = events();
                for (std::size_t i = from; i < all.size(); ++i) {
                    if (json::text(all[i], "type") != type) continue;
                    found = all[i];
                    from = i + 1;
                    return true;
                }
                from = all.size();
                return false;
            },
            seconds);
        return found;
    }
    bool activity_is(std::string_view wanted, double seconds = 10.0) {
        return eventually([&] { return controller->activity.get() == wanted; }, seconds);
    }

    // Starts a run and answers each approval with the next of `answers` (true once
    // they run out) until the run ends; returns the approvals shown.
    std::vector<json::Object> run_answering(const json::Object& data, std::vector<bool> answers = {}) {
        std::vector<json::Object> approvals;
        EXPECT_TRUE(controller->run(data));
        const std::size_t done_before = events_of("run_done").size();
        const bool ended = eventually(
            [&] {
                if (events_of("run_done").size() > done_before) return true;
                if (std::optional<json::Object> approval = next_event("approval", 0.0)) {
                    const bool allowed = approvals.size() < answers.size() ? answers[approvals.size()] : true;
                    approvals.push_back(*approval);
                    EXPECT_TRUE(
                        controller->decide(json::Object{{"token", approval->at("token")}, {"allowed", allowed}}));
                }
                return false;
            },
            30.0);
        EXPECT_TRUE(ended) << "the run did not end";
        // The worker goes on after "run_done" to mark the tested versions.
        EXPECT_TRUE(controller->run_worker.wait_for(5.0));
        return approvals;
    }

    // The name of the task's one parameter.
    std::string parameter_of(const std::string& task_id) {
        const json::Object task = *controller->find_record("task", task_id);
        return json::text(task.at("parameters").as_array().at(0).as_object(), "name");
    }

    // A clean test of the task typing `reference`, then its validation.
    void test_and_validate(const std::string& task_id, const std::string& reference = "TT-000") {
        run_answering(
            json::Object{{"task_ids", json::Array{task_id}},
                         {"values", json::Object{{task_id, json::Object{{parameter_of(task_id), reference}}}}}});
        EXPECT_TRUE(controller->validate_task(
            json::Object{{"id", task_id}, {"confirmed", true}, {"sensitive_steps", json::Array{}}}));
    }

    // The messages of the active conversation.
    json::Array messages() { return controller->snapshot().at("messages").as_array(); }

    desktop::Handle editor = 0;

private:
    std::vector<json::Object> seen_;
    std::map<std::string, std::size_t> taken_;
};

inline json::Object values_for(const std::string& task_id, const std::string& parameter, const std::string& value) {
    return json::Object{{task_id, json::Object{{parameter, value}}}};
}

}  // namespace tavrel::testing
