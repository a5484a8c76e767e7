// vcaredit-cli: the four companies' money of a save file from a terminal.
// The commands are the cli library's; each argument goes to them as the
// bytes it was given.
#include "report.h"
#include "run.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    cli::StdStreams streams;
    return cli::Run(arguments, streams);
}
