#pragma once

// tavrel-tool is a table of subcommands. Each subcommand reads its arguments (and,
// for most, one JSON value on standard input) and writes its answer to `out`.
// A Refusal exits with status 1 and its sentence on standard error; a UsageError
// with status 2.

#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tavrel::tools {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Subcommand {
    std::string name;
    std::string usage;  // one line, shown by `tavrel-tool help`
    std::function<void(const std::vector<std::string>& args, std::istream& in, std::ostream& out)> run;
};

// The whole of `in` parsed as one JSON value (a failure when it does not parse).
json::Value read_json(std::istream& in);
// For the subcommands that take no argument and one JSON object on standard input.
json::Object read_object(const std::vector<std::string>& args, std::istream& in, std::string_view name);

std::vector<Subcommand> base_subcommands();  // fold, references, canonical, now
std::vector<Subcommand> run_subcommands();   // describe, prepare
std::vector<Subcommand> task_subcommands();  // fingerprint, propose, build-task, proposal, brain-context
std::vector<Subcommand> knowledge_subcommands();  // extract, knowledge
std::vector<Subcommand> exact_subcommands();  // exact, calc
// should-research, query-for, clean-answer, heating-answer, read-page
std::vector<Subcommand> web_subcommands();
std::vector<Subcommand> release_subcommands();  // release-keygen, sign-release, verify-release
std::vector<Subcommand> ai_subcommands();    // payload
std::vector<Subcommand> session_subcommands();  // session

}  // namespace tavrel::tools
