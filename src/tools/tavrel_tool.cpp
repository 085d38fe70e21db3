// tavrel-tool: the diagnostic command line. Exit status 0 on success, 1 with the
// French sentence on standard error for a refusal or failure, 2 for a usage error.

#include <cstdio>
#include <iostream>
#include <sstream>

#include "base/refusal.h"
#include "tools/subcommands.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include "base/text.h"
#endif

namespace tavrel::tools {

json::Value read_json(std::istream& in) {
    // Whole blocks from the stream buffer: reading character by character through the
    // stdio-synchronised std::cin cost more than parsing and writing together.
    std::string input;
    char block[1 << 16];
    while (const std::streamsize n = in.rdbuf()->sgetn(block, sizeof block))
        input.append(block, static_cast<std::size_t>(n));
    // One arena for the whole input: the tool reads one value and exits.
    return json::parse(input, json::make_arena());
}

json::Object read_object(const std::vector<std::string>& args, std::istream& in, std::string_view name) {
    if (!args.empty()) throw UsageError(std::string(name) + " lit son objet JSON sur l’entrée standard.");
    const json::Value value = read_json(in);
    return json::as_object(value, "L’entrée doit être un objet JSON.");
}

namespace {

std::vector<Subcommand> all_subcommands() {
    std::vector<Subcommand> all;
    for (auto&& group : {base_subcommands(), run_subcommands(), task_subcommands(), knowledge_subcommands(),
                         exact_subcommands(), web_subcommands(), ai_subcommands(), release_subcommands(),
                         session_subcommands()})
        all.insert(all.end(), group.begin(), group.end());
    return all;
}

void print_usage(std::ostream& out, const std::vector<Subcommand>& subcommands) {
    out << "usage: tavrel-tool SUBCOMMAND [ARGS]\n";
    for (const auto& s : subcommands) out << "  " << s.usage << "\n";
}

}  // namespace
}  // namespace tavrel::tools

int main(int argc, char** argv) {
    using namespace tavrel::tools;
#ifdef _WIN32
    // UTF-8 bytes in and out, unchanged by the C runtime's text mode.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::vector<std::string> arguments(argv, argv + argc);
#ifdef _WIN32
    // argv is in the ANSI code page; the wide command line keeps every character.
    if (int count = 0; LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        arguments.clear();
        for (int i = 0; i < count; ++i)
            arguments.push_back(tavrel::text::from_u16(reinterpret_cast<const char16_t*>(wide[i])));
        LocalFree(wide);
    }
#endif
    const auto subcommands = all_subcommands();
    if (arguments.size() < 2) {
        print_usage(std::cerr, subcommands);
        return 2;
    }
    const std::string name = arguments[1];
    if (name == "help" || name == "--help") {
        print_usage(std::cout, subcommands);
        return 0;
    }
    const std::vector<std::string> args(arguments.begin() + 2, arguments.end());
    for (const auto& s : subcommands) {
        if (s.name != name) continue;
        std::ostringstream out;
        try {
            s.run(args, std::cin, out);
        } catch (const UsageError& e) {
            std::cerr << "usage: tavrel-tool " << s.usage << "\n" << e.what() << "\n";
            return 2;
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n";
            return 1;
        }
        const std::string_view text = out.view();
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    std::cerr << "tavrel-tool: sous-commande inconnue « " << name << " ».\n";
    print_usage(std::cerr, subcommands);
    return 2;
}
