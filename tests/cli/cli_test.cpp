// vcaredit-cli's commands run in this process on saves made here: what they
// print, how they end, and what the files hold afterwards.
#include "bindmount.h"
#include "clirun.h"
#include "moneyslots.h"
#include "process.h"
#include "savelock.h"
#include "savewriter.h"
#include "syncrecorder.h"
#include "testfiles.h"
#include "vcaredit_version.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace {

using clitest::Amounts;
using clitest::Exists;
using clitest::Fields;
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
using testsupport::Process;
using testsupport::TempDir;
using namespace std::chrono_literals;

// The folder dir, the state folder and the two saves come from the base fixture; this class adds
// only HOME, so that a command that looks there finds the test's own state folder and not the home
// of whoever runs the tests.
class CliTest : public clitest::SaveFolderTest {
protected:
    // Reading state here works because a base class is complete before the members of the derived
    // class are built. At the end of a test the order turns round: home goes first, while the
    // folder it names is still there.
    testsupport::ScopedEnv home{"HOME", state.Path()};
};

// Closes the message of every wrong command line: missing or unknown commands and options, too
// many or too few files. A refused amount also ends in 2 but comes without this line, because
// there the usage was right and only the value was not.
const std::string kUsageHint = "詳しくは vcaredit-cli --help を見てください。\n";
// What show prints for SAVE1.RSM, and restore once that save is back: the name as it was given,
// then one line for each company with a tab before the amount. As the name comes first, "./" put
// in front of this text gives what ./SAVE1.RSM must print.
const std::string kSave1Shown = "SAVE1.RSM\n"
                                "プレイヤー\t1000\n"
                                "ライバル会社１\t2000\n"
                                "ライバル会社２\t3000\n"
                                "ライバル会社３\t4000\n";
const std::string kSave2Shown = "SAVE2.RSM\n"
                                "プレイヤー\t5\n"
                                "ライバル会社１\t6\n"
                                "ライバル会社２\t7\n"
                                "ライバル会社３\t8\n";
// Has no line end and no option name, since each refused option gets a line of its own: the
// expected texts put the name before it and the newline after it.
const std::string kRange = "値が無効です。有効値は（0～99999999）です。";

// One command line with everything it must leave behind. The exit code and both outputs are
// compared as whole texts, so a stray extra line fails the row too.
struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
    // What SAVE1.RSM holds afterwards: its slots set to these amounts, with
    // SAVE1.BAK and the one copy in the history equal to the old file; or
    // (none) untouched, without a .BAK or a copy.
    std::optional<Amounts> written;
    // Something to set up first in the folder, or for the history's root
    // (XDG_STATE_HOME, which it may change).
    std::function<void(const TempDir& folder, std::string& stateHome)> prepare;
};

