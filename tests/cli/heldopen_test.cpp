// vcaredit-cli beside a game that keeps its save open and saves through the
// handle: set and restore leave the save to it, and whatever it saves after
// the refusal stays at the save's name; a game that only reads, or that has
// closed its handle, is no obstacle.
#include "clirun.h"
#include "gamestandin.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using clitest::Exists;
using clitest::FileDifference;
using clitest::FilesBelow;
using clitest::Outcome;
using clitest::Put;
using clitest::RunCli;
using testsupport::Bytes;
using testsupport::GameStandIn;
using Mode = GameStandIn::Mode;

// Points HOME at the fixture's state folder as well. As a member of the base class, state is built
// before home and destroyed after it, so the variable never names a folder that is already gone.
class HeldOpenCliTest : public clitest::SaveFolderTest {
protected:
    testsupport::ScopedEnv home{"HOME", state.Path()};
};

// The whole message is compared, so a change to its wording must be made here too. The file name
// is fixed: only tests that write to SAVE1.RSM can use it.
std::string HeldText(const std::string& program) {
    return "ファイル SAVE1.RSM はほかのプログラム（" + program +
           "）が書き込み用に開いています。ゲームを終了してから書き込んでください。";
}

// How the game holds the save while the tool runs.
enum class Game { Writes, WritesUnderWine, Reads, ClosedItsHandle };

std::unique_ptr<GameStandIn> StartGame(Game game, const std::string& save) {
    testsupport::StandInOptions options;
    options.everyMs = 40; // a write fits between two of its saves
    // ClosedItsHandle starts as an ordinary writer; the test itself has the handle closed once the
    // game is ready.
    const Mode mode = game == Game::WritesUnderWine ? Mode::WritesUnderWine
                      : game == Game::Reads         ? Mode::Reads
                                                    : Mode::Writes;
    return std::make_unique<GameStandIn>(mode, save, options);
}

