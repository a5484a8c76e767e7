/*
 * Runs the game_standin program as a child process and handles the version number it writes into a
 * save. The constructor starts the child and waits for its "ready" line; CloseHandle and Stop then
 * send a signal and read the number the child prints in answer. The waits for output and for a new
 * version poll every 2 ms up to kAnswerWait, so a silent child leads to a failed result and not to
 * an endless loop. The free functions use the child's own layout: 8 little-endian bytes at
 * kVersionAt.
 */
#include "gamestandin.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

namespace testsupport {

namespace {

// Long enough for a loaded machine; a stand-in that never answers fails the test.
constexpr auto kAnswerWait = std::chrono::seconds(30);

// Options go before the mode, because the child stops looking for them at the first word without a
// leading "--".
std::vector<std::string> Arguments(GameStandIn::Mode mode, const std::string& save,
                                   const StandInOptions& options) {
    std::vector<std::string> args;
    if (!options.comm.empty()) {
        args.insert(args.end(), {"--comm", options.comm});
    }
    if (!options.exe.empty()) {
        args.insert(args.end(), {"--exe", options.exe});
    }
    if (options.everyMs > 0) {
        args.insert(args.end(), {"--every", std::to_string(options.everyMs)});
    }
    if (options.idle) {
        args.emplace_back("--idle");
    }
    if (options.drop) {
        args.emplace_back("--drop");
    }
    switch (mode) {
    case GameStandIn::Mode::Reads:
        args.insert(args.end(), {"read", save});
        break;
    case GameStandIn::Mode::WritesUnderWine:
        // Falls through to give "wine write SAVE OFFSET"; the child drops "wine" and runs itself
        // again with the rest.
        args.emplace_back("wine");
        [[fallthrough]];
    case GameStandIn::Mode::Writes:
        args.insert(args.end(), {"write", save, std::to_string(GameStandIn::kVersionAt)});
        break;
    }
    return args;
}

} // namespace

GameStandIn::GameStandIn(Mode mode, const std::string& save, const StandInOptions& options)
    : process_(GAME_STANDIN_PATH, Arguments(mode, save, options)) {
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    // A child that exits early, for instance because it cannot open the save, ends the wait at
    // once without setting ready_.
    while (std::chrono::steady_clock::now() < deadline && process_.Running()) {
        if (process_.Output().find("ready\n") != std::string::npos) {
            ready_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::optional<std::uint64_t> GameStandIn::AwaitNumber(const std::string& word) {
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string output = process_.Output();
        const std::size_t at = output.find(word + " ");
        // The number counts only once its newline has arrived, so a half-received one is not
        // taken. For "closed 12\n", at is 0 and end is 9, so the substring starts at 7 and has 9 -
        // 0 - 6 - 1 = 2 characters: "12".
        const std::size_t end = at == std::string::npos ? at : output.find('\n', at);
        if (end != std::string::npos) {
            return std::stoull(output.substr(at + word.size() + 1, end - at - word.size() - 1));
        }
        if (!process_.Running()) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}

std::optional<std::uint64_t> GameStandIn::CloseHandle() {
    process_.Signal(SIGUSR1);
    return AwaitNumber("closed");
}

std::optional<std::uint64_t> GameStandIn::Stop() {
    process_.Signal(SIGTERM);
    const auto last = AwaitNumber("last");
    // The number is passed on only if the child also exits with 0 in time.
    if (process_.Wait(kAnswerWait) != std::optional<int>(0)) {
        return std::nullopt;
    }
    return last;
}

// Bytes past the end of a short save count as zero. Bytes 2, 1 and six zeros give 2 + (1 << 8) =
// 258.
std::uint64_t StandInVersion(const Bytes& save) {
    std::uint64_t version = 0;
    for (std::size_t i = 0; i < 8 && GameStandIn::kVersionAt + i < save.size(); ++i) {
        version |= std::uint64_t{save[GameStandIn::kVersionAt + i]} << (8 * i);
    }
    return version;
}

// Changes its own copy and never lengthens it: version bytes that would fall past the end are
// dropped.
Bytes WithStandInVersion(Bytes save, std::uint64_t version) {
    for (std::size_t i = 0; i < 8 && GameStandIn::kVersionAt + i < save.size(); ++i) {
        save[GameStandIn::kVersionAt + i] = static_cast<std::uint8_t>(version >> (8 * i));
    }
    return save;
}

bool AwaitVersionPast(const std::string& save, std::uint64_t seen) {
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    while (std::chrono::steady_clock::now() < deadline) {
        // Reads by path each round, so it sees the file now under that name; writes through a
        // handle to a replaced file do not count.
        if (StandInVersion(ReadBytes(save)) > seen) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

std::vector<std::string> UnfinishedFiles(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The size test keeps size() - 4 from wrapping around for a name as short as ".vc". A name
        // like ".vc12.tmp" matches, "vc12.tmp" does not.
        if (name.rfind(".vc", 0) == 0 && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ".tmp") == 0) {
            found.push_back(name);
        }
    }
    return found;
}

} // namespace testsupport