// Runs every row in folders of its own and works out from the row's written member alone what the
// disk must hold. A new row therefore needs no checks of its own, but it must say whether it
// writes.
TEST_F(CliTest, Invocations) {
    // The set rows fix how amounts are read. A leading $, x or 0x means hexadecimal: " $10 " gives
    // 16, "x10" gives 16 and "0x5F5E0FF" gives 99999999, the highest amount allowed, while
    // 100000000 is one too many. Full-width characters count like their narrow forms, so "＄１Ｆ" is
    // 31. An empty text is refused rather than read as 0, and a bad value is reported before the
    // file is looked at, even when that file is missing.
    const Case cases[] = {
        {"show one", {"show", "SAVE1.RSM"}, 0, kSave1Shown, "", std::nullopt, {}},
        {"show several in the order given",
         {"show", "SAVE2.RSM", "SAVE1.RSM"},
         0,
         kSave2Shown + kSave1Shown,
         "",
         std::nullopt,
         {}},
        {"show names each file as given",
         {"show", "./SAVE1.RSM"},
         0,
         "./" + kSave1Shown,
         "",
         std::nullopt,
         {}},
        {"show json, one object a line",
         {"show", "SAVE1.RSM", "--json", "SAVE2.RSM"},
         0,
         "{\"file\": \"SAVE1.RSM\", \"player\": 1000, \"rival1\": 2000, \"rival2\": 3000, "
         "\"rival3\": 4000}\n"
         "{\"file\": \"SAVE2.RSM\", \"player\": 5, \"rival1\": 6, \"rival2\": 7, \"rival3\": 8}\n",
         "",
         std::nullopt,
         {}},
        {"show goes on past files it cannot show",
         {"show", "missing.RSM", "SAVE1.RSM", "short.RSM", "SAVE2.RSM"},
         1,
         kSave1Shown + kSave2Shown,
         "vcaredit-cli: ﾌｧｲﾙ missing.RSM は開けません: No such file or directory\n"
         "vcaredit-cli: ファイル short.RSM はセーブデータではありません（サイズが足りません）。\n",
         std::nullopt,
         {}},
        {"show of an empty name",
         {"show", "", "SAVE2.RSM"},
         1,
         kSave2Shown,
         "vcaredit-cli: ﾌｧｲﾙ  は開けません: No such file or directory\n",
         std::nullopt,
         {}},
        {"show of a folder",
         {"show", "."},
         1,
         "",
         "vcaredit-cli: ﾌｧｲﾙ . は開けません: Is a directory\n",
         std::nullopt,
         {}},
        {"show without a file",
         {"show", "--json"},
         2,
         "",
         "vcaredit-cli: SAVE が指定されていません。\n" + kUsageHint,
         std::nullopt,
         {}},
        {"show with an option of set",
         {"show", "SAVE1.RSM", "--player", "1"},
         2,
         "",
         "vcaredit-cli: 不明なオプションです: --player\n" + kUsageHint,
         std::nullopt,
         {}},
        {"set trims and converts as the money field does",
         {"set", "SAVE1.RSM", "--player", " $10 ", "--rival3", "99999999"},
         0,
         "SAVE1.RSM\n"
         "プレイヤー\t1000\t16\n"
         "ライバル会社１\t2000\t2000\n"
         "ライバル会社２\t3000\t3000\n"
         "ライバル会社３\t4000\t99999999\n",
         "",
         Amounts{16, 2000, 3000, 99999999},
         {}},
        {"set all four, the lowest and hexadecimal forms",
         {"set", "--rival1=0", "SAVE1.RSM", "--player", "0x5F5E0FF", "--rival2", "+7", "--rival3",
          "x10"},
         0,
         "SAVE1.RSM\n"
         "プレイヤー\t1000\t99999999\n"
         "ライバル会社１\t2000\t0\n"
         "ライバル会社２\t3000\t7\n"
         "ライバル会社３\t4000\t16\n",
         "",
         Amounts{99999999, 0, 7, 16},
         {}},
        {"set reads the full-width amounts of an input method as the money field does",
         {"set", "SAVE1.RSM", "--player", "　１２３４　", "--rival1", "＄１Ｆ", "--rival2", "1２3"},
         0,
         "SAVE1.RSM\n"
         "プレイヤー\t1000\t1234\n"
         "ライバル会社１\t2000\t31\n"
         "ライバル会社２\t3000\t123\n"
         "ライバル会社３\t4000\t4000\n",
         "",
         Amounts{1234, 31, 123, 4000},
         {}},
        {"set refuses a full-width minus as the range does, and names a full-width text as typed",
         {"set", "SAVE1.RSM", "--player", "－１", "--rival1", "１.５"},
         2,
         "",
         "vcaredit-cli: --player: " + kRange +
             "\nvcaredit-cli: --rival1: ''１.５'' は整数ではありません.\n",
         std::nullopt,
         {}},
        {"set dry run prints the same and writes nothing",
         {"set", "SAVE1.RSM", "--rival2", "5", "--dry-run"},
         0,
         "SAVE1.RSM\n"
         "プレイヤー\t1000\t1000\n"
         "ライバル会社１\t2000\t2000\n"
         "ライバル会社２\t3000\t5\n"
         "ライバル会社３\t4000\t4000\n"
         "（書き込みなし）\n",
         "",
         std::nullopt,
         {}},
        {"set refuses a text that is no number",
         {"set", "SAVE1.RSM", "--player", "12a", "--rival1", "5"},
         2,
         "",
         "vcaredit-cli: --player: ''12a'' は整数ではありません.\n",
         std::nullopt,
         {}},
        {"set refuses an empty text instead of taking 0",
         {"set", "SAVE1.RSM", "--rival3", ""},
         2,
         "",
         "vcaredit-cli: --rival3: '''' は整数ではありません.\n",
         std::nullopt,
         {}},
        {"set refuses amounts out of range, each named",
         {"set", "SAVE1.RSM", "--rival1", "100000000", "--rival2", "-1"},
         2,
         "",
         "vcaredit-cli: --rival1: " + kRange + "\nvcaredit-cli: --rival2: " + kRange + "\n",
         std::nullopt,
         {}},
        {"set refuses a value before it looks at the file",
         {"set", "missing.RSM", "--player", "$FFFFFFFF"},
         2,
         "",
         "vcaredit-cli: --player: " + kRange + "\n",
         std::nullopt,
         {}},
        {"set of a file that is missing",
         {"set", "missing.RSM", "--player", "1"},
         1,
         "",
         "vcaredit-cli: ﾌｧｲﾙ missing.RSM は開けません: No such file or directory\n",
         std::nullopt,
         {}},
        {"set of a file in a folder that is missing",
         {"set", "missing/SAVE1.RSM", "--player", "1"},
         1,
         "",
         "vcaredit-cli: ﾌｧｲﾙ missing/SAVE1.RSM は開けません: No such file or directory\n",
         std::nullopt,
         {}},
        {"set of a name below a file",
         {"set", "SAVE1.RSM/SAVE1.RSM", "--player", "1"},
         1,
         "",
         "vcaredit-cli: ﾌｧｲﾙ SAVE1.RSM/SAVE1.RSM は開けません: Not a directory\n",
         std::nullopt,
         {}},
        {"set of a folder",
         {"set", ".", "--player", "1"},
         1,
         "",
         "vcaredit-cli: ﾌｧｲﾙ . は開けません: Is a directory\n",
         std::nullopt,
         {}},
        {"set of a file too short",
         {"set", "short.RSM", "--player", "1"},
         1,
         "",
         "vcaredit-cli: ファイル short.RSM はセーブデータではありません（サイズが足りません）。\n",
         std::nullopt,
         {}},
        {"set goes on with the history's copy when no .BAK can be made",
         {"set", "SAVE1.RSM", "--player", "1"},
         0,
         "SAVE1.RSM\n"
         "プレイヤー\t1000\t1\n"
         "ライバル会社１\t2000\t2000\n"
         "ライバル会社２\t3000\t3000\n"
         "ライバル会社３\t4000\t4000\n",
         "vcaredit-cli: " + std::string(app::kNoBackUpFileNote) + "\n",
         Amounts{1, 2000, 3000, 4000},
         [](const TempDir& folder, std::string&) {
             // A folder under the .BAK's name keeps a file from being put there, while the history
             // can still take its copy. One backup is enough: set prints a note on standard error,
             // writes the save and ends in 0.
             std::filesystem::create_directory(folder.File("SAVE1.BAK"));
         }},
        {"set writes nothing when no copy at all can be made",
         {"set", "SAVE1.RSM", "--player", "1"},
         1,
         "",
         "vcaredit-cli: バックアップを作成できませんでした。バックアップなしで書き込みますか？ → "
         "いいえ（端末では答えられないため、書き込みませんでした）\n",
         std::nullopt,
         [](const TempDir& folder, std::string& stateHome) {
             // Blocks the first of the two places for a backup; the lines below block the other.
             // Only with both gone does set refuse to write.
             std::filesystem::create_directory(folder.File("SAVE1.BAK"));
             // The state folder now has the path of a plain file, below which no folder can be
             // made, so the history's copy fails as well. It lies inside the history folder, where
             // the check on the copies counts it later.
             stateHome += "/not-a-folder";
             testsupport::WriteBytes(stateHome, {0x00});
         }},
        {"set without a value",
         {"set", "SAVE1.RSM"},
         2,
         "",
         "vcaredit-cli: 書き換える値がありません（--player、--rival1、--rival2、--rival3）。\n" +
             kUsageHint,
         std::nullopt,
         {}},
        {"backups of two files",
         {"backups", "SAVE1.RSM", "SAVE2.RSM"},
         2,
         "",
         "vcaredit-cli: SAVE はひとつだけ指定してください。\n" + kUsageHint,
         std::nullopt,
         {}},
        {"set with an option left without its value",
         {"set", "SAVE1.RSM", "--player"},
         2,
         "",
         "vcaredit-cli: --player の後に値がありません\n" + kUsageHint,
         std::nullopt,
         {}},
        {"no command",
         {},
         2,
         "",
         "vcaredit-cli: コマンドが指定されていません。\n" + kUsageHint,
         std::nullopt,
         {}},
        {"unknown command",
         {"frob", "SAVE1.RSM"},
         2,
         "",
         "vcaredit-cli: 不明なコマンドです: frob\n" + kUsageHint,
         std::nullopt,
         {}},
        {"json before the command as after it",
         {"--json", "show", "SAVE1.RSM"},
         0,
         "{\"file\": \"SAVE1.RSM\", \"player\": 1000, \"rival1\": 2000, \"rival2\": 3000, "
         "\"rival3\": 4000}\n",
         "",
         std::nullopt,
         {}},
        {"version",
         {"--version"},
         0,
         "vcaredit-cli " + std::string(vcaredit::kVersion) +
             "\nCopyright (c) vcaredit developers; MIT License\n",
         "",
         std::nullopt,
         {}},
    };
    // The checks inside are mostly EXPECT, so one failing row still lets the rest of its checks
    // and the later rows run; SCOPED_TRACE puts the row's name into each failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New folders for each row: the counts of entries and copies further down hold only if no
        // earlier row left a .BAK or a history copy behind.
        TempDir folder;
        TempDir history;
        testsupport::WriteBytes(folder.File("SAVE1.RSM"), save1);
        testsupport::WriteBytes(folder.File("SAVE2.RSM"), save2);
        // One byte less than a whole save, the closest a file can come to the full size and still
        // be refused as too short.
        testsupport::WriteBytes(folder.File("short.RSM"), Bytes(save1.begin(), save1.end() - 1));
        // Starts as the history folder itself. A prepare step that changes it makes the two
        // differ, and the check on the copies uses that difference to know what to expect.
        std::string stateHome = history.Path();
        // Most rows have an empty prepare, and calling an empty std::function throws, so it is
        // tested first.
        if (c.prepare) {
            c.prepare(folder, stateHome);
        }
        // Has to come after prepare, which may have changed the path. It lasts until the end of
        // this round of the loop, so the next row sets its own.
        const testsupport::ScopedEnv rowState("XDG_STATE_HOME", stateHome);
        // Looked up before the command runs, so that it tells what prepare put there and not what
        // the command made.
        const bool bakFolder = std::filesystem::is_directory(folder.File("SAVE1.BAK"));

        const Outcome run = RunCli(folder.Path(), c.args);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);

        // Starts as the untouched save. Without a written value it stays so, and the comparison
        // below then proves that a refused, failed or dry run changed no byte of the file.
        Bytes expected = save1;
        const std::vector<std::string> copies = FilesBelow(history.Path());
        if (c.written) {
            Put(expected, *c.written);
            if (!bakFolder) {
                EXPECT_EQ(FileDifference(folder.File("SAVE1.BAK"), save1), "")
                    << "the .BAK holds the file as it was";
            }
            // ASSERT and not EXPECT, because copies[0] is read next and an empty list has no such
            // element.
            ASSERT_EQ(copies.size(), 1u) << "one copy in the history";
            EXPECT_EQ(FileDifference(copies[0], save1), "") << "the copy holds the file as it was";
        } else {
            if (!bakFolder) {
                EXPECT_FALSE(Exists(folder.File("SAVE1.BAK"))) << "no backup without a write";
            }
            // Without a change by prepare the history must be empty. In the row that blocks the
            // history, the one file found is the blocking file itself and not a copy.
            EXPECT_EQ(copies.size(), stateHome == history.Path() ? 0u : 1u)
                << "no copy without a write";
        }
        EXPECT_EQ(FileDifference(folder.File("SAVE1.RSM"), expected), "")
            << "only the slots' bytes change, and only on a write";
        EXPECT_EQ(FileDifference(folder.File("SAVE2.RSM"), save2), "");
        EXPECT_FALSE(Exists(folder.File("SAVE2.BAK")));
        EXPECT_FALSE(Exists(folder.File("missing.RSM")));
        // The three are SAVE1.RSM, SAVE2.RSM and short.RSM; a fourth entry is SAVE1.BAK, as a file
        // after a write or as the folder from prepare. A row with both still has one such name, so
        // it adds 1 and not 2. A temporary file left over from writing would raise the count.
        EXPECT_EQ(testsupport::EntryCount(folder.Path()), 3u + (c.written || bakFolder ? 1u : 0u))
            << "nothing else left in the folder";
    }
}