TEST_F(HeldOpenCliTest, SetLeavesASaveAnotherProgramHoldsOpenForWriting) {
    struct Case {
        const char* name;
        Game game;
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    };
    const std::string refused = "vcaredit-cli: " + HeldText("game_standin") + "\n";
    // Refusals come first because every case shares the fixture's history folder: a successful set
    // leaves a copy there, and a refusal placed after it would fail the check that the history is
    // empty. For cases with code 0 the out column isn't compared.
    const Case cases[] = {
        {"a game saving through its handle",
         Game::Writes,
         {"set", "SAVE1.RSM", "--player", "1"},
         1,
         "",
         refused},
        {"a Windows program under Wine",
         Game::WritesUnderWine,
         {"set", "SAVE1.RSM", "--player", "1"},
         1,
         "",
         "vcaredit-cli: " + HeldText("VELCARO.EXE") + "\n"},
        {"in JSON lines",
         Game::Writes,
         {"set", "--json", "SAVE1.RSM", "--player", "1"},
         1,
         "{\"file\": \"SAVE1.RSM\", \"error\": \"" + HeldText("game_standin") +
             "\", \"exit\": 1}\n",
         refused},
        {"a game that only reads", Game::Reads, {"set", "SAVE1.RSM", "--player", "1"}, 0, "", ""},
        {"a game that closed its handle",
         Game::ClosedItsHandle,
         {"set", "SAVE1.RSM", "--player", "1"},
         0,
         "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so that neither the .BAK nor the changed amounts of one case
        // reach the next.
        testsupport::TempDir folder;
        const std::string save = folder.File("SAVE1.RSM");
        testsupport::WriteBytes(save, save1);
        const auto game = StartGame(c.game, save);
        ASSERT_TRUE(game->Ready()) << game->Errors();
        // The save as the game left it when the tool read it.
        std::optional<std::uint64_t> closedAt;
        if (c.game == Game::ClosedItsHandle) {
            // The game has been saving since it started, so the file no longer equals save1; the
            // version returned here tells which bytes the tool will find.
            closedAt = game->CloseHandle();
            ASSERT_TRUE(closedAt.has_value()) << game->Errors();
        }

        const Outcome run = RunCli(folder.Path(), c.args);
        EXPECT_EQ(run.code, c.code);
        if (c.code == 0) {
            EXPECT_EQ(run.err, "");
            Bytes expected = closedAt ? testsupport::WithStandInVersion(save1, *closedAt) : save1;
            // Copied before Put, since SAVE1.BAK must hold the save as it was just before the
            // write: player 1000 there, 1 in the save itself, the other three slots alike in both.
            const Bytes before = expected;
            Put(expected, {1, 2000, 3000, 4000});
            EXPECT_EQ(FileDifference(save, expected), "");
            EXPECT_EQ(FileDifference(folder.File("SAVE1.BAK"), before), "");
            EXPECT_TRUE(game->Stop().has_value()) << game->Errors();
            continue;
        }
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        // Every version it saves after the refusal lies at the save's name.
        const std::uint64_t refusedAt = testsupport::StandInVersion(testsupport::ReadBytes(save));
        // A later version seen under the save's name shows that the game's handle and the name
        // still lead to the same file. Had the tool put a new file in its place, the game would go
        // on writing to the old one and the version here would stand still.
        EXPECT_TRUE(testsupport::AwaitVersionPast(save, refusedAt));
        // The game must be stopped before the bytes are compared, or the file could change during
        // the reading; the version it returns is the one expected in the file.
        const auto last = game->Stop();
        ASSERT_TRUE(last.has_value()) << game->Errors();
        // Apart from the version the bytes are those of save1, so the player's slot still holds
        // 1000 and not the 1 that was asked for.
        EXPECT_EQ(FileDifference(save, testsupport::WithStandInVersion(save1, *last)), "");
        EXPECT_TRUE(testsupport::UnfinishedFiles(folder.Path()).empty());
        EXPECT_FALSE(Exists(folder.File("SAVE1.BAK"))) << "nothing copied";
        EXPECT_TRUE(FilesBelow(state.Path() + "/vcaredit").empty()) << "nothing copied";
    }
}

// The program itself, not only its commands in this process.
TEST_F(HeldOpenCliTest, TheProgramRefusesAlike) {
    const auto game = StartGame(Game::Writes, dir.File("SAVE1.RSM"));
    ASSERT_TRUE(game->Ready()) << game->Errors();
    const Outcome run = clitest::RunProgram(dir.Path(), {"set", "SAVE1.RSM", "--rival2", "5"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "vcaredit-cli: " + HeldText("game_standin") + "\n");
    const auto last = game->Stop();
    ASSERT_TRUE(last.has_value()) << game->Errors();
    // Comparing the whole file also shows that rival2 was not set to 5.
    EXPECT_EQ(FileDifference(dir.File("SAVE1.RSM"), testsupport::WithStandInVersion(save1, *last)),
              "");
}

TEST_F(HeldOpenCliTest, RestoreLeavesASaveAnotherProgramHoldsOpenForWriting) {
    // Run before any game starts, so that it succeeds and leaves both things restore can name:
    // SAVE1.BAK and one copy in the history.
    ASSERT_EQ(RunCli(dir.Path(), {"set", "SAVE1.RSM", "--player", "1"}).code, 0);
    const std::vector<std::string> copies = FilesBelow(state.Path() + "/vcaredit");
    ASSERT_EQ(copies.size(), 1u);
    // The copy's file name, the part after the last slash, serves as its ID for restore.
    const std::string kept = copies[0].substr(copies[0].rfind('/') + 1);
    // What the save holds after the set: player 1, while both copies hold 1000. A restore that
    // went through would therefore show in the comparison below.
    Bytes written = save1;
    Put(written, {1, 2000, 3000, 4000});
    // BAK is spelled out as a std::string because the elements of a braced list in a range for
    // must share one type.
    for (const std::string& id : {std::string("BAK"), kept}) {
        SCOPED_TRACE(id);
        // Each round starts its own game, on the file the round before left behind; that one was
        // stopped at the end of its round.
        const auto game = StartGame(Game::Writes, dir.File("SAVE1.RSM"));
        ASSERT_TRUE(game->Ready()) << game->Errors();
        const Outcome run = RunCli(dir.Path(), {"restore", "SAVE1.RSM", id});
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "vcaredit-cli: " + HeldText("game_standin") + "\n");
        const std::uint64_t refusedAt =
            testsupport::StandInVersion(testsupport::ReadBytes(dir.File("SAVE1.RSM")));
        EXPECT_TRUE(testsupport::AwaitVersionPast(dir.File("SAVE1.RSM"), refusedAt));
        const auto last = game->Stop();
        ASSERT_TRUE(last.has_value()) << game->Errors();
        written = testsupport::WithStandInVersion(written, *last);
        EXPECT_EQ(FileDifference(dir.File("SAVE1.RSM"), written), "");
        // The .BAK must still be the save from before the set, as a refused restore may not
        // replace it with the current one.
        EXPECT_EQ(FileDifference(dir.File("SAVE1.BAK"), save1), "");
        EXPECT_EQ(FilesBelow(state.Path() + "/vcaredit").size(), 1u) << "the save not kept";
        EXPECT_TRUE(testsupport::UnfinishedFiles(dir.Path()).empty());
    }
}

} // namespace
