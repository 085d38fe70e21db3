#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include "base/text.h"
#include "web/browser_links.h"

namespace tavrel::web {

Launcher default_browser() {
    return [](const std::string& url) {
        const std::u16string wide = text::to_u16(url);
        const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(
            nullptr, L"open", reinterpret_cast<const wchar_t*>(wide.c_str()), nullptr, nullptr, SW_SHOWNORMAL));
        // ShellExecuteW reports success with a value above 32.
        return result > 32;
    };
}

}  // namespace tavrel::web
