// Plays the installer started at exit: writes its arguments, one per line, to the file
// named like itself with ".args" added, so that a test can see that and how it ran.

#include <fstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

int main(int argc, char** argv) {
    std::string self = argv[0];
#ifdef _WIN32
    char path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n > 0 && n < sizeof path) self.assign(path, n);
#endif
    std::ofstream out(self + ".args", std::ios::binary);
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
    return out ? 0 : 1;
}
