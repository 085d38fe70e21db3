#pragma once

// A browser started with two extra pipes for the DevTools protocol: the browser reads
// commands from its descriptor 3 and writes answers and events to its descriptor 4.
// Internal to the DevTools client; one implementation per platform.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::app::detail {

class BrowserProcess {
public:
    // Starts `program` with `arguments` (no shell, no search in PATH); its standard
    // output and error are appended to `log_file`, or discarded when it is empty.
    // Throws std::system_error when the program cannot be started.
    static std::unique_ptr<BrowserProcess> start(const std::filesystem::path& program,
                                                 const std::vector<std::string>& arguments,
                                                 const std::filesystem::path& log_file);
    virtual ~BrowserProcess() = default;

    virtual long pid() const = 0;
    // Writes all of `bytes` to the browser's command pipe; false once the pipe is broken.
    virtual bool write_all(std::string_view bytes) = 0;
    // Reads what the browser wrote; 0 at the end of its output.
    virtual std::size_t read_some(char* buffer, std::size_t size) = 0;
    // Closes our end of the command pipe: the browser takes it as a request to quit.
    virtual void close_commands() = 0;
    // Waits at most `seconds` for the browser process to end; true once it has.
    virtual bool wait_for(double seconds) = 0;
    // Ends the browser and every helper process it started.
    virtual void kill_tree() = 0;
};

}  // namespace tavrel::app::detail
