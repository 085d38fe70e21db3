/*
 * Tests Recorder, which stores every input event fed between start and finish and turns the
 * actions attached to them into steps. Consecutive text actions in the same window less than two
 * seconds apart merge into one text step. Events without an action are kept but form no step.
 * finish stops input and returns copies of both lists, which stay in the recorder until start or
 * clear empties them. An event past MAX_EVENTS ends the recording with a Refusal.
 */
#include "tasks/recorder.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "base/refusal.h"

namespace tavrel::tasks {
namespace {

const std::string LIMIT = "Limite de 50 000 événements atteinte. Enregistrement interrompu.";

// Window descriptor with every identifying field; rows vary hwnd, rect or title, or drop a field,
// to see which differences split typing.
json::Object window(std::int64_t hwnd = 1001, json::Array rect = {0, 0, 800, 600}) {
    return json::Object{{"hwnd", hwnd},
                        {"pid", 4242},
                        {"thread", 77},
                        {"class", "Notepad"},
                        {"maximized", false},
                        {"title", "Sans titre - Bloc-notes"},
                        {"exe", "C:\\Windows\\notepad.exe"},
                        {"rect", std::move(rect)}};
}

// A raw input event; the same window serves as both window and active_window, next to the cursor
// position and screen index.
json::Object event(double elapsed, json::Object target = window(), std::string kind = "key_down") {
    return json::Object{{"kind", std::move(kind)},
                        {"vk", 65},
                        {"scan", 30},
                        {"timestamp", "2025-01-31T14:05:09.123456+00:00"},
                        {"elapsed", elapsed},
                        {"window", target},
                        {"active_window", target},
                        {"position", json::Array{100, 200}},
                        {"screen", 0}};
}

json::Object text_action(std::string text) {
    return json::Object{{"kind", "text"}, {"text", std::move(text)}};
}

// One entry per step: the typed text, or the kind in angle brackets for other steps.
std::vector<std::string> texts(const json::Array& steps) {
    std::vector<std::string> out;
    for (const auto& step : steps)
        out.push_back(json::text(step.get_object(), "text", "<" + json::text(step.get_object(), "kind") + ">"));
    return out;
}

TEST(RecorderTest, IgnoresInputWhileInactive) {
    Recorder recorder;
    const auto action = text_action("a");
    // Input fed before start is dropped.
    recorder.feed(event(0.0), &action);
    EXPECT_EQ(recorder.event_count(), 0u);

    recorder.start();
    recorder.feed(event(0.1), &action);
    recorder.finish();
    // finish stops the recording, so this event is dropped and the second finish returns the same
    // single event and step.
    recorder.feed(event(0.2), &action);
    const auto [events, steps] = recorder.finish();
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(steps.size(), 1u);

    recorder.start();
    recorder.deactivate();
    // start empties the earlier lists and deactivate stops input without finishing, so the event
    // count reads zero.
    recorder.feed(event(0.3), &action);
    EXPECT_EQ(recorder.statistics().events, 0u);
    EXPECT_FALSE(recorder.active());
}

TEST(RecorderTest, StepTakesItsPlaceFieldsFromTheEventInStoredOrder) {
    Recorder recorder;
    recorder.start();
    // Action fields come first, followed by timestamp, elapsed, window, screen and position from
    // the event; vk, scan and active_window are not copied into the step.
    const json::Object click{{"kind", "click"}, {"button", "gauche"}, {"x", 100}, {"y", 200}};
    recorder.feed(event(0.5, window(), "mouse"), &click);
    const auto [events, steps] = recorder.finish();
    const json::Object& step = steps.at(0).get_object();
    std::vector<std::string> keys;
    for (const auto& field : step) keys.emplace_back(field.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "button", "x", "y", "timestamp", "elapsed", "window", "screen",
                                              "position"}));
    EXPECT_EQ(step.at("window"), json::Value(window()));
    // The event itself is stored unchanged.
    EXPECT_EQ(events.at(0), json::Value(event(0.5, window(), "mouse")));
}

