#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace components {
class TQmxFileDump;
}

namespace app {

// How a name chosen in the open dialog went.
enum class LoadOutcome {
    Loaded,    // the image holds the chosen save now
    Cancelled, // no name was chosen: nothing shown, nothing changed
    Refused,   // the file could not be read or is no save; the image is as it was
    ImageLost, // the read failed after the old image was dropped
};

// What the window shows and where a write goes after a name was chosen.
struct LoadDecision {
    LoadOutcome outcome = LoadOutcome::Refused;
    // Whether the image holds a save that a write may put back.
    bool loaded = false;
    // The status line's new text; none when it stays as it is.
    std::optional<std::string> statusText;
    // Shown in the plain message dialog; empty when nothing is shown.
    std::string message;
    // The system's error (errno) that stopped the read; 0 when there is none.
    int error = 0;
};

// The size of a regular file, none for anything else.
using FileSizeQuery = std::function<std::optional<std::int64_t>(const std::string&)>;

// Loads the chosen save into dump where it may replace the image. A file too
// short to hold the four money slots is refused before it is read. Once a save
// is loaded (loadedBefore), a failure keeps the loaded file as the one a write
// goes to; before that the chosen name stands. dump's FileName is left as the
// write target in every case. An empty name (a cancel) changes nothing.
[[nodiscard]] LoadDecision LoadChosenFile(components::TQmxFileDump& dump, const std::string& chosen,
                                          bool loadedBefore, const FileSizeQuery& sizeOf);
[[nodiscard]] LoadDecision LoadChosenFile(components::TQmxFileDump& dump, const std::string& chosen,
                                          bool loadedBefore);

// The message shown for a file too short to hold the four money slots.
[[nodiscard]] std::string TooShortMessage(const std::string& fileName);

} // namespace app
