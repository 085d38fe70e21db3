#pragma once

// A launch made visibly, as a user would: Win+R opens the Windows Run dialog, the
// executable's path is typed, read back and compared, the dialog's OK button is
// clicked with a gliding cursor, and the application's new window is put where the
// demonstration had it. Only the few known applications may be launched, from the
// exact path recorded.

#include <optional>
#include <string>

#include "base/event.h"
#include "base/json.h"
#include "desktop/launch_rules.h"
#include "desktop/windows_backend.h"

namespace tavrel::desktop {

// The text of the Run dialog's entry (the Edit inside its combo box), read with a
// time-out so that a hung dialog cannot hang the run; nothing when a control is missing
// or the read fails.
std::optional<std::string> run_dialog_entry(Win32Api& api, Handle dialog);

class RunDialogLauncher final : public Launcher {
public:
    // Refusal(LAUNCH_ABSENT) unless the path is a known application's, the recorded
    // one, and an existing regular file.
    void check(WindowsBackend& backend, const json::Object& step) override;
    // The check, and the approval's note; no window is resolved.
    void preflight(WindowsBackend& backend, json::Object& step) override;
    // Returns quietly once `stop` is set; the Windows key and Ctrl are released in
    // every case.
    void perform(WindowsBackend& backend, const json::Object& step, const Event& stop) override;
};

}  // namespace tavrel::desktop
