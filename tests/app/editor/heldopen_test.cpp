// A save another program holds open for writing, as a game keeps the save it
// writes through its handle: the write road and the restores leave it to
// that program, whether it held the save at the first look or opened it
// during the road, and whatever it saves afterwards stays at the save's name.
#include "savewriter.h"

#include "backuphistory.h"
#include "editorprinters.h"
#include "gamestandin.h"
#include "historycontents.h"
#include "messageflags.h"
#include "qmxbkup.h"
#include "qmxfileio.h"
#include "savecopies.h"
#include "savelock.h"
#include "syncrecorder.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using app::RestoreResult;
using app::WriteOutcome;
using testsupport::Bytes;
using testsupport::GameStandIn;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;
using Mode = GameStandIn::Mode;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::int32_t kEditAt = 1000;
constexpr std::int32_t kEditValue = 0x11223344;

Bytes Edited(Bytes bytes) {
    testsupport::PutLong(bytes, static_cast<std::size_t>(kEditAt), kEditValue);
    return bytes;
}

// When the game takes its handle: before the write, or while the copies are
// made (at the first sync of a file), after the first look.
enum class Opens { Before, AtTheCopies };

// One save loaded for writing, with its history and writer locks of its own.
struct Writing {
    TempDir runtime;
    testsupport::ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.Path()};
    TempDir state;
    app::BackupHistory history{state.Path()};
    components::TQmxFileDump dump{nullptr};
    components::TQmxBackUpFile backUp{nullptr};
    app::SaveWriter writer{dump, backUp, history};
    std::vector<std::string> asked;

    [[nodiscard]] bool Load(const std::string& save) {
        dump.SetFileName(save);
        if (!dump.LoadFile()) {
            return false;
        }
        writer.Loaded();
        return true;
    }

    // Writes with the edit; a question is answered はい, as by a player who
    // agrees to write over the file (いいえ once asked many times).
    app::WriteResult Write(const app::SaveLock* held = nullptr) {
        asked.clear();
        return writer.Write(
            [this](const std::string& text, const std::string&, unsigned) {
                asked.push_back(text);
                return asked.size() < 20 ? platform::IDYES : platform::IDNO;
            },
            [this] {
                dump.SetOffset(0);
                dump.WriteLong(kEditValue, kEditAt);
            },
            held);
    }
    // The same with the save's lock taken in the runtime folder, for a user
    // with no home of its own to hold its locks.
    app::WriteResult WriteLockedInRuntime() {
        const app::SaveLock lock =
            app::SaveLock::Take(dump.FileName(), app::kSaveLockWait, runtime.File("locks"));
        return Write(&lock);
    }
};

// Starts the game at the moment opens says, in game. It saves now and then,
// so that a write road fits between two of its saves.
void StartGame(testsupport::SyncRecorder& syncs, Opens opens, Mode mode, const std::string& save,
               std::unique_ptr<GameStandIn>& game) {
    testsupport::StandInOptions options;
    options.everyMs = 40;
    if (opens == Opens::Before) {
        game = std::make_unique<GameStandIn>(mode, save, options);
    } else {
        syncs.BeforeNextFileSync([&game, mode, save, options] {
            game = std::make_unique<GameStandIn>(mode, save, options);
        });
    }
}

// The text of a save the game stand-in holds open.
std::string HeldByTheGame(const std::string& save) {
    return std::string("ファイル ")
        .append(save)
        .append(" はほかのプログラム（game_standin）が書き込み用に開いています。"
                "ゲームを終了してから書き込んでください。");
}

TEST(HeldOpenTest, TheTextNamesTheSaveAndEveryProgram) {
    EXPECT_EQ(
        app::HeldOpenMessage("/games/SAVE1.RSM", {"VELCARO.EXE"}),
        "ファイル /games/SAVE1.RSM はほかのプログラム（VELCARO.EXE）が書き込み用に開いています"
        "。ゲームを終了してから書き込んでください。");
    EXPECT_EQ(app::HeldOpenMessage("SAVE\n1.RSM", {"a", "b", "c"}),
              "ファイル SAVE\\n1.RSM はほかのプログラム（a、b、c）が書き込み用に開いています。"
              "ゲームを終了してから書き込んでください。");
}