// One fed event: its time, its window and an optional action.
struct Keystroke {
    double elapsed;
    json::Object target;
    json::Object action;  // empty: an event without an action
};

struct MergeCase {
    const char* name;
    std::vector<Keystroke> input;
    std::vector<std::string> texts;  // "<kind>" for steps that are not text
};

void PrintTo(const MergeCase& c, std::ostream* out) {
    *out << c.name;
}

class RecorderMergeTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(RecorderMergeTest, MergesTypingIntoTextSteps) {
    const MergeCase& c = GetParam();
    Recorder recorder;
    recorder.start();
    for (const Keystroke& k : c.input) {
        recorder.feed(event(k.elapsed, k.target), k.action.empty() ? nullptr : &k.action);
    }
    const auto [events, steps] = recorder.finish();
    // Every event is kept, whether or not it has an action; only the steps differ.
    EXPECT_EQ(events.size(), c.input.size());
    EXPECT_EQ(texts(steps), c.texts);
}

json::Object without(json::Object target, const char* key) {
    target.erase(key);
    return target;
}

const json::Object KEY{{"kind", "key"}, {"keys", json::Array{13}}};
const json::Object CLICK{{"kind", "click"}, {"button", "gauche"}, {"x", 5}, {"y", 5}};

// Merging needs a gap under 2 s from the previous keystroke, so 1.9 merges and 2.0 splits, and
// keystrokes at 0, 1.5 and 3.0 all merge. Window descriptors must match except for the title. A
// moved rect, another hwnd or a field present on one side only splits the text, but a field
// missing on both does not. A key or click action in between splits, while an event without action
// does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderMergeTest,
    ::testing::Values(
        MergeCase{"under_two_seconds", {{0.0, window(), text_action("a")}, {1.9, window(), text_action("b")}}, {"ab"}},
        MergeCase{
            "two_seconds_apart", {{0.0, window(), text_action("a")}, {2.0, window(), text_action("b")}}, {"a", "b"}},
        MergeCase{
            "measured_from_previous_keystroke",
            {{0.0, window(), text_action("a")}, {1.5, window(), text_action("b")}, {3.0, window(), text_action("c")}},
            {"abc"}},
        MergeCase{"window_moved",
                  {{0.0, window(), text_action("a")}, {0.1, window(1001, {10, 0, 810, 600}), text_action("b")}},
                  {"a", "b"}},
        MergeCase{
            "other_window", {{0.0, window(), text_action("a")}, {0.1, window(2002), text_action("b")}}, {"a", "b"}},
        MergeCase{"title_change_alone_keeps_merging",
                  {{0.0, window(), text_action("a")},
                   {0.1,
                    [] {
                        auto w = window();
                        w["title"] = "*Sans titre - Bloc-notes";
                        return w;
                    }(),
                    text_action("b")}},
                  {"ab"}},
        MergeCase{
            "field_missing_on_both_counts_equal",
            {{0.0, without(window(), "pid"), text_action("a")}, {0.1, without(window(), "pid"), text_action("b")}},
            {"ab"}},
        MergeCase{"field_missing_on_one_side",
                  {{0.0, without(window(), "pid"), text_action("a")}, {0.1, window(), text_action("b")}},
                  {"a", "b"}},
        MergeCase{"key_between",
                  {{0.0, window(), text_action("a")}, {0.1, window(), KEY}, {0.2, window(), text_action("b")}},
                  {"a", "<key>", "b"}},
        MergeCase{"click_between",
                  {{0.0, window(), text_action("a")}, {0.1, window(), CLICK}, {0.2, window(), text_action("b")}},
                  {"a", "<click>", "b"}},
        MergeCase{"events_without_action_do_not_separate",
                  {{0.0, window(), text_action("é")}, {0.05, window(), {}}, {0.1, window(), text_action("t")}},
                  {"ét"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecorderTest, MergedStepKeepsItsStartAndRecordsTheLastKeystroke) {
    Recorder recorder;
    recorder.start();
    const auto a = text_action("a");
    const auto b = text_action("b");
    recorder.feed(event(0.25), &a);
    // A text step built from one keystroke has no last_elapsed.
    EXPECT_FALSE(recorder.finish().second.at(0).get_object().contains("last_elapsed"));
    // Restarting empties the lists before the next feeds.
    recorder.start();
    recorder.feed(event(0.25), &a);
    recorder.feed(event(2.15, window(), "key_down"), &b);
    const auto [events, steps] = recorder.finish();
    const json::Object& step = steps.at(0).get_object();
    // The merged step keeps its first keystroke's time as elapsed and its last one's in
    // last_elapsed, the field the prepare pause tests measure from.
    EXPECT_EQ(json::number(step, "elapsed"), 0.25);
    EXPECT_EQ(json::number(step, "last_elapsed"), 2.15);
    EXPECT_EQ(json::text(step, "text"), "ab");
}

TEST(RecorderTest, LimitStopsTheRecordingAndKeepsWhatWasGathered) {
    Recorder recorder;
    recorder.start();
    const auto action = text_action("x");
    // Small events keep this quick under the sanitizers; the limit counts events, not
    // their content.
    json::Object small{{"kind", "key_down"}, {"elapsed", 0.0}};
    // Fills the recorder to exactly MAX_EVENTS with every other event carrying an action; those
    // actions fall 6 s apart, past the 2 s merge window.
    for (std::size_t i = 0; i < MAX_EVENTS; ++i) {
        small["elapsed"] = static_cast<double>(i) * 3.0;  // 3 s apart: one step each
        recorder.feed(small, i % 2 == 0 ? &action : nullptr);
    }
    const json::Object base = event(0.0);
    // Reaching the limit itself is allowed; only the next event is refused.
    EXPECT_TRUE(recorder.active());
    try {
        recorder.feed(base, &action);
        FAIL() << "the event beyond the limit was accepted";
    } catch (const Refusal& refusal) {
        EXPECT_EQ(refusal.what(), LIMIT);
    }
    // The refusal also ends the recording.
    EXPECT_FALSE(recorder.active());
    const auto [events, steps] = recorder.finish();
    // The refused event is not kept, and each action formed a step of its own.
    EXPECT_EQ(events.size(), MAX_EVENTS);
    EXPECT_EQ(steps.size(), MAX_EVENTS / 2);
}

TEST(RecorderTest, FinishHandsOutCopies) {
    Recorder recorder;
    recorder.start();
    const auto a = text_action("a");
    recorder.feed(event(0.0), &a);
    auto [events, steps] = recorder.finish();
    // Changing the returned lists must leave the recorder's own lists untouched.
    events.at(0).get_object()["kind"] = "changed";
    steps.at(0).get_object()["text"].get_string().append("zzz");
    events.emplace_back(json::Object{});

    const auto again = recorder.finish();
    EXPECT_EQ(again.first.size(), 1u);
    EXPECT_EQ(json::text(again.first.at(0).get_object(), "kind"), "key_down");
    EXPECT_EQ(json::text(again.second.at(0).get_object(), "text"), "a");
}

TEST(RecorderTest, StatisticsAndClear) {
    Recorder recorder;
    recorder.start();
    const auto a = text_action("a");
    recorder.feed(event(0.0), &a);
    // An event without action counts as an event but not a step, and the two a's 0.2 s apart merge
    // into one step.
    recorder.feed(event(0.1), nullptr);
    recorder.feed(event(0.2), &a);
    const auto stats = recorder.statistics();
    EXPECT_EQ(stats.steps, 1u);
    EXPECT_EQ(stats.events, 3u);
    EXPECT_TRUE(stats.active);
    EXPECT_EQ(recorder.step_count(), 1u);
    EXPECT_EQ(recorder.event_count(), 3u);
    recorder.finish();
    EXPECT_EQ(recorder.event_count(), 3u) << "finish leaves the lists to the caller";
    // clear empties both lists.
    recorder.clear();
    EXPECT_EQ(recorder.event_count(), 0u);
    EXPECT_EQ(recorder.step_count(), 0u);
}

}  // namespace
}  // namespace tavrel::tasks
