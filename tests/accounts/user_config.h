#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace tavrel::testing {

// Points the user's configuration folder (where the POSIX data protection keeps its
// key) at `folder` for the life of the object, so that tests never touch the real one
// and can play a second user by switching folders. No effect on Windows, where the
// data-protection service decides.
class UserConfig {
public:
    explicit UserConfig(const std::filesystem::path& folder) {
#ifndef _WIN32
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
        use(folder);
#else
        (void)folder;
#endif
    }
    ~UserConfig() {
#ifndef _WIN32
        if (old_)
            setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
#endif
    }
    UserConfig(const UserConfig&) = delete;
    UserConfig& operator=(const UserConfig&) = delete;

    void use([[maybe_unused]] const std::filesystem::path& folder) {
#ifndef _WIN32
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
#endif
    }

private:
    std::optional<std::string> old_;
};

}  // namespace tavrel::testing
