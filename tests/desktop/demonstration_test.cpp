// A whole demonstration on the simulated desktop: the user types a product reference
// into an editor through the hooks, the recording becomes a task whose reference is a
// parameter, and the runner replays it with another value into the editor restarted.

#include <gtest/gtest.h>

#include "desktop/context.h"
#include "desktop/hooks.h"
#include "desktop/sim/sim_desktop.h"
#include "desktop/windows_backend.h"
#include "paced_clock.h"
#include "tasks/prepare.h"
#include "tasks/runner.h"
#include "tasks/task_model.h"

namespace tavrel::desktop {
namespace {

using sim::SimDesktop;
using sim::WindowSpec;

TEST(Demonstration, RecordedReferenceIsReplayedWithANewValue) {
    SimDesktop desktop;
    const char* exe = "C:\\windows\\system32\\notepad.exe";
    const RECT place{200, 150, 1000, 750};
    const Handle first =
        desktop.add_window(WindowSpec{desktop.add_process(exe), "Notepad", "Sans titre - Bloc-notes", place});
    desktop.set_foreground(first);

    tasks::Recorder recorder;
    SignalQueue signals;
    auto stop = std::make_shared<Event>();
    json::Array events, steps;
    {
        // The hooks exist only inside this block, so they are removed before the replay.
        Hooks hooks(desktop, recorder, signals, stop);
        hooks.reset();
        recorder.start();
        desktop.play_text("Article AB-123");
        desktop.play_key(13, true);
        desktop.play_key(13, false);
        // F9 is withheld from the editor and ends the recording with the finish signal checked
        // below.
        EXPECT_FALSE(desktop.play_key(VK_F9, true));
        EXPECT_FALSE(desktop.play_key(VK_F9, false));
        std::tie(events, steps) = recorder.finish();
    }
    EXPECT_EQ(signals.drain(), (std::vector<Signal>{{"finish", ""}}));
    // Enter reached the editor as a line end.
    EXPECT_EQ(desktop.typed(first), "Article AB-123\r\n");
    ASSERT_EQ(steps.size(), 2u);

    // The draft carries the recording, the screen layout and a shared execution mode for
    // build_task to read.
    json::Object draft;
    draft["id"] = "d1";
    draft["created_at"] = "2025-01-01T00:00:00+00:00";
    draft["schema_version"] = 1;
    draft["events"] = events;
    draft["steps"] = steps;
    draft["layout"] = monitors(desktop);
    draft["execution"] = json::Object{{"mode", "shared"}};
    const json::Array candidates = tasks::propose_parameters(steps, "Rechercher un produit");
    // Only the typed reference is proposed as a parameter.
    ASSERT_EQ(candidates.size(), 1u);
    const std::string name = json::text(candidates[0].as_object(), "name");
    const json::Object task = tasks::build_task(draft, "Recherche", "Rechercher un produit", candidates);

    // The editor was closed and opened again: a new process and a new window.
    desktop.destroy(first);
    const Handle second = desktop.add_window(
        WindowSpec{desktop.add_process(exe), "Notepad", "Sans titre - Bloc-notes", RECT{0, 0, 640, 480}});
    // A window of another program is put in front, so the replay must find the editor rather than
    // type into whatever is in front.
    const Handle elsewhere = desktop.add_window(WindowSpec{desktop.add_process("C:\\x.exe"), "X", "x", RECT{}});
    desktop.set_foreground(elsewhere);

    // Binds the value ZX-987 to the proposed parameter name of task d1.
    std::vector<json::Object> prepared = tasks::prepare({task}, {{{"d1", name}, "ZX-987"}});
    testing::PacedClock pace;
    WindowsBackend backend(desktop, pace);
    std::vector<std::string> notices;
    std::vector<std::string> approvals;
    // The approval callback keeps each step's target_note and always approves; notices collects
    // the runner's messages.
    tasks::Runner runner(
        backend,
        [&](std::size_t, std::size_t, const json::Object& s) {
            approvals.push_back(json::text(s, "target_note"));
            return true;
        },
        [&](const std::string& text) { notices.push_back(text); }, stop);
    // F9 set stop during the recording; clearing it lets the run proceed.
    stop->clear();
    runner.run(prepared);

    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back(), "Exécution terminée.");
    EXPECT_EQ(desktop.typed(second), "Article ZX-987\r\n");
    EXPECT_EQ(desktop.typed(elsewhere), "");
    // The new window, opened at 0,0 with size 640 by 480, is moved back to the recorded left and
    // bottom edges.
    EXPECT_EQ(desktop.rect(second).left, place.left);
    EXPECT_EQ(desktop.rect(second).bottom, place.bottom);
    ASSERT_EQ(approvals.size(), 2u);
    // The first approval is the one for restoring the window's recorded size and position.
    EXPECT_EQ(approvals[0],
              "Fenêtre trouvée : Sans titre - Bloc-notes\nAprès votre autorisation, Tavrel rétablira sa taille et sa "
              "position enregistrées.");
}

}  // namespace
}  // namespace tavrel::desktop
