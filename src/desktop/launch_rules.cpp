#include "desktop/launch_rules.h"

#include <algorithm>

#include "base/refusal.h"
#include "base/text.h"
#include "desktop/windows_backend.h"
#include "tasks/learning.h"

namespace tavrel::desktop {

std::string file_name(std::string_view path) {
    std::size_t slash = path.find_last_of("\\/");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void launch_valid(const json::Object& step, const std::function<bool(const std::string&)>& is_regular_file) {
    const std::string path = json::text(step, "path");
    std::string recorded_exe;
    if (const json::Object* window = json::object(step, "window")) recorded_exe = json::text(*window, "exe");
    bool known = tasks::known_application(file_name(path)) != nullptr;
    if (!known || path != recorded_exe || !is_regular_file(path)) throw Refusal(std::string(LAUNCH_ABSENT));
}

std::string launch_target_note(std::string_view path) {
    return "Ouverture visible par le clavier et la souris (fenêtre Exécuter de Windows) : " + std::string(path) +
           "\nTavrel la placera sur l’écran de la démonstration si une fenêtre peut être identifiée sans ambiguïté.";
}

bool is_run_dialog(std::string_view class_name, std::string_view exe, std::string_view title) {
    if (class_name != RUN_DIALOG_CLASS) return false;
    const std::string lowered = text::lower(exe);
    if (!lowered.ends_with("explorer.exe")) return false;
    const std::string folded = text::casefold(title);
    return folded == "exécuter" || folded == "run";
}

Area run_dialog_placement(const Area& dialog, const Area& screen) {
    if (dialog.width() > screen.width() || dialog.height() > screen.height()) {
        throw Refusal(std::string(LAUNCH_TOO_BIG));
    }
    int left = screen.left + std::max(0, std::min(RUN_DIALOG_OFFSET, screen.width() - dialog.width()));
    int top = screen.top + std::max(0, std::min(RUN_DIALOG_OFFSET, screen.height() - dialog.height()));
    return {left, top, left + dialog.width(), top + dialog.height()};
}

namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

std::pair<int, int> centre_of(const Area& area) {
    return {static_cast<int>(floor_div(std::int64_t{area.left} + area.right, 2)),
            static_cast<int>(floor_div(std::int64_t{area.top} + area.bottom, 2))};
}

std::string quoted_path(std::string_view path) {
    return "\"" + std::string(path) + "\"";
}

std::optional<std::uint64_t> choose_launched_window(const std::vector<std::uint64_t>& windows, std::uint64_t foreground,
                                                    std::string_view mode) {
    if (std::find(windows.begin(), windows.end(), foreground) != windows.end()) return foreground;
    if (windows.size() == 1) return windows.front();
    if (mode == "dedicated") throw Refusal(std::string(LAUNCH_AMBIGUOUS));
    return std::nullopt;
}

}  // namespace tavrel::desktop