// Written twice: the second write's .BAK holds the first write's result.
TEST_F(CliTest, EachWriteBacksUpTheFileAsItLiesOnDisk) {
    ASSERT_EQ(RunCli(dir.Path(), {"set", "SAVE1.RSM", "--player", "1"}).code, 0);
    ASSERT_EQ(RunCli(dir.Path(), {"set", "SAVE1.RSM", "--rival1", "2"}).code, 0);
    // The state between the two writes: the player has 1 but the first rival still 2000. A .BAK
    // kept from the first write would show 1000 for the player, and one made after the second
    // would show 2 for the rival.
    Bytes first = save1;
    Put(first, {1, 2000, 3000, 4000});
    Bytes second = save1;
    Put(second, {1, 2, 3000, 4000});
    EXPECT_EQ(FileDifference(dir.File("SAVE1.BAK"), first), "");
    EXPECT_EQ(FileDifference(dir.File("SAVE1.RSM"), second), "");
}

// Checks the help by the pieces that matter and not as one whole text, so its layout and wording
// can change while the commands, options and exit codes must stay named.
TEST_F(CliTest, HelpNamesTheCommandsOptionsAndExitCodes) {
    const Outcome top = RunCli(dir.Path(), {"--help"});
    EXPECT_EQ(top.code, 0);
    EXPECT_EQ(top.err, "");
    // rfind with position 0 can match only at the very start, which makes this a test that the
    // output begins with the usage line.
    EXPECT_EQ(top.out.rfind("使い方: vcaredit-cli [--json] <command> [options] SAVE...\n", 0), 0u)
        << top.out;
    for (const char* text :
         {"show SAVE...", "set [options] SAVE...", "[--player TEXT] [--rival1 TEXT]",
          "backups SAVE", "restore SAVE [ID]", "help [COMMAND]", "-V, --version", "-h, --help",
          "--json", "-q, --quiet", "オプション:", "引数:", "0  完了",
          "1  ファイルを読み込めない・書き込めない・バックアップできない",
          "2  使い方の誤り、または受け付けられない値",
          "3  書き込んだが、結果を表示・確認できなかった"}) {
        EXPECT_NE(top.out.find(text), std::string::npos) << text;
    }
    // The headings must appear in Japanese only, so their English forms may not turn up anywhere.
    // The search minds upper and lower case: "-v," is not found in the "-V," that belongs to
    // --version.
    for (const char* text : {"Usage:", "Options:", "Arguments:", "-v,"}) {
        EXPECT_EQ(top.out.find(text), std::string::npos) << text;
    }

    struct Command {
        const char* name;
        // The first text is the usage line and must open the output; the others may stand anywhere
        // in it. A new command's entry has to keep that order.
        std::vector<const char*> texts;
    };
    const Command commands[] = {
        {"show", {"使い方: vcaredit-cli [--json] show [options] SAVE...\n", "--json", "--quiet"}},
        {"set",
         {"使い方: vcaredit-cli [--json] set [options] SAVE...\n", "--player <TEXT>",
          "--rival1 <TEXT>", "--rival2 <TEXT>", "--rival3 <TEXT>", "--dry-run", "--json",
          "ライバル会社１の所持金（0～99999999）"}},
        {"backups", {"使い方: vcaredit-cli [--json] backups [options] SAVE\n", "--json"}},
        {"restore", {"使い方: vcaredit-cli [--json] restore [options] SAVE [ID]\n", "--json"}},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.name);
        const Outcome run = RunCli(dir.Path(), {command.name, "--help"});
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.rfind(command.texts.front(), 0), 0u) << run.out;
        for (const char* text : command.texts) {
            EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
        }
        // help COMMAND says the same as COMMAND --help, and -h the same again.
        EXPECT_EQ(RunCli(dir.Path(), {"help", command.name}).out, run.out);
        EXPECT_EQ(RunCli(dir.Path(), {command.name, "-h"}).out, run.out);
    }
    EXPECT_EQ(RunCli(dir.Path(), {"help"}).out, top.out) << "help alone is --help";
}

