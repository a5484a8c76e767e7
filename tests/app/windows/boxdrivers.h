#pragma once

#include "windowmanager.h"

#include <functional>

class QWidget;

namespace platform {
class DialogSeam;
}

namespace testsupport {

// Opens a modal box of the main window with the real dialogs, by a click on
// button, then minimises it as a window manager may, closes it once it is
// back and puts recording back as the dialog seam. find gives the shown box,
// or nullptr when there is none.
[[nodiscard]] MinimisedBox MinimiseBoxOpenedBy(const char* button,
                                               const std::function<QWidget*()>& find,
                                               platform::DialogSeam& recording);

} // namespace testsupport
