#pragma once

#include <optional>
#include <string>

namespace app {

// Which platform the editor starts Qt on when none is given in QT_QPA_PLATFORM.
enum class DisplayChoice { Given, X11, Wayland, None };

// What the environment offers, looked at before Qt is started.
struct DisplayFacts {
    bool platformGiven = false;  // QT_QPA_PLATFORM is set
    bool xUsable = false;        // DISPLAY names a server that answers
    bool waylandUsable = false;  // WAYLAND_DISPLAY names a socket that answers
    bool waylandPlugin = false;  // Qt's wayland platform plugin is installed
    bool waylandSession = false; // XDG_SESSION_TYPE is "wayland"
};

// A Wayland session prefers Wayland; otherwise X comes first, then Wayland.
[[nodiscard]] DisplayChoice ChooseDisplay(const DisplayFacts& facts);

// The display number of a local X display (":0", ":1.0", "unix:2"); nullopt
// for a remote one ("host:0") or a malformed name.
[[nodiscard]] std::optional<int> LocalXDisplayNumber(const std::string& display);

// The socket file a WAYLAND_DISPLAY value names: an absolute path as is, a
// bare name under XDG_RUNTIME_DIR; nullopt when a bare name has no folder.
[[nodiscard]] std::optional<std::string> WaylandSocketPath(const std::string& display,
                                                           const std::string& runtimeDir);

// The facts of this process's environment.
[[nodiscard]] DisplayFacts ReadDisplayFacts();

// The one line printed when there is no display to show the window on.
extern const char* const kNoDisplayLine;

} // namespace app
