// Windows side. Chromium-family browsers read the pipe from C runtime descriptors 3
// and 4, which a child inherits through the handle table the runtime reads from
// STARTUPINFO.lpReserved2 at start-up: an int count, then one flag byte per
// descriptor, then one handle per descriptor, packed without padding. The browser
// and its helper processes are held in a job object so that one call ends them all.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <mutex>
#include <system_error>

#include "app/browser_process.h"
#include "base/process.h"

namespace tavrel::app::detail {

namespace {

// Reads GetLastError when it throws. A caller that makes other API calls first must restore the
// code with SetLastError, as start does after CreateProcessW.
[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

// Converts UTF-8 to UTF-16 in two passes: first the length, then the characters. Empty text
// returns early because a zero input length makes the conversion fail.
std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// Descriptor flags of the C runtime's inherited table.
constexpr unsigned char FOPEN = 0x01;
constexpr unsigned char FPIPE = 0x08;
constexpr unsigned char FDEV = 0x40;

// Owns the process handle, the job (null when assignment failed) and our two pipe ends. The
// destructor ends the process tree before releasing the handles.
class Win32Browser final : public BrowserProcess {
public:
    Win32Browser(PROCESS_INFORMATION info, HANDLE job, HANDLE commands, HANDLE output)
        : info_(info), job_(job), commands_(commands), output_(output) {}
    ~Win32Browser() override {
        kill_tree();
        close_commands();
        CloseHandle(output_);
        CloseHandle(info_.hProcess);
        if (job_) CloseHandle(job_);
    }

    long pid() const override { return static_cast<long>(info_.dwProcessId); }

    // The mutex keeps writes from overlapping each other or close_commands. A failed write or zero
    // bytes written reports the pipe broken.
    bool write_all(std::string_view bytes) override {
        std::lock_guard lock(write_mutex_);
        if (!commands_) return false;
        while (!bytes.empty()) {
            DWORD written = 0;
            // Chunks of at most 1 << 20 bytes keep each length within a DWORD.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
            if (!WriteFile(commands_, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
            bytes.remove_prefix(written);
        }
        return true;
    }

    std::size_t read_some(char* buffer, std::size_t size) override {
        DWORD got = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
        // A failed read, such as a broken pipe after the browser exits, counts as end of output.
        if (!ReadFile(output_, buffer, chunk, &got, nullptr)) return 0;
        return got;
    }

    void close_commands() override {
        std::lock_guard lock(write_mutex_);
        if (commands_) CloseHandle(commands_);
        commands_ = nullptr;
    }

    bool wait_for(double seconds) override {
        // Zero or negative seconds poll once without waiting; 2.5 seconds waits 2500 ms.
        const DWORD milliseconds = seconds <= 0 ? 0 : static_cast<DWORD>(seconds * 1000.0);
        return WaitForSingleObject(info_.hProcess, milliseconds) == WAIT_OBJECT_0;
    }

    void kill_tree() override {
        if (job_) TerminateJobObject(job_, 1);
        // Without a job, or if the process still runs, only the browser itself is terminated. Up
        // to five seconds are then allowed for it to end.
        if (!wait_for(0)) TerminateProcess(info_.hProcess, 1);
        wait_for(5.0);
    }

private:
    PROCESS_INFORMATION info_;
    HANDLE job_;
    HANDLE commands_;
    HANDLE output_;
    std::mutex write_mutex_;
};

// Opens a handle the child can inherit; an empty path opens the NUL device, which serves as empty
// input or a discarding log.
HANDLE inheritable_file(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES security{sizeof(security), nullptr, TRUE};
    HANDLE file = CreateFileW(path.empty() ? L"NUL" : path.wstring().c_str(), access,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &security, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail("CreateFileW " + path.string());
    return file;
}

}  // namespace

std::unique_ptr<BrowserProcess> BrowserProcess::start(const std::filesystem::path& program,
                                                      const std::vector<std::string>& arguments,
                                                      const std::filesystem::path& log_file) {
    // Both pipes are created inheritable; our two ends are then cleared, so only the browser's
    // ends pass through CreateProcessW.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE child_in = nullptr, ours_out = nullptr, ours_in = nullptr, child_out = nullptr;
    if (!CreatePipe(&child_in, &ours_out, &inherit, 0)) fail("CreatePipe");
    if (!CreatePipe(&ours_in, &child_out, &inherit, 0)) {
        CloseHandle(child_in);
        CloseHandle(ours_out);
        fail("CreatePipe");
    }
    // Only the browser's ends may be inherited.
    SetHandleInformation(ours_out, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(ours_in, HANDLE_FLAG_INHERIT, 0);

    HANDLE null_in = nullptr, log = nullptr;
    // Closes every handle obtained so far; handles not yet opened are still null and are skipped.
    auto close_all = [&] {
        for (HANDLE handle : {child_in, ours_out, ours_in, child_out, null_in, log})
            if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    };
    try {
        null_in = inheritable_file({}, GENERIC_READ, OPEN_EXISTING);
        if (log_file.empty()) {
            log = inheritable_file({}, GENERIC_WRITE, OPEN_EXISTING);
        } else {
            log = inheritable_file(log_file, FILE_APPEND_DATA, OPEN_ALWAYS);
        }
    } catch (...) {
        close_all();
        throw;
    }

    constexpr int COUNT = 5;
    // Five descriptors on 64-bit Windows give 4 + 5 + 5 × 8 = 49 bytes. The handles follow the
    // flags with no alignment padding, hence the byte-wise memcpy into a string.
    std::string table(sizeof(int) + COUNT + COUNT * sizeof(HANDLE), '\0');
    const int count = COUNT;
    std::memcpy(table.data(), &count, sizeof(int));
    // Descriptors 0 to 2 are standard input, output and error, marked as devices; 3 and 4 are the
    // command and answer pipes.
    const unsigned char flags[COUNT] = {FOPEN | FDEV, FOPEN | FDEV, FOPEN | FDEV, FOPEN | FPIPE, FOPEN | FPIPE};
    std::memcpy(table.data() + sizeof(int), flags, COUNT);
    // Standard output and error share the one log handle.
    const HANDLE handles[COUNT] = {null_in, log, log, child_in, child_out};
    std::memcpy(table.data() + sizeof(int) + COUNT, handles, sizeof(handles));

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // The process's standard handles are set to the same handles as the runtime table, so both
    // views agree.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_in;
    startup.hStdOutput = log;
    startup.hStdError = log;
    startup.cbReserved2 = static_cast<WORD>(table.size());
    startup.lpReserved2 = reinterpret_cast<LPBYTE>(table.data());

    std::vector<std::wstring> words{program.wstring()};
    for (const auto& argument : arguments) words.push_back(wide(argument));
    // The program is the first word, and each argument is quoted into one command line.
    std::wstring command_line = process::windows_command_line(words);

    PROCESS_INFORMATION info{};
    // Handle inheritance is on so the table's handles reach the child. CREATE_SUSPENDED keeps the
    // browser from running, and so from starting helpers, until it is in the job.
    const BOOL started =
        CreateProcessW(program.wstring().c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &info);
    // Saved at once, since the CloseHandle calls below may overwrite it.
    const DWORD error = GetLastError();
    // The child's ends are closed on both paths. If child_out stayed open here, reads would never
    // see the end of output after the browser exits.
    for (HANDLE handle : {child_in, child_out, null_in, log}) CloseHandle(handle);
    if (!started) {
        CloseHandle(ours_out);
        CloseHandle(ours_in);
        SetLastError(error);
        fail("CreateProcessW " + program.string());
    }
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        // KILL_ON_JOB_CLOSE ends every process in the job when the last job handle closes,
        // including when this process exits.
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
        // If the job cannot be created or assigned, the browser runs without one and kill_tree
        // falls back to ending the browser alone.
        if (!AssignProcessToJobObject(job, info.hProcess)) {
            CloseHandle(job);
            job = nullptr;
        }
    }
    // Resumed only after the job assignment; the thread handle is then closed because nothing else
    // uses it.
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    return std::make_unique<Win32Browser>(info, job, ours_out, ours_in);
}

}  // namespace tavrel::app::detail
