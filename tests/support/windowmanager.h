#pragma once

#include <optional>
#include <string>

class QWidget;

namespace testsupport {

// The actions the window manager offers on a shown window
// (_NET_WM_ALLOWED_ACTIONS, as xprop prints them). nullopt where no window
// manager can be asked: another platform than X, no window manager running,
// or no xprop.
[[nodiscard]] std::optional<std::string> AllowedActions(QWidget& window);

} // namespace testsupport
