/*
 * Translates the app's position choice for the platform form; anything but poDesigned becomes
 * poScreenCenter.
 */
#include "formplacement.h"

namespace app {

FormPlacement::~FormPlacement() = default;

void FormPlacement::SetPosition(TPosition value) {
    form_.SetPosition(value == TPosition::poDesigned ? platform::TPosition::poDesigned
                                                     : platform::TPosition::poScreenCenter);
}

} // namespace app
