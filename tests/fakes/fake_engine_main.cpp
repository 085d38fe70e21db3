// The test engine program. Modes:
//   fake_engine serve        the server, on OLLAMA_HOST ("host:port", scheme optional,
//                            default 127.0.0.1:11434) as the real one reads it; with
//                            FAKE_ENGINE_RUNNER=1 it first starts a child of its own
//                            ("runner"), as the real server starts model runners;
//                            FAKE_ENGINE_SCRIPT holds the initial script (JSON; its
//                            listen_after_ms delays listening);
//                            FAKE_ENGINE_EXIT=n makes it exit with status n at once.
//   fake_engine sleep        waits ten minutes (a descendant to be ended).
//   fake_engine tree         starts "sleep" as a child, prints "child <pid>", waits.
//   fake_engine echo ARGS    prints each argument, the working folder and TAVREL_PROBE,
//                            one line to standard error, and exits with status 3.
// Process numbers and "listening" lines go to standard output, flushed at once, so
// that a test can read them from the log file.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "base/process.h"
#include "fakes/fake_engine.h"

#include "base/text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#endif

namespace {

using namespace tavrel;

std::filesystem::path self_path(const char* argv0) {
#ifdef _WIN32
    (void)argv0;
    wchar_t buffer[32768];
    const auto length = GetModuleFileNameW(nullptr, buffer, 32768);
    return std::filesystem::path(std::wstring(buffer, length));
#else
    (void)argv0;
    return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

long start_runner(const std::filesystem::path& self) {
    process::Options options;
    options.program = self;
    options.arguments = {"sleep"};
    process::Child child = process::start(options);
    const long pid = child.pid();
    std::cout << "child " << pid << std::endl;
    return pid;  // the handle is released; the child keeps running
}

// The arguments after the mode, as UTF-8 (argv is in the ANSI code page on Windows).
std::vector<std::string> arguments([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef _WIN32
    std::vector<std::string> all;
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 2; i < count; ++i) all.push_back(text::from_u16(reinterpret_cast<const char16_t*>(wide[i])));
        LocalFree(wide);
    }
    return all;
#else
    return std::vector<std::string>(argv + std::min(argc, 2), argv + argc);
#endif
}

void sleep_long() {
    std::this_thread::sleep_for(std::chrono::minutes(10));
}

int serve() {
    if (const char* code = std::getenv("FAKE_ENGINE_EXIT")) return std::atoi(code);
    std::string host = "127.0.0.1";
    int port = 11434;
    if (const char* setting = std::getenv("OLLAMA_HOST")) {
        std::string text = setting;
        if (auto scheme = text.find("://"); scheme != std::string::npos) text = text.substr(scheme + 3);
        if (auto colon = text.rfind(':'); colon != std::string::npos) {
            host = text.substr(0, colon);
            port = std::atoi(text.c_str() + colon + 1);
        } else if (!text.empty()) {
            host = text;
        }
    }
    json::Object script;
    if (const char* text = std::getenv("FAKE_ENGINE_SCRIPT")) script = json::parse(text).as_object();
    // A server slow to come up (loading, say): it listens only after this pause.
    if (const auto delay = json::integer(script, "listen_after_ms"); delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    fakes::FakeEngine engine(std::move(script));
    if (const char* models = std::getenv("OLLAMA_MODELS")) {
        std::filesystem::create_directories(models);
        engine.set_model_store((std::filesystem::path(models) / "fake-models.txt").string());
    }
    std::cout << "listening " << host << ":" << port << std::endl;
    engine.serve(host, port);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "serve") {
            if (const char* runner = std::getenv("FAKE_ENGINE_RUNNER"); runner && std::string(runner) == "1")
                start_runner(self_path(argv[0]));
            return serve();
        }
        if (mode == "sleep") {
            sleep_long();
            return 0;
        }
        if (mode == "tree") {
            start_runner(self_path(argv[0]));
            sleep_long();
            return 0;
        }
        if (mode == "echo") {
            for (const auto& argument : arguments(argc, argv)) std::cout << "arg:" << argument << "\n";
            const auto folder = std::filesystem::current_path().filename().u8string();
            std::cout << "cwd:" << std::string(folder.begin(), folder.end()) << "\n";
            const char* probe = std::getenv("TAVREL_PROBE");
            std::cout << "probe:" << (probe ? probe : "(none)") << std::endl;
            std::cerr << "on stderr" << std::endl;
            return 3;
        }
    } catch (const std::exception& error) {
        std::cerr << "fake_engine: " << error.what() << std::endl;
        return 1;
    }
    std::cerr << "usage: fake_engine serve|sleep|tree|echo ARGS" << std::endl;
    return 2;
}
