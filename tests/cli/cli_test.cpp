// vcaredit-cli run as a real process on saves made here: what it prints, how
// it ends, and what the files hold afterwards.
#include "moneyslots.h"
#include "process.h"
#include "testfiles.h"
#include "vcaredit_version.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;
using testsupport::Process;
using testsupport::TempDir;

using Amounts = app::SlotAmounts;

constexpr Amounts kSave1 = {1000, 2000, 3000, 4000};
constexpr Amounts kSave2 = {5, 6, 7, 8};

void Put(Bytes& bytes, const Amounts& amounts) {
    for (std::size_t slot = 0; slot < amounts.size(); ++slot) {
        auto bits = static_cast<std::uint32_t>(amounts[slot]);
        const auto position = static_cast<std::size_t>(app::kSlotPositions[slot]);
        for (std::size_t i = 0; i < 4; ++i) {
            bytes[position + i] = static_cast<std::uint8_t>(bits & 0xFFu);
            bits >>= 8;
        }
    }
}

// A save of the smallest size that holds the slots, every other byte following
// its position, so that any byte moved or lost shows.
Bytes Save(const Amounts& amounts, std::uint8_t seed) {
    Bytes bytes = testsupport::Pattern(static_cast<std::size_t>(app::kMinimumSaveSize), seed);
    Put(bytes, amounts);
    return bytes;
}

// Where two files' bytes part, in a line short enough to read; empty when
// they are equal.
std::string Difference(const Bytes& actual, const Bytes& expected) {
    if (actual.size() != expected.size()) {
        return "size " + std::to_string(actual.size()) + " instead of " +
               std::to_string(expected.size());
    }
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i]) {
            return "byte " + std::to_string(i) + " is " + std::to_string(actual[i]) +
                   " instead of " + std::to_string(expected[i]);
        }
    }
    return "";
}

std::string FileDifference(const std::string& path, const Bytes& expected) {
    return Difference(testsupport::ReadBytes(path), expected);
}

bool Exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the tool in folder with the backup history kept below it.
Outcome RunCli(const std::string& folder, const std::vector<std::string>& args) {
    Process process(VCAREDIT_CLI_PATH, args, folder);
    const auto code = process.Wait(60s);
    Outcome run;
    run.code = code.value_or(-1);
    run.out = process.Output();
    run.err = process.Errors();
    return run;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        save1 = Save(kSave1, 1);
        save2 = Save(kSave2, 2);
        testsupport::WriteBytes(dir.File("SAVE1.RSM"), save1);
        testsupport::WriteBytes(dir.File("SAVE2.RSM"), save2);
        // One byte short of the last slot.
        testsupport::WriteBytes(dir.File("short.RSM"), Bytes(save1.begin(), save1.end() - 1));
    }

    TempDir dir;
    TempDir state;
    testsupport::ScopedEnv stateHome{"XDG_STATE_HOME", state.Path()};
    testsupport::ScopedEnv home{"HOME", state.Path()};
    Bytes save1;
    Bytes save2;
};

const std::string kUsageHint = "詳しくは vcaredit-cli --help を見てください。\n";
const std::string kSave1Shown = "SAVE1.RSM\n"
                                "プレイヤー\t1000\n"
                                "ライバル会社1\t2000\n"
                                "ライバル会社2\t3000\n"
                                "ライバル会社3\t4000\n";
const std::string kSave2Shown = "SAVE2.RSM\n"
                                "プレイヤー\t5\n"
                                "ライバル会社1\t6\n"
                                "ライバル会社2\t7\n"
                                "ライバル会社3\t8\n";
const std::string kRange = "値が無効です。有効値は（0～99999999）です。";

struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
    // What SAVE1.RSM holds afterwards: its slots set to these amounts with
    // SAVE1.BAK equal to the old file, or (none) untouched without a .BAK.
    std::optional<Amounts> written;
    // Something to set up in the folder first.
    std::function<void(const TempDir&)> prepare;
};

