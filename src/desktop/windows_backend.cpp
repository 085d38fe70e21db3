/*
 * Replays recorded desktop steps against live windows through Win32Api and stops on any doubtful
 * state by throwing a Refusal that carries a French message. resolve turns a recorded window
 * descriptor into a live one. It tries, in order, the cached handle for the recorded identity, the
 * handle last used for the same executable, the recorded handle, and then every visible top-level
 * window, and it caches what it finds in targets_ and session_apps_. The runner hooks call
 * resolve, except that launch steps go to the Launcher. Every input leaves through send; held keys
 * are tracked in pressed_ so release_all can lift them. All timing goes through the Pacer so a set
 * stop event cuts waits short.
 */
#include "desktop/windows_backend.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>

#include "base/clock.h"
#include "base/refusal.h"
#include "base/text.h"
#include "desktop/context.h"
#include "tasks/task_model.h"

namespace tavrel::desktop {
namespace {

// These are compared against the case-folded title, so a title such as "New Tab - Chrome" matches
// "new tab" whatever its case.
constexpr std::string_view BROWSER_PREFIXES[] = {"google -", "nouvel onglet", "new tab"};
constexpr std::string_view START_PAGE_NOTE =
    "Si cet onglet affiche une autre page au départ, Tavrel ouvrira Google dans la barre d’adresse avant de "
    "reproduire votre recherche.";
constexpr std::string_view RESTORE_NOTE =
    "Après votre autorisation, Tavrel rétablira sa taille et sa position enregistrées.";
constexpr std::string_view FOUND_NOTE = "Fenêtre trouvée : ";

// Keys whose scan codes carry the extended prefix: the navigation block, Insert,
// Delete, the Windows keys, right Ctrl and right Alt.
bool extended(Dword vk) {
    return (vk >= 33 && vk <= 40) || vk == 45 || vk == 46 || vk == 91 || vk == 92 || vk == 163 || vk == 165;
}

// now reads the monotonic clock. wait returns what the stop event's timed wait returns, and
// callers treat true as a stop request.
class RealPacer final : public Pacer {
public:
    double now() override { return clock().monotonic(); }
    bool wait(const Event& stop, double seconds) override { return stop.wait_for(seconds); }
};

[[noreturn]] void refuse(std::string_view message) {
    throw Refusal(std::string(message));
}

const json::Object& object_field(const json::Object& record, std::string_view key) {
    // A static empty object lets a missing field be returned by reference without handing out a
    // temporary.
    static const json::Object empty;
    const json::Object* found = json::object(record, key);
    return found == nullptr ? empty : *found;
}

bool same_rect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

Handle handle_of(const json::Object& descriptor) {
    // Descriptors store the window handle as an integer; this casts it back.
    return static_cast<Handle>(json::integer(descriptor, "hwnd"));
}

bool starts_like_browser_tab(std::string_view title) {
    // rfind with position 0 only tests the start of the title, so "Google - Search" folds and
    // matches, while "My Google - notes" does not.
    const std::string folded = text::casefold(title);
    return std::any_of(std::begin(BROWSER_PREFIXES), std::end(BROWSER_PREFIXES),
                       [&](std::string_view prefix) { return folded.rfind(prefix, 0) == 0; });
}

std::string file_name_lower(std::string_view path) {
    // Keeps the part after the last slash or backslash, or the whole string when there is none.
    // For example, "C:\Apps\Chrome.EXE" becomes "chrome.exe".
    const std::size_t slash = path.find_last_of("\\/");
    return text::lower(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool is_pointer_step(std::string_view kind) {
    return kind == "click" || kind == "scroll";
}

// The centre of a rectangle, as exact halves.
std::pair<double, double> centre(const RECT& r) {
    // For example, left 0 and right 101 give 50.5 rather than a truncated 50.
    return {(r.left + r.right) / 2.0, (r.top + r.bottom) / 2.0};
}

// The execution's allowed screen, when it has one.
const json::Value* screen_rect(const json::Object& step) {
    const json::Object* execution = json::object(step, "execution");
    // Null when the step has no execution object.
    return execution == nullptr ? nullptr : json::present(*execution, "rect");
}

std::string_view mode_of(const json::Object& step) {
    const json::Object* execution = json::object(step, "execution");
    return execution == nullptr ? std::string_view() : json::text_view(*execution, "mode");
}

}  // namespace

Pacer& real_pacer() {
    static RealPacer pacer;
    return pacer;
}

// Uses floor division on a 64-bit numerator origin*n + (target-origin)*i, then rounds halves to
// even. For origin 0, target -5, i 1 and n 2, the numerator is -5; truncation gives q -2 and r -1,
// which is corrected to q -3 and r 1. Since 2r equals n and q is odd, q becomes -2. When i equals
// n the result is exactly target.
std::int32_t glide(std::int32_t origin, std::int32_t target, int i, int n) {
    const std::int64_t numerator =
        static_cast<std::int64_t>(origin) * n + static_cast<std::int64_t>(target - origin) * i;
    std::int64_t quotient = numerator / n;
    std::int64_t remainder = numerator % n;
    if (remainder < 0) {
        remainder += n;
        --quotient;
    }
    if (remainder * 2 > n || (remainder * 2 == n && quotient % 2 != 0)) ++quotient;
    return static_cast<std::int32_t>(quotient);
}

WindowsBackend::WindowsBackend(Win32Api& api, Pacer& pacer, std::shared_ptr<Launcher> launcher)
    : api_(api), pacer_(pacer), launcher_(std::move(launcher)), own_pid_(api.GetCurrentProcessId()) {}

Launcher& WindowsBackend::launcher() {
    // A backend built without a launcher refuses every launch step here.
    if (!launcher_) refuse(LAUNCH_UNAVAILABLE);
    return *launcher_;
}

bool WindowsBackend::shell_surface(const json::Object& step) {
    const std::string_view name = json::text_view(object_field(step, "window"), "class");
    // These classes are the taskbar and desktop shell windows. Such steps skip restoring,
    // activation and the moved-window check, and clicks on them skip the focus check.
    return name == "Shell_TrayWnd" || name == "Shell_SecondaryTrayWnd" || name == "Progman" || name == "WorkerW";
}

void WindowsBackend::remember(const json::Object& recorded, Handle hwnd, Dword pid) {
    const std::string exe = json::text(recorded, "exe");
    // The key is the recorded hwnd, pid and exe, and the value is the live handle and pid. The exe
    // entry lets later steps of the same application reuse this window.
    targets_[Identity{json::integer(recorded, "hwnd"), json::integer(recorded, "pid"), exe}] = {hwnd, pid};
    session_apps_[exe] = hwnd;
}

namespace {

struct Candidates {
    Win32Api* api;
    std::vector<Handle> windows;
};

Bool collect_window(Handle hwnd, LParam data) {
    reinterpret_cast<Candidates*>(data)->windows.push_back(hwnd);
    return 1;
}

}  // namespace

json::Object WindowsBackend::resolve(const json::Object& recorded) {
    const std::string exe = json::text(recorded, "exe");
    const std::string class_name = json::text(recorded, "class");
    const Identity identity{json::integer(recorded, "hwnd"), json::integer(recorded, "pid"), exe};

    // A cached handle is kept only while it still reports the same executable and pid. Otherwise
    // it is dropped and the search falls through.
    if (auto cached = targets_.find(identity); cached != targets_.end()) {
        json::Object found = window_info(api_, cached->second.first);
        if (json::text_view(found, "exe") == exe && json::integer(found, "pid") == cached->second.second) return found;
        targets_.erase(cached);
    }

    // The window used earlier for this executable must still exist and be visible, and it must
    // match the recorded class when one was recorded. Its title is not compared, so a window whose
    // title has changed still matches.
    if (auto app = session_apps_.find(exe); app != session_apps_.end() && api_.IsWindow(app->second) != 0) {
        json::Object found = window_info(api_, app->second);
        if (api_.IsWindowVisible(app->second) != 0 && json::text_view(found, "exe") == exe &&
            (class_name.empty() || json::text_view(found, "class") == class_name)) {
            targets_[identity] = {app->second, json::integer(found, "pid")};
            return found;
        }
    }

    std::optional<json::Object> target;
    const Handle recorded_hwnd = static_cast<Handle>(std::get<0>(identity));
    // The recorded handle counts only if it is visible and still belongs to the recorded pid and
    // executable; the class is not checked here.
    if (recorded_hwnd != 0 && api_.IsWindow(recorded_hwnd) != 0) {
        json::Object found = window_info(api_, recorded_hwnd);
        if (api_.IsWindowVisible(recorded_hwnd) != 0 && json::integer(found, "pid") == std::get<1>(identity) &&
            json::text_view(found, "exe") == exe) {
            target = std::move(found);
        }
    }

    // EnumWindows collects top-level windows, which are then filtered to visible ones of the same
    // executable and class. An exact title match wins. If no title matches and exactly one window
    // of the application is left, that window is used. Two same-app windows with no title match,
    // or two title matches, are refused.
    if (!target) {
        Candidates all{&api_, {}};
        api_.EnumWindows(&collect_window, reinterpret_cast<LParam>(&all));
        const std::string title = json::text(recorded, "title");
        std::vector<json::Object> same_application;
        std::vector<json::Object> matches;
        for (Handle hwnd : all.windows) {
            if (api_.IsWindowVisible(hwnd) == 0) continue;
            json::Object found = window_info(api_, hwnd);
            if (json::text_view(found, "exe") != exe) continue;
            if (!class_name.empty() && json::text_view(found, "class") != class_name) continue;
            if (json::text_view(found, "title") == title) matches.push_back(found);
            same_application.push_back(std::move(found));
        }
        if (matches.empty() && same_application.size() == 1) matches.push_back(std::move(same_application.front()));
        if (matches.size() != 1) refuse(CANNOT_CHOOSE_WINDOW);
        target = std::move(matches.front());
    }

    // Refuses a window whose executable could not be read, and this process itself.
    if (json::text_view(*target, "exe").empty() || json::integer(*target, "pid") == own_pid_)
        refuse(TARGET_NOT_ALLOWED);
    targets_[identity] = {handle_of(*target), json::integer(*target, "pid")};
    session_apps_[exe] = handle_of(*target);
    return std::move(*target);
}

void WindowsBackend::wait_target(const json::Object& step, const Event& stop) {
    if (json::text_view(step, "kind") == "launch") return;
    // Polls resolve every 0.1 s for up to 12 s. A refusal before the deadline counts as "not yet",
    // and a set stop event returns quietly.
    const double deadline = pacer_.now() + TARGET_WAIT_SECONDS;
    const json::Object& recorded = object_field(step, "window");
    while (!stop.is_set()) {
        try {
            const json::Object found = resolve(recorded);
            if (api_.IsWindowVisible(handle_of(found)) != 0) return;
        } catch (const std::exception&) {
            // At the deadline, the last resolve failure is rethrown as it is, instead of the
            // generic not-shown message.
            if (pacer_.now() >= deadline) throw;
        }
        if (pacer_.now() >= deadline) refuse(WINDOW_NOT_SHOWN);
        if (pacer_.wait(stop, TARGET_POLL_SECONDS)) return;
    }
}

// Both the count and the order of monitors must match, and each recorded entry must be a
// four-element array with the same rectangle. Reordered monitors therefore count as a changed
// layout.
void WindowsBackend::check_layout(const json::Object& step, std::string_view message) {
    const json::Array current = monitors(api_);
    const json::Array* recorded = json::array(step, "layout");
    bool same = recorded != nullptr && recorded->size() == current.size();
    for (std::size_t i = 0; same && i < current.size(); ++i) {
        same = same_rect(rect_of(&(*recorded)[i]), rect_of(&current[i])) && (*recorded)[i].is_array() &&
               (*recorded)[i].as_array().size() == 4;
    }
    if (!same) refuse(message);
}

// Runs before the user approves the run, and it is the only hook that writes into the step.
void WindowsBackend::preflight(json::Object& step) {
    check_layout(step, LAYOUT_CHANGED_BEFORE);
    if (mode_of(step) == "isolated") refuse(ISOLATED_UNAVAILABLE);
    const json::Object& recorded = object_field(step, "window");
    const json::Value* screen = screen_rect(step);
    if (screen != nullptr) {
        // Uses the centre of the recorded rectangle, because the window may not have been restored
        // yet; validate uses the current one.
        const auto [x, y] = centre(rect_of(json::find(recorded, "rect")));
        if (!tasks::contains(*screen, x, y)) refuse(WINDOW_OUTSIDE_SCREEN);
    }
    if (json::text_view(step, "kind") == "launch") {
        launcher().preflight(*this, step);
        return;
    }
    const json::Object found = resolve(recorded);
    std::string note = std::string(FOUND_NOTE) + json::text(found, "title");
    // The note names the window found. It adds the start-page warning when the recorded title
    // looked like a new tab, and the restore warning when the live rectangle differs or the window
    // is minimised.
    if (starts_like_browser_tab(json::text_view(recorded, "title"))) note += "\n" + std::string(START_PAGE_NOTE);
    if (!same_rect(rect_of(json::find(found, "rect")), rect_of(json::find(recorded, "rect"))) ||
        api_.IsIconic(handle_of(found)) != 0) {
        note += "\n" + std::string(RESTORE_NOTE);
    }
    if (screen != nullptr && is_pointer_step(json::text_view(step, "kind")) &&
        !tasks::contains(*screen, json::number(step, "x"), json::number(step, "y"))) {
        refuse(POINT_OUTSIDE_SCREEN);
    }
    step["target_note"] = std::move(note);
}

// Runs before a step: it puts the target back at its recorded rectangle, then handles the browser
// start page.
void WindowsBackend::prepare_target(const json::Object& step, const Event& stop) {
    if (json::text_view(step, "kind") == "launch" || stop.is_set() || shell_surface(step)) return;
    const json::Object& recorded = object_field(step, "window");
    const json::Object found = resolve(recorded);
    const Handle hwnd = handle_of(found);
    const RECT wanted = rect_of(json::find(recorded, "rect"));
    if (!same_rect(rect_of(json::find(found, "rect")), wanted) || api_.IsIconic(hwnd) != 0) {
        // The window is restored before MoveWindow so the move applies to a normal window. It is
        // maximised again afterwards only if it was recorded maximised, then given 0.25 s to
        // settle.
        api_.ShowWindow(hwnd, win::SW_RESTORE);
        if (api_.MoveWindow(hwnd, wanted.left, wanted.top, wanted.right - wanted.left, wanted.bottom - wanted.top, 1) ==
            0) {
            refuse(RESTORE_REFUSED);
        }
        if (json::boolean(recorded, "maximized")) api_.ShowWindow(hwnd, win::SW_MAXIMIZE);
        pacer_.wait(stop, RESTORE_PAUSE_SECONDS);
    }
    // Reached even when no restore was needed.
    start_page(step, found, stop);
}

void WindowsBackend::start_page(const json::Object& step, const json::Object& found, const Event& stop) {
    const json::Object& recorded = object_field(step, "window");
    // Only Chrome and Edge executables are handled; any other window returns at once.
    const std::string exe = file_name_lower(json::text_view(recorded, "exe"));
    if (exe != "chrome.exe" && exe != "msedge.exe") return;
    // The pair of task index and executable is inserted before the title test. Each browser is
    // therefore considered once per task, even when it already showed the right page.
    if (!browser_started_.emplace(json::integer(step, "task_index"), exe).second) return;
    const std::string recorded_title = json::text(recorded, "title");
    if (!starts_like_browser_tab(recorded_title) ||
        text::casefold(json::text_view(found, "title")) == text::casefold(recorded_title)) {
        return;
    }
    activate(step);
    // The synthetic key, text and key steps are copies of this step. perform therefore resolves
    // the same window and applies its focus and held-key checks.
    json::Object address_bar = step;
    address_bar["kind"] = "key";
    address_bar["keys"] = json::Array{17, 76};
    perform(address_bar, stop);
    json::Object address = step;
    address["kind"] = "text";
    address["text"] = START_PAGE;
    perform(address, stop);
    json::Object enter = step;
    enter["kind"] = "key";
    enter["keys"] = json::Array{13};
    perform(enter, stop);

    const Handle hwnd = handle_of(found);
    const double deadline = pacer_.now() + START_PAGE_WAIT_SECONDS;
    while (!stop.is_set()) {
        // Succeeds once the window title starts with "google -", polling every 0.1 s for up to 15
        // s.
        if (text::casefold(json::text_view(window_info(api_, hwnd), "title")).rfind("google -", 0) == 0) return;
        if (pacer_.now() >= deadline) refuse(GOOGLE_NOT_SHOWN);
        if (pacer_.wait(stop, TARGET_POLL_SECONDS)) return;
    }
}

void WindowsBackend::activate(const json::Object& step) {
    if (json::text_view(step, "kind") == "launch" || shell_surface(step)) return;
    const Handle hwnd = handle_of(resolve(object_field(step, "window")));
    // SetForegroundWindow is called only when the target is not already in front, and a zero
    // result is refused.
    if (api_.GetForegroundWindow() != hwnd && api_.SetForegroundWindow(hwnd) == 0) refuse(ACTIVATION_REFUSED);
}

// Checks just before performing: launch steps go to the launcher, and every other step must have
// the same layout, an allowed position and an unmoved window.
void WindowsBackend::validate(const json::Object& step) {
    if (json::text_view(step, "kind") == "launch") {
        launcher().check(*this, step);
        return;
    }
    check_layout(step, LAYOUT_CHANGED);
    const json::Object& recorded = object_field(step, "window");
    const json::Object found = resolve(recorded);
    if (mode_of(step) == "isolated") refuse(ISOLATED_UNSUPPORTED);
    const RECT current = rect_of(json::find(found, "rect"));
    // Both the centre of the current window and, for clicks and scrolls, the recorded point must
    // lie inside the allowed screen.
    if (const json::Value* screen = screen_rect(step)) {
        const auto [x, y] = centre(current);
        bool inside = tasks::contains(*screen, x, y);
        if (is_pointer_step(json::text_view(step, "kind"))) {
            inside = inside && tasks::contains(*screen, json::number(step, "x"), json::number(step, "y"));
        }
        if (!inside) refuse(ACTION_OUTSIDE_SCREEN);
    }
    // Shell surfaces are exempt because their rectangles are not restored by prepare_target.
    if (!shell_surface(step) &&
        (!same_rect(current, rect_of(json::find(recorded, "rect"))) || api_.IsIconic(handle_of(found)) != 0)) {
        refuse(TARGET_MOVED);
    }
}

void WindowsBackend::focus(const json::Object& step, Handle target) {
    if (json::text_view(step, "kind") == "click" && shell_surface(step)) return;
    if (api_.GetForegroundWindow() != target) refuse(FOCUS_CHANGED);
}

void WindowsBackend::send(INPUT input) {
    // SendInput reports how many events it inserted, and anything other than one is refused.
    if (api_.SendInput(1, &input, static_cast<int>(sizeof(INPUT))) != 1) refuse(INJECTION_REFUSED);
}

void WindowsBackend::key(Dword vk, bool up) {
    INPUT input;
    input.type = win::INPUT_KEYBOARD;
    input.u.ki = KI{};
    input.u.ki.vk = static_cast<std::uint16_t>(vk);
    input.u.ki.flags = (up ? win::KEYEVENTF_KEYUP : 0) | (extended(vk) ? win::KEYEVENTF_EXTENDEDKEY : 0);
    send(input);
}

void WindowsBackend::type_character(char32_t character) {
    // Characters outside the Basic Multilingual Plane become two UTF-16 units. Each unit is sent
    // as a down and an up with the Unicode flag and the unit in the scan field, so an emoji
    // produces four inputs.
    const std::u16string units = text::to_u16(text::from_u32(std::u32string_view(&character, 1)));
    for (char16_t unit : units) {
        INPUT input;
        input.type = win::INPUT_KEYBOARD;
        input.u.ki = KI{};
        input.u.ki.scan = unit;
        input.u.ki.flags = win::KEYEVENTF_UNICODE;
        send(input);
        input.u.ki.flags = win::KEYEVENTF_UNICODE | win::KEYEVENTF_KEYUP;
        send(input);
    }
}

void WindowsBackend::perform(const json::Object& step, const Event& stop) {
    const std::string_view kind = json::text_view(step, "kind");
    if (kind == "launch") {
        launcher().perform(*this, step, stop);
        return;
    }
    const Handle target = handle_of(resolve(object_field(step, "window")));
    focus(step, target);
    if (stop.is_set()) return;
    // The high bit 0x8000 of GetAsyncKeyState means the key is down now. The replay refuses to
    // start while any listed button or key is held, so the user's own keys cannot combine with
    // injected input.
    for (int vk : {1, 2, 4, 16, 17, 18, 91, 92}) {
        if ((static_cast<std::uint16_t>(api_.GetAsyncKeyState(vk)) & 0x8000) != 0) refuse(RELEASE_FIRST);
    }
    // Any other kind does nothing once these checks have passed.
    if (kind == "text") {
        perform_text(step, target, stop);
    } else if (kind == "key") {
        perform_keys(step, target, stop);
    } else if (kind == "click" || kind == "scroll") {
        perform_pointer(step, target, stop);
    }
}

void WindowsBackend::perform_text(const json::Object& step, Handle target, const Event& stop) {
    // The text is split into code points. Each one is preceded by a stop check and a focus check,
    // then followed by a 0.01 s pause.
    for (char32_t character : text::to_u32(json::text_view(step, "text"))) {
        if (stop.is_set()) return;
        focus(step, target);
        type_character(character);
        pacer_.wait(stop, CHARACTER_PAUSE_SECONDS);  // a stop is noticed at the next character
    }
}

// All keys are pressed in order and held together as a chord, then released in reverse. For
// example, keys [a, b] send a down, b down, b up, a up.
void WindowsBackend::perform_keys(const json::Object& step, Handle target, const Event& stop) {
    try {
        if (const json::Array* keys = json::array(step, "keys")) {
            for (const json::Value& code : *keys) {
                if (stop.is_set()) break;
                focus(step, target);
                // A code that is not an integer is sent as key 0.
                const auto vk = static_cast<Dword>(json::as_integer(code).value_or(0));
                // The key is recorded before its down event, so release_all also lifts it when the
                // send is refused.
                pressed_.push_back(vk);
                key(vk, false);
            }
        }
    } catch (...) {
        release_all();
        throw;
    }
    release_all();
}

void WindowsBackend::perform_pointer(const json::Object& step, Handle target, const Event& stop) {
    const POINT point{static_cast<std::int32_t>(json::integer(step, "x")),
                      static_cast<std::int32_t>(json::integer(step, "y"))};
    // GA_ROOT maps a child control under the point to its top-level window, so the control counts
    // as the target.
    auto under = [&] { return api_.GetAncestor(api_.WindowFromPoint(point), win::GA_ROOT); };
    if (under() != target) refuse(POINT_COVERED);

    POINT origin{};
    api_.GetCursorPos(&origin);
    // The cursor moves in 12 steps from where it is now, each followed by a focus check and a
    // 0.015 s pause. For example, with x going from 0 to 100, the first step lands at 8 and the
    // twelfth at 100. A stop returns without clicking.
    for (int i = 1; i <= GLIDE_MOVES; ++i) {
        if (stop.is_set()) return;
        focus(step, target);
        if (api_.SetCursorPos(glide(origin.x, point.x, i, GLIDE_MOVES), glide(origin.y, point.y, i, GLIDE_MOVES)) ==
            0) {
            refuse(CURSOR_REFUSED);
        }
        if (pacer_.wait(stop, GLIDE_PAUSE_SECONDS)) return;
    }
    focus(step, target);
    if (stop.is_set()) return;
    // The point is checked again after the glide, because a window may have appeared over it
    // meanwhile.
    if (under() != target) refuse(POINT_JUST_COVERED);

    if (json::text_view(step, "kind") == "scroll") {
        INPUT wheel;
        wheel.type = win::INPUT_MOUSE;
        wheel.u.mi = MI{};
        // Casting to int32 first keeps a negative delta's two's-complement bits when it is stored
        // in the unsigned field.
        wheel.u.mi.mouseData = static_cast<Dword>(static_cast<std::int32_t>(json::integer(step, "delta")));
        wheel.u.mi.dwFlags = win::MOUSEEVENTF_WHEEL;
        send(wheel);
        return;
    }

    const std::string_view button = json::text_view(step, "button");
    Dword press = win::MOUSEEVENTF_LEFTDOWN, release = win::MOUSEEVENTF_LEFTUP;
    // "droit" and "milieu" pick the right and middle buttons; any other or missing value gives the
    // left one.
    if (button == "droit") {
        press = win::MOUSEEVENTF_RIGHTDOWN, release = win::MOUSEEVENTF_RIGHTUP;
    } else if (button == "milieu") {
        press = win::MOUSEEVENTF_MIDDLEDOWN, release = win::MOUSEEVENTF_MIDDLEUP;
    }
    auto button_input = [](Dword flags) {
        INPUT input;
        input.type = win::INPUT_MOUSE;
        input.u.mi = MI{};
        input.u.mi.dwFlags = flags;
        return input;
    };
    // The count defaults to 1, and zero or a negative count sends nothing. Clicks after the first
    // wait 0.06 s.
    const std::int64_t count = json::integer(step, "click_count", 1);
    for (std::int64_t c = 0; c < count; ++c) {
        if (stop.is_set()) return;
        if (c > 0 && pacer_.wait(stop, NEXT_CLICK_PAUSE_SECONDS)) return;
        std::exception_ptr press_failure;
        try {
            send(button_input(press));
        } catch (...) {
            press_failure = std::current_exception();
        }
        // The release is sent even when the press failed, so no button is left down. The press
        // failure is rethrown afterwards, but a failing release throws first and hides it.
        send(button_input(release));
        if (press_failure) std::rethrow_exception(press_failure);
    }
}

void WindowsBackend::release_all() noexcept {
    // Keys are lifted from the back, in reverse order of pressing, and pressed_ ends empty even
    // when a release is refused.
    while (!pressed_.empty()) {
        const Dword vk = pressed_.back();
        pressed_.pop_back();
        try {
            key(vk, true);
        } catch (...) {
            // Releasing is best effort: the next key still gets its release.
        }
    }
}

}  // namespace tavrel::desktop
