#pragma once

namespace app {

// The program's entry routine: vcaredit [--help | --version | FILE]. Beside a
// copy that runs it hands FILE to that copy, or says that a copy runs;
// otherwise it creates the main window, loads FILE once the window is shown
// and runs the event loop until it closes. Returns the exit code.
int Project1Main(int argc, char** argv);

} // namespace app