// Builds the same listing as kSave1Shown for amounts that a test has changed: the file's name,
// then a line for each company, such as the player's name, a tab and 1.
std::string AmountsShown(const std::string& file, const Amounts& amounts) {
    std::string text = file + "\n";
    // Stands in the order of the slots in Amounts, player first. The loop runs over the amounts
    // and picks the name by the same index, so there must be a name for each amount.
    const char* const names[] = {"プレイヤー", "ライバル会社１", "ライバル会社２",
                                 "ライバル会社３"};
    for (std::size_t i = 0; i < amounts.size(); ++i) {
        text += std::string(names[i]) + "\t" + std::to_string(amounts[i]) + "\n";
    }
    return text;
}

// After two writes there are three backups: the .BAK, a copy with the player's 1000 and a copy
// with the player's 1. The .BAK and the newer copy hold the same bytes, as both were made from the
// save just before the second write.
TEST_F(CliTest, BackupsListsTheBakAndTheHistoryOldestFirst) {
    // The expected times are written in UTC and end in Z, so the zone is fixed here and the result
    // does not depend on where the test runs.
    const testsupport::ScopedEnv utc("TZ", std::string("UTC"));
    ASSERT_EQ(RunCli(dir.Path(), {"set", "SAVE1.RSM", "--player", "1"}).code, 0);
    ASSERT_EQ(RunCli(dir.Path(), {"set", "SAVE1.RSM", "--rival1", "2"}).code, 0);
    // 2024-05-01T12:30:05Z
    const struct timespec times[2] = {{1714566605, 0}, {1714566605, 0}};
    // Gives the .BAK a modification time known in advance, so that its whole line can be compared.
    // The second of the two times is the modification time; the first is the last access.
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.File("SAVE1.BAK").c_str(), times, 0), 0);

    const Outcome text = RunCli(dir.Path(), {"backups", "SAVE1.RSM"});
    EXPECT_EQ(text.code, 0);
    EXPECT_EQ(text.err, "");
    const std::vector<std::string> lines = Lines(text.out);
    ASSERT_EQ(lines.size(), 3u) << text.out;
    // The columns are the ID, the time, the size in bytes and the four amounts. The .BAK always
    // goes by the ID BAK and comes before the copies of the history.
    EXPECT_EQ(lines[0], "BAK\t2024-05-01T12:30:05Z\t2448616\t1\t2000\t3000\t4000");
    const std::vector<std::string> oldest = Fields(lines[1]);
    const std::vector<std::string> newest = Fields(lines[2]);
    // Both sizes are asserted before any field is used, as the lines below take fields by index
    // and skip two of them by moving the iterator.
    ASSERT_EQ(oldest.size(), 7u);
    ASSERT_EQ(newest.size(), 7u);
    // The first two fields, the ID and the time, change with each run, so only the size and the
    // amounts are compared with fixed texts. 1000 before 1 proves that the oldest copy comes
    // first.
    EXPECT_EQ(std::vector<std::string>(oldest.begin() + 2, oldest.end()),
              (std::vector<std::string>{"2448616", "1000", "2000", "3000", "4000"}));
    EXPECT_EQ(std::vector<std::string>(newest.begin() + 2, newest.end()),
              (std::vector<std::string>{"2448616", "1", "2000", "3000", "4000"}));
    EXPECT_NE(oldest[0], newest[0]) << "each copy has an ID of its own";
    // The copy was made just now, so its time cannot be known in advance; only its form is
    // checked, by the 20 characters that such a time takes.
    EXPECT_EQ(oldest[1].size(), std::string("2024-05-01T12:30:05Z").size()) << oldest[1];

    const Outcome json = RunCli(dir.Path(), {"backups", "--json", "SAVE1.RSM"});
    EXPECT_EQ(json.code, 0);
    EXPECT_EQ(json.err, "");
    // One object a line; the times in UTC as the text gives them here (TZ=UTC).
    const auto line = [](const std::string& id, const std::string& time, const char* player) {
        return "{\"file\": \"SAVE1.RSM\", \"id\": \"" + id + "\", \"time\": \"" + time +
               "\", \"size\": 2448616, \"player\": " + player +
               ", \"rival1\": 2000, \"rival2\": 3000, \"rival3\": 4000}\n";
    };
    EXPECT_EQ(json.out, line("BAK", "2024-05-01T12:30:05Z", "1") +
                            line(oldest[0], oldest[1], "1000") + line(newest[0], newest[1], "1"));

    const Outcome none = RunCli(dir.Path(), {"backups", "--json", "SAVE2.RSM"});
    EXPECT_EQ(none.code, 0);
    EXPECT_EQ(none.out, "") << "a save never written has no copies";
    EXPECT_EQ(RunCli(dir.Path(), {"backups", "SAVE2.RSM"}).out, "");
}

