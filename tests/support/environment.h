#pragma once
// Sets an environment variable for the rest of a test; an empty value removes it.

#include <cstdlib>
#include <string>

namespace tavrel::testing {

inline void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    if (value.empty())
        ::unsetenv(name);
    else
        ::setenv(name, value.c_str(), 1);
#endif
}

}  // namespace tavrel::testing
