#pragma once

namespace platform {

// How a window chooses where it is first shown. Window-free, so that the
// placement store can set it without knowing a form.
enum class TPosition {
    poDesigned,     // at its own top and left
    poScreenCenter, // centred on the screen
};

} // namespace platform
