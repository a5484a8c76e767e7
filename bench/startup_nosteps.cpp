// The plain start-up peer adds none of the editor's steps.
#include "startup_steps.h"

namespace peer {

Steps StepsFromEnvironment() {
    return {};
}
void BeforeWindow(const Steps&) {}
bool BuildLayout(QWidget&, const Steps&) {
    return false;
}
void BeforeShow(QWidget&, const Steps&) {}

} // namespace peer
