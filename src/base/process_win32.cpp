// Windows side: CreateProcessW with an explicit application name and a command line
// quoted for the C runtime's parser, CREATE_NO_WINDOW, and the log file's handle as
// the child's standard output and error. A tree is ended by taskkill /T /F, which
// walks the parent links of running processes, the only record Windows keeps.

#include <windows.h>
// after windows.h, which it needs
#include <tlhelp32.h>

#include <algorithm>
#include <cwctype>
#include <system_error>
#include <utility>

#include "base/process.h"
#include "base/text.h"

namespace tavrel::process {

namespace {

std::wstring wide(std::string_view text) {
    const std::u16string u16 = text::to_u16(text);
    return std::wstring(u16.begin(), u16.end());
}

std::string narrow(std::wstring_view text) {
    return text::from_u16(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

[[noreturn]] void fail(DWORD error, const std::string& what) {
    throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() {
        if (handle_) CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    HANDLE release() { return std::exchange(handle_, nullptr); }

private:
    HANDLE handle_;
};

Handle open_inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    return Handle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The block CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT: "name=value" entries
// sorted by upper-cased name, as the system keeps its own, ended by an empty entry.
std::wstring environment_block(const Environment& environment) {
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    for (const auto& [name, value] : environment) entries.emplace_back(wide(name), wide(value));
    auto upper = [](std::wstring text) {
        for (auto& c : text) c = static_cast<wchar_t>(std::towupper(c));
        return text;
    };
    std::sort(entries.begin(), entries.end(),
              [&](const auto& a, const auto& b) { return upper(a.first) < upper(b.first); });
    std::wstring block;
    for (const auto& [name, value] : entries) {
        block += name;
        block += L'=';
        block += value;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::vector<std::wstring> all{program.wstring()};
    for (const auto& argument : arguments) all.push_back(wide(argument));
    return windows_command_line(all);
}

std::filesystem::path system_program(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) fail(GetLastError(), "GetSystemDirectoryW");
    return std::filesystem::path(std::wstring(folder, length)) / name;
}

// The process numbers descending from `root`, from the system's parent links, read
// before anything is ended (an ended parent's children lose the link).
std::vector<DWORD> descendants(DWORD root) {
    std::vector<std::pair<DWORD, DWORD>> links;  // (pid, parent)
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.get()) return {};
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        links.emplace_back(entry.th32ProcessID, entry.th32ParentProcessID);
    std::vector<DWORD> found{root};
    for (std::size_t i = 0; i < found.size(); ++i)
        for (const auto& [pid, parent] : links)
            if (parent == found[i] && pid != root && pid != 0) found.push_back(pid);
    found.erase(found.begin());
    return found;
}

}  // namespace

Environment current_environment() {
    Environment environment;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return environment;
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        // Entries such as "=C:=C:\work" (a drive's current folder) start with '='.
        const auto equals = text.find(L'=', 1);
        if (equals == std::wstring_view::npos) continue;
        environment.emplace(narrow(text.substr(0, equals)), narrow(text.substr(equals + 1)));
    }
    FreeEnvironmentStringsW(block);
    return environment;
}

Child start(const Options& options) {
    const std::wstring log_path = options.log_file.empty() ? L"NUL" : options.log_file.wstring();
    Handle log = open_inheritable(log_path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS);
    if (!log.get()) fail(GetLastError(), "ouverture de " + narrow(log_path));
    Handle input = open_inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
    if (!input.get()) fail(GetLastError(), "ouverture de NUL");

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = log.get();
    startup.hStdError = log.get();

    std::wstring line = command_line(options.program, options.arguments);
    std::wstring block;
    DWORD flags = CREATE_NO_WINDOW;
    if (options.environment) {
        block = environment_block(*options.environment);
        flags |= CREATE_UNICODE_ENVIRONMENT;
    }
    const std::wstring directory = options.working_directory.wstring();
    const std::wstring program = options.program.wstring();
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                        options.environment ? block.data() : nullptr, directory.empty() ? nullptr : directory.c_str(),
                        &startup, &info))
        fail(GetLastError(), "démarrage de " + narrow(program));
    CloseHandle(info.hThread);
    Child child;
    child.pid_ = static_cast<long>(info.dwProcessId);
    child.handle_ = info.hProcess;
    return child;
}

void Child::release() {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    pid_ = 0;
}

bool Child::running() {
    if (exit_code_ || !handle_) return false;
    if (WaitForSingleObject(static_cast<HANDLE>(handle_), 0) == WAIT_TIMEOUT) return true;
    DWORD code = 0;
    GetExitCodeProcess(static_cast<HANDLE>(handle_), &code);
    exit_code_ = static_cast<int>(code);
    return false;
}

bool Child::wait_for(double seconds) {
    if (exit_code_ || !handle_) return true;
    const DWORD milliseconds = static_cast<DWORD>(std::clamp(seconds * 1000.0, 0.0, 4.0e9));
    WaitForSingleObject(static_cast<HANDLE>(handle_), milliseconds);
    return !running();
}

std::optional<int> Child::exit_code() {
    running();
    return exit_code_;
}

void Child::end_tree(double kill_seconds, double wait_seconds) {
    if (!running()) return;
    const std::vector<DWORD> tree = descendants(static_cast<DWORD>(pid_));
    Options kill;
    kill.program = system_program(L"taskkill.exe");
    kill.arguments = {"/PID", std::to_string(pid_), "/T", "/F"};
    Child taskkill = start(kill);
    if (!taskkill.wait_for(kill_seconds)) {
        TerminateProcess(static_cast<HANDLE>(taskkill.handle_), 1);
        fail(WAIT_TIMEOUT, "taskkill /PID " + std::to_string(pid_));
    }
    // Its exit status is not read: a tree partly gone already makes it report
    // failure. Wine's taskkill refuses /T altogether, so whatever of the tree it left
    // is ended here, the way taskkill /T does it on Windows.
    if (running()) TerminateProcess(static_cast<HANDLE>(handle_), 1);
    for (DWORD pid : tree) {
        if (Handle process{OpenProcess(PROCESS_TERMINATE, FALSE, pid)}; process.get())
            TerminateProcess(process.get(), 1);
    }
    if (!wait_for(wait_seconds)) fail(WAIT_TIMEOUT, "fin du processus " + std::to_string(pid_));
}

long start_detached(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::wstring line = command_line(program, arguments);
    const std::wstring path = program.wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Nothing inherited, its own process group, and out of Tavrel's job when the job
    // allows it, so that closing Tavrel does not take it along.
    DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB;
    BOOL ok =
        CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup, &info);
    if (!ok && GetLastError() == ERROR_ACCESS_DENIED) {
        flags &= ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB);
        ok = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup,
                            &info);
    }
    if (!ok) fail(GetLastError(), "démarrage de " + narrow(path));
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return static_cast<long>(info.dwProcessId);
}

}  // namespace tavrel::process