TEST_F(CliTest, ARestoreIsUndoneByASecondRestore) {
    ASSERT_EQ(RunCli(dir.Path(), {"set", "SAVE1.RSM", "--player", "1"}).code, 0);
    Bytes written = save1;
    Put(written, {1, 2000, 3000, 4000});

    const Outcome restored = RunCli(dir.Path(), {"restore", "SAVE1.RSM"});
    EXPECT_EQ(restored.code, 0);
    EXPECT_EQ(restored.err, "");
    EXPECT_EQ(restored.out, kSave1Shown);
    EXPECT_EQ(FileDifference(dir.File("SAVE1.RSM"), save1), "") << "the .BAK is back";
    EXPECT_EQ(FileDifference(dir.File("SAVE1.BAK"), save1), "") << "the .BAK stays";

    // The file as it was before the restore is the newest copy now.
    const std::vector<std::string> lines = Lines(RunCli(dir.Path(), {"backups", "SAVE1.RSM"}).out);
    // The .BAK, the copy kept by set and the copy kept by the restore. Without the last one the
    // restore could not be undone.
    ASSERT_EQ(lines.size(), 3u);
    const std::vector<std::string> newest = Fields(lines[2]);
    ASSERT_EQ(newest.size(), 7u);
    // Field 3 is the player's amount, after the ID, the time and the size. The 1 proves that this
    // copy is the save as the restore found it, not the older copy with 1000.
    EXPECT_EQ(newest[3], "1");

    const Outcome undone = RunCli(dir.Path(), {"restore", "SAVE1.RSM", newest[0]});
    EXPECT_EQ(undone.code, 0);
    EXPECT_EQ(undone.err, "");
    EXPECT_EQ(undone.out, AmountsShown("SAVE1.RSM", {1, 2000, 3000, 4000}));
    EXPECT_EQ(FileDifference(dir.File("SAVE1.RSM"), written), "") << "the restore is undone";
}

TEST_F(CliTest, RestoreRefusals) {
    // Gives SAVE1.RSM a .BAK and a history copy, so that the unknown ID is refused for itself and
    // not because the save has no backups at all.
    ASSERT_EQ(RunCli(dir.Path(), {"set", "SAVE1.RSM", "--player", "1"}).code, 0);
    Bytes written = save1;
    Put(written, {1, 2000, 3000, 4000});
    // Ten bytes are far too few for a save. The refusal must name the backup as the broken one,
    // although short.RSM beside it is too short as well.
    testsupport::WriteBytes(dir.File("short.BAK"), Bytes(10, 0x5A));
    struct Refusal {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const Refusal cases[] = {
        {"no .BAK",
         {"restore", "SAVE2.RSM"},
         1,
         "vcaredit-cli: ファイル SAVE2.RSM の .BAK はありません。\n"},
        {"an ID that names no copy",
         {"restore", "SAVE1.RSM", "2024-05-01T12-30-05.123456Z-0000000000000000.RSM"},
         1,
         "vcaredit-cli: ファイル SAVE1.RSM のバックアップ "
         "2024-05-01T12-30-05.123456Z-0000000000000000.RSM はありません。\n"},
        {"a save that does not exist",
         {"restore", "missing.RSM"},
         1,
         "vcaredit-cli: ﾌｧｲﾙ missing.RSM は開けません: No such file or directory\n"},
        {"a .BAK too short to be a save",
         {"restore", "short.RSM"},
         1,
         "vcaredit-cli: バックアップ BAK は壊れています。何も変更していません。\n"},
        {"too many arguments",
         {"restore", "SAVE1.RSM", "BAK", "more"},
         2,
         "vcaredit-cli: restore には SAVE と ID のほかは指定できません。\n" + kUsageHint},
        {"no SAVE", {"restore"}, 2, "vcaredit-cli: SAVE が指定されていません。\n" + kUsageHint},
    };
    // Unlike the rows of Invocations, these share one folder: none of them may change anything, so
    // whatever a row did write would show in the comparisons after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = RunCli(dir.Path(), c.args);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(FileDifference(dir.File("SAVE1.RSM"), written), "");
        EXPECT_EQ(FileDifference(dir.File("SAVE2.RSM"), save2), "");
        EXPECT_EQ(FileDifference(dir.File("short.RSM"), Bytes(save1.begin(), save1.end() - 1)), "");
        EXPECT_FALSE(Exists(dir.File("missing.RSM")));
    }
}

// A restore replaces a save; with the save gone it makes none, even from its .BAK.
TEST_F(CliTest, RestoreRefusesASaveThatWasDeleted) {
    ASSERT_EQ(RunCli(dir.Path(), {"set", "SAVE1.RSM", "--player", "1"}).code, 0);
    // remove gives true only if it deleted something, so this also makes sure that the save was
    // there before the restore is tried without it.
    ASSERT_TRUE(std::filesystem::remove(dir.File("SAVE1.RSM")));
    const Outcome run = RunCli(dir.Path(), {"restore", "SAVE1.RSM"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "vcaredit-cli: ﾌｧｲﾙ SAVE1.RSM は開けません: No such file or directory\n");
    EXPECT_FALSE(Exists(dir.File("SAVE1.RSM")));
    EXPECT_EQ(FileDifference(dir.File("SAVE1.BAK"), save1), "") << "the .BAK stays";
}

// When a save and its .BAK were last modified, and which file the name is.
struct Stamp {
    struct timespec mtime {};
    // A file that is written anew under another name and then renamed into place gets another
    // inode. Comparing it catches a replacement even if the bytes and the time were the same.
    ino_t inode = 0;
};

// A function that returns a value cannot use ASSERT, so a failed stat is reported by EXPECT and
// the caller gets a stamp of zeros, which is what info starts with.
Stamp StampOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return {info.st_mtim, info.st_ino};
}

// timespec has no comparison of its own, so seconds and nanoseconds are compared one by one; what
// tells in a failure which file it was.
void ExpectSameStamp(const Stamp& actual, const Stamp& expected, const char* what) {
    EXPECT_EQ(actual.mtime.tv_sec, expected.mtime.tv_sec) << what;
    EXPECT_EQ(actual.mtime.tv_nsec, expected.mtime.tv_nsec) << what;
    EXPECT_EQ(actual.inode, expected.inode) << what << " was replaced";
}

