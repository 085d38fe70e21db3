#pragma once

// Runs a Python 3 program on an input file and returns what it printed, so that tests
// can compare with CPython's own arithmetic and calendar. Not available in the Windows
// build (tests run under Wine there) nor where python3 is missing: callers skip.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace tavrel::testing {

inline bool python_available() {
#ifdef _WIN32
    return false;
#else
    return std::system("python3 -c pass >/dev/null 2>&1") == 0;
#endif
}

// The program's standard output, or nothing when it could not run or failed.
inline std::optional<std::string> run_python(const std::string& program, const std::string& input) {
#ifdef _WIN32
    (void)program;
    (void)input;
    return std::nullopt;
#else
    TempDir dir;
    const auto script = dir.path() / "program.py";
    const auto data = dir.path() / "input.txt";
    std::ofstream(script, std::ios::binary) << program;
    std::ofstream(data, std::ios::binary) << input;
    const std::string command = "python3 '" + script.string() + "' < '" + data.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string output;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    return output;
#endif
}

}  // namespace tavrel::testing
