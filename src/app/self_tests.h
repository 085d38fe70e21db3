#pragma once

// The program's two command-line check modes. Neither opens a window nor takes the
// single-instance guard, so both can run beside an open Tavrel. Their verdicts are
// marker files in the data folder, each written whole and left for the next run to
// overwrite.

#include <cstddef>
#include <filesystem>
#include <string>

namespace tavrel::workspace {
struct Options;
}

namespace tavrel::app {

inline constexpr const char* SELF_TEST_TEXT = "Tavrel autonome : dépendances et interface présentes";
inline constexpr const char* ENGINE_QUESTION = "Combien font 2 + 2 ? Réponds en une phrase.";
inline constexpr std::size_t ENGINE_ANSWER_LIMIT = 400;  // characters; the answer must stay below

// The folder of the running program, and the interface files delivered beside it.
std::filesystem::path program_folder();
std::filesystem::path ui_folder();

// `--self-test`: the sign-in protection gives back what it protected, the update
// verifier accepts a known signature and refuses an altered one, and the interface
// page is in `ui`; then root/self-test.ok. A failed check throws (std::runtime_error
// with its French sentence) and writes nothing.
void run_self_test(const std::filesystem::path& root, const std::filesystem::path& ui = ui_folder());

// `--engine-test`: a verification workspace on `root` itself (no hooks, no windows)
// starts the local engine on this thread and asks the model ENGINE_QUESTION; an
// answer holding "4" and shorter than ENGINE_ANSWER_LIMIT characters is written to
// root/engine-test.ok, any failure of the test to root/engine-test.error. True when
// the test passed. Only a failure to create the workspace itself escapes. `options`
// gives the engine and web seams; its folder and hardware flag are set here.
bool run_engine_test(const std::filesystem::path& root, workspace::Options options);

}  // namespace tavrel::app
