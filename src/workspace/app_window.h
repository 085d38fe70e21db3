#pragma once
// The application window as the workspace and the account gateway see it: an opaque
// object offering the four operations they rely on. The program entry creates the real
// one (a browser window showing the page); tests pass a recorder or nothing at all.
// Every caller treats a missing window (null pointer) as "skip the operation".

namespace tavrel::workspace {

class AppWindow {
public:
    virtual ~AppWindow() = default;
    // Minimises the window so that the user's applications are visible; returns at once.
    virtual void minimize() = 0;
    // Shows the minimised window again; callers ignore a failure.
    virtual void restore() = 0;
    // Switches between full screen and the normal size.
    virtual void toggle_fullscreen() = 0;
    // Closes the window; the program's event loop then returns and the shutdown runs.
    virtual void destroy() = 0;
};

}  // namespace tavrel::workspace
