#include "desktop/context.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "base/refusal.h"
#include "base/text.h"

namespace tavrel::desktop {
namespace {

constexpr int CLASS_BUFFER = 256;
constexpr Dword EXE_BUFFER = 32768;

std::tuple<int, int, int, int> key(const RECT& r) {
    return {r.left, r.top, r.right, r.bottom};
}

Bool collect_monitor(Handle monitor, Handle, RECT* rect, LParam data) {
    auto* found = reinterpret_cast<std::vector<std::pair<Handle, RECT>>*>(data);
    found->emplace_back(monitor, rect == nullptr ? RECT{} : *rect);
    return 1;
}

std::vector<std::pair<Handle, RECT>> enumerate_monitors(Win32Api& api) {
    std::vector<std::pair<Handle, RECT>> found;
    api.EnumDisplayMonitors(0, nullptr, &collect_monitor, reinterpret_cast<LParam>(&found));
    return found;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

std::string narrow(std::u16string_view text) {
    return text::from_u16(text);
}
std::u16string widen(std::string_view text) {
    return text::to_u16(text);
}

json::Array rect_value(const RECT& rect) {
    return json::Array{rect.left, rect.top, rect.right, rect.bottom};
}

RECT rect_of(const json::Value* value) {
    if (value == nullptr || !value->is_array() || value->as_array().size() != 4) return RECT{};
    std::array<std::int32_t, 4> numbers{};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto number = json::as_number(value->as_array()[i]);
        if (!number) return RECT{};
        numbers[i] = static_cast<std::int32_t>(*number);
    }
    return RECT{numbers[0], numbers[1], numbers[2], numbers[3]};
}

json::Object window_info(Win32Api& api, Handle hwnd) {
    if (hwnd == 0) hwnd = api.GetForegroundWindow();
    Dword pid = 0;
    const Dword thread = api.GetWindowThreadProcessId(hwnd, &pid);
    if (thread == 0) pid = 0;

    std::u16string title;
    const int length = api.GetWindowTextLengthW(hwnd);
    if (length > 0) {
        title.resize(static_cast<std::size_t>(length) + 1);
        const int copied = api.GetWindowTextW(hwnd, title.data(), length + 1);
        title.resize(static_cast<std::size_t>(std::clamp(copied, 0, length)));
    }

    RECT rect{};
    if (api.GetWindowRect(hwnd, &rect) == 0) rect = RECT{};

    std::string exe;
    if (const Handle process = api.OpenProcess(win::PROCESS_QUERY_LIMITED_INFORMATION, 0, pid); process != 0) {
        std::u16string buffer(EXE_BUFFER, u'\0');
        Dword size = EXE_BUFFER;
        if (api.QueryFullProcessImageNameW(process, 0, buffer.data(), &size) != 0) {
            buffer.resize(std::min(size, EXE_BUFFER));
            exe = narrow(buffer);
        }
        api.CloseHandle(process);
    }

    std::array<char16_t, CLASS_BUFFER> class_name{};
    const int class_length = api.GetClassNameW(hwnd, class_name.data(), CLASS_BUFFER);
    const bool maximized = api.IsZoomed(hwnd) != 0;

    json::Object info;
    info["hwnd"] = static_cast<std::int64_t>(hwnd);
    info["pid"] = static_cast<std::int64_t>(pid);
    info["thread"] = static_cast<std::int64_t>(thread);
    info["class"] = narrow(std::u16string_view(class_name.data(), std::clamp(class_length, 0, CLASS_BUFFER - 1)));
    info["maximized"] = maximized;
    info["title"] = narrow(title);
    info["exe"] = exe;
    info["rect"] = rect_value(rect);
    return info;
}

json::Array monitors(Win32Api& api) {
    auto found = enumerate_monitors(api);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return key(a.second) < key(b.second); });
    json::Array layout;
    for (const auto& [monitor, rect] : found) layout.push_back(rect_value(rect));
    return layout;
}

json::Array display_info(Win32Api& api) {
    struct Entry {
        RECT rect;
        bool primary;
        std::string name;
    };
    std::vector<Entry> entries;
    for (const auto& [monitor, ignored] : enumerate_monitors(api)) {
        INFO info;
        info.size = sizeof(INFO);
        if (api.GetMonitorInfoW(monitor, &info) == 0) continue;
        std::u16string_view device(info.device, std::find(info.device, info.device + 32, u'\0') - info.device);
        entries.push_back(Entry{info.monitor, (info.flags & win::MONITORINFOF_PRIMARY) != 0,
                                replace_all(narrow(device), "\\\\.\\DISPLAY", "Écran ")});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return key(a.rect) < key(b.rect); });
    json::Array result;
    std::int64_t index = 0;
    for (const Entry& entry : entries) {
        json::Object record;
        record["rect"] = rect_value(entry.rect);
        record["primary"] = entry.primary;
        record["name"] = entry.name;
        record["index"] = index++;
        result.push_back(std::move(record));
    }
    return result;
}

std::string error_text(Win32Api& api, Dword code) {
    std::array<char16_t, 1024> buffer{};
    const Dword length =
        api.FormatMessageW(win::FORMAT_MESSAGE_FROM_SYSTEM | win::FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                           buffer.data(), static_cast<Dword>(buffer.size()), nullptr);
    std::string text = text::trim(narrow(std::u16string_view(buffer.data(), std::min<Dword>(length, 1023))));
    if (text.empty()) text = "Erreur Windows " + std::to_string(code) + ".";
    return text;
}

SingleInstance::SingleInstance(Win32Api& api) : api_(api) {
    const std::u16string name = widen(INSTANCE_MUTEX);
    const Handle mutex = api_.CreateMutexW(nullptr, 0, name.c_str());
    const Dword error = api_.GetLastError();
    if (mutex == 0) throw std::runtime_error(error_text(api_, error));
    if (error == win::ERROR_ALREADY_EXISTS) {
        api_.CloseHandle(mutex);
        throw Refusal(std::string(ALREADY_OPEN));
    }
    mutex_ = mutex;
}

SingleInstance::~SingleInstance() {
    close();
}

void SingleInstance::close() {
    if (mutex_ == 0) return;
    api_.CloseHandle(mutex_);
    mutex_ = 0;
}

void dpi_awareness(Win32Api& api) {
    if (api.HasProcedure(u"user32.dll", "SetProcessDpiAwarenessContext")) {
        api.SetProcessDpiAwarenessContext(win::DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    } else {
        api.SetProcessDPIAware();
    }
}

void application_identity(Win32Api& api) {
    const std::u16string id = widen(APPLICATION_ID);
    api.SetCurrentProcessExplicitAppUserModelID(id.c_str());
}

}  // namespace tavrel::desktop
