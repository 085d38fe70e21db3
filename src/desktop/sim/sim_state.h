#pragma once

// The simulated desktop's state, shared by its source files. One lock guards it all;
// procedures of windows and hooks are always called without it, since they call back in.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/sim/sim_desktop.h"

namespace tavrel::desktop::sim {

using SteadyTime = std::chrono::steady_clock::time_point;

struct SimTimer {
    std::chrono::milliseconds interval{0};
    SteadyTime due;
};

struct SimWindow {
    Handle hwnd = 0;
    Dword pid = 0;
    Dword thread = 0;
    std::string class_name;
    std::u16string title;
    RECT rect;
    bool visible = true;
    bool minimized = false;
    bool maximized = false;
    bool topmost = false;
    Dword ex_style = 0;
    Dword style = 0;
    Handle parent = 0;
    int control_id = 0;
    bool typing = false;
    bool hung = false;
    WndProc proc = nullptr;  // our own windows only
    // What reached it.
    std::u16string typed;
    std::vector<Dword> keys;
    bool select_all = false;  // the next character replaces the text (Ctrl+A)
    // Painting.
    bool invalid = false;
    std::vector<DrawOp> painted;
    std::map<std::uintptr_t, SimTimer> timers;
    ColorRef color_key = 0;
    Dword layered_flags = 0;
};

struct SimCall {
    std::function<LResult()> run;
    LResult result = 0;
    bool done = false;
};

struct SimThread {
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SimCall>> calls;
    bool quit = false;
    int quit_code = 0;
    bool closed = false;  // its message loop has ended
    Dword last_error = 0;
};

struct SimProcess {
    std::string exe;
    bool queryable = true;
};

struct SimHook {
    int kind = 0;
    HookProc proc = nullptr;
    Dword thread = 0;
};

struct GdiObject {
    enum class Kind { brush, pen, font, bitmap, stock } kind = Kind::brush;
    ColorRef color = 0;
    int font_height = 0;
    int font_weight = 0;
    std::string font_face;
    std::vector<DrawOp> ops;  // a bitmap's content
};

struct SimDc {
    Handle window = 0;  // 0 for a memory DC
    Handle bitmap = 0;
    Handle brush = 0;
    Handle pen = 0;
    Handle font = 0;
    ColorRef text_color = 0;
    int bk_mode = 2;  // OPAQUE
};

struct SimDesktop::State {
    mutable std::mutex lock;
    std::condition_variable changed;

    Handle next_handle = 0x10000;
    Dword next_pid = 100;
    Dword next_thread = 1000;
    Dword own_pid = 4242;

    std::map<Dword, SimProcess> processes;
    std::map<Handle, SimWindow> windows;  // live windows only
    std::vector<Handle> z;                // top-level windows, first on top
    std::vector<Handle> children;         // controls, in creation order
    Handle foreground = 0;
    std::vector<Handle> foreground_history;
    std::vector<Monitor> monitors;
    POINT cursor{960, 540};
    std::set<int> down;     // keys and buttons physically or by injection down
    std::set<int> toggled;  // Caps Lock and the like
    std::map<Dword, KeyMeaning> layout;
    std::set<std::string> files;  // folded? no: exact paths
    std::set<std::string> missing_procedures;
    std::vector<std::string> settings;

    bool refuse_foreground = false;
    bool refuse_moves = false;
    bool refuse_cursor = false;
    bool refuse_input = false;
    bool refuse_hooks = false;

    std::function<void(const Injected&)> on_input;
    std::function<double()> pace;

    std::map<std::thread::id, Dword> thread_ids;
    std::map<Dword, SimThread> threads;
    std::map<Handle, SimHook> hooks;
    std::vector<Handle> hook_order;  // installation order
    std::map<Handle, Dword> process_handles;
    std::map<Handle, std::u16string> mutex_handles;
    std::map<std::u16string, int> mutexes;
    std::map<std::u16string, CLASS> classes;
    std::map<std::u16string, std::u16string> class_names;  // keeps the names the CLASS points to
    std::map<Handle, GdiObject> objects;
    std::map<Handle, SimDc> dcs;
    std::map<Handle, Handle> monitor_handles;  // handle -> index + 1

    std::vector<Injected> injected;
    std::vector<Click> clicks;
    std::vector<Wheel> wheels;
    struct Press {
        POINT at;
        Handle window = 0;  // the window that got the press
        Handle root = 0;
    };
    std::map<int, Press> presses;  // by button vk (1, 2, 4)

    Handle stock_null_pen = 0;
    Handle stock_default_brush = 0;
    Handle stock_default_pen = 0;
    Handle stock_default_font = 0;
    Handle stock_default_bitmap = 0;
    Handle module = 0x400000;

    // Helpers, called with the lock held.
    Dword thread_id();  // the calling thread's id, assigned on first use
    SimThread& this_thread() { return threads[thread_id()]; }
    void fail(Dword error) { this_thread().last_error = error; }
    Handle new_handle() { return next_handle += 4; }
    SimWindow* window(Handle hwnd);
    Handle root(Handle hwnd);
    void put_on_top(Handle hwnd);
    void remove_from_z(Handle hwnd);
    void set_foreground(Handle hwnd);
    // Moves a window's controls with it, as their rectangles are in screen coordinates.
    void move_controls(Handle parent, int dx, int dy);
    // The window under a point: controls first, then top-level windows in z-order.
    // `hit_through` lists windows that answered HTTRANSPARENT.
    Handle under(POINT point, const std::set<Handle>& hit_through, bool skip_layered_transparent) const;
    SimWindow* typing_target(Handle top);
    void type_into(Handle top, char16_t unit);
    void key_into(Handle top, Dword vk);
    double now() const { return pace ? pace() : 0.0; }
};

std::string narrow(const char16_t* text);
std::string narrow(const std::u16string& text);
std::u16string widen(const std::string& text);

}  // namespace tavrel::desktop::sim
