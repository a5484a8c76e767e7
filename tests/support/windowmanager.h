#pragma once

#include <QtCore/qnamespace.h>

#include <optional>
#include <string>

class QWidget;

namespace testsupport {

// The actions the window manager offers on a shown window
// (_NET_WM_ALLOWED_ACTIONS, as xprop prints them). nullopt where no window
// manager can be asked: another platform than X, no window manager running,
// or no xprop.
[[nodiscard]] std::optional<std::string> AllowedActions(QWidget& window);

// What a shown box asked of the window manager, and whether it came back
// after a minimise (some window managers offer minimise on any window).
struct MinimisedBox {
    bool exposed = false;
    Qt::WindowFlags flags;
    std::optional<std::string> actions; // as AllowedActions gives them
    bool cameBack = false;
};

// Waits for a shown box to be on the screen, reads its frame's flags and
// allowed actions, minimises it and waits for it to show itself again.
// Nothing after the wait when it is not exposed.
[[nodiscard]] MinimisedBox MinimiseShownBox(QWidget& box);

// A box a person can always reach: it came back at once and left its owner
// as it was, and asks for the close box only.
void ExpectReachable(const MinimisedBox& box, const QWidget& owner);

} // namespace testsupport
