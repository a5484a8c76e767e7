/*
 * Finds out, before Qt starts, which display the process can reach. ReadDisplayFacts turns the
 * environment's display names into socket addresses and tries to connect to them; ChooseDisplay
 * then decides from those facts alone, without touching the system. A platform given in
 * QT_QPA_PLATFORM ends the search before any socket is tried. Probe connections are closed at once
 * and no state is kept between calls.
 */
#include "displaychoice.h"

#include <QDir>
#include <QLibraryInfo>
#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace app {

const char* const kNoDisplayLine =
    "画面に接続できません。DISPLAY または WAYLAND_DISPLAY を確かめてください。\n";

namespace {

// An unset variable and an empty one come back alike, so callers need to test for empty only.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Whether a stream socket at this address accepts a connection; a leading
// '\0' in the name asks for Linux's abstract namespace.
bool Answers(std::string_view name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte of sun_path stays free, so a path keeps the closing zero that the zeroed address
    // supplies.
    if (name.empty() || name.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, name.data(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // An abstract name is exactly the bytes counted here, so a counted closing zero would name a
    // different socket, while a path includes its zero. For display 0 the path counts 17 + 1
    // bytes, the abstract form 18 + 0.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                               (name.front() == '\0' ? 0 : 1));
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own type
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    ::close(fd);
    return connected;
}

bool XUsable(const std::string& display) {
    if (display.empty()) {
        return false;
    }
    const std::optional<int> number = LocalXDisplayNumber(display);
    // A nullopt covers remote and malformed names alike, so just the colon is checked: "host:0"
    // counts as usable unprobed, "host" does not.
    if (!number) {
        // A remote server is left to Qt to reach.
        return display.find(':') != std::string::npos;
    }
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(*number);
    return Answers(std::string(1, '\0') + socket) || Answers(socket);
}

bool WaylandUsable(const std::string& display) {
    const std::optional<std::string> path = WaylandSocketPath(display, Env("XDG_RUNTIME_DIR"));
    return path && Answers(*path);
}

bool WaylandPluginInstalled() {
    // Empty parts are skipped, since one would become the folder /platforms at the root.
    QStringList folders =
        QString::fromLocal8Bit(Env("QT_PLUGIN_PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    folders.append(QLibraryInfo::path(QLibraryInfo::PluginsPath));
    for (const QString& folder : folders) {
        const QDir platforms(folder + QStringLiteral("/platforms"));
        if (!platforms.entryList({QStringLiteral("libqwayland-*.so")}, QDir::Files).isEmpty()) {
            return true;
        }
    }
    return false;
}

} // namespace

DisplayChoice ChooseDisplay(const DisplayFacts& facts) {
    const bool wayland = facts.waylandUsable && facts.waylandPlugin;
    if (facts.platformGiven) {
        return DisplayChoice::Given;
    }
    // When both displays are usable the session type decides: a Wayland session gets Wayland, any
    // other gets X11.
    if (wayland && facts.waylandSession) {
        return DisplayChoice::Wayland;
    }
    if (facts.xUsable) {
        return DisplayChoice::X11;
    }
    return wayland ? DisplayChoice::Wayland : DisplayChoice::None;
}

std::optional<int> LocalXDisplayNumber(const std::string& display) {
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    const std::string host = display.substr(0, colon);
    if (!host.empty() && host != "unix") {
        return std::nullopt;
    }
    const std::string rest = display.substr(colon + 1);
    // For ":1.0" rest is "1.0", digits is 1 and number is "1"; for ":0" digits is npos and substr
    // takes all of rest. A dot needs digits after it, so ":1." is refused.
    const std::size_t digits = rest.find_first_not_of("0123456789");
    const std::string number = rest.substr(0, digits);
    const bool screenOk = digits == std::string::npos ||
                          (rest[digits] == '.' && digits + 1 < rest.size() &&
                           rest.find_first_not_of("0123456789", digits + 1) == std::string::npos);
    // The limit of six digits keeps std::stoi from throwing on a value too large for int.
    if (number.empty() || number.size() > 6 || !screenOk) {
        return std::nullopt;
    }
    return std::stoi(number);
}

std::optional<std::string> WaylandSocketPath(const std::string& display,
                                             const std::string& runtimeDir) {
    if (!display.empty() && display.front() == '/') {
        return display;
    }
    if (runtimeDir.empty()) {
        return std::nullopt;
    }
    return runtimeDir + "/" + display;
}

DisplayFacts ReadDisplayFacts() {
    DisplayFacts facts;
    facts.platformGiven = !Env("QT_QPA_PLATFORM").empty();
    if (facts.platformGiven) {
        return facts;
    }
    facts.xUsable = XUsable(Env("DISPLAY"));
    const std::string wayland = Env("WAYLAND_DISPLAY");
    // Only a named Wayland display is looked for: without either variable
    // there is no display, whatever sockets lie about.
    facts.waylandUsable = !wayland.empty() && WaylandUsable(wayland);
    facts.waylandPlugin = facts.waylandUsable && WaylandPluginInstalled();
    facts.waylandSession = Env("XDG_SESSION_TYPE") == "wayland";
    return facts;
}

} // namespace app