// Amounts equal to the save's own change nothing on disk: the save, its .BAK
// and the history stay as they were.
TEST_F(CliTest, SetOfTheAmountsTheSaveHoldsWritesNothing) {
    // One real change first, so that there is a .BAK and a history copy that a needless write
    // would replace or add to.
    ASSERT_EQ(RunCli(dir.Path(), {"set", "SAVE1.RSM", "--player", "1"}).code, 0);
    Bytes written = save1;
    Put(written, {1, 2000, 3000, 4000});
    // Times long past, so that any write shows in them.
    const struct timespec past[2] = {{1714566605, 0}, {1714566605, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.File("SAVE1.RSM").c_str(), past, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.File("SAVE1.BAK").c_str(), past, 0), 0);
    // Taken after the times were set back, since they are what every later look is compared with.
    // A stamp taken earlier would differ without any write.
    const Stamp save = StampOf(dir.File("SAVE1.RSM"));
    const Stamp bak = StampOf(dir.File("SAVE1.BAK"));
    const std::size_t copies = FilesBelow(state.Path()).size();
    ASSERT_EQ(copies, 1u);

    // The old and the new amount stand side by side and are equal in each line: set still prints
    // its table when there is nothing to write.
    const std::string table = "SAVE1.RSM\n"
                              "プレイヤー\t1\t1\n"
                              "ライバル会社１\t2000\t2000\n"
                              "ライバル会社２\t3000\t3000\n"
                              "ライバル会社３\t4000\t4000\n";
    struct Same {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    };
    // The second row types the same amounts differently: "$1" is 1, " 2000 " is trimmed, "+3000"
    // is 3000 and 0xFA0 is 4000. So it is the numbers that are compared with the save, not the
    // texts.
    const Same cases[] = {
        {"one amount as it is", {"set", "SAVE1.RSM", "--player", "1"}, table},
        {"all four, in other forms",
         {"set", "SAVE1.RSM", "--player", "$1", "--rival1", " 2000 ", "--rival2", "+3000",
          "--rival3", "0xFA0"},
         table},
        {"a dry run",
         {"set", "SAVE1.RSM", "--rival2", "3000", "--dry-run"},
         table + "（書き込みなし）\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = RunCli(dir.Path(), c.args);
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "vcaredit-cli: 変更はありません\n");
        EXPECT_EQ(FileDifference(dir.File("SAVE1.RSM"), written), "");
        EXPECT_EQ(FileDifference(dir.File("SAVE1.BAK"), save1), "");
        ExpectSameStamp(StampOf(dir.File("SAVE1.RSM")), save, "the save");
        ExpectSameStamp(StampOf(dir.File("SAVE1.BAK")), bak, "the .BAK");
        EXPECT_EQ(FilesBelow(state.Path()).size(), copies) << "no copy kept";
    }
}

// Runs the tool in folder with its standard output on a full device.
Outcome RunCliOnAFullOutput(const std::string& folder, const std::vector<std::string>& args) {
    // The word after the script becomes $0, here the tool's path, and the arguments added below
    // become "$@", which hands them on unsplit. With exec the tool takes the shell's place, so the
    // exit code is the tool's own. Only standard output goes to /dev/full, where each write fails
    // with "No space left on device"; the error messages can still be read.
    std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" >/dev/full", VCAREDIT_CLI_PATH};
    shell.insert(shell.end(), args.begin(), args.end());
    return clitest::RunProcess(folder, "/bin/sh", shell);
}

// A report that cannot be printed ends in 3 when the file was written, so
// that nobody takes the save for untouched; in 1 when nothing was written.
TEST_F(CliTest, AReportThatCannotBePrintedTellsWhetherTheSaveWasWritten) {
    const std::string noOutput =
        "vcaredit-cli: 標準出力に書き込めません: No space left on device\n";
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string err;
        Amounts after; // what SAVE1.RSM holds afterwards
    };
    // Each row starts from SAVE1.RSM set once: the .BAK holds the file as it was.
    const Row rows[] = {
        {"set writes", {"set", "SAVE1.RSM", "--rival1", "2"}, 3, noOutput, {1, 2, 3000, 4000}},
        {"restore writes", {"restore", "SAVE1.RSM"}, 3, noOutput, kSave1},
        {"show", {"show", "SAVE1.RSM"}, 1, noOutput, {1, 2000, 3000, 4000}},
        {"a dry run",
         {"set", "SAVE1.RSM", "--rival1", "2", "--dry-run"},
         1,
         noOutput,
         {1, 2000, 3000, 4000}},
        {"equal amounts",
         {"set", "SAVE1.RSM", "--player", "1"},
         1,
         "vcaredit-cli: 変更はありません\n" + noOutput,
         {1, 2000, 3000, 4000}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir folder;
        TempDir history;
        const testsupport::ScopedEnv rowState("XDG_STATE_HOME", history.Path());
        testsupport::WriteBytes(folder.File("SAVE1.RSM"), save1);
        // Brings each row to the same start: the save holds 1 for the player and its .BAK holds
        // 1000. This run has a working output, so it must end in 0.
        ASSERT_EQ(RunCli(folder.Path(), {"set", "SAVE1.RSM", "--player", "1"}).code, 0);

        // The program on a full device, and the commands in this process on an
        // output that fails the same way.
        const Outcome run = RunCliOnAFullOutput(folder.Path(), row.args);
        EXPECT_EQ(run.code, row.code);
        EXPECT_EQ(run.err, row.err);
        Bytes expected = save1;
        Put(expected, row.after);
        EXPECT_EQ(FileDifference(folder.File("SAVE1.RSM"), expected), "");

        // The run above may have written, so the save is put back and set once more before the
        // second try. That also renews the .BAK from save1, which the restore row needs.
        testsupport::WriteBytes(folder.File("SAVE1.RSM"), save1);
        ASSERT_EQ(RunCli(folder.Path(), {"set", "SAVE1.RSM", "--player", "1"}).code, 0);
        // The third argument is the error that writing to the output gives here, the same one that
        // /dev/full gives the program, so the same code and message must come out.
        const Outcome inProcess = RunCli(folder.Path(), row.args, ENOSPC);
        EXPECT_EQ(inProcess.code, row.code);
        EXPECT_EQ(inProcess.err, row.err);
        EXPECT_EQ(FileDifference(folder.File("SAVE1.RSM"), expected), "");
    }
}

// How many bytes the traced program read from each file, by the path strace
// gives its descriptor (-y), from a trace of read and pread64 calls.
std::map<std::string, long long> BytesReadPerFile(const std::string& trace) {
    std::map<std::string, long long> read;
    std::ifstream calls(trace);
    for (std::string line; std::getline(calls, line);) {
        // A traced call looks like read(3</tmp/a/SAVE1.RSM>, ""..., 4096) = 4096. The path stands
        // between the first < and the next ">,", and the result after the last " = ".
        const std::size_t open = line.find('<');
        const std::size_t close = line.find(">,", open);
        const std::size_t equals = line.rfind(" = ");
        // Lines that are not whole calls on a named file lack one of the three marks and are
        // passed over. If there is no <, the search for ">," that starts from it finds nothing
        // either.
        if (open == std::string::npos || close == std::string::npos ||
            equals == std::string::npos) {
            continue;
        }
        const std::string result = line.substr(equals + 3);
        // A failed call has a result such as -1 EAGAIN and read nothing, so it must not lower the
        // sum.
        if (!result.empty() && result[0] != '-') {
            // Adds up the calls for each path: two reads of 4096 bytes count as 8192. stoll stops
            // at the first character that is no digit, so text after the number does no harm.
            read[line.substr(open + 1, close - open - 1)] += std::stoll(result);
        }
    }
    return read;
}