TEST(HeldOpenTest, AWriteLeavesTheSaveToTheProgramThatHoldsItOpenForWriting) {
    struct Case {
        const char* name;
        Mode mode;
        Opens opens;
        WriteOutcome outcome;
        const char* program; // named in the text
    };
    const Case cases[] = {
        {"a game saving through its handle", Mode::Writes, Opens::Before, WriteOutcome::HeldOpen,
         "game_standin"},
        {"a Windows program under Wine", Mode::WritesUnderWine, Opens::Before,
         WriteOutcome::HeldOpen, "VELCARO.EXE"},
        {"a game that opens the save while the copies are made", Mode::Writes, Opens::AtTheCopies,
         WriteOutcome::HeldOpen, "game_standin"},
        {"a game that only reads", Mode::Reads, Opens::Before, WriteOutcome::Written, nullptr},
        {"a game that starts reading while the copies are made", Mode::Reads, Opens::AtTheCopies,
         WriteOutcome::Written, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir files;
        const std::string save = files.File("SAVE1.RSM");
        const Bytes old = testsupport::Pattern(4096, 5);
        WriteBytes(save, old);
        Writing road;
        ASSERT_TRUE(road.Load(save));
        testsupport::SyncRecorder syncs;
        std::unique_ptr<GameStandIn> game;
        StartGame(syncs, c.opens, c.mode, save, game);

        const app::WriteResult result = road.Write();
        ASSERT_NE(game, nullptr);
        ASSERT_TRUE(game->Ready()) << game->Errors();
        EXPECT_EQ(result.outcome, c.outcome) << result.message;
        EXPECT_TRUE(road.asked.empty()) << road.asked.front();
        if (c.outcome == WriteOutcome::Written) {
            EXPECT_EQ(ReadBytes(save), Edited(old));
            EXPECT_EQ(road.history.List(save).size(), 1u);
            continue;
        }
        EXPECT_EQ(result.message, "ファイル " + save + " はほかのプログラム（" + c.program +
                                      "）が書き込み用に開いています。"
                                      "ゲームを終了してから書き込んでください。");
        // Every version it saves after the refusal lies at the save's name.
        const std::uint64_t refusedAt = testsupport::StandInVersion(ReadBytes(save));
        EXPECT_TRUE(testsupport::AwaitVersionPast(save, refusedAt));
        const auto last = game->Stop();
        ASSERT_TRUE(last.has_value()) << game->Errors();
        EXPECT_EQ(ReadBytes(save), testsupport::WithStandInVersion(old, *last));
        EXPECT_TRUE(testsupport::UnfinishedFiles(files.Path()).empty());
        if (c.opens == Opens::Before) {
            EXPECT_FALSE(fs::exists(files.File("SAVE1.BAK"))) << "nothing copied";
            EXPECT_TRUE(road.history.List(save).empty()) << "nothing copied";
        } else {
            // Copied from the bytes read before it opened the save.
            EXPECT_EQ(ReadBytes(files.File("SAVE1.BAK")), old);
            EXPECT_EQ(testsupport::HistoryContents(road.history, save), std::vector<Bytes>{old});
        }
    }
}

// Gives a tree the unprivileged user made back to root.
void GiveBackToRoot(const std::string& tree) {
    ASSERT_EQ(::lchown(tree.c_str(), 0, 0), 0);
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), 0, 0), 0) << entry.path();
    }
}

