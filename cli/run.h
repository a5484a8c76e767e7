#pragma once

#include <string>
#include <vector>

namespace cli {

class Streams;

// Runs vcaredit-cli on its arguments (argv without the program's name), each
// one the bytes it was given, and returns the exit code.
[[nodiscard]] int Run(const std::vector<std::string>& arguments, Streams& streams);

} // namespace cli
