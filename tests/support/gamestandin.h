#pragma once

#include "process.h"
#include "testfiles.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

struct StandInOptions {
    std::string comm;  // its command name, when not the program's
    std::string exe;   // under Wine: the Windows program's path, when not Velcaro's
    int everyMs = 0;   // the pause between saves, when not the program's few milliseconds
    bool idle = false; // holds the save open for writing but never saves
    bool drop = false; // runs as user 65534 once the save is open (needs root)
};

// A game that opens its save once and keeps the handle for the whole
// session (game_standin.c), run as a process of its own.
class GameStandIn {
public:
    enum class Mode {
        Writes,          // saves a new version every few milliseconds (pwrite + fsync)
        Reads,           // holds the save open read-only
        WritesUnderWine, // Writes, shown as Wine shows C:\Games\Velcaro\VELCARO.EXE
    };
    // Where in the save a writing one puts its version: 8 bytes, little-endian,
    // far from the money.
    static constexpr std::size_t kVersionAt = 64;
    // The command name of the program.
    static constexpr const char* kCommand = "game_standin";

    // Started over save; waits until it holds the save open.
    GameStandIn(Mode mode, const std::string& save, const StandInOptions& options = {});

    // Whether it came to hold the save open (a writing one has saved once).
    [[nodiscard]] bool Ready() const noexcept { return ready_; }
    [[nodiscard]] pid_t Pid() const noexcept { return process_.Pid(); }
    // Closes its handle and goes on running; the last version it wrote.
    std::optional<std::uint64_t> CloseHandle();
    // Ends the session after the save under way; the last version it wrote.
    std::optional<std::uint64_t> Stop();
    [[nodiscard]] std::string Errors() { return process_.Errors(); }

private:
    std::optional<std::uint64_t> AwaitNumber(const std::string& word);

    Process process_;
    bool ready_ = false;
};

// The version a writing stand-in left in a save's bytes.
[[nodiscard]] std::uint64_t StandInVersion(const Bytes& save);
// The bytes with version where a writing stand-in puts it.
[[nodiscard]] Bytes WithStandInVersion(Bytes save, std::uint64_t version);
// Waits until the file at save holds a version past seen, as a stand-in that
// goes on saving there writes it; false when none comes.
[[nodiscard]] bool AwaitVersionPast(const std::string& save, std::uint64_t seen);
// The unfinished files of a replacement (".vc...tmp") left in folder.
[[nodiscard]] std::vector<std::string> UnfinishedFiles(const std::string& folder);

} // namespace testsupport
