// Every command in JSON lines, a failed file's line in its place; set on many
// saves in one call; quiet runs.
#include "clirun.h"
#include "testfiles.h"
#include "vcaredit_version.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <vector>

namespace {

using clitest::Amounts;
using clitest::Exists;
using clitest::FileDifference;
using clitest::FilesBelow;
using clitest::kSave1;
using clitest::kSave2;
using clitest::Lines;
using clitest::Outcome;
using clitest::Put;
using clitest::RunCli;
using clitest::Save;
using testsupport::Bytes;
using testsupport::TempDir;

// Runs the tool in the fixture's folder and compares its exit code, standard output and standard
// error with exact text; several tests then compare the saves, their .BAK files and the history
// with the expected bytes. Single runs call RunCli directly, while tables of runs go through
// ExpectRuns as Row entries. Expected JSON is joined from the message constants here and
// AmountsJson. Runs within one test share the folder, so later expectations rest on what earlier
// runs wrote, and their order matters.
const std::string kMissing = "ﾌｧｲﾙ missing.RSM は開けません: No such file or directory";
// No system reason follows here, unlike kMissing: the refusal is by size, not a failed call. The
// name stands as it was given, so the text fits runs that pass the relative name.
const std::string kShort =
    "ファイル short.RSM はセーブデータではありません（サイズが足りません）。";

// One run of the tool and all it prints.
struct Row {
    // Names the row in a failure's trace; it has no effect on the run.
    const char* name;
    std::vector<std::string> args;
    int code;
    // Compared whole, so an empty string demands that nothing was printed.
    std::string out;
    std::string err;
};

// Runs the rows in order and resets nothing between them, so a row may build on files an earlier
// one wrote. The checks are EXPECT, so a row that fails does not keep the later ones from running.
void ExpectRuns(const std::string& folder, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome run = RunCli(folder, row.args);
        EXPECT_EQ(run.code, row.code);
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(run.err, row.err);
    }
}

// Spells the object out by hand instead of calling the tool's own JSON code, so a mistake there
// cannot hide in the expectation. Index 0 is the player and 1 to 3 are the rivals: {9, 6, 7, 16}
// gives player 9, rival1 6, rival2 7, rival3 16.
std::string AmountsJson(const Amounts& amounts) {
    return "{\"player\": " + std::to_string(amounts[0]) +
           ", \"rival1\": " + std::to_string(amounts[1]) +
           ", \"rival2\": " + std::to_string(amounts[2]) +
           ", \"rival3\": " + std::to_string(amounts[3]) + "}";
}

using JsonLinesTest = clitest::SaveFolderTest;

// The good save stands between two bad files, so the test shows both that output follows the order
// of the arguments and that a failure does not end the batch.
TEST_F(JsonLinesTest, AFileThatFailsHasItsLineInItsPlace) {
    const Outcome run =
        RunCli(dir.Path(), {"show", "--json", "missing.RSM", "SAVE1.RSM", "short.RSM"});
    EXPECT_EQ(run.code, 1);
    // A failed file's line has error and exit in place of the amounts. Its message is the one on
    // standard error without the program's prefix.
    EXPECT_EQ(run.out, "{\"file\": \"missing.RSM\", \"error\": \"" + kMissing +
                           "\", \"exit\": 1}\n"
                           "{\"file\": \"SAVE1.RSM\", \"player\": 1000, \"rival1\": 2000, "
                           "\"rival2\": 3000, \"rival3\": 4000}\n"
                           "{\"file\": \"short.RSM\", \"error\": \"" +
                           kShort + "\", \"exit\": 1}\n");
    EXPECT_EQ(run.err, "vcaredit-cli: " + kMissing + "\nvcaredit-cli: " + kShort + "\n")
        << "the messages on standard error too";
}

