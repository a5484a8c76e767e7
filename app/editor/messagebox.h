#pragma once

#include <functional>
#include <string>

namespace app {

// Shows a message box (text, caption, flags) and returns the button pressed.
using MessageBoxFn =
    std::function<int(const std::string& text, const std::string& caption, unsigned flags)>;

} // namespace app