// Where no new file can take the save's place it is written in place: the
// looks come before that write too.
TEST(HeldOpenTest, AnInPlaceWriteLeavesTheSaveToTheProgramThatHoldsIt) {
    if (!testsupport::RunningAsRoot()) {
        GTEST_SKIP() << "needs root to write as another user in a folder closed to new files";
    }
    enum : int {
        kLeft = 0,
        kAnotherOutcome = 1,
        kAnotherText = 2,
        kNotStopped = 3,
        kVersionLost = 4,
        kNoGame = 5,
        kNoDrop = 6,
    };
    for (const Opens opens : {Opens::Before, Opens::AtTheCopies}) {
        SCOPED_TRACE(opens == Opens::Before ? "held before" : "opened at the copies");
        TempDir files;
        const std::string folder = files.File("game");
        fs::create_directory(folder);
        const std::string save = folder + "/SAVE1.RSM";
        const Bytes old = testsupport::Pattern(4096, 6);
        WriteBytes(save, old);
        Writing road;
        ASSERT_TRUE(road.Load(save));
        for (const std::string& path :
             {files.Path(), road.state.Path(), road.runtime.Path(), folder, save}) {
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        road.writer.Loaded();

        const auto outcome = testsupport::RunUnprivileged(
            [&] {
                testsupport::SyncRecorder syncs;
                std::unique_ptr<GameStandIn> game;
                StartGame(syncs, opens, Mode::Writes, save, game);
                const app::WriteResult result = road.WriteLockedInRuntime();
                if (game == nullptr || !game->Ready()) {
                    return kNoGame;
                }
                if (result.outcome != WriteOutcome::HeldOpen) {
                    return kAnotherOutcome;
                }
                if (result.message != HeldByTheGame(save)) {
                    return kAnotherText;
                }
                const std::uint64_t refusedAt = testsupport::StandInVersion(ReadBytes(save));
                const bool savedOn = testsupport::AwaitVersionPast(save, refusedAt);
                const auto last = game->Stop();
                if (!last) {
                    return kNotStopped;
                }
                return savedOn && ReadBytes(save) == testsupport::WithStandInVersion(old, *last)
                           ? kLeft
                           : kVersionLost;
            },
            120s, kNoDrop);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        GiveBackToRoot(road.state.Path());
        ASSERT_FALSE(outcome.timedOut);
        EXPECT_EQ(outcome.exitCode, kLeft) << "1: another outcome, 2: another text, 3: the game "
                                              "did not stop, 4: a version lost, 5: no game";
        EXPECT_EQ(ReadBytes(save).size(), old.size());
        EXPECT_EQ(testsupport::HistoryContents(road.history, save),
                  opens == Opens::Before ? std::vector<Bytes>{} : std::vector<Bytes>{old});
    }
}

// A restore replaces the save as a write does: it is refused alike, from the
// .BAK and from the history, before the save is kept or after.
TEST(HeldOpenTest, ARestoreLeavesTheSaveToTheProgramThatHoldsIt) {
    struct Case {
        const char* name;
        bool fromHistory;
        Opens opens;
    };
    const Case cases[] = {
        {"the .BAK, held before", false, Opens::Before},
        {"the .BAK, opened while the save is kept", false, Opens::AtTheCopies},
        {"a history copy, held before", true, Opens::Before},
        {"a history copy, opened while the save is kept", true, Opens::AtTheCopies},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir files;
        const std::string save = files.File("SAVE1.RSM");
        const Bytes old = testsupport::Pattern(static_cast<std::size_t>(app::kMinimumSaveSize), 7);
        WriteBytes(save, old);
        Writing road;
        ASSERT_TRUE(road.Load(save));
        ASSERT_EQ(road.Write().outcome, WriteOutcome::Written);
        const Bytes current = ReadBytes(save);
        const std::string id =
            c.fromHistory ? road.history.List(save).front().id : std::string(app::kBackUpFileId);
        const std::size_t keptBefore = road.history.List(save).size();

        testsupport::SyncRecorder syncs;
        std::unique_ptr<GameStandIn> game;
        StartGame(syncs, c.opens, Mode::Writes, save, game);
        int error = 0;
        std::vector<std::string> writers;
        const RestoreResult result = app::RestoreCopy(road.history, save, id, 5s, &error, &writers);
        ASSERT_NE(game, nullptr);
        ASSERT_TRUE(game->Ready()) << game->Errors();
        EXPECT_EQ(result, RestoreResult::HeldOpen);
        EXPECT_EQ(writers, std::vector<std::string>{GameStandIn::kCommand});
        EXPECT_EQ(app::RestoreFailureMessage(result, save, id, error, writers),
                  HeldByTheGame(save));

        const std::uint64_t refusedAt = testsupport::StandInVersion(ReadBytes(save));
        EXPECT_TRUE(testsupport::AwaitVersionPast(save, refusedAt));
        const auto last = game->Stop();
        ASSERT_TRUE(last.has_value()) << game->Errors();
        EXPECT_EQ(ReadBytes(save), testsupport::WithStandInVersion(current, *last));
        EXPECT_TRUE(testsupport::UnfinishedFiles(files.Path()).empty());
        EXPECT_EQ(road.history.List(save).size(), keptBefore + (c.opens == Opens::Before ? 0 : 1))
            << "kept only when it was held after the first look";
    }
}

} // namespace
