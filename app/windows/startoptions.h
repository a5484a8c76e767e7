#pragma once

#include <optional>
#include <string>

namespace app {

// What the editor's command line asks for: vcaredit [-h|--help] [-v|--version] [FILE].
struct StartOptions {
    enum class Action { Run, Help, Version, Refuse };
    Action action = Action::Run;
    // The save to load, as the bytes given (they need not be UTF-8).
    std::optional<std::string> file;
    // Why the command line was refused, in one line.
    std::string error;
};

[[nodiscard]] StartOptions ParseStartOptions(int argc, const char* const* argv);

// The texts --help and --version print, each ending in a newline.
[[nodiscard]] std::string StartHelpText();
[[nodiscard]] std::string StartVersionText();

} // namespace app
