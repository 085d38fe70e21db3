#include "desktop/hooks.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <exception>

#include "base/clock.h"
#include "base/refusal.h"
#include "desktop/context.h"
#include "tasks/task_model.h"

namespace tavrel::desktop {
namespace {

constexpr double READY_SECONDS = 3.0;
constexpr double CLOSE_SECONDS = 2.0;
constexpr int DRAG_DISTANCE = 8;
constexpr std::size_t MAX_LATENCIES = 100000;

std::atomic<Hooks*> current{nullptr};

bool is_stop_key(Dword vk) {
    return vk == VK_F8 || vk == VK_F9 || vk == VK_F12;
}

bool held_any(const std::set<Dword>& held, std::initializer_list<Dword> codes) {
    return std::any_of(codes.begin(), codes.end(), [&](Dword vk) { return held.count(vk) != 0; });
}

const char* button_of(Dword message) {
    switch (message) {
        case win::WM_LBUTTONDOWN:
        case win::WM_LBUTTONUP: return "gauche";
        case win::WM_RBUTTONDOWN:
        case win::WM_RBUTTONUP: return "droit";
        case win::WM_MBUTTONDOWN:
        case win::WM_MBUTTONUP: return "milieu";
        default: return nullptr;
    }
}

bool is_release(Dword message) {
    return message == win::WM_LBUTTONUP || message == win::WM_RBUTTONUP || message == win::WM_MBUTTONUP;
}

std::int64_t pid_of(const json::Object& window) {
    return json::integer(window, "pid");
}

}  // namespace

bool is_modifier(Dword vk) {
    return vk == 16 || vk == 17 || vk == 18 || vk == 91 || vk == 92 || (vk >= 160 && vk <= 165);
}

bool is_chord_key(Dword vk) {
    return is_modifier(vk) && vk != 16 && vk != 160 && vk != 161;
}

Hooks::Hooks(Win32Api& api, tasks::Recorder& recorder, SignalQueue& signals, std::shared_ptr<Event> stop)
    : api_(api),
      recorder_(recorder),
      signals_(signals),
      stop_(stop ? std::move(stop) : std::make_shared<Event>()),
      started_(clock().monotonic()),
      own_pid_(api.GetCurrentProcessId()) {
    latencies_.reserve(MAX_LATENCIES);
    thread_ = std::thread([this] { loop(); });
    if (!ready_.wait_for(READY_SECONDS)) {
        close();
        throw Refusal(std::string(HOOKS_NOT_RESPONDING));
    }
    if (!error_.empty()) {
        const std::string error = error_;
        close();
        throw Refusal(error);
    }
}

Hooks::~Hooks() {
    close();
}

void Hooks::close() {
    if (closed_) return;
    closed_ = true;
    if (const Dword id = thread_id_.load(); id != 0 && !finished_.is_set()) {
        api_.PostThreadMessageW(id, win::WM_QUIT, 0, 0);
    }
    if (!thread_.joinable()) return;
    if (finished_.wait_for(CLOSE_SECONDS)) {
        thread_.join();
    } else {
        // A thread stuck inside the platform cannot be joined; it ends with the process.
        thread_.detach();
    }
}

void Hooks::set_execution(std::optional<json::Object> execution) {
    std::lock_guard guard(lock_);
    execution_ = std::move(execution);
}

void Hooks::reset() {
    std::lock_guard guard(lock_);
    held_.clear();
    down_.clear();
    started_ = clock().monotonic();
}

void Hooks::measure(bool on) {
    std::lock_guard guard(lock_);
    measuring_ = on;
    latencies_.clear();
}

std::vector<double> Hooks::keyboard_latencies() const {
    std::lock_guard guard(lock_);
    return latencies_;
}

void Hooks::loop() {
    thread_id_.store(api_.GetCurrentThreadId());
    current.store(this);
    const Handle module = api_.GetModuleHandleW(nullptr);
    const Handle keyboard = api_.SetWindowsHookExW(win::WH_KEYBOARD_LL, &Hooks::keyboard_procedure, module, 0);
    Handle mouse = 0;
    if (keyboard != 0) mouse = api_.SetWindowsHookExW(win::WH_MOUSE_LL, &Hooks::mouse_procedure, module, 0);
    if (keyboard == 0 || mouse == 0) {
        error_ = error_text(api_, api_.GetLastError());
        signals_.push("error", error_);
        if (keyboard != 0) api_.UnhookWindowsHookEx(keyboard);
        current.store(nullptr);
        finished_.set();
        ready_.set();
        return;
    }
    ready_.set();
    MSG msg;
    while (api_.GetMessageW(&msg, 0, 0, 0) > 0) {
        api_.TranslateMessage(&msg);
        api_.DispatchMessageW(&msg);
    }
    api_.UnhookWindowsHookEx(mouse);
    api_.UnhookWindowsHookEx(keyboard);
    current.store(nullptr);
    finished_.set();
}

LResult Hooks::keyboard_procedure(int code, WParam wparam, LParam lparam) {
    const auto entered = std::chrono::steady_clock::now();
    Hooks* self = current.load();
    if (self == nullptr) return 0;
    LResult result = 1;
    if (code < 0 || !self->on_key(static_cast<Dword>(wparam), *reinterpret_cast<const KBD*>(lparam))) {
        result = self->api_.CallNextHookEx(0, code, wparam, lparam);
    }
    std::lock_guard guard(self->lock_);
    if (self->measuring_ && self->latencies_.size() < MAX_LATENCIES) {
        self->latencies_.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - entered).count());
    }
    return result;
}