// set reads each save once, whole: the load, the changed-file guard, the
// .BAK and the history copy all take the same bytes.
TEST_F(CliTest, SetReadsEachSaveOnce) {
    if (std::string_view(STRACE_PATH).empty()) {
        GTEST_SKIP() << "strace is not installed";
    }
    // Lies in the state folder, not beside the saves. The count of the copies further down has to
    // leave it out for that reason.
    const std::string trace = state.File("trace");
    // The leak checker of a sanitized build cannot run under a tracer.
    const testsupport::ScopedEnv noLeakCheck("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1");
    // The option -y puts the path behind each descriptor, which BytesReadPerFile depends on. With
    // -s 0 none of the data read is printed, so bytes of a save cannot look like the marks it
    // searches for, and -o keeps the trace apart from the tool's own error output.
    Process traced(STRACE_PATH,
                   {"-qq", "-y", "-s", "0", "-e", "trace=read,pread64", "-o", trace,
                    VCAREDIT_CLI_PATH, "set", "--rival2", "9", "SAVE1.RSM", "SAVE2.RSM"},
                   dir.Path());
    ASSERT_EQ(traced.Wait(60s), std::optional<int>(0)) << traced.Errors();

    const auto read = BytesReadPerFile(trace);
    // The trace gives paths with symbolic links resolved. If the temporary folder is reached
    // through a link, its plain path would match nothing and each save would seem unread.
    const std::string folder = std::filesystem::canonical(dir.Path()).string();
    const auto bytesRead = [&](const std::string& name) {
        const auto found = read.find(folder + "/" + name);
        return found == read.end() ? 0 : found->second;
    };
    // An exact size works in both directions: a second read of the save would give twice the
    // number, and a load of only part of the file would give less.
    EXPECT_EQ(bytesRead("SAVE1.RSM"), static_cast<long long>(save1.size())) << "read once, whole";
    EXPECT_EQ(bytesRead("SAVE2.RSM"), static_cast<long long>(save2.size())) << "read once, whole";
    // And each write is whole: the saves, their .BAKs and their copies.
    struct Written {
        const char* name;
        // A reference to the fixture's own bytes, which outlive this table; the loop below copies
        // them before it puts the new amounts in.
        const Bytes& old;
        Amounts after;
    };
    const Written saves[] = {{"SAVE1", save1, {1000, 2000, 9, 4000}},
                             {"SAVE2", save2, {5, 6, 9, 8}}};
    for (const auto& written : saves) {
        SCOPED_TRACE(written.name);
        Bytes expected = written.old;
        Put(expected, written.after);
        EXPECT_EQ(FileDifference(dir.File(std::string(written.name) + ".RSM"), expected), "");
        EXPECT_EQ(FileDifference(dir.File(std::string(written.name) + ".BAK"), written.old), "");
    }
    // Looks one level deeper than the other tests do, in the tool's own folder, so that the trace
    // file in the state folder is not counted as a copy.
    const auto copies = FilesBelow(state.Path() + "/vcaredit");
    ASSERT_EQ(copies.size(), 2u);
    for (const auto& copy : copies) {
        // A copy's path has a folder with the save's name in it, and that tells which of the two
        // saves it must equal. The order of the list is not relied on.
        const bool first = copy.find("/SAVE1.RSM/") != std::string::npos;
        EXPECT_EQ(FileDifference(copy, first ? save1 : save2), "") << copy;
    }
}

