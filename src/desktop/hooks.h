#pragma once

// The low-level keyboard and mouse hooks of a workspace opened with real hardware. At
// all times they turn F8, F9 and F12 into signals and keep those keys from every
// application; while the recorder is active they turn each physical gesture into a raw
// event and, when it can be replayed, a step action, and end the recording with a
// French sentence at the first gesture that cannot be replayed faithfully.
//
// The hooks run on a thread of their own, inside its message loop: the platform calls
// the procedures there and unhooks a procedure that stalls, so they only convert the
// platform's structure and hand it to the portable handling below, which stays short.
// One Hooks object per process: the procedures reach it through a static.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/event.h"
#include "base/json.h"
#include "desktop/signals.h"
#include "desktop/win32_api.h"
#include "tasks/recorder.h"

namespace tavrel::desktop {

inline constexpr std::string_view HOOKS_NOT_RESPONDING = "Les hooks Windows ne répondent pas.";
inline constexpr std::string_view PASTE_REFUSED =
    "Collage non pris en charge : saisissez le texte au clavier, puis recommencez cette tâche.";
inline constexpr std::string_view DRAG_REFUSED =
    "Glisser-déposer non pris en charge. Enregistrement arrêté ; recommencez sans glisser-déposer.";
inline constexpr std::string_view MODIFIER_CLICK_REFUSED =
    "Clic avec modificateur non pris en charge. Recommencez sans Ctrl/Alt/Maj + clic.";
inline constexpr std::string_view EXTRA_BUTTON_REFUSED =
    "Bouton supplémentaire ou défilement horizontal non pris en charge.";
inline constexpr std::string_view LEFT_SCREEN =
    "La démonstration a quitté l’écran choisi. Le brouillon a été conservé.";

inline constexpr Dword VK_F8 = 119;
inline constexpr Dword VK_F9 = 120;
inline constexpr Dword VK_F12 = 123;

// Shift, Ctrl, Alt and Windows keys, generic and left/right.
bool is_modifier(Dword vk);
// The modifiers without Shift: a key pressed with one of them is a chord, not text.
bool is_chord_key(Dword vk);

class Hooks {
public:
    // Starts the hook thread and waits up to 3 s for both hooks; refuses with the
    // installation failure's text, or HOOKS_NOT_RESPONDING.
    Hooks(Win32Api& api, tasks::Recorder& recorder, SignalQueue& signals, std::shared_ptr<Event> stop);
    ~Hooks();
    Hooks(const Hooks&) = delete;
    Hooks& operator=(const Hooks&) = delete;

    // The execution settings of the recording under way (its chosen screen), or none.
    void set_execution(std::optional<json::Object> execution);
    // Called when a recording begins: forgets held keys and pressed buttons and counts
    // `elapsed` from now.
    void reset();
    // Ends the hook thread (waiting at most 2 s); both hooks are removed.
    void close();

    // For measuring: durations in seconds of the keyboard procedure, from notification
    // to return, while `measure` is on (at most 100 000 kept).
    void measure(bool on);
    std::vector<double> keyboard_latencies() const;

    // The portable handling of one notification, as the procedures call it: true when
    // the input must be withheld from the applications.
    bool on_key(Dword message, const KBD& key);
    void on_mouse(Dword message, const MOUSE& mouse);

private:
    struct Press {
        POINT at;
        json::Object window;
    };

    static LResult keyboard_procedure(int code, WParam wparam, LParam lparam);
    static LResult mouse_procedure(int code, WParam wparam, LParam lparam);

    void loop();
    void refuse(std::string_view message);
    // The raw event of an input, or none when it must be dropped.
    std::optional<json::Object> event(std::string_view kind, json::Object fields, std::optional<POINT> point,
                                      Dword mouse_message);
    std::optional<json::Object> key_action(const KBD& key, const json::Object& event);

    Win32Api& api_;
    tasks::Recorder& recorder_;
    SignalQueue& signals_;
    std::shared_ptr<Event> stop_;

    // Held by the procedures for one notification and by `reset` / `set_execution`.
    mutable std::mutex lock_;
    std::set<Dword> held_;
    std::map<std::string, Press> down_;
    std::set<Dword> hotkeys_;
    std::optional<json::Object> execution_;
    double started_ = 0.0;
    Dword own_pid_ = 0;

    bool measuring_ = false;
    std::vector<double> latencies_;

    Event ready_;
    Event finished_;
    std::string error_;
    std::atomic<Dword> thread_id_{0};
    std::thread thread_;
    bool closed_ = false;
};

}  // namespace tavrel::desktop