TEST_F(CliTest, Invocations) {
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
         "{\"file\":\"SAVE1.RSM\",\"player\":1000,\"rival1\":2000,\"rival2\":3000,\"rival3\":4000}"
         "\n"
         "{\"file\":\"SAVE2.RSM\",\"player\":5,\"rival1\":6,\"rival2\":7,\"rival3\":8}\n",
         "",
         std::nullopt,
         {}},
        {"show goes on past files it cannot show",
         {"show", "missing.RSM", "SAVE1.RSM", "short.RSM", "SAVE2.RSM"},
         1,
         kSave1Shown + kSave2Shown,
         "vcaredit-cli: ﾌｧｲﾙ missing.RSM は開けません\n"
         "vcaredit-cli: ファイル short.RSM はセーブデータではありません（サイズが足りません）。\n",
         std::nullopt,
         {}},
        {"show of an empty name",
         {"show", "", "SAVE2.RSM"},
         1,
         kSave2Shown,
         "vcaredit-cli: ﾌｧｲﾙ  は開けません\n",
         std::nullopt,
         {}},
        {"show of a folder",
         {"show", "."},
         1,
         "",
         "vcaredit-cli: ﾌｧｲﾙ . は開けません\n",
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
         "vcaredit-cli: Unknown option 'player'.\n" + kUsageHint,
         std::nullopt,
         {}},
        {"set trims and converts as the money field does",
         {"set", "SAVE1.RSM", "--player", " $10 ", "--rival3", "99999999"},
         0,
         "SAVE1.RSM\n"
         "プレイヤー\t1000\t16\n"
         "ライバル会社1\t2000\t2000\n"
         "ライバル会社2\t3000\t3000\n"
         "ライバル会社3\t4000\t99999999\n",
         "",
         Amounts{16, 2000, 3000, 99999999},
         {}},
        {"set all four, the lowest and hexadecimal forms",
         {"set", "--rival1=0", "SAVE1.RSM", "--player", "0x5F5E0FF", "--rival2", "+7", "--rival3",
          "x10"},
         0,
         "SAVE1.RSM\n"
         "プレイヤー\t1000\t99999999\n"
         "ライバル会社1\t2000\t0\n"
         "ライバル会社2\t3000\t7\n"
         "ライバル会社3\t4000\t16\n",
         "",
         Amounts{99999999, 0, 7, 16},
         {}},
        {"set dry run prints the same and writes nothing",
         {"set", "SAVE1.RSM", "--rival2", "5", "--dry-run"},
         0,
         "SAVE1.RSM\n"
         "プレイヤー\t1000\t1000\n"
         "ライバル会社1\t2000\t2000\n"
         "ライバル会社2\t3000\t5\n"
         "ライバル会社3\t4000\t4000\n",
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
         "vcaredit-cli: ﾌｧｲﾙ missing.RSM は開けません\n",
         std::nullopt,
         {}},
        {"set of a file too short",
         {"set", "short.RSM", "--player", "1"},
         1,
         "",
         "vcaredit-cli: ファイル short.RSM はセーブデータではありません（サイズが足りません）。\n",
         std::nullopt,
         {}},
        {"set writes nothing when no backup can be made",
         {"set", "SAVE1.RSM", "--player", "1"},
         1,
         "",
         "vcaredit-cli: バックアップ処理でエラーが発生しました。\n",
         std::nullopt,
         [](const TempDir& folder) {
             std::filesystem::create_directory(folder.File("SAVE1.BAK"));
         }},
        {"set without a value",
         {"set", "SAVE1.RSM"},
         2,
         "",
         "vcaredit-cli: 書き換える値がありません（--player、--rival1、--rival2、--rival3）。\n" +
             kUsageHint,
         std::nullopt,
         {}},
        {"set of two files",
         {"set", "SAVE1.RSM", "SAVE2.RSM", "--player", "1"},
         2,
         "",
         "vcaredit-cli: SAVE はひとつだけ指定してください。\n" + kUsageHint,
         std::nullopt,
         {}},
        {"set with an option left without its value",
         {"set", "SAVE1.RSM", "--player"},
         2,
         "",
         "vcaredit-cli: Missing value after '--player'.\n" + kUsageHint,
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
        {"an option before the command",
         {"--json", "show", "SAVE1.RSM"},
         2,
         "",
         "vcaredit-cli: Unknown option 'json'.\n" + kUsageHint,
         std::nullopt,
         {}},
        {"version",
         {"--version"},
         0,
         "vcaredit-cli " + std::string(vcaredit::kVersion) + "\n",
         "",
         std::nullopt,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        testsupport::WriteBytes(folder.File("SAVE1.RSM"), save1);
        testsupport::WriteBytes(folder.File("SAVE2.RSM"), save2);
        testsupport::WriteBytes(folder.File("short.RSM"), Bytes(save1.begin(), save1.end() - 1));
        if (c.prepare) {
            c.prepare(folder);
        }
        const bool bakFolder = std::filesystem::is_directory(folder.File("SAVE1.BAK"));

        const Outcome run = RunCli(folder.Path(), c.args);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);

        Bytes expected = save1;
        if (c.written) {
            Put(expected, *c.written);
            ASSERT_TRUE(Exists(folder.File("SAVE1.BAK")));
            EXPECT_EQ(FileDifference(folder.File("SAVE1.BAK"), save1), "")
                << "the .BAK holds the file as it was";
        } else if (!bakFolder) {
            EXPECT_FALSE(Exists(folder.File("SAVE1.BAK"))) << "no backup without a write";
        }
        EXPECT_EQ(FileDifference(folder.File("SAVE1.RSM"), expected), "")
            << "only the slots' bytes change, and only on a write";
        EXPECT_EQ(FileDifference(folder.File("SAVE2.RSM"), save2), "");
        EXPECT_FALSE(Exists(folder.File("SAVE2.BAK")));
        EXPECT_FALSE(Exists(folder.File("missing.RSM")));
        EXPECT_EQ(testsupport::EntryCount(folder.Path()), c.written ? 4u : 3u + (bakFolder ? 1 : 0))
            << "nothing else left in the folder";
    }
}

