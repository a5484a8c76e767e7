#pragma once

// The editor's start-up steps that a variant of the start-up peer adds to the
// minimal program, each through the project's own code, so that the start-up
// benchmark can tell which step costs what. The steps a run adds are named in
// VCAREDIT_PEER_STEPS, separated by commas: names (the layouts' font names
// registered), catalogue (Qt's Japanese texts), lock (the single-instance
// guard), layout (the window built from its stored layout with its fonts, in
// place of the peer's own controls), placement (the stored placement read)
// icon (the application icon set after the first paint) and handoff (the
// socket a later start hands its file to, listened on).
class QWidget;

namespace peer {

struct Steps {
    bool names = false;
    bool catalogue = false;
    bool lock = false;
    bool layout = false;
    bool placement = false;
    bool icon = false;
    bool handoff = false;
};

// The steps named in the environment; the plain peer knows none.
[[nodiscard]] Steps StepsFromEnvironment();

// Each runs the steps of its moment that steps holds, as the editor orders
// them: the first before the window is made, the second to build the window's
// controls (false: none built, the peer builds its own), the last before the
// window is shown.
void BeforeWindow(const Steps& steps);
[[nodiscard]] bool BuildLayout(QWidget& window, const Steps& steps);
void BeforeShow(QWidget& window, const Steps& steps);

} // namespace peer
