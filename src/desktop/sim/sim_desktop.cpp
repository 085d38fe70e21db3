/*
 * Simulates the Windows desktop for tests. One State, guarded by a single mutex, holds processes,
 * windows with their z-order and parent links, monitors, key and cursor state, mutexes, GDI
 * objects, and what was typed, clicked and painted. Setup calls such as add_window, set_monitors
 * and the refuse_ switches shape that state. The Win32-named methods answer the program, recording
 * last errors per simulated thread, and the read-back calls let a test check the outcome.
 * Top-level windows live in z, front first, with topmost windows ahead of the rest; controls live
 * in children and follow their parent's moves.
 */
#include "desktop/sim/sim_desktop.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "desktop/sim/sim_state.h"
#include "desktop/sim/sim_threads.h"

namespace tavrel::desktop::sim {

std::string narrow(const char16_t* text) {
    // A null pointer reads as the empty string.
    if (text == nullptr) return {};
    return text::from_u16(std::u16string_view(text));
}
std::string narrow(const std::u16string& text) {
    return text::from_u16(text);
}
std::u16string widen(const std::string& text) {
    return text::to_u16(text);
}

namespace {

constexpr Dword ERROR_ACCESS_DENIED = 5;
constexpr Dword ERROR_INVALID_PARAMETER = 87;
constexpr Dword ERROR_INSUFFICIENT_BUFFER = 122;
constexpr Dword ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr Dword ERROR_TIMEOUT = 1460;
constexpr Handle MONITOR_BASE = 0xA0000;

// The right and bottom edges are excluded, so a rectangle from 0 to 100 contains x 99 but not x
// 100.
bool in(RECT r, POINT p) {
    return r.left <= p.x && p.x < r.right && r.top <= p.y && p.y < r.bottom;
}

// Copies `text` into a platform buffer of `max` units, as the W functions do: at most
// max - 1 units and a terminating zero. Returns the units copied.
int copy_out(const std::u16string& text, char16_t* buffer, int max) {
    if (buffer == nullptr || max <= 0) return 0;
    // Example: 10 units into a 5-unit buffer copies 4 units and the terminating zero, and returns
    // 4.
    const int n = std::min<int>(static_cast<int>(text.size()), max - 1);
    std::copy_n(text.data(), n, buffer);
    buffer[n] = 0;
    return n;
}

}  // namespace

// State helpers --------------------------------------------------------------------

Dword SimDesktop::State::thread_id() {
    // Each real thread gets a simulated id on first use and a record in threads. add_window draws
    // window thread ids from the same counter, so the two kinds of id never collide.
    const auto self = std::this_thread::get_id();
    auto found = thread_ids.find(self);
    if (found != thread_ids.end()) return found->second;
    const Dword id = ++next_thread;
    thread_ids.emplace(self, id);
    threads[id];
    return id;
}

SimWindow* SimDesktop::State::window(Handle hwnd) {
    auto found = windows.find(hwnd);
    return found == windows.end() ? nullptr : &found->second;
}

// Follows parent links to the top-level window; gives 0 when the handle or any parent on the way
// is unknown.
Handle SimDesktop::State::root(Handle hwnd) {
    SimWindow* w = window(hwnd);
    while (w != nullptr && w->parent != 0) {
        hwnd = w->parent;
        w = window(hwnd);
    }
    return w == nullptr ? 0 : hwnd;
}

void SimDesktop::State::remove_from_z(Handle hwnd) {
    z.erase(std::remove(z.begin(), z.end(), hwnd), z.end());
}

// Moves every descendant by the same offset, recursing through each control's own children.
void SimDesktop::State::move_controls(Handle parent, int dx, int dy) {
    if (dx == 0 && dy == 0) return;
    for (Handle child : children) {
        SimWindow& c = windows.at(child);
        if (c.parent != parent) continue;
        c.rect = RECT{c.rect.left + dx, c.rect.top + dy, c.rect.right + dx, c.rect.bottom + dy};
        move_controls(child, dx, dy);
    }
}

// Only top-level windows enter z. A topmost window goes to the very front; any other goes in front
// of the first non-topmost window, behind all topmost ones.
void SimDesktop::State::put_on_top(Handle hwnd) {
    SimWindow* w = window(hwnd);
    if (w == nullptr || w->parent != 0) return;
    remove_from_z(hwnd);
    auto position = z.begin();
    if (!w->topmost) {
        position = std::find_if(z.begin(), z.end(), [&](Handle h) { return !window(h)->topmost; });
    }
    z.insert(position, hwnd);
}

void SimDesktop::State::set_foreground(Handle hwnd) {
    // Activating a control activates its top-level window. The history records only changes, so
    // repeated calls with the same window add nothing; 0 means no foreground window.
    hwnd = root(hwnd);
    if (hwnd != 0) put_on_top(hwnd);
    if (foreground != hwnd) {
        foreground = hwnd;
        foreground_history.push_back(hwnd);
    }
}

// Walks z front to back and takes the first visible, non-minimized top-level window that contains
// the point, then descends to its deepest visible control there. Windows in hit_through are
// skipped. With skip_layered_transparent, so are windows that carry both WS_EX_LAYERED and
// WS_EX_TRANSPARENT.
Handle SimDesktop::State::under(POINT point, const std::set<Handle>& hit_through, bool skip_layered_transparent) const {
    for (Handle top : z) {
        const SimWindow& w = windows.at(top);
        if (!w.visible || w.minimized || !in(w.rect, point) || hit_through.count(top) != 0) continue;
        const Dword through = win::WS_EX_LAYERED | win::WS_EX_TRANSPARENT;
        if (skip_layered_transparent && (w.ex_style & through) == through) continue;
        // The deepest visible control of that window under the point.
        Handle found = top;
        for (bool deeper = true; deeper;) {
            deeper = false;
            // Each pass takes the first matching child in creation order, then searches again from
            // the child it found until none contains the point.
            for (Handle child : children) {
                const SimWindow& c = windows.at(child);
                if (c.parent == found && c.visible && in(c.rect, point)) {
                    found = child;
                    deeper = true;
                    break;
                }
            }
        }
        return found;
    }
    return 0;
}

// The first control under top that is marked typing receives the text; without one, the top-level
// window itself does.
SimWindow* SimDesktop::State::typing_target(Handle top) {
    for (Handle child : children) {
        SimWindow& c = windows.at(child);
        if (root(child) == top && c.typing) return &c;
    }
    return window(top);
}

void SimDesktop::State::type_into(Handle top, char16_t unit) {
    SimWindow* target = typing_target(top);
    if (target == nullptr) return;
    // A control's text is kept in its title, while a top-level window collects its text in typed.
    std::u16string& text = target->parent != 0 ? target->title : target->typed;
    // After Ctrl+A, the next unit first clears the text, so a backspace then leaves it empty.
    if (target->select_all) {
        text.clear();
        target->select_all = false;
    }
    // Enter becomes CR LF, backspace removes one unit, tab and printable units are appended, and
    // other control units are ignored.
    if (unit == u'\r') {
        text += u"\r\n";
    } else if (unit == u'\b') {
        if (!text.empty()) text.pop_back();
    } else if (unit == u'\t' || unit >= 32) {
        text.push_back(unit);
    }
}

void SimDesktop::State::key_into(Handle top, Dword vk) {
    SimWindow* w = window(top);
    if (w == nullptr) return;
    // Every key sent to the window is recorded, whatever it means.
    w->keys.push_back(vk);
    // Any of the codes 17, 162 or 163 held down counts as ctrl here.
    const bool ctrl = down.count(17) || down.count(162) || down.count(163);
    if (vk == 'A' && ctrl) {
        if (SimWindow* target = typing_target(top)) target->select_all = true;
    }
}

// Construction and scene -----------------------------------------------------------

namespace {

// Each letter key gives the lower-case letter, and the upper-case one with shift. Each digit gives
// the digit, and with shift the symbol at its place in the string, so 2 with shift gives @. The
// remaining entries set the space, control and punctuation keys.
void default_layout(std::map<Dword, KeyMeaning>& layout) {
    for (char16_t c = u'A'; c <= u'Z'; ++c) {
        layout[c] =
            KeyMeaning{std::u16string(1, static_cast<char16_t>(c - u'A' + u'a')), std::u16string(1, c), {}, false};
    }
    const std::u16string shifted_digits = u")!@#$%^&*(";
    for (char16_t c = u'0'; c <= u'9'; ++c) {
        layout[c] = KeyMeaning{std::u16string(1, c), std::u16string(1, shifted_digits[c - u'0']), {}, false};
    }
    layout[32] = {u" ", u" ", {}, false};
    layout[13] = {u"\r", u"\r", {}, false};
    layout[9] = {u"\t", u"\t", {}, false};
    layout[8] = {u"\b", u"\b", {}, false};
    layout[27] = {u"\x1b", u"\x1b", {}, false};
    layout[186] = {u";", u":", {}, false};
    layout[187] = {u"=", u"+", {}, false};
    layout[188] = {u",", u"<", {}, false};
    layout[189] = {u"-", u"_", {}, false};
    layout[190] = {u".", u">", {}, false};
    layout[191] = {u"/", u"?", {}, false};
    layout[222] = {u"'", u"\"", {}, false};
}

}  // namespace

SimDesktop::SimDesktop(std::string own_exe) : state_(std::make_unique<State>()) {
    State& s = *state_;
    // The program's own process exists from the start and can be queried.
    s.processes[s.own_pid] = SimProcess{std::move(own_exe), true};
    // One primary 1920 × 1080 monitor, until set_monitors replaces it.
    s.monitors.push_back(Monitor{RECT{0, 0, 1920, 1080}, true, "\\\\.\\DISPLAY1", true});
    default_layout(s.layout);
    // Every object made here is marked stock, whatever kind is passed, so gdi_objects does not
    // count it.
    auto stock = [&](GdiObject::Kind kind) {
        const Handle h = s.new_handle();
        GdiObject object;
        object.kind = GdiObject::Kind::stock;
        (void)kind;
        s.objects[h] = object;
        return h;
    };
    s.stock_null_pen = stock(GdiObject::Kind::pen);
    s.stock_default_brush = stock(GdiObject::Kind::brush);
    s.stock_default_pen = stock(GdiObject::Kind::pen);
    s.stock_default_font = stock(GdiObject::Kind::font);
    s.stock_default_bitmap = stock(GdiObject::Kind::bitmap);
}

SimDesktop::~SimDesktop() = default;

Dword SimDesktop::add_process(const std::string& exe, bool queryable) {
    std::lock_guard lock(state_->lock);
    // Process ids step by 4 from next_pid.
    const Dword pid = state_->next_pid += 4;
    state_->processes[pid] = SimProcess{exe, queryable};
    return pid;
}

Dword SimDesktop::own_pid() const {
    return state_->own_pid;
}

Handle SimDesktop::add_window(const WindowSpec& spec) {
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    SimWindow w;
    w.hwnd = s.new_handle();
    // A pid of 0 means the program's own process.
    w.pid = spec.pid == 0 ? s.own_pid : spec.pid;
    // Each top-level window gets a thread id of its own; a control takes its parent's pid and
    // thread instead when the parent is known.
    w.thread = ++s.next_thread;
    w.class_name = spec.class_name;
    w.title = widen(spec.title);
    w.rect = spec.rect;
    w.visible = spec.visible;
    w.minimized = spec.minimized;
    w.maximized = spec.maximized;
    w.topmost = spec.topmost || (spec.ex_style & win::WS_EX_TOPMOST) != 0;
    w.ex_style = spec.ex_style;
    w.parent = spec.parent;
    w.control_id = spec.control_id;
    w.typing = spec.typing;
    if (w.parent != 0) {
        if (const SimWindow* parent = s.window(w.parent)) {
            w.pid = parent->pid;
            w.thread = parent->thread;
        }
    }
    const Handle hwnd = w.hwnd;
    const bool child = w.parent != 0;
    s.windows[hwnd] = std::move(w);
    // Controls go into children in creation order. Top-level windows enter z through put_on_top,
    // so a new window lands at the front of its layer.
    if (child) {
        s.children.push_back(hwnd);
    } else {
        s.put_on_top(hwnd);
    }
    return hwnd;
}

void SimDesktop::destroy(Handle hwnd) {
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    // Collects the window and every control whose top-level window it is.
    std::vector<Handle> gone{hwnd};
    for (Handle child : s.children) {
        if (s.root(child) == hwnd && child != hwnd) gone.push_back(child);
    }
    for (Handle h : gone) {
        s.windows.erase(h);
        s.remove_from_z(h);
        s.children.erase(std::remove(s.children.begin(), s.children.end(), h), s.children.end());
    }
    // The foreground is cleared only when the destroyed window itself was foreground. changed
    // wakes the threads waiting on window state.
    if (s.foreground == hwnd) s.set_foreground(0);
    s.changed.notify_all();
}

void SimDesktop::set_title(Handle hwnd, const std::string& title) {
    std::lock_guard lock(state_->lock);
    if (SimWindow* w = state_->window(hwnd)) w->title = widen(title);
}

void SimDesktop::set_rect(Handle hwnd, RECT rect) {
    std::lock_guard lock(state_->lock);
    if (SimWindow* w = state_->window(hwnd)) w->rect = rect;
}

void SimDesktop::set_visible(Handle hwnd, bool visible) {
    std::lock_guard lock(state_->lock);
    if (SimWindow* w = state_->window(hwnd)) {
        w->visible = visible;
        // Hiding the foreground window leaves no foreground window.
        if (!visible && state_->foreground == hwnd) state_->set_foreground(0);
    }
}

void SimDesktop::set_minimized(Handle hwnd, bool minimized) {
    std::lock_guard lock(state_->lock);
    if (SimWindow* w = state_->window(hwnd)) w->minimized = minimized;
}

void SimDesktop::raise(Handle hwnd) {
    std::lock_guard lock(state_->lock);
    // Brings a top-level window to the front of its layer without activating it.
    state_->put_on_top(hwnd);
}

void SimDesktop::set_foreground(Handle hwnd) {
    std::lock_guard lock(state_->lock);
    state_->set_foreground(hwnd);
}

Handle SimDesktop::foreground() const {
    std::lock_guard lock(state_->lock);
    return state_->foreground;
}

void SimDesktop::set_monitors(std::vector<Monitor> monitors) {
    std::lock_guard lock(state_->lock);
    state_->monitors = std::move(monitors);
}

void SimDesktop::set_cursor(POINT point) {
    std::lock_guard lock(state_->lock);
    state_->cursor = point;
}

POINT SimDesktop::cursor() const {
    std::lock_guard lock(state_->lock);
    return state_->cursor;
}

void SimDesktop::set_key_down(int vk, bool down) {
    std::lock_guard lock(state_->lock);
    if (down) {
        state_->down.insert(vk);
    } else {
        state_->down.erase(vk);
    }
}

void SimDesktop::set_toggled(int vk, bool on) {
    std::lock_guard lock(state_->lock);
    if (on) {
        state_->toggled.insert(vk);
    } else {
        state_->toggled.erase(vk);
    }
}

void SimDesktop::set_layout_key(Dword vk, KeyMeaning meaning) {
    std::lock_guard lock(state_->lock);
    state_->layout[vk] = std::move(meaning);
}

void SimDesktop::add_file(const std::string& path) {
    std::lock_guard lock(state_->lock);
    state_->files.insert(path);
}

void SimDesktop::refuse_foreground(bool refuse) {
    std::lock_guard lock(state_->lock);
    state_->refuse_foreground = refuse;
}
void SimDesktop::refuse_moves(bool refuse) {
    std::lock_guard lock(state_->lock);
    state_->refuse_moves = refuse;
}
void SimDesktop::refuse_cursor(bool refuse) {
    std::lock_guard lock(state_->lock);
    state_->refuse_cursor = refuse;
}
void SimDesktop::refuse_input(bool refuse) {
    std::lock_guard lock(state_->lock);
    state_->refuse_input = refuse;
}
void SimDesktop::refuse_hooks(bool refuse) {
    std::lock_guard lock(state_->lock);
    state_->refuse_hooks = refuse;
}
// A hung window makes SendMessageTimeoutW time out when the caller asks it to.
void SimDesktop::set_hung(Handle hwnd, bool hung) {
    std::lock_guard lock(state_->lock);
    if (SimWindow* w = state_->window(hwnd)) w->hung = hung;
}
void SimDesktop::remove_procedure(const std::string& function) {
    std::lock_guard lock(state_->lock);
    // From then on HasProcedure reports this function as absent.
    state_->missing_procedures.insert(function);
}
void SimDesktop::on_input(std::function<void(const Injected&)> callback) {
    std::lock_guard lock(state_->lock);
    state_->on_input = std::move(callback);
}
void SimDesktop::pace(std::function<double()> now) {
    std::lock_guard lock(state_->lock);
    state_->pace = std::move(now);
}

// Read back ------------------------------------------------------------------------

std::vector<Injected> SimDesktop::injected() const {
    std::lock_guard lock(state_->lock);
    return state_->injected;
}

std::string SimDesktop::typed(Handle hwnd) const {
    std::lock_guard lock(state_->lock);
    // Reads from the same target that type_into writes: a typing control's title, or the window's
    // typed text.
    SimWindow* target = state_->typing_target(hwnd);
    if (target == nullptr) return {};
    return narrow(target->parent != 0 ? target->title : target->typed);
}

std::vector<Dword> SimDesktop::keys_received(Handle hwnd) const {
    std::lock_guard lock(state_->lock);
    const SimWindow* w = state_->window(hwnd);
    return w == nullptr ? std::vector<Dword>{} : w->keys;
}

std::vector<Click> SimDesktop::clicks() const {
    std::lock_guard lock(state_->lock);
    return state_->clicks;
}

std::vector<Wheel> SimDesktop::wheels() const {
    std::lock_guard lock(state_->lock);
    return state_->wheels;
}

std::vector<Handle> SimDesktop::foreground_history() const {
    std::lock_guard lock(state_->lock);
    return state_->foreground_history;
}

std::vector<DrawOp> SimDesktop::painted(Handle hwnd) const {
    std::lock_guard lock(state_->lock);
    const SimWindow* w = state_->window(hwnd);
    return w == nullptr ? std::vector<DrawOp>{} : w->painted;
}

std::size_t SimDesktop::installed_hooks() const {
    std::lock_guard lock(state_->lock);
    return state_->hooks.size();
}

std::string SimDesktop::title(Handle hwnd) const {
    std::lock_guard lock(state_->lock);
    const SimWindow* w = state_->window(hwnd);
    return w == nullptr ? std::string{} : narrow(w->title);
}

RECT SimDesktop::rect(Handle hwnd) const {
    std::lock_guard lock(state_->lock);
    const SimWindow* w = state_->window(hwnd);
    return w == nullptr ? RECT{} : w->rect;
}

bool SimDesktop::maximized(Handle hwnd) const {
    std::lock_guard lock(state_->lock);
    const SimWindow* w = state_->window(hwnd);
    return w != nullptr && w->maximized;
}

bool SimDesktop::minimized(Handle hwnd) const {
    std::lock_guard lock(state_->lock);
    const SimWindow* w = state_->window(hwnd);
    return w != nullptr && w->minimized;
}

bool SimDesktop::visible(Handle hwnd) const {
    std::lock_guard lock(state_->lock);
    const SimWindow* w = state_->window(hwnd);
    return w != nullptr && w->visible;
}

std::vector<Handle> SimDesktop::z_order() const {
    std::lock_guard lock(state_->lock);
    return state_->z;
}

int SimDesktop::gdi_objects() const {
    std::lock_guard lock(state_->lock);
    // Counts the open device contexts plus every non-stock object, so a test can check that
    // painting releases what it creates.
    int count = static_cast<int>(state_->dcs.size());
    for (const auto& [handle, object] : state_->objects) {
        if (object.kind != GdiObject::Kind::stock) ++count;
    }
    return count;
}

std::vector<std::string> SimDesktop::settings() const {
    std::lock_guard lock(state_->lock);
    return state_->settings;
}

// kernel32 -------------------------------------------------------------------------

Dword SimDesktop::GetCurrentProcessId() {
    return state_->own_pid;
}

Dword SimDesktop::GetCurrentThreadId() {
    std::lock_guard lock(state_->lock);
    return state_->thread_id();
}

Dword SimDesktop::GetLastError() {
    std::lock_guard lock(state_->lock);
    // The last error recorded for the calling simulated thread.
    return state_->this_thread().last_error;
}

Dword SimDesktop::FormatMessageW(Dword, const void*, Dword message_id, Dword, char16_t* buffer, Dword size, void*) {
    std::string text;
    // Only access denied, invalid parameter and invalid window handle have a French text; any
    // other code gives 0 units.
    switch (message_id) {
        case 5: text = "Accès refusé.\r\n"; break;
        case 87: text = "Paramètre incorrect.\r\n"; break;
        case 1400: text = "Handle de fenêtre non valide.\r\n"; break;
        default: return 0;
    }
    return static_cast<Dword>(copy_out(widen(text), buffer, static_cast<int>(size)));
}

Handle SimDesktop::OpenProcess(Dword, Bool, Dword process_id) {
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    auto found = s.processes.find(process_id);
    // An unknown pid fails with invalid parameter, and a known one that cannot be queried fails
    // with access denied. Success hands out a handle mapped to the pid until CloseHandle.
    if (found == s.processes.end()) {
        s.fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!found->second.queryable) {
        s.fail(ERROR_ACCESS_DENIED);
        return 0;
    }
    const Handle h = s.new_handle();
    s.process_handles[h] = process_id;
    return h;
}

Bool SimDesktop::QueryFullProcessImageNameW(Handle process, Dword, char16_t* exe_name, Dword* size) {
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    auto found = s.process_handles.find(process);
    if (found == s.process_handles.end() || size == nullptr) {
        s.fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string exe = widen(s.processes.at(found->second).exe);
    // A process with an empty exe name is reported as access denied.
    if (exe.empty()) {
        s.fail(ERROR_ACCESS_DENIED);
        return 0;
    }
    // The size counts the terminating zero: a 10-unit name needs *size of at least 11, and on
    // success *size becomes 10.
    if (exe.size() + 1 > *size) {
        s.fail(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    *size = static_cast<Dword>(copy_out(exe, exe_name, static_cast<int>(*size)));
    return 1;
}

Bool SimDesktop::CloseHandle(Handle object) {
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    // Process handles are checked first, then mutex handles. Closing the last handle to a name
    // removes that mutex, and any other handle fails with invalid handle.
    if (s.process_handles.erase(object) != 0) return 1;
    auto mutex = s.mutex_handles.find(object);
    if (mutex != s.mutex_handles.end()) {
        if (--s.mutexes[mutex->second] == 0) s.mutexes.erase(mutex->second);
        s.mutex_handles.erase(mutex);
        return 1;
    }
    s.fail(6);  // ERROR_INVALID_HANDLE
    return 0;
}

Handle SimDesktop::CreateMutexW(const void*, Bool, const char16_t* name) {
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    const std::u16string key = name == nullptr ? std::u16string() : std::u16string(name);
    const Handle h = s.new_handle();
    s.mutex_handles[h] = key;
    // A second CreateMutexW with the same non-empty name still returns a new handle but sets
    // ERROR_ALREADY_EXISTS as the last error. Unnamed mutexes never do this, and a first creation
    // clears the last error.
    const bool existed = !key.empty() && s.mutexes.count(key) != 0;
    ++s.mutexes[key];
    s.this_thread().last_error = existed ? win::ERROR_ALREADY_EXISTS : 0;
    return h;
}

Handle SimDesktop::GetModuleHandleW(const char16_t* module_name) {
    // Only the current module can be looked up; any named module gives 0.
    return module_name == nullptr ? state_->module : 0;
}

Dword SimDesktop::GetFileAttributesW(const char16_t* file_name) {
    std::lock_guard lock(state_->lock);
    const std::string path = narrow(file_name);
    // A path in files is a normal file. A path that prefixes a stored file followed by a backslash
    // is a directory, so adding C:\a\b.txt makes C:\a a directory.
    if (state_->files.count(path) != 0) return 0x80;  // FILE_ATTRIBUTE_NORMAL
    for (const std::string& file : state_->files) {
        if (file.size() > path.size() && file.compare(0, path.size(), path) == 0 && file[path.size()] == '\\') {
            return win::FILE_ATTRIBUTE_DIRECTORY;
        }
    }
    state_->fail(2);  // ERROR_FILE_NOT_FOUND
    return win::INVALID_FILE_ATTRIBUTES;
}

bool SimDesktop::HasProcedure(const char16_t*, const char* function) {
    std::lock_guard lock(state_->lock);
    // Every procedure exists unless remove_procedure named it; the module name is not checked.
    return state_->missing_procedures.count(function) == 0;
}

Bool SimDesktop::SetProcessDpiAwarenessContext(Handle context) {
    std::lock_guard lock(state_->lock);
    // The DPI and application id calls only record what was set, for settings() to return.
    state_->settings.push_back("dpi " + std::to_string(static_cast<std::intptr_t>(context)));
    return 1;
}

Bool SimDesktop::SetProcessDPIAware() {
    std::lock_guard lock(state_->lock);
    state_->settings.push_back("dpi system");
    return 1;
}

std::int32_t SimDesktop::SetCurrentProcessExplicitAppUserModelID(const char16_t* app_id) {
    std::lock_guard lock(state_->lock);
    state_->settings.push_back("app_id " + narrow(app_id));
    return 0;
}

// user32: windows ------------------------------------------------------------------

Handle SimDesktop::GetForegroundWindow() {
    std::lock_guard lock(state_->lock);
    return state_->foreground;
}

Bool SimDesktop::SetForegroundWindow(Handle hwnd) {
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    // Refusal or an unknown window gives 0 without recording a last error.
    if (s.refuse_foreground || s.window(hwnd) == nullptr) return 0;
    s.set_foreground(hwnd);
    return 1;
}

Dword SimDesktop::GetWindowThreadProcessId(Handle hwnd, Dword* process_id) {
    std::lock_guard lock(state_->lock);
    const SimWindow* w = state_->window(hwnd);
    if (w == nullptr) {
        state_->fail(ERROR_INVALID_WINDOW_HANDLE);
        if (process_id != nullptr) *process_id = 0;
        return 0;
    }
    if (process_id != nullptr) *process_id = w->pid;
    return w->thread;
}

int SimDesktop::GetWindowTextLengthW(Handle hwnd) {
    std::lock_guard lock(state_->lock);
    const SimWindow* w = state_->window(hwnd);
    return w == nullptr ? 0 : static_cast<int>(w->title.size());
}

int SimDesktop::GetWindowTextW(Handle hwnd, char16_t* buffer, int max_count) {
    std::lock_guard lock(state_->lock);
    const SimWindow* w = state_->window(hwnd);
    if (w == nullptr) {
        if (buffer != nullptr && max_count > 0) buffer[0] = 0;
        state_->fail(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Copies as much of the title as fits, always terminated.
    return copy_out(w->title, buffer, max_count);
}

Bool SimDesktop::GetWindowRect(Handle hwnd, RECT* rect) {
    std::lock_guard lock(state_->lock);
    const SimWindow* w = state_->window(hwnd);
    if (w == nullptr || rect == nullptr) {
        state_->fail(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    *rect = w->rect;
    return 1;
}

int SimDesktop::GetClassNameW(Handle hwnd, char16_t* buffer, int max_count) {
    std::lock_guard lock(state_->lock);
    const SimWindow* w = state_->window(hwnd);
    if (w == nullptr) {
        state_->fail(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return copy_out(widen(w->class_name), buffer, max_count);
}

Bool SimDesktop::IsZoomed(Handle hwnd) {
    std::lock_guard lock(state_->lock);
    const SimWindow* w = state_->window(hwnd);
    // A minimized window is never reported as zoomed, even while maximized is still set.
    return w != nullptr && w->maximized && !w->minimized;
}

Bool SimDesktop::IsIconic(Handle hwnd) {
    std::lock_guard lock(state_->lock);
    const SimWindow* w = state_->window(hwnd);
    return w != nullptr && w->minimized;
}

Bool SimDesktop::IsWindow(Handle hwnd) {
    std::lock_guard lock(state_->lock);
    return state_->window(hwnd) != nullptr;
}

Bool SimDesktop::IsWindowVisible(Handle hwnd) {
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    // Visible only when the window and every parent up to its top-level window are visible; an
    // unknown handle or a broken chain gives 0.
    for (const SimWindow* w = s.window(hwnd); w != nullptr; w = w->parent == 0 ? nullptr : s.window(w->parent)) {
        if (!w->visible) return 0;
        if (w->parent == 0) return 1;
    }
    return 0;
}

Bool SimDesktop::EnumWindows(WndEnumProc callback, LParam data) {
    // The callback runs front to back over a copy of z, taken without holding the lock, so it may
    // call back into the simulator. Returning 0 stops early.
    std::vector<Handle> snapshot;
    {
        std::lock_guard lock(state_->lock);
        snapshot = state_->z;
    }
    for (Handle h : snapshot) {
        if (callback(h, data) == 0) break;
    }
    return 1;
}

Handle SimDesktop::WindowFromPoint(POINT point) {
    std::lock_guard lock(state_->lock);
    // Windows that are both layered and transparent are passed over, so a point over the
    // observation frame finds the window beneath.
    return state_->under(point, {}, true);
}

Handle SimDesktop::GetAncestor(Handle hwnd, Dword flags) {
    std::lock_guard lock(state_->lock);
    // Only GA_ROOT gives an answer; any other flag gives 0.
    if (flags != win::GA_ROOT) return 0;
    return state_->root(hwnd);
}

Bool SimDesktop::ShowWindow(Handle hwnd, int command) {
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    SimWindow* w = s.window(hwnd);
    if (w == nullptr) return 0;
    // The result tells whether the window was visible before this call.
    const Bool was_visible = w->visible ? 1 : 0;
    switch (command) {
        case win::SW_HIDE:
            w->visible = false;
            if (s.foreground == hwnd) s.set_foreground(0);
            break;
        // Restore undoes a minimize first, so a minimized maximized window comes back still
        // maximized, while a window that was not minimized loses maximized.
        case win::SW_RESTORE:
            w->visible = true;
            if (w->minimized) {
                w->minimized = false;
            } else {
                w->maximized = false;
            }
            s.set_foreground(hwnd);
            break;
        case win::SW_MAXIMIZE:
            w->visible = true;
            w->minimized = false;
            w->maximized = true;
            s.set_foreground(hwnd);
            break;
        case win::SW_MINIMIZE:
            w->minimized = true;
            if (s.foreground == hwnd) s.set_foreground(0);
            break;
        // SW_SHOWNOACTIVATE shows the window without changing the foreground; other show commands
        // activate it unless it has WS_EX_NOACTIVATE.
        case win::SW_SHOWNOACTIVATE: w->visible = true; break;
        default:
            w->visible = true;
            if ((w->ex_style & win::WS_EX_NOACTIVATE) == 0) s.set_foreground(hwnd);
            break;
    }
    s.changed.notify_all();
    return was_visible;
}

Bool SimDesktop::MoveWindow(Handle hwnd, int x, int y, int width, int height, Bool) {
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    SimWindow* w = s.window(hwnd);
    // An unknown window fails with invalid window handle, and refuse_moves fails a known one with
    // access denied.
    if (w == nullptr || s.refuse_moves) {
        s.fail(w == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_ACCESS_DENIED);
        return 0;
    }
    const RECT before = w->rect;
    w->rect = RECT{x, y, x + width, y + height};
    // Controls move by the same offset as the top-left corner; a change of size alone leaves them
    // where they are.
    s.move_controls(hwnd, x - before.left, y - before.top);
    return 1;
}

Bool SimDesktop::SetWindowPos(Handle hwnd, Handle insert_after, int x, int y, int cx, int cy, Dword flags) {
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    SimWindow* w = s.window(hwnd);
    if (w == nullptr) {
        s.fail(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // A move keeps the old size and shifts the controls; a resize then sets the size from the new
    // left and top. Example: a window at (0,0)-(100,50) moved to (10,20) with cx 200 and cy 80
    // ends at (10,20)-(210,100).
    if ((flags & win::SWP_NOMOVE) == 0) {
        const int width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
        s.move_controls(hwnd, x - w->rect.left, y - w->rect.top);
        w->rect = RECT{x, y, x + width, y + height};
    }
    if ((flags & win::SWP_NOSIZE) == 0) {
        w->rect.right = w->rect.left + cx;
        w->rect.bottom = w->rect.top + cy;
    }
    // HWND_TOPMOST makes the window topmost; this call never clears the flag.
    if (insert_after == win::HWND_TOPMOST) w->topmost = true;
    if ((flags & win::SWP_SHOWWINDOW) != 0) w->visible = true;
    if ((flags & win::SWP_HIDEWINDOW) != 0) {
        w->visible = false;
        if (s.foreground == hwnd) s.set_foreground(0);
    }
    // Only HWND_TOPMOST and a zero insert_after reorder z; any other value keeps the current
    // order.
    if (insert_after == win::HWND_TOPMOST || insert_after == 0) s.put_on_top(hwnd);
    // Activates only when neither SWP_NOACTIVATE nor WS_EX_NOACTIVATE is set and the window ends
    // up visible.
    if ((flags & win::SWP_NOACTIVATE) == 0 && (w->ex_style & win::WS_EX_NOACTIVATE) == 0 && w->visible) {
        s.set_foreground(hwnd);
    }
    s.changed.notify_all();
    return 1;
}

Handle SimDesktop::GetDlgItem(Handle dialog, int id) {
    std::lock_guard lock(state_->lock);
    // Takes the first direct child of dialog with this id, in creation order.
    for (Handle child : state_->children) {
        const SimWindow& c = state_->windows.at(child);
        if (c.parent == dialog && c.control_id == id) return child;
    }
    state_->fail(1421);  // ERROR_CONTROL_ID_NOT_FOUND
    return 0;
}

Handle SimDesktop::FindWindowExW(Handle parent, Handle child_after, const char16_t* class_name,
                                 const char16_t* window_name) {
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    // With parent 0 the search runs over top-level windows in z order; otherwise it runs over the
    // controls that are direct children of parent. A child_after that is not in the list finds
    // nothing.
    const std::vector<Handle>& candidates = parent == 0 ? s.z : s.children;
    bool started = child_after == 0;
    for (Handle h : candidates) {
        if (!started) {
            started = h == child_after;
            continue;
        }
        const SimWindow& w = s.windows.at(h);
        if (parent != 0 && w.parent != parent) continue;
        if (class_name != nullptr && w.class_name != narrow(class_name)) continue;
        if (window_name != nullptr && w.title != std::u16string(window_name)) continue;
        return h;
    }
    return 0;
}

LResult SimDesktop::SendMessageTimeoutW(Handle hwnd, Dword message, WParam wparam, LParam lparam, Dword flags,
                                        Dword timeout_ms, std::uintptr_t* result) {
    {
        std::lock_guard lock(state_->lock);
        SimWindow* w = state_->window(hwnd);
        if (w == nullptr) {
            state_->fail(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // A hung window times out when the caller asked to abort if hung or gave any timeout; with
        // a zero timeout and no such flag, the message is still delivered.
        if (w->hung && ((flags & win::SMTO_ABORTIFHUNG) != 0 || timeout_ms > 0)) {
            state_->fail(ERROR_TIMEOUT);
            return 0;
        }
    }
    // The lock is already released here, so the window procedure may call back into the simulator.
    const LResult answer = send(hwnd, message, wparam, lparam);
    if (result != nullptr) *result = static_cast<std::uintptr_t>(answer);
    return 1;
}

// user32: monitors -----------------------------------------------------------------

Bool SimDesktop::EnumDisplayMonitors(Handle, const RECT*, MonitorEnumProc callback, LParam data) {
    std::vector<Monitor> snapshot;
    {
        std::lock_guard lock(state_->lock);
        snapshot = state_->monitors;
    }
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        RECT rect = snapshot[i].rect;
        // Monitor handles are MONITOR_BASE plus the index, the same numbering that GetMonitorInfoW
        // reads back.
        if (callback(MONITOR_BASE + i, 0, &rect, data) == 0) break;
    }
    return 1;
}

Bool SimDesktop::GetMonitorInfoW(Handle monitor, INFO* info) {
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    // A handle outside MONITOR_BASE to MONITOR_BASE + count - 1 fails with invalid parameter.
    if (info == nullptr || monitor < MONITOR_BASE || monitor - MONITOR_BASE >= s.monitors.size()) {
        s.fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const Monitor& m = s.monitors[monitor - MONITOR_BASE];
    // An unreadable monitor fails, and so does an info size that is neither the full INFO nor 40;
    // with a size of 40 the device name is not written.
    if (!m.readable || (info->size != sizeof(INFO) && info->size != 40)) {
        s.fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    info->monitor = m.rect;
    info->work = m.rect;
    // The work area is the monitor less 40 pixels at the bottom.
    info->work.bottom -= 40;  // a taskbar
    info->flags = m.primary ? win::MONITORINFOF_PRIMARY : 0;
    if (info->size == sizeof(INFO)) copy_out(widen(m.device), info->device, 32);
    return 1;
}

// Cursor and key states ------------------------------------------------------------

std::int16_t SimDesktop::GetAsyncKeyState(int vk) {
    std::lock_guard lock(state_->lock);
    // A held key reports only the high bit.
    return state_->down.count(vk) != 0 ? static_cast<std::int16_t>(0x8000) : 0;
}

std::int16_t SimDesktop::GetKeyState(int vk) {
    std::lock_guard lock(state_->lock);
    // The low bit marks a toggled key and the high bit a held one; both can be set at once.
    int value = state_->toggled.count(vk) != 0 ? 1 : 0;
    if (state_->down.count(vk) != 0) value |= 0x8000;
    return static_cast<std::int16_t>(value);
}

Handle SimDesktop::GetKeyboardLayout(Dword) {
    return 0x040C040C;
}

int SimDesktop::ToUnicodeEx(Dword vk, Dword, const std::uint8_t* key_state, char16_t* buffer, int buffer_size, Dword,
                            Handle) {
    std::lock_guard lock(state_->lock);
    // The translation reads the simulator's layout while the lock is held.
    return translate(*state_, vk, key_state, buffer, buffer_size);
}

Bool SimDesktop::GetCursorPos(POINT* point) {
    std::lock_guard lock(state_->lock);
    if (point == nullptr) return 0;
    *point = state_->cursor;
    return 1;
}

Bool SimDesktop::SetCursorPos(int x, int y) {
    std::lock_guard lock(state_->lock);
    // With refuse_cursor set, a move fails with access denied and the cursor stays where it was.
    if (state_->refuse_cursor) {
        state_->fail(ERROR_ACCESS_DENIED);
        return 0;
    }
    state_->cursor = POINT{x, y};
    return 1;
}

}  // namespace tavrel::desktop::sim
