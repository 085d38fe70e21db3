#pragma once

// The replay backend for the user's shared desktop. Before every step it finds the
// recorded window again and proves it is the right one (same application, same screen
// layout, on the allowed screen, at its recorded size and position); while performing it
// checks before every character, key and cursor move that the target is still the
// foreground window, and before a click that nothing covers the point. Any doubt stops
// the run with a French sentence. One backend per run, used by the run worker only.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/event.h"
#include "base/json.h"
#include "desktop/pacer.h"
#include "desktop/win32_api.h"
#include "tasks/runner.h"

namespace tavrel::desktop {

inline constexpr std::string_view WINDOW_NOT_SHOWN = "La fenêtre attendue ne s’est pas affichée après 12 secondes.";
inline constexpr std::string_view CANNOT_CHOOSE_WINDOW =
    "Impossible de choisir la fenêtre cible : ouvrez l’application et gardez une seule fenêtre correspondante, puis "
    "relancez. Pour apprendre à l’ouvrir, créez une tâche « Ouvrir [application] ».";
inline constexpr std::string_view TARGET_NOT_ALLOWED = "Cible non autorisée ou inaccessible.";
inline constexpr std::string_view LAYOUT_CHANGED_BEFORE =
    "La disposition des écrans a changé. Refaites la démonstration sur cet écran.";
inline constexpr std::string_view ISOLATED_UNAVAILABLE = "Une session isolée n’est pas disponible.";
inline constexpr std::string_view WINDOW_OUTSIDE_SCREEN = "La fenêtre enregistrée est hors de l’écran autorisé.";
inline constexpr std::string_view POINT_OUTSIDE_SCREEN = "Le point enregistré est hors de l’écran autorisé.";
inline constexpr std::string_view RESTORE_REFUSED = "Windows refuse de rétablir la position de la fenêtre.";
inline constexpr std::string_view GOOGLE_NOT_SHOWN =
    "Google ne s’est pas affiché. La saisie a été arrêtée pour éviter d’écrire dans une autre page.";
inline constexpr std::string_view ACTIVATION_REFUSED = "Windows refuse d'activer la fenêtre cible.";
inline constexpr std::string_view LAYOUT_CHANGED = "La disposition des écrans a changé. Réenregistrez la tâche.";
inline constexpr std::string_view ISOLATED_UNSUPPORTED = "Le mode isolé n’est pas pris en charge par ce moteur.";
inline constexpr std::string_view ACTION_OUTSIDE_SCREEN = "L’action sort de l’écran autorisé pour cette tâche.";
inline constexpr std::string_view TARGET_MOVED = "La fenêtre cible a été déplacée, redimensionnée ou réduite.";
inline constexpr std::string_view FOCUS_CHANGED = "La fenêtre active a changé ; arrêt de sécurité.";
inline constexpr std::string_view INJECTION_REFUSED =
    "Injection refusée par Windows (application élevée ou verrouillée).";
inline constexpr std::string_view RELEASE_FIRST =
    "Relâchez les boutons souris et les touches modificatrices avant de rejouer.";
inline constexpr std::string_view POINT_COVERED = "Une autre fenêtre recouvre le point cible.";
inline constexpr std::string_view CURSOR_REFUSED = "Déplacement du curseur refusé.";
inline constexpr std::string_view POINT_JUST_COVERED = "Le point cible vient d’être recouvert ; aucun clic effectué.";
inline constexpr std::string_view LAUNCH_UNAVAILABLE = "Le lancement d’une application n’est pas disponible ici.";

inline constexpr double TARGET_WAIT_SECONDS = 12.0;
inline constexpr double TARGET_POLL_SECONDS = 0.1;
inline constexpr double RESTORE_PAUSE_SECONDS = 0.25;
inline constexpr double START_PAGE_WAIT_SECONDS = 15.0;
inline constexpr double CHARACTER_PAUSE_SECONDS = 0.01;
inline constexpr int GLIDE_MOVES = 12;
inline constexpr double GLIDE_PAUSE_SECONDS = 0.015;
inline constexpr double NEXT_CLICK_PAUSE_SECONDS = 0.06;
// The start page typed when a browser recorded on a new tab now shows another page.
inline constexpr std::string_view START_PAGE = "https://www.google.com/";

// Steps of kind "launch", kept by tasks stored by earlier versions, are made through
// the Windows Run dialog by a launcher given to the backend.
class WindowsBackend;
class Launcher {
public:
    virtual ~Launcher() = default;
    // Fails when the step's path is no longer allowed.
    virtual void check(WindowsBackend& backend, const json::Object& step) = 0;
    // The check before the approval; sets the step's `target_note`.
    virtual void preflight(WindowsBackend& backend, json::Object& step) = 0;
    // Returns early, without failure, once `stop` is set.
    virtual void perform(WindowsBackend& backend, const json::Object& step, const Event& stop) = 0;
};

// Rounds `origin + (target - origin) * i / n` to the nearest integer, halves to even.
std::int32_t glide(std::int32_t origin, std::int32_t target, int i, int n);

// Full Unicode case folding (not the keyword folding, which also drops accents).

class WindowsBackend : public tasks::Backend {
public:
    explicit WindowsBackend(Win32Api& api, Pacer& pacer = real_pacer(), std::shared_ptr<Launcher> launcher = nullptr);

    bool offers_wait_target() const override { return true; }
    bool offers_preflight() const override { return true; }
    bool offers_prepare_target() const override { return true; }

    void wait_target(const json::Object& step, const Event& stop) override;
    void preflight(json::Object& step) override;
    void prepare_target(const json::Object& step, const Event& stop) override;
    void activate(const json::Object& step) override;
    void validate(const json::Object& step) override;
    void perform(const json::Object& step, const Event& stop) override;
    void release_all() noexcept override;

    // The current descriptor of the window matching a recorded descriptor.
    json::Object resolve(const json::Object& recorded);
    static bool shell_surface(const json::Object& step);

    // For the launcher: injection with every check of the backend's own.
    void send(INPUT input);
    void key(Dword vk, bool up);
    void type_character(char32_t character);
    // Records `hwnd` as the window found for `recorded` in this run.
    void remember(const json::Object& recorded, Handle hwnd, Dword pid);
    Win32Api& api() { return api_; }
    Pacer& pacer() { return pacer_; }
    const std::vector<Dword>& pressed() const { return pressed_; }

private:
    using Identity = std::tuple<std::int64_t, std::int64_t, std::string>;

    void focus(const json::Object& step, Handle target);
    void check_layout(const json::Object& step, std::string_view message);
    void perform_text(const json::Object& step, Handle target, const Event& stop);
    void perform_keys(const json::Object& step, Handle target, const Event& stop);
    void perform_pointer(const json::Object& step, Handle target, const Event& stop);
    void start_page(const json::Object& step, const json::Object& found, const Event& stop);
    Launcher& launcher();

    Win32Api& api_;
    Pacer& pacer_;
    std::shared_ptr<Launcher> launcher_;
    Dword own_pid_;

    std::vector<Dword> pressed_;
    std::map<Identity, std::pair<Handle, std::int64_t>> targets_;
    std::map<std::string, Handle> session_apps_;
    std::set<std::pair<std::int64_t, std::string>> browser_started_;
};

}  // namespace tavrel::desktop