LResult Hooks::mouse_procedure(int code, WParam wparam, LParam lparam) {
    Hooks* self = current.load();
    if (self == nullptr) return 0;
    if (code >= 0) self->on_mouse(static_cast<Dword>(wparam), *reinterpret_cast<const MOUSE*>(lparam));
    return self->api_.CallNextHookEx(0, code, wparam, lparam);
}

void Hooks::refuse(std::string_view message) {
    recorder_.deactivate();
    signals_.push("error", std::string(message));
}

bool Hooks::on_key(Dword message, const KBD& key) {
    // Input injected by the replay is never recorded and is never a stop key.
    if ((key.flags & win::LLKHF_INJECTED) != 0) return false;
    // Press or release comes from the message: Wine leaves LLKHF_UP out of some releases.
    const bool pressed = message == win::WM_KEYDOWN || message == win::WM_SYSKEYDOWN;
    std::lock_guard guard(lock_);
    if (is_stop_key(key.vk)) {
        if (!pressed) {
            hotkeys_.erase(key.vk);
        } else if (hotkeys_.insert(key.vk).second) {
            if (key.vk != VK_F12) stop_->set();
            recorder_.deactivate();
            signals_.push(key.vk == VK_F8 ? "stop" : key.vk == VK_F9 ? "finish" : "toggle");
        }
        return true;
    }
    try {
        if (pressed) {
            held_.insert(key.vk);
        } else {
            held_.erase(key.vk);
        }
        if (!recorder_.active()) return false;
        json::Object fields;
        fields["vk"] = static_cast<std::int64_t>(key.vk);
        fields["scan"] = static_cast<std::int64_t>(key.scan);
        std::optional<json::Object> built = event(pressed ? "key_down" : "key_up", std::move(fields), std::nullopt, 0);
        if (!built) return false;
        std::optional<json::Object> action;
        if (pressed && !is_modifier(key.vk)) {
            action = key_action(key, *built);
            if (!action) return false;  // a paste: refused, and it still reaches the application
        }
        recorder_.feed(std::move(*built), action ? &*action : nullptr);
    } catch (const std::exception& failure) {
        refuse(failure.what());
    } catch (...) {
        refuse("Erreur inconnue dans le hook clavier.");
    }
    return false;
}

std::optional<json::Object> Hooks::key_action(const KBD& key, const json::Object& event) {
    std::array<std::uint8_t, 256> state{};
    for (int v = 0; v < 256; ++v) {
        if ((static_cast<std::uint16_t>(api_.GetAsyncKeyState(v)) & 0x8000) != 0) state[v] = 0x80;
    }
    for (Dword v : held_) {
        if (v < 256) state[v] = 0x80;
    }
    state[16] = held_any(held_, {16, 160, 161}) ? 0x80 : 0;
    state[17] = held_any(held_, {17, 162, 163}) ? 0x80 : 0;
    state[18] = held_any(held_, {18, 164, 165}) ? 0x80 : 0;
    state[20] = static_cast<std::uint8_t>(api_.GetKeyState(20) & 1);

    const json::Object* window = json::object(event, "window");
    const Dword thread = window == nullptr ? 0 : static_cast<Dword>(json::integer(*window, "thread"));
    std::array<char16_t, 8> produced{};
    // Flag 4 leaves the keyboard's dead-key state as it was, so the application still
    // composes the accent the user typed.
    const int n =
        api_.ToUnicodeEx(key.vk, key.scan, state.data(), produced.data(), 8, 4, api_.GetKeyboardLayout(thread));

    const bool ctrl = held_any(held_, {17, 162, 163});
    const bool shift = held_any(held_, {16, 160, 161});
    if ((key.vk == 86 && ctrl) || (key.vk == 45 && shift)) {
        refuse(PASTE_REFUSED);
        return std::nullopt;
    }

    json::Object action;
    const bool chord = std::any_of(held_.begin(), held_.end(), is_chord_key);
    const bool printable =
        n > 0 && std::all_of(produced.begin(), produced.begin() + std::min(n, 8), [](char16_t c) { return c >= 32; });
    if (printable && !chord) {
        action["kind"] = "text";
        action["text"] = narrow(std::u16string_view(produced.data(), static_cast<std::size_t>(std::min(n, 8))));
    } else {
        json::Array keys;
        for (Dword v : held_) {  // a std::set: ascending
            if (is_modifier(v)) keys.push_back(static_cast<std::int64_t>(v));
        }
        keys.push_back(static_cast<std::int64_t>(key.vk));
        action["kind"] = "key";
        action["keys"] = std::move(keys);
    }
    return action;
}