// Written twice: the second write's .BAK holds the first write's result.
TEST_F(CliTest, EachWriteBacksUpTheFileAsItLiesOnDisk) {
    ASSERT_EQ(RunCli(dir.Path(), {"set", "SAVE1.RSM", "--player", "1"}).code, 0);
    ASSERT_EQ(RunCli(dir.Path(), {"set", "SAVE1.RSM", "--rival1", "2"}).code, 0);
    Bytes first = save1;
    Put(first, {1, 2000, 3000, 4000});
    Bytes second = save1;
    Put(second, {1, 2, 3000, 4000});
    EXPECT_EQ(FileDifference(dir.File("SAVE1.BAK"), first), "");
    EXPECT_EQ(FileDifference(dir.File("SAVE1.RSM"), second), "");
}

TEST_F(CliTest, HelpNamesTheCommandsOptionsAndExitCodes) {
    const Outcome top = RunCli(dir.Path(), {"--help"});
    EXPECT_EQ(top.code, 0);
    EXPECT_EQ(top.err, "");
    EXPECT_EQ(top.out.rfind("Usage: vcaredit-cli [options] command", 0), 0u) << top.out;
    for (const char* text :
         {"show SAVE... [--json]", "set SAVE [--player TEXT]", "backups SAVE [--json]",
          "restore SAVE [ID]", "-v, --version", "-h, --help", "0  完了",
          "1  ファイルを読み込めない・書き込めない・バックアップできない",
          "2  使い方の誤り、または受け付けられない値"}) {
        EXPECT_NE(top.out.find(text), std::string::npos) << text;
    }

    struct Command {
        const char* name;
        std::vector<const char*> texts;
    };
    const Command commands[] = {
        {"show", {"Usage: vcaredit-cli [options] show SAVE...", "--json"}},
        {"set",
         {"Usage: vcaredit-cli [options] set SAVE", "--player <TEXT>", "--rival1 <TEXT>",
          "--rival2 <TEXT>", "--rival3 <TEXT>", "--dry-run"}},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.name);
        const Outcome run = RunCli(dir.Path(), {command.name, "--help"});
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.err, "");
        for (const char* text : command.texts) {
            EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
        }
    }
}

} // namespace