// The options come after the files and apply to both saves. Amounts without an option keep each
// save's own value: 2000 and 3000 in the first, 6 and 7 in the second. 0x10 is read as
// hexadecimal, so 16 is expected in the JSON and in the file.
TEST_F(JsonLinesTest, SetWritesEachSaveInTurnAndTellsWhatItDid) {
    const Outcome run = RunCli(dir.Path(), {"set", "--json", "SAVE1.RSM", "missing.RSM",
                                            "SAVE2.RSM", "--player", "9", "--rival3", "0x10"});
    EXPECT_EQ(run.code, 1) << "the worst of the saves";
    EXPECT_EQ(run.out, "{\"file\": \"SAVE1.RSM\", \"old\": " + AmountsJson(kSave1) +
                           ", \"new\": " + AmountsJson({9, 2000, 3000, 16}) +
                           ", \"written\": true, \"bak\": true, \"history\": true}\n"
                           "{\"file\": \"missing.RSM\", \"error\": \"" +
                           kMissing +
                           "\", \"exit\": 1}\n"
                           "{\"file\": \"SAVE2.RSM\", \"old\": " +
                           AmountsJson(kSave2) + ", \"new\": " + AmountsJson({9, 6, 7, 16}) +
                           ", \"written\": true, \"bak\": true, \"history\": true}\n");
    EXPECT_EQ(run.err, "vcaredit-cli: " + kMissing + "\n");
    // Each expected file is the original bytes with the new amounts put in, compared as a whole,
    // so a stray change elsewhere in the save fails too. The .BAK must equal the save from before
    // the write.
    for (const auto& [name, before, after] :
         {std::tuple{"SAVE1", save1, Amounts{9, 2000, 3000, 16}},
          std::tuple{"SAVE2", save2, Amounts{9, 6, 7, 16}}}) {
        SCOPED_TRACE(name);
        Bytes expected = before;
        Put(expected, after);
        EXPECT_EQ(FileDifference(dir.File(std::string(name) + ".RSM"), expected), "");
        EXPECT_EQ(FileDifference(dir.File(std::string(name) + ".BAK"), before), "")
            << "each save its own .BAK";
    }
    // Two written saves make two copies; the missing file between them adds none.
    EXPECT_EQ(FilesBelow(state.Path()).size(), 2u) << "each save its own copy in the history";
    // A set on a missing file must not create it.
    EXPECT_FALSE(Exists(dir.File("missing.RSM")));

    // Written again with the same amounts, and as a dry run: nothing written.
    const std::string same =
        "{\"file\": \"SAVE1.RSM\", \"old\": " + AmountsJson({9, 2000, 3000, 16}) + ", \"new\": ";
    // The player is 9 already from the first run, so old and new are equal and the write is
    // skipped, with it the .BAK and the history copy.
    const Outcome again = RunCli(dir.Path(), {"set", "SAVE1.RSM", "--json", "--player", "9"});
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(again.out, same + AmountsJson({9, 2000, 3000, 16}) +
                             ", \"written\": false, \"bak\": false, \"history\": false}\n");
    // The dry run reports 1 as the new amount, while old still shows the 9 that stays in the file.
    const Outcome dry =
        RunCli(dir.Path(), {"set", "SAVE1.RSM", "--json", "--player", "1", "--dry-run"});
    EXPECT_EQ(dry.code, 0);
    EXPECT_EQ(dry.out, same + AmountsJson({1, 2000, 3000, 16}) +
                           ", \"written\": false, \"bak\": false, \"history\": false}\n");
    // Still the two copies of the first run: neither the unchanged set nor the dry run added one.
    EXPECT_EQ(FilesBelow(state.Path()).size(), 2u);
}