void Hooks::on_mouse(Dword message, const MOUSE& mouse) {
    if (!recorder_.active()) return;
    if ((mouse.flags & win::LLMHF_INJECTED) != 0 || message == win::WM_MOUSEMOVE) return;
    std::lock_guard guard(lock_);
    try {
        json::Object fields;
        fields["message"] = static_cast<std::int64_t>(message);
        fields["data"] = static_cast<std::int64_t>(mouse.data);
        std::optional<json::Object> built = event("mouse", std::move(fields), mouse.pt, message);
        if (!built) return;
        std::optional<json::Object> action;
        const char* button = button_of(message);
        if (button != nullptr && !is_release(message)) {
            down_[button] = Press{mouse.pt, json::Object(*json::object(*built, "window"))};
        } else if (button != nullptr) {
            auto press = down_.find(button);
            if (press != down_.end()) {
                const Press pressed = std::move(press->second);
                down_.erase(press);
                const int distance = std::abs(pressed.at.x - mouse.pt.x) + std::abs(pressed.at.y - mouse.pt.y);
                if (distance > DRAG_DISTANCE) {
                    refuse(DRAG_REFUSED);
                } else if (std::any_of(held_.begin(), held_.end(), is_modifier)) {
                    refuse(MODIFIER_CLICK_REFUSED);
                } else {
                    (*built)["window"] = pressed.window;
                    action.emplace();
                    (*action)["kind"] = "click";
                    (*action)["button"] = button;
                    (*action)["x"] = mouse.pt.x;
                    (*action)["y"] = mouse.pt.y;
                }
            }
        } else if (message == win::WM_MOUSEWHEEL) {
            action.emplace();
            (*action)["kind"] = "scroll";
            (*action)["delta"] = static_cast<std::int16_t>(mouse.data >> 16);
            (*action)["x"] = mouse.pt.x;
            (*action)["y"] = mouse.pt.y;
        } else if (message == win::WM_XBUTTONDOWN || message == win::WM_XBUTTONUP || message == win::WM_MOUSEHWHEEL) {
            refuse(EXTRA_BUTTON_REFUSED);
        }
        // After a refusal the recorder is inactive and keeps nothing.
        recorder_.feed(std::move(*built), action ? &*action : nullptr);
    } catch (const std::exception& failure) {
        refuse(failure.what());
    } catch (...) {
        refuse("Erreur inconnue dans le hook souris.");
    }
}

std::optional<json::Object> Hooks::event(std::string_view kind, json::Object fields, std::optional<POINT> point,
                                         Dword mouse_message) {
    json::Object active = window_info(api_);
    POINT position{};
    if (point) {
        position = *point;
    } else {
        api_.GetCursorPos(&position);
    }
    json::Object window =
        point ? window_info(api_, api_.GetAncestor(api_.WindowFromPoint(position), win::GA_ROOT)) : active;
    // Input aimed at our own windows is never recorded.
    if (pid_of(window) == own_pid_) return std::nullopt;
    if (point && is_release(mouse_message) && pid_of(active) == own_pid_) return std::nullopt;

    std::int64_t screen = -1;
    const json::Array layout = monitors(api_);
    for (std::size_t i = 0; i < layout.size(); ++i) {
        if (tasks::contains(layout[i], position.x, position.y)) {
            screen = static_cast<std::int64_t>(i);
            break;
        }
    }

    json::Object record;
    record["kind"] = kind;
    for (auto& field : fields) record[field.key()] = std::move(field.value());
    record["timestamp"] = now();
    record["elapsed"] = clock().monotonic() - started_;
    record["window"] = std::move(window);
    record["active_window"] = std::move(active);
    record["position"] = json::Array{position.x, position.y};
    record["screen"] = screen;

    if (execution_ && !tasks::event_allowed(record, *execution_)) {
        refuse(LEFT_SCREEN);
        return std::nullopt;
    }
    return record;
}

}  // namespace tavrel::desktop
