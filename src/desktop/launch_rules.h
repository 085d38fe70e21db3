#pragma once

// The decisions of a visible launch through the Windows Run dialog, apart from the
// desktop: which path may be launched, what counts as the Run dialog, where it goes,
// where the cursor glides, what the entry must read, which new window is placed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "desktop/drawing.h"

namespace tavrel::desktop {

inline constexpr std::string_view LAUNCH_ABSENT =
    "L’application apprise est absente ou son chemin a changé. Refaites la démonstration.";
inline constexpr std::string_view LAUNCH_NO_RUN_DIALOG =
    "La fenêtre Exécuter de Windows ne s’est pas ouverte. Aucun lancement effectué.";
inline constexpr std::string_view LAUNCH_TOO_BIG = "La fenêtre de lancement ne tient pas dans l’écran choisi.";
inline constexpr std::string_view LAUNCH_NO_BUTTON = "Bouton Ouvrir de Windows introuvable.";
inline constexpr std::string_view LAUNCH_FOCUS_LOST = "La fenêtre de lancement a perdu le focus.";
inline constexpr std::string_view LAUNCH_PATH_CHANGED =
    "Le chemin affiché ne correspond plus à l’application autorisée.";
inline constexpr std::string_view LAUNCH_BUTTON_COVERED = "Le bouton de lancement est recouvert.";
inline constexpr std::string_view LAUNCH_AMBIGUOUS =
    "Application ouverte, mais plusieurs fenêtres empêchent de choisir celle à placer sur l’écran dédié.";
inline constexpr std::string_view LAUNCH_NO_WINDOW =
    "Lancement demandé, mais aucune fenêtre visible détectée après 10 secondes.";

inline constexpr double RUN_DIALOG_WAIT_SECONDS = 3.0;
inline constexpr double RUN_DIALOG_POLL_SECONDS = 0.05;
inline constexpr int RUN_DIALOG_OFFSET = 20;
inline constexpr double LAUNCH_CHARACTER_PAUSE_SECONDS = 0.025;
inline constexpr int LAUNCH_GLIDE_MOVES = 30;
inline constexpr double LAUNCH_GLIDE_PAUSE_SECONDS = 0.02;
inline constexpr int RUN_ENTRY_BUFFER_CHARACTERS = 32768;
inline constexpr unsigned RUN_ENTRY_TIMEOUT_MS = 1000;
inline constexpr double LAUNCHED_WINDOW_WAIT_SECONDS = 10.0;
inline constexpr double LAUNCHED_WINDOW_POLL_SECONDS = 0.1;
inline constexpr int RUN_DIALOG_OK_ID = 1;
inline constexpr int RUN_DIALOG_COMBO_ID = 12298;
inline constexpr std::string_view RUN_DIALOG_CLASS = "#32770";
inline constexpr std::string_view RUN_DIALOG_EDIT_CLASS = "Edit";

// The last component of a Windows or POSIX path.
std::string file_name(std::string_view path);

// Throws Refusal(LAUNCH_ABSENT) unless the step's `path` names one of the known
// applications, equals the recorded window's `exe` exactly, and is an existing regular
// file according to `is_regular_file`.
void launch_valid(const json::Object& step, const std::function<bool(const std::string&)>& is_regular_file);

// The approval text for a launch of `path`.
std::string launch_target_note(std::string_view path);

// The foreground window is the Run dialog: class "#32770", an executable ending in
// explorer.exe, and the French or English title.
bool is_run_dialog(std::string_view class_name, std::string_view exe, std::string_view title);

// Where the Run dialog goes on the chosen screen: 20 pixels from its top-left corner,
// less when it would not fit; Refusal(LAUNCH_TOO_BIG) when it is larger than the screen.
Area run_dialog_placement(const Area& dialog, const Area& screen);

// The centre of a rectangle, each coordinate rounded towards minus infinity.
std::pair<int, int> centre_of(const Area& area);

// The entry's text must be the path between double quotes, exactly.
std::string quoted_path(std::string_view path);

// Among the visible windows of the launched executable, the one to place: the
// foreground window when it is one of them, else the only one. Nothing when neither
// applies: a Refusal(LAUNCH_AMBIGUOUS) in mode "dedicated", else a launch left where
// the application put it.
std::optional<std::uint64_t> choose_launched_window(const std::vector<std::uint64_t>& windows, std::uint64_t foreground,
                                                    std::string_view mode);

}  // namespace tavrel::desktop
