#pragma once

namespace app {

// The program's entry routine: refuses to run beside another copy, otherwise
// creates the main window and runs the event loop until it closes. Command-line
// arguments have no effect. Returns the exit code.
int Project1Main(int argc, char** argv);

} // namespace app
