#pragma once

// The real platform: every Win32Api operation passed straight to the Windows function
// of the same name. Windows build only.

#include "desktop/win32_api.h"

namespace tavrel::desktop {

// The one instance for the process.
Win32Api& real_win32();

}  // namespace tavrel::desktop
