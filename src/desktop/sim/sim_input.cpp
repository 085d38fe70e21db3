// Input on the simulated desktop: low-level hooks, the physical user, SendInput, and
// the delivery of keys, characters, buttons and wheel turns to windows.

#include <algorithm>
#include <array>
#include <stdexcept>

#include "base/text.h"
#include "desktop/sim/sim_state.h"
#include "desktop/sim/sim_threads.h"

namespace tavrel::desktop::sim {
namespace {

using State = SimDesktop::State;
using Lock = std::unique_lock<std::mutex>;

constexpr std::chrono::milliseconds HOOK_TIMEOUT{5000};
constexpr std::chrono::milliseconds SEND_TIMEOUT{5000};
constexpr Dword VK_PACKET = 0xE7;

bool any_down(const State& s, std::initializer_list<int> codes) {
    return std::any_of(codes.begin(), codes.end(), [&](int vk) { return s.down.count(vk) != 0; });
}

// The keyboard state a window's thread would see now.
std::array<std::uint8_t, 256> current_state(const State& s) {
    // Each held code from 0 to 255 gets the high bit, the down mark that translate reads. Mouse
    // buttons 1, 2 and 4 are included, because mouse_event keeps them in the same held set.
    std::array<std::uint8_t, 256> state{};
    for (int vk : s.down) {
        if (vk >= 0 && vk < 256) state[vk] = 0x80;
    }
    // Left and right shift, control and alt also set the generic code, because translate only
    // reads 16, 17 and 18. Example: holding 161 alone marks both 161 and 16.
    if (any_down(s, {16, 160, 161})) state[16] = 0x80;
    if (any_down(s, {17, 162, 163})) state[17] = 0x80;
    if (any_down(s, {18, 164, 165})) state[18] = 0x80;
    // Caps lock is reported through the low toggle bit, which translate tests, whether or not the
    // key is held.
    if (s.toggled.count(20) != 0) state[20] |= 1;
    return state;
}

// Calls the low-level hooks of `kind`, last installed first; true when one withheld the
// input (answered non-zero).
bool through_hooks(State& s, Lock& held, int kind, WParam message, std::shared_ptr<void> data, LParam lparam) {
    // Only the newest hook of the kind is called. Older hooks run only if it passes the input on
    // with CallNextHookEx, which walks hook_order backwards from it.
    Handle first = 0;
    for (auto it = s.hook_order.rbegin(); it != s.hook_order.rend(); ++it) {
        if (s.hooks.at(*it).kind == kind) {
            first = *it;
            break;
        }
    }
    if (first == 0) return false;
    // The hook is copied before call_on, which drops the lock and lets the hook maps change
    // meanwhile.
    const SimHook hook = s.hooks.at(first);
    // The hook runs on the thread that installed it. Capturing `data` keeps the KBD or MOUSE block
    // that lparam points into alive as long as the queued call exists. A timeout answers 0, so the
    // input is let through.
    const LResult answer = call_on(
        s, held, hook.thread, [hook, message, data, lparam] { return hook.proc(0, message, lparam); }, HOOK_TIMEOUT);
    return answer != 0;
}

// Alt without Ctrl gives the system key messages, while Ctrl with Alt counts as AltGr and gives
// ordinary ones. The key itself counts when it is an Alt key, so pressing Alt alone gives
// WM_SYSKEYDOWN although it is not yet in the held set.
Dword key_message(const State& s, Dword vk, bool down) {
    const bool alt = vk == 18 || vk == 164 || vk == 165 || any_down(s, {18, 164, 165});
    const bool ctrl = any_down(s, {17, 162, 163});
    if (alt && !ctrl) return down ? win::WM_SYSKEYDOWN : win::WM_SYSKEYUP;
    return down ? win::WM_KEYDOWN : win::WM_KEYUP;
}

// One key event, physical or injected: the hooks first, then the foreground window.
bool key_event(State& s, Lock& held, Dword vk, Dword scan, bool down, Dword flags, bool unicode) {
    // The block is shared so the hook call can own the memory whose address it passes as lparam.
    auto kbd = std::make_shared<KBD>();
    kbd->vk = unicode ? VK_PACKET : vk;
    kbd->scan = scan;
    // Key-up events carry LLKHF_UP alongside the caller's flags, such as LLKHF_INJECTED.
    kbd->flags = flags | (down ? 0 : win::LLKHF_UP);
    const Dword message = key_message(s, kbd->vk, down);
    // A withheld event changes nothing: the key neither enters nor leaves the held set, and no
    // window sees it.
    if (through_hooks(s, held, win::WH_KEYBOARD_LL, message, kbd, reinterpret_cast<LParam>(kbd.get()))) return false;

    // Keys go to whichever window is foreground at this moment. With none, the held set is still
    // updated.
    const Handle target = s.foreground;
    // A Unicode event types the UTF-16 unit from its scan field on key-down and leaves the held
    // set alone. Its key-up does nothing beyond the hooks.
    if (unicode) {
        if (down && target != 0) s.type_into(target, static_cast<char16_t>(scan));
        return true;
    }
    if (down) {
        // The key is inserted before translating so that current_state includes it; a shift key
        // thereby marks itself.
        s.down.insert(static_cast<int>(vk));
        if (target != 0) {
            s.key_into(target, vk);
            const auto state = current_state(s);
            char16_t produced[8];
            // A dead key's negative count skips the loop, so nothing is typed for it.
            const int n = translate(s, vk, state.data(), produced, 8);
            for (int i = 0; i < n; ++i) {
                // Control characters are dropped except carriage return, tab and backspace.
                // Example: Ctrl+C yields 3 and is dropped, while Ctrl+M yields 13 and is typed as
                // a carriage return.
                if (produced[i] >= 32 || produced[i] == u'\r' || produced[i] == u'\t' || produced[i] == u'\b') {
                    s.type_into(target, produced[i]);
                }
            }
        }
    } else {
        // Releasing a key that is not held leaves the set unchanged.
        s.down.erase(static_cast<int>(vk));
    }
    return true;
}

// Gives the label stored in a Click: codes 1 and 2 get their own, and any other code gets the
// third.
const char* button_name(int vk) {
    return vk == 1 ? "gauche" : vk == 2 ? "droit" : "milieu";
}

// Packs `at`, taken relative to the window's top-left corner, into an lParam with x in the low
// word and y in the high word. Example: a window at left 100, top 50 and the point (130, 70) give
// x 30 and y 20, that is 0x0014001E. A point left of the window wraps through uint16_t, so -1
// becomes 0xFFFF.
LParam client_point(const SimWindow& w, POINT at) {
    const auto x = static_cast<std::uint16_t>(at.x - w.rect.left);
    const auto y = static_cast<std::uint16_t>(at.y - w.rect.top);
    return static_cast<LParam>(x | (static_cast<std::uint32_t>(y) << 16));
}

// The window that gets a mouse message at `at`: the first under the point that does not
// answer HTTRANSPARENT to the hit test.
Handle mouse_target(State& s, Lock& held, POINT at) {
    // Holds the top-level windows that answered HTTRANSPARENT; under() skips them on the next
    // pass.
    std::set<Handle> through;
    for (;;) {
        const Handle h = s.under(at, through, true);
        SimWindow* w = s.window(h);
        // No window under the point, or a window without a procedure, ends the search at once with
        // that handle.
        if (w == nullptr || w->proc == nullptr) return h;
        const WndProc proc = w->proc;
        // The hit test gets screen coordinates, packed like client_point but not made relative.
        const LParam screen = static_cast<LParam>(static_cast<std::uint16_t>(at.x) |
                                                  (static_cast<std::uint32_t>(static_cast<std::uint16_t>(at.y)) << 16));
        const LResult hit = call_on(
            s, held, w->thread, [=] { return proc(h, win::WM_NCHITTEST, 0, screen); }, SEND_TIMEOUT);
        if (hit != win::HTTRANSPARENT) return h;
        // The whole top-level window is passed over, not only the one that answered, and the
        // search repeats below it.
        through.insert(s.root(h));
    }
}

// Queues a message for the thread that owns one of our windows and wakes GetMessageW. Windows
// without a procedure get nothing.
void post(State& s, Handle hwnd, Dword message, WParam wparam, LParam lparam) {
    SimWindow* w = s.window(hwnd);
    if (w == nullptr || w->proc == nullptr) return;
    MSG msg;
    msg.hwnd = hwnd;
    msg.message = message;
    msg.wParam = wparam;
    msg.lParam = lparam;
    s.threads[w->thread].posted.push_back(msg);
    s.changed.notify_all();
}

// A button, wheel or other mouse message reaching the desktop after the hooks.
void mouse_event(State& s, Lock& held, Dword message, POINT at, Dword data, bool injected) {
    // Buttons use codes 1, 2 and 4 so they can share the held set with keys.
    int button = 0;
    bool press = false;
    switch (message) {
        case win::WM_LBUTTONDOWN: button = 1, press = true; break;
        case win::WM_LBUTTONUP: button = 1; break;
        case win::WM_RBUTTONDOWN: button = 2, press = true; break;
        case win::WM_RBUTTONUP: button = 2; break;
        case win::WM_MBUTTONDOWN: button = 4, press = true; break;
        case win::WM_MBUTTONUP: button = 4; break;
        default: break;
    }
    // The wheel goes to the hit-tested window, with the signed delta taken from the high word.
    // Example: data 0xFF880000 gives delta -120. The wparam keeps only the high word, so its low
    // word is 0.
    if (message == win::WM_MOUSEWHEEL) {
        const Handle h = mouse_target(s, held, at);
        const auto delta = static_cast<std::int16_t>(data >> 16);
        s.wheels.push_back(Wheel{
            delta,
            at,
            s.root(h),
        });
        post(s, h, message, static_cast<WParam>(data & 0xFFFF0000u), client_point(*s.window(h), at));
        return;
    }
    // Moves and other messages stop here.
    if (button == 0) return;
    // A press records its target window and that window's root under the button number, so the
    // release reaches the same window even if the cursor has moved.
    if (press) {
        s.down.insert(button);
        const Handle h = mouse_target(s, held, at);
        const Handle top = s.root(h);
        s.presses[button] = State::Press{at, h, top};
        SimWindow* w = s.window(top);
        if (w == nullptr) return;
        // Activation needs both a style that allows it and a WM_MOUSEACTIVATE answer other than
        // MA_NOACTIVATE or MA_NOACTIVATEANDEAT. A window without a procedure is not asked, so it
        // activates unless its style forbids it.
        bool activate = (w->ex_style & win::WS_EX_NOACTIVATE) == 0;
        if (w->proc != nullptr) {
            const WndProc proc = w->proc;
            const Dword thread = w->thread;
            const LResult answer = call_on(
                s, held, thread, [=] { return proc(top, win::WM_MOUSEACTIVATE, top, 0); }, SEND_TIMEOUT);
            activate = activate && answer != win::MA_NOACTIVATE && answer != 4;  // MA_NOACTIVATEANDEAT
        }
        // The window is checked again because call_on dropped the lock, and the window may have
        // gone meanwhile.
        if (activate && s.window(top) != nullptr) s.set_foreground(top);
        // The press is delivered even when activation was refused, including the
        // MA_NOACTIVATEANDEAT answer.
        if (SimWindow* target = s.window(h)) post(s, h, message, 0, client_point(*target, at));
        return;
    }
    // A release with no recorded press reaches no window and records no click. Example: a hook
    // withheld the press in play_mouse but lets the release through.
    s.down.erase(button);
    auto found = s.presses.find(button);
    if (found == s.presses.end()) return;
    const State::Press pressed = found->second;
    s.presses.erase(found);
    // The release goes to the window of the press, with the release point made relative to that
    // window.
    if (SimWindow* target = s.window(pressed.window)) post(s, pressed.window, message, 0, client_point(*target, at));
    // The click is recorded at the release point, under the root of the window the press hit.
    s.clicks.push_back(Click{button_name(button), at, pressed.root, injected});
}

}  // namespace

// Runs `run` for `thread` and returns its answer, with `held` locked again on every return.
// answered, when given, reports whether the answer came in time.
LResult call_on(State& s, Lock& held, Dword thread, std::function<LResult()> run, std::chrono::milliseconds timeout,
                bool* answered) {
    if (answered != nullptr) *answered = true;
    auto target = s.threads.find(thread);
    // `run` is called inline with the lock released when the target is the caller itself (waiting
    // would deadlock), has no entry, or has ended its loop. The lock is taken back even if run
    // throws.
    if (thread == s.thread_id() || target == s.threads.end() || target->second.closed) {
        held.unlock();
        LResult result = 0;
        try {
            result = run();
        } catch (...) {
            held.lock();
            throw;
        }
        held.lock();
        return result;
    }
    // Otherwise the call is queued for the target's GetMessageW, which runs it ahead of posted
    // messages and marks it done.
    auto call = std::make_shared<SimCall>();
    call->run = std::move(run);
    target->second.calls.push_back(call);
    s.changed.notify_all();
    // wait_for releases `held` while it waits and retakes it before returning.
    if (!s.changed.wait_for(held, timeout, [&] { return call->done; })) {
        // On timeout the call is removed from the queue if it is still there, so it does not start
        // after its caller gave up. The answer is 0.
        auto& calls = s.threads[thread].calls;
        calls.erase(std::remove(calls.begin(), calls.end(), call), calls.end());
        if (answered != nullptr) *answered = false;
        return 0;
    }
    return call->result;
}

// Writes the characters that key `vk` makes under `key_state` into `buffer` and returns their
// count. It returns 0 for none, an unknown key or a null state, and -1 for a dead key. The output
// is not zero-terminated and is cut at buffer_size.
int translate(const State& s, Dword vk, const std::uint8_t* key_state, char16_t* buffer, int buffer_size) {
    auto found = s.layout.find(vk);
    if (found == s.layout.end() || key_state == nullptr) return 0;
    const KeyMeaning& meaning = found->second;
    const bool shift = (key_state[16] & 0x80) != 0;
    const bool ctrl = (key_state[17] & 0x80) != 0;
    const bool alt = (key_state[18] & 0x80) != 0;
    const bool caps = (key_state[20] & 1) != 0;
    std::u16string produced;
    // Ctrl and Alt together select the AltGr meaning, whatever shift says.
    if (ctrl && alt) {
        produced = meaning.altgr;
    } else if (ctrl) {
        // Ctrl with a letter gives its control code, as Windows does; nothing otherwise.
        if (vk >= 'A' && vk <= 'Z') produced = std::u16string(1, static_cast<char16_t>(vk - 'A' + 1));
    } else {
        const bool letter = vk >= 'A' && vk <= 'Z';
        // Caps lock reverses shift only for letters. Example: caps lock on with shift held on 'A'
        // gives the plain meaning, and caps lock alone on a digit key still gives plain.
        produced = (shift != (caps && letter)) ? meaning.shifted : meaning.plain;
    }
    if (produced.empty()) return 0;
    const int n = std::min<int>(static_cast<int>(produced.size()), buffer_size);
    std::copy_n(produced.data(), n, buffer);
    // Dead keys still fill the buffer but report -1. With Ctrl held they report their count like
    // any other key.
    return meaning.dead && !ctrl ? -1 : n;
}

// Hooks ---------------------------------------------------------------------------

Handle SimDesktop::SetWindowsHookExW(int id_hook, HookProc procedure, Handle, Dword thread_id) {
    // Only global low-level keyboard and mouse hooks are accepted. refuse_hooks, a null procedure,
    // a thread id or another kind fails with error 5 and handle 0.
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    if (s.refuse_hooks || procedure == nullptr || thread_id != 0 ||
        (id_hook != win::WH_KEYBOARD_LL && id_hook != win::WH_MOUSE_LL)) {
        s.fail(5);
        return 0;
    }
    const Handle h = s.new_handle();
    // The hook belongs to the installing thread, where through_hooks later runs it. Appending it
    // to hook_order makes it the first one called.
    s.hooks[h] = SimHook{id_hook, procedure, s.thread_id()};
    s.hook_order.push_back(h);
    return h;
}

// Calls the hook of the same kind installed just before `hook`, or returns 0 when there is none.
LResult SimDesktop::CallNextHookEx(Handle hook, int code, WParam wparam, LParam lparam) {
    HookProc next = nullptr;
    {
        std::lock_guard lock(state_->lock);
        State& s = *state_;
        auto position = std::find(s.hook_order.begin(), s.hook_order.end(), hook);
        // A null first argument is allowed: the next hook is then found by the caller's own.
        int kind = 0;
        if (position != s.hook_order.end()) kind = s.hooks.at(hook).kind;
        const Dword self = s.thread_id();
        if (position == s.hook_order.end()) {
            // The caller's own hooks are scanned newest first for one whose kind fits wparam. A
            // hook of the wrong kind resets position, and the scan goes on.
            for (auto it = s.hook_order.rbegin(); it != s.hook_order.rend(); ++it) {
                if (s.hooks.at(*it).thread == self) {
                    position = std::find(s.hook_order.begin(), s.hook_order.end(), *it);
                    kind = s.hooks.at(*it).kind;
                    // Which of our hooks is calling cannot be told from a null handle; the
                    // message number can: keyboard messages are below 0x200.
                    const int wanted = wparam < win::WM_MOUSEMOVE ? win::WH_KEYBOARD_LL : win::WH_MOUSE_LL;
                    if (kind == wanted) break;
                    position = s.hook_order.end();
                }
            }
        }
        if (position == s.hook_order.end()) return 0;
        // make_reverse_iterator(position) starts at the element before position, so the walk only
        // covers older hooks.
        for (auto it = std::make_reverse_iterator(position); it != s.hook_order.rend(); ++it) {
            if (s.hooks.at(*it).kind == kind) {
                next = s.hooks.at(*it).proc;
                break;
            }
        }
    }
    // The next hook runs on the calling thread outside the lock, so it may itself call back into
    // the desktop.
    return next == nullptr ? 0 : next(code, wparam, lparam);
}

Bool SimDesktop::UnhookWindowsHookEx(Handle hook) {
    std::lock_guard lock(state_->lock);
    State& s = *state_;
    // The hook leaves both hooks and hook_order, so through_hooks and CallNextHookEx stop finding
    // it at once.
    if (s.hooks.erase(hook) == 0) {
        s.fail(1404);  // ERROR_INVALID_HOOK_HANDLE
        return 0;
    }
    s.hook_order.erase(std::remove(s.hook_order.begin(), s.hook_order.end(), hook), s.hook_order.end());
    return 1;
}

// The physical user ----------------------------------------------------------------

bool SimDesktop::play_key(Dword vk, bool down, Dword scan, Dword flags) {
    // key_event may release this lock while hooks and windows answer.
    Lock held(state_->lock);
    return key_event(*state_, held, vk, scan, down, flags, false);
}

// The cursor moves first, even if a hook then withholds the message.
bool SimDesktop::play_mouse(Dword message, POINT at, Dword data, Dword flags) {
    Lock held(state_->lock);
    State& s = *state_;
    s.cursor = at;
    auto mouse = std::make_shared<MOUSE>();
    mouse->pt = at;
    mouse->data = data;
    mouse->flags = flags;
    if (through_hooks(s, held, win::WH_MOUSE_LL, message, mouse, reinterpret_cast<LParam>(mouse.get()))) return false;
    mouse_event(s, held, message, at, data, (flags & win::LLMHF_INJECTED) != 0);
    return true;
}

// Types `text` as key strokes on the simulated layout, one UTF-16 unit at a time. A unit that
// needs shift is wrapped in presses and releases of code 160.
void SimDesktop::play_text(const std::string& text) {
    for (char16_t unit : text::to_u16(text)) {
        Dword vk = 0;
        bool shift = false;
        {
            // The lock covers only the lookup, because play_key takes it itself.
            std::lock_guard lock(state_->lock);
            for (const auto& [code, meaning] : state_->layout) {
                // A key whose plain meaning matches ends the search at once. A shifted match is
                // noted, and the search goes on.
                if (meaning.plain.size() == 1 && meaning.plain[0] == unit) {
                    vk = code;
                    break;
                }
                if (meaning.shifted.size() == 1 && meaning.shifted[0] == unit) {
                    vk = code;
                    shift = true;
                }
            }
        }
        // A unit that no key gives as a single plain or shifted unit throws before any key for it
        // is pressed. Units already played stay typed.
        if (vk == 0) throw std::invalid_argument("the simulated layout has no key for this character");
        if (shift) play_key(160, true);
        play_key(vk, true);
        play_key(vk, false);
        if (shift) play_key(160, false);
    }
}

// Delivers a message synchronously. Our windows run it on their own thread through call_on, with a
// timeout answering 0. Windows without a procedure answer a few text and close messages here, and
// unknown handles give 0.
LResult SimDesktop::send(Handle hwnd, Dword message, WParam wparam, LParam lparam) {
    Lock held(state_->lock);
    State& s = *state_;
    SimWindow* w = s.window(hwnd);
    if (w == nullptr) return 0;
    if (w->proc != nullptr) {
        const WndProc proc = w->proc;
        return call_on(
            s, held, w->thread, [=] { return proc(hwnd, message, wparam, lparam); }, SEND_TIMEOUT);
    }
    switch (message) {
        case win::WM_GETTEXT:
            // wparam is the buffer size in UTF-16 units, including room for the terminator.
            // Example: title "Hello" with wparam 4 copies "Hel", writes 0 and returns 3.
            if (wparam == 0) return 0;
            {
                const std::u16string& title = w->title;
                const auto n = std::min<std::size_t>(title.size(), wparam - 1);
                auto* out = reinterpret_cast<char16_t*>(lparam);
                std::copy_n(title.data(), n, out);
                out[n] = 0;
                return static_cast<LResult>(n);
            }
        case 14:  // WM_GETTEXTLENGTH
            return static_cast<LResult>(w->title.size());
        case win::WM_SETTEXT:
            w->title = lparam == 0 ? std::u16string() : std::u16string(reinterpret_cast<const char16_t*>(lparam));
            return 1;
        case win::WM_CLOSE:
            // The lock is given up before destroy, just as PostMessageW calls destroy only outside
            // its lock.
            held.unlock();
            destroy(hwnd);
            return 0;
        default: return 0;
    }
}

// SendInput ------------------------------------------------------------------------

Dword SimDesktop::SendInput(Dword count, INPUT* inputs, int size) {
    // Replays the inputs in order, each marked injected for the hooks, and returns how many were
    // handled. refuse_input, a wrong `size` or null inputs fail before any input is applied.
    std::vector<Injected> done;
    std::function<void(const Injected&)> callback;
    Dword sent = 0;
    {
        Lock held(state_->lock);
        State& s = *state_;
        if (s.refuse_input) {
            s.fail(5);
            return 0;
        }
        if (size != static_cast<int>(sizeof(INPUT)) || inputs == nullptr) {
            s.fail(87);
            return 0;
        }
        for (Dword i = 0; i < count; ++i) {
            const INPUT input = inputs[i];
            // Each record captures the foreground window, cursor and time before its own input is
            // applied.
            Injected record{input, s.foreground, s.cursor, s.now()};
            if (input.type == win::INPUT_KEYBOARD) {
                const KI& ki = input.u.ki;
                const bool unicode = (ki.flags & win::KEYEVENTF_UNICODE) != 0;
                const bool up = (ki.flags & win::KEYEVENTF_KEYUP) != 0;
                // The extended-key flag becomes bit 0 of the low-level flags.
                const Dword flags = win::LLKHF_INJECTED | ((ki.flags & win::KEYEVENTF_EXTENDEDKEY) != 0 ? 1u : 0u);
                // The result is ignored, so an input a hook withheld still counts as sent.
                key_event(s, held, ki.vk, ki.scan, !up, flags, unicode);
            } else if (input.type == win::INPUT_MOUSE) {
                const MI& mi = input.u.mi;
                // Every flag set in dwFlags fires, in table order, so LEFTDOWN with LEFTUP gives a
                // full click at the cursor. Only these flags are read, so the cursor never moves
                // here.
                const std::pair<Dword, Dword> buttons[] = {
                    {win::MOUSEEVENTF_LEFTDOWN, win::WM_LBUTTONDOWN},   {win::MOUSEEVENTF_LEFTUP, win::WM_LBUTTONUP},
                    {win::MOUSEEVENTF_RIGHTDOWN, win::WM_RBUTTONDOWN},  {win::MOUSEEVENTF_RIGHTUP, win::WM_RBUTTONUP},
                    {win::MOUSEEVENTF_MIDDLEDOWN, win::WM_MBUTTONDOWN}, {win::MOUSEEVENTF_MIDDLEUP, win::WM_MBUTTONUP},
                    {win::MOUSEEVENTF_WHEEL, win::WM_MOUSEWHEEL}};
                for (const auto& [flag, message] : buttons) {
                    if ((mi.dwFlags & flag) == 0) continue;
                    auto mouse = std::make_shared<MOUSE>();
                    mouse->pt = s.cursor;
                    mouse->flags = win::LLMHF_INJECTED;
                    // The low 16 bits of mouseData move to the high word, as WM_MOUSEWHEEL
                    // expects. Example: 120 becomes 0x00780000.
                    if (message == win::WM_MOUSEWHEEL) mouse->data = (mi.mouseData & 0xFFFF) << 16;
                    const POINT at = s.cursor;
                    const Dword data = mouse->data;
                    if (!through_hooks(s, held, win::WH_MOUSE_LL, message, mouse,
                                       reinterpret_cast<LParam>(mouse.get()))) {
                        mouse_event(s, held, message, at, data, true);
                    }
                }
            } else {
                // Other input types are skipped and are not counted.
                continue;
            }
            s.injected.push_back(record);
            done.push_back(record);
            ++sent;
        }
        // The callback is copied and then called after the lock is released, once per record in
        // order, so it may use the desktop itself.
        callback = s.on_input;
    }
    if (callback) {
        for (const Injected& record : done) callback(record);
    }
    return sent;
}

}  // namespace tavrel::desktop::sim