// Another program writes the save after set has read it, while set writes:
// the look right before the exchange sees it, its file stays, and the copies
// hold the save as set read it.
TEST_F(CliTest, ASaveWrittenByAnotherProgramDuringSetIsLeftAsItWrote) {
    Bytes theirs = save1;
    Put(theirs, {77, 2000, 3000, 4000});
    testsupport::SyncRecorder syncs;
    // Runs in the middle of set's work, when the save has been read but not yet replaced. The
    // command has to run in this process, as a separate program could not call this function.
    syncs.BeforeNextFileSync([&] { testsupport::WriteBytes(dir.File("SAVE1.RSM"), theirs); });
    const Outcome run = RunCli(dir.Path(), {"set", "SAVE1.RSM", "--player", "1"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    // Where a question would be put to the user, the command line answers no by itself and says
    // so. The question comes from the program's own function, so its wording is not repeated here.
    EXPECT_EQ(run.err, "vcaredit-cli: " + app::ChangedOnDiskQuestion("SAVE1.RSM") +
                           " → いいえ（端末では答えられないため、書き込みませんでした）\n");
    EXPECT_EQ(FileDifference(dir.File("SAVE1.RSM"), theirs), "") << "their file stays";
    EXPECT_EQ(FileDifference(dir.File("SAVE1.BAK"), save1), "");
    const auto copies = FilesBelow(state.Path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(FileDifference(copies[0], save1), "");
    // SAVE1.RSM, SAVE2.RSM, short.RSM and SAVE1.BAK. The new file that set had begun to write must
    // be gone after the refusal.
    EXPECT_EQ(testsupport::EntryCount(dir.Path()), 4u) << "nothing left beside the save";
}

// Sets started together on one save go one after the other, each reading what
// the one before wrote: every company's change survives.
TEST_F(CliTest, SetsStartedTogetherOnOneSaveKeepEveryChange) {
    // Each run changes another slot, so every lost change can be seen. If two runs read the save
    // at the same time, the later write would put the old amount back over the other's, for
    // example 1000 in place of 11.
    const std::vector<std::vector<std::string>> runs = {
        {"set", "SAVE1.RSM", "--player", "11"},
        {"set", "SAVE1.RSM", "--rival1", "22"},
        {"set", "SAVE1.RSM", "--rival2", "33"},
        {"set", "SAVE1.RSM", "--rival3", "44"},
    };
    std::vector<std::unique_ptr<Process>> processes;
    processes.reserve(runs.size());
    // All the processes are started before the first is waited for; waiting inside this loop would
    // run them one by one and test nothing.
    for (const auto& args : runs) {
        processes.push_back(std::make_unique<Process>(VCAREDIT_CLI_PATH, args, dir.Path()));
    }
    for (std::size_t i = 0; i < processes.size(); ++i) {
        SCOPED_TRACE(runs[i][2]);
        EXPECT_EQ(processes[i]->Wait(60s), std::optional<int>(0)) << processes[i]->Errors();
    }
    Bytes expected = save1;
    Put(expected, {11, 22, 33, 44});
    EXPECT_EQ(FileDifference(dir.File("SAVE1.RSM"), expected), "") << "a change was lost";
    // The order in which the runs came is open, but each must have kept a copy of its own, so
    // there are four whatever the order was.
    EXPECT_EQ(FilesBelow(state.Path()).size(), 4u) << "each write kept the save it read";
}

// A second writer of SAVE1.RSM, as vcaredit-cli set runs it: by another path
// to the save, in another environment.
struct Writer {
    std::string save;
    // Variables that hold only for this writer. One without a value is taken out of the
    // environment instead of being set.
    std::vector<std::pair<const char*, std::optional<std::string>>> environment;
};

// Round after round, two runs of set on one save started at once, the first
// by SAVE1.RSM in the test's environment, the second as second says, each
// setting another company: they meet one lock and go one after the other,
// so both end well and both changes stay.
void ExpectBothChangesKept(const std::string& folder, const Writer& second) {
    // Built here because this is no member of the fixture and cannot reach its saves. It must
    // equal the file in the folder byte for byte, as the whole file is compared.
    Bytes expected = Save(kSave1, 1);
    // Whether two runs overlap is a matter of chance, so one good round proves little; twelve give
    // a missing lock more chances to show.
    for (int round = 1; round <= 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // New amounts each round, 101 and 201 up to 112 and 212. A lost change leaves the amount
        // of the round before, which differs, and no run can skip its write because the save
        // already holds its amount.
        const std::int32_t player = 100 + round;
        const std::int32_t rival = 200 + round;
        Process first(VCAREDIT_CLI_PATH, {"set", "SAVE1.RSM", "--player", std::to_string(player)},
                      folder);
        std::unique_ptr<Process> other;
        {
            // Lives only in this block: the second process is started while the variables are in
            // force, and after it the test has its own environment back. The first process is
            // already running and keeps the one it started with.
            std::vector<std::unique_ptr<testsupport::ScopedEnv>> set;
            for (const auto& [name, value] : second.environment) {
                set.push_back(std::make_unique<testsupport::ScopedEnv>(name, value));
            }
            other = std::make_unique<Process>(
                VCAREDIT_CLI_PATH,
                std::vector<std::string>{"set", second.save, "--rival1", std::to_string(rival)},
                folder);
        }
        EXPECT_EQ(first.Wait(60s), std::optional<int>(0)) << first.Errors();
        EXPECT_EQ(other->Wait(60s), std::optional<int>(0)) << other->Errors();
        Put(expected, {player, rival, kSave1[2], kSave1[3]});
        // ASSERT leaves the function at the first loss, so the trace names the round in which it
        // happened.
        ASSERT_EQ(FileDifference(folder + "/SAVE1.RSM", expected), "") << "a change was lost";
    }
}

// One run without the session's runtime folder and with another home, as
// cron, su or sudo start it: the same lock as the session's.
TEST_F(CliTest, SetsFromAnotherEnvironmentOnOneSaveKeepBothChanges) {
    TempDir session;
    TempDir elsewhere;
    // Sets a runtime folder for the first writer even on a machine that has none; otherwise the
    // two environments might not differ in it.
    const testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", session.Path());
    ExpectBothChangesKept(
        dir.Path(), {"SAVE1.RSM", {{"XDG_RUNTIME_DIR", std::nullopt}, {"HOME", elsewhere.Path()}}});
}

// One run through a bind mount of the save's folder: the same lock.
TEST_F(CliTest, SetsThroughABindMountOfTheFolderKeepBothChanges) {
    TempDir shown;
    // Declared after shown, so it is destroyed first and the mount does not outlast the folder it
    // lies on. It must stay until both writers are done.
    const testsupport::BindMount bind(dir.Path(), shown.Path());
    // Mounting may not be allowed where the test runs. That says nothing about the lock, so the
    // test is skipped with the reason and not failed.
    if (!bind.Mounted()) {
        GTEST_SKIP() << bind.Error();
    }
    // The first writer uses the name in the real folder, the second the path below the mount. The
    // two paths differ as text but lead to the same file, so a lock chosen by path alone would not
    // keep them apart.
    ExpectBothChangesKept(dir.Path(), {shown.File("SAVE1.RSM"), {}});
}

// Writes and restores, one after the other and side by side, leave no lock
// file behind: each goes with its last holder.
TEST_F(CliTest, NoLockFileIsLeftAfterABatchOfWritesAndRestores) {
    // The saves' lock files, known by taking each lock once.
    std::vector<std::string> lockFiles;
    for (const char* name : {"SAVE1.RSM", "SAVE2.RSM"}) {
        // No waiting is needed, as nothing else uses these saves yet. The lock is released at the
        // end of each round of the loop; only the name of its file is kept.
        const app::SaveLock lock = app::SaveLock::Take(dir.File(name), 0ms);
        ASSERT_TRUE(lock.Held());
        lockFiles.push_back(lock.LockFile());
    }
    const auto left = [&lockFiles] {
        std::vector<std::string> found;
        for (const auto& file : lockFiles) {
            if (Exists(file)) {
                found.push_back(file);
            }
        }
        return found;
    };
    // Taking and releasing the locks above must itself leave nothing. Without this check a file
    // left by the test could be blamed on the commands run later.
    ASSERT_EQ(left(), std::vector<std::string>{});

    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<Process>> runs;
        // The two runs name the saves in opposite orders. If each held the lock of its first save
        // while waiting for the other's, neither could go on, and the limit of 60 seconds below
        // would show it.
        runs.push_back(std::make_unique<Process>(
            VCAREDIT_CLI_PATH,
            std::vector<std::string>{"set", "SAVE1.RSM", "SAVE2.RSM", "--player",
                                     std::to_string(round + 1)},
            dir.Path()));
        runs.push_back(std::make_unique<Process>(
            VCAREDIT_CLI_PATH,
            std::vector<std::string>{"set", "SAVE2.RSM", "SAVE1.RSM", "--rival2",
                                     std::to_string(round + 1)},
            dir.Path()));
        for (const auto& run : runs) {
            EXPECT_EQ(run->Wait(60s), std::optional<int>(0)) << run->Errors();
        }
        // Begins only when both writers have ended, so these restores run alone: the batch mixes
        // locks that were fought over with locks that were free.
        for (const char* name : {"SAVE1.RSM", "SAVE2.RSM"}) {
            const Outcome restored = clitest::RunProgram(dir.Path(), {"restore", name});
            EXPECT_EQ(restored.code, 0) << restored.err;
        }
    }
    const std::vector<std::string> lines = Lines(RunCli(dir.Path(), {"backups", "SAVE1.RSM"}).out);
    // The .BAK's line and at least one copy, so that the last line is surely a copy of the history
    // with an ID to restore by. How many there are does not matter here.
    ASSERT_GE(lines.size(), 2u);
    const std::vector<std::string> newest = Fields(lines.back());
    ASSERT_EQ(newest.size(), 7u);
    // A restore by ID, besides those from the .BAK above, so that the check on the lock files
    // covers both ways of restoring.
    const Outcome undone = clitest::RunProgram(dir.Path(), {"restore", "SAVE1.RSM", newest[0]});
    EXPECT_EQ(undone.code, 0) << undone.err;
    EXPECT_EQ(left(), std::vector<std::string>{}) << "lock files left behind";
}

} // namespace