// Each table is the save's name, then a line per amount with the old and the new value. Only
// rival1 differs between the two columns, 2000 to 1 and 6 to 1.
TEST_F(JsonLinesTest, SetOfManySavesAsTextOneTableEach) {
    const Outcome run = RunCli(dir.Path(), {"set", "SAVE1.RSM", "SAVE2.RSM", "--rival1", "1"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "SAVE1.RSM\nプレイヤー\t1000\t1000\nライバル会社１\t2000\t1\n"
                       "ライバル会社２\t3000\t3000\nライバル会社３\t4000\t4000\n"
                       "SAVE2.RSM\nプレイヤー\t5\t5\nライバル会社１\t6\t1\n"
                       "ライバル会社２\t7\t7\nライバル会社３\t8\t8\n");
    // A refused amount stops the run before any save is looked at.
    const Outcome refused =
        RunCli(dir.Path(), {"set", "SAVE1.RSM", "SAVE2.RSM", "--rival1", "2", "--rival2", "-1"});
    // Exit 2 marks a faulty command line, here -1 below the range, where a file that fails gives
    // 1.
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(refused.out, "");
    // rival1 is still the 1 of the first run. A 2 would mean the valid option was applied before
    // the invalid one was refused.
    Bytes expected = save2;
    Put(expected, {5, 1, 7, 8});
    EXPECT_EQ(FileDifference(dir.File("SAVE2.RSM"), expected), "");
}

// The first set leaves two copies to list, the .BAK and one in the history. The restore then keeps
// the changed save as a third before it puts the .BAK back.
TEST_F(JsonLinesTest, BackupsAndRestoreInJson) {
    ASSERT_EQ(RunCli(dir.Path(), {"set", "SAVE1.RSM", "--player", "1"}).code, 0);
    const std::vector<std::string> before = Lines(RunCli(dir.Path(), {"backups", "SAVE1.RSM"}).out);
    ASSERT_EQ(before.size(), 2u);

    const Outcome restored = RunCli(dir.Path(), {"restore", "SAVE1.RSM", "--json"});
    EXPECT_EQ(restored.code, 0) << restored.err;
    EXPECT_EQ(restored.err, "");
    // The copy kept of the save as it was is the history's newest now.
    const std::vector<std::string> after = Lines(RunCli(dir.Path(), {"backups", "SAVE1.RSM"}).out);
    // ASSERT, because the next line indexes the third entry and must not run on a shorter list.
    ASSERT_EQ(after.size(), 3u);
    // The first field is the copy's id, the same text that restore reports as kept and takes as an
    // argument.
    const std::string kept = clitest::Fields(after[2])[0];
    EXPECT_EQ(restored.out,
              "{\"file\": \"SAVE1.RSM\", \"restored\": \"BAK\", \"kept\": \"" + kept + "\"}\n");
    EXPECT_EQ(FileDifference(dir.File("SAVE1.RSM"), save1), "");

    // Undone with the kept copy; the copy the save was kept as this time is
    // the one of the first restore's start, held already.
    const Outcome undone = RunCli(dir.Path(), {"--json", "restore", "SAVE1.RSM", kept});
    EXPECT_EQ(undone.code, 0) << undone.err;
    // rfind from position 0 can match only at the very start, so this is a prefix test. The id
    // after kept is left open.
    EXPECT_EQ(undone.out.rfind(
                  "{\"file\": \"SAVE1.RSM\", \"restored\": \"" + kept + "\", \"kept\": \"", 0),
              0u)
        << undone.out;

    // SAVE2 was not set in this test, so it has no .BAK to restore from.
    const Outcome refused = RunCli(dir.Path(), {"--json", "restore", "SAVE2.RSM"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out, "{\"file\": \"SAVE2.RSM\", \"error\": \"ファイル SAVE2.RSM の .BAK "
                           "はありません。\", \"exit\": 1}\n");

    const Outcome copies = RunCli(dir.Path(), {"backups", "SAVE1.RSM", "--json"});
    EXPECT_EQ(copies.code, 0);
    EXPECT_EQ(Lines(copies.out).size(), 4u) << copies.out;
    for (const std::string& line : Lines(copies.out)) {
        EXPECT_EQ(line.rfind("{\"file\": \"SAVE1.RSM\", \"id\": \"", 0), 0u) << line;
    }
}

// Ten bytes are too few for a save, yet the copy is still listed with its time and size. Only the
// amounts give way, to a dash in text and to null in JSON.
TEST_F(JsonLinesTest, BackupsOfACopyThatHoldsNoSaveShowNoAmounts) {
    testsupport::WriteBytes(dir.File("SAVE2.BAK"), Bytes(10, 0x5A));
    const testsupport::ScopedEnv utc("TZ", std::string("UTC"));
    // Access and modification time, as seconds since 1970: 1714566605 is 2024-05-01 12:30:05 UTC.
    // They are set after the write, which would otherwise replace them with the current time.
    const struct timespec times[2] = {{1714566605, 0}, {1714566605, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.File("SAVE2.BAK").c_str(), times, 0), 0);
    EXPECT_EQ(RunCli(dir.Path(), {"backups", "SAVE2.RSM"}).out,
              "BAK\t2024-05-01T12:30:05Z\t10\t-\t-\t-\t-\n");
    EXPECT_EQ(RunCli(dir.Path(), {"backups", "--json", "SAVE2.RSM"}).out,
              "{\"file\": \"SAVE2.RSM\", \"id\": \"BAK\", \"time\": \"2024-05-01T12:30:05Z\", "
              "\"size\": 10, \"player\": null, \"rival1\": null, \"rival2\": null, "
              "\"rival3\": null}\n");
}

// The rows on SAVE2 depend on their order. The first set writes 3 and leaves the original as .BAK;
// the second must write nothing, or the .BAK would hold the 3 and the restore could not bring back
// the original. Quiet drops the lines of success, while a failed file keeps its JSON line and its
// message.
TEST_F(JsonLinesTest, QuietPrintsNothingOnSuccess) {
    const std::vector<Row> rows = {
        {"show", {"-q", "show", "SAVE1.RSM"}, 0, "", ""},
        {"show after the command", {"show", "SAVE1.RSM", "--quiet"}, 0, "", ""},
        {"show of a missing file",
         {"show", "-q", "missing.RSM"},
         1,
         "",
         "vcaredit-cli: " + kMissing + "\n"},
        {"show in JSON keeps the failure's line",
         {"show", "-q", "--json", "missing.RSM", "SAVE1.RSM"},
         1,
         "{\"file\": \"missing.RSM\", \"error\": \"" + kMissing + "\", \"exit\": 1}\n",
         "vcaredit-cli: " + kMissing + "\n"},
        {"set", {"set", "-q", "SAVE2.RSM", "--player", "3"}, 0, "", ""},
        {"set of the amounts it holds", {"set", "-q", "SAVE2.RSM", "--player", "3"}, 0, "", ""},
        {"backups", {"backups", "-q", "SAVE2.RSM"}, 0, "", ""},
        {"restore", {"-q", "restore", "SAVE2.RSM"}, 0, "", ""},
    };
    ExpectRuns(dir.Path(), rows);
    EXPECT_EQ(FileDifference(dir.File("SAVE2.RSM"), save2), "") << "set, then restored";
}

TEST_F(JsonLinesTest, UsageAndVersion) {
    const std::string hint = "詳しくは vcaredit-cli --help を見てください。\n";
    // Built from the version header, so a new version number needs no change here.
    const std::string version = "vcaredit-cli " + std::string(vcaredit::kVersion) +
                                "\nCopyright (c) vcaredit developers; MIT License\n";
    // Mistakes in options or commands exit with 2 and end with the hint; refused amounts exit with
    // 2 without it. The echoed text in the last row is cut after 20 characters.
    const std::vector<Row> rows = {
        {"-V", {"-V"}, 0, version, ""},
        {"-v is no version", {"-v"}, 2, "", "vcaredit-cli: 不明なオプションです: -v\n" + hint},
        {"an unknown long option",
         {"show", "--frob", "SAVE1.RSM"},
         2,
         "",
         "vcaredit-cli: 不明なオプションです: --frob\n" + hint},
        {"unknown options, all named",
         {"show", "-x", "--frob", "SAVE1.RSM"},
         2,
         "",
         "vcaredit-cli: 不明なオプションです: -x --frob\n" + hint},
        {"a value on an option without one",
         {"show", "--json=1", "SAVE1.RSM"},
         2,
         "",
         "vcaredit-cli: --json には値を付けられません\n" + hint},
        {"help of an unknown command",
         {"help", "frob"},
         2,
         "",
         "vcaredit-cli: 不明なコマンドです: frob\n" + hint},
        {"help of two commands",
         {"help", "show", "set"},
         2,
         "",
         "vcaredit-cli: help には COMMAND のほかは指定できません。\n" + hint},
        {"a 400-digit amount",
         {"set", "SAVE1.RSM", "--player", std::string(400, '7')},
         2,
         "",
         "vcaredit-cli: --player: 値が無効です。有効値は（0～99999999）です。\n"},
        {"a long text that is no number",
         {"set", "SAVE1.RSM", "--player", "この値は数ではありませんので受け付けられません"},
         2,
         "",
         "vcaredit-cli: --player: ''この値は数ではありませんので受け付けられ…'' "
         "は整数ではありません.\n"},
    };
    ExpectRuns(dir.Path(), rows);
    // The set rows must fail before they touch the save.
    EXPECT_EQ(FileDifference(dir.File("SAVE1.RSM"), save1), "");
}

} // namespace
