// vcaredit-cli on files that are no save by their size or kind, and on runs
// that find no memory: the load's refusal, exit 1, never an abort.
#include "allocationfault.h"
#include "clirun.h"
#include "hugefiles.h"
#include "loaddecision.h"
#include "moneyslots.h"
#include "qmxfileio.h"
#include "syncrecorder.h"
#include "sysutils.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using clitest::Exists;
using clitest::Fields;
using clitest::FileDifference;
using clitest::Lines;
using clitest::Outcome;
using clitest::RunCli;
using clitest::RunProgram;
using testsupport::kGiB;
namespace fs = std::filesystem;

const std::string kMemoryText = "ﾒﾓﾘｽﾄﾘｰﾑの拡大中にﾒﾓﾘが足りなくなりました";

class HugeFileCliTest : public clitest::SaveFolderTest {
protected:
    // The line the tool gives for a file the load refuses: its message with
    // the system's reason.
    static std::string LoadRefusal(const std::string& path) {
        components::TQmxFileDump dump(nullptr);
        const app::LoadDecision decision = app::LoadChosenFile(dump, path, false);
        EXPECT_EQ(decision.outcome, app::LoadOutcome::Refused) << path;
        return "vcaredit-cli: " + platform::WithSystemReason(decision.message, decision.error) +
               "\n";
    }

    // Puts a file of size bytes without data at path by rename; its reads
    // from its making on show in reads.
    void PutHugeFile(const std::string& path, std::int64_t size) {
        const std::string made = dir.File("made.tmp");
        testsupport::MakeSparseFile(made, size);
        reads.emplace(made);
        ASSERT_TRUE(reads->Watching());
        fs::rename(made, path);
    }

    testsupport::ScopedEnv home{"HOME", state.Path()};
    std::optional<testsupport::ReadWatch> reads;
};

// show and set refuse what the load refuses, with the load's own line: by
// size, by kind, by the system's refusal to open it.
TEST_F(HugeFileCliTest, ShowAndSetRefuseWhatTheLoadRefusesWithItsText) {
    testsupport::MakeSparseFile(dir.File("2gib+1.RSM"), 2 * kGiB + 1);
    testsupport::MakeSparseFile(dir.File("4gib.RSM"), 4 * kGiB);
    testsupport::MakeSparseFile(dir.File("64gib.RSM"), 64 * kGiB);
    fs::create_directory(dir.File("folder.RSM"));
    ASSERT_EQ(::mkfifo(dir.File("fifo.RSM").c_str(), 0600), 0);
    testsupport::WriteBytes(dir.File("unreadable.RSM"), save1);
    testsupport::SyncRecorder opens;
    opens.FailOpensOf(dir.File("unreadable.RSM"), EACCES);
    for (const char* name : {"short.RSM", "2gib+1.RSM", "4gib.RSM", "64gib.RSM", "folder.RSM",
                             "fifo.RSM", "unreadable.RSM"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.File(name);
        const std::string refusal = LoadRefusal(path);
        testsupport::ReadWatch fileReads(path);
        for (const std::vector<std::string>& args : {std::vector<std::string>{"show", path},
                                                     {"set", "--player", "5", path},
                                                     {"show", path, dir.File("SAVE2.RSM")}}) {
            SCOPED_TRACE(args.front());
            const Outcome run = RunCli(dir.Path(), args);
            EXPECT_EQ(run.code, 1);
            EXPECT_EQ(run.err, refusal);
            if (args.size() == 3) {
                EXPECT_EQ(Lines(run.out).size(), 5u) << "the next file shown all the same";
            } else {
                EXPECT_EQ(run.out, "");
            }
        }
        EXPECT_FALSE(fileReads.Read()) << "refused without reading";
        EXPECT_FALSE(
            Exists(dir.File(std::string(name).substr(0, std::string(name).size() - 4) + ".BAK")));
    }
    EXPECT_TRUE(clitest::FilesBelow(state.Path()).empty()) << "no copy in the history";
}

// A file larger than any save but within the load's own bound is no save
// either: show and set, a dry run included, refuse it by its size unread,
// with the same line.
TEST_F(HugeFileCliTest, AFileLargerThanAnySaveIsRefusedByShowAndSetAlike) {
    const std::string path = dir.File("SAVE1.RSM");
    testsupport::MakeSparseFile(path, app::kLargestSaveSize + 1);
    testsupport::ReadWatch fileReads(path);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"show", "SAVE1.RSM"},
          {"set", "--player", "5", "SAVE1.RSM"},
          {"set", "--dry-run", "--player", "5", "SAVE1.RSM"}}) {
        SCOPED_TRACE(args[1]);
        const Outcome run = RunCli(dir.Path(), args);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, "vcaredit-cli: " + kMemoryText + ": File too large\n");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(fileReads.Read()) << "refused without reading";
    EXPECT_FALSE(Exists(dir.File("SAVE1.BAK")));
}

// The real program on a 64 GiB save: each command ends with its exit code,
// none aborts, and nothing reads the file.
TEST_F(HugeFileCliTest, TheProgramRefusesAHugeSaveWithoutAborting) {
    testsupport::WriteBytes(dir.File("SAVE1.BAK"), save2);
    PutHugeFile(dir.File("SAVE1.RSM"), 64 * kGiB);
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {{"show", "SAVE1.RSM"}, 1, "vcaredit-cli: " + kMemoryText + "\n"},
        {{"set", "--player", "5", "SAVE1.RSM"}, 1, "vcaredit-cli: " + kMemoryText + "\n"},
        {{"restore", "SAVE1.RSM"}, 1, "vcaredit-cli: " + kMemoryText + ": File too large\n"},
        {{"backups", "SAVE1.RSM"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const Outcome run = RunProgram(dir.Path(), c.args);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_FALSE(reads->Read());
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(dir.File("SAVE1.RSM"))), 64 * kGiB);
    EXPECT_EQ(FileDifference(dir.File("SAVE1.BAK"), save2), "");
    EXPECT_TRUE(clitest::FilesBelow(state.Path()).empty());
}

// restore looks at the sizes of the save and of its .BAK before reading
// either; backups lists a huge copy without its amounts.
TEST_F(HugeFileCliTest, RestoreRefusesAHugeSaveOrBakAndBackupsListsItUnread) {
    struct Case {
        const char* name;
        std::string huge;
    };
    const Case cases[] = {
        {"the save", dir.File("SAVE1.RSM")},
        {"the .BAK", dir.File("SAVE1.BAK")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteBytes(dir.File("SAVE1.RSM"), save1);
        testsupport::WriteBytes(dir.File("SAVE1.BAK"), save2);
        PutHugeFile(c.huge, 64 * kGiB);

        const Outcome restored = RunCli(dir.Path(), {"restore", "SAVE1.RSM"});
        EXPECT_EQ(restored.code, 1);
        EXPECT_EQ(restored.out, "");
        EXPECT_EQ(restored.err, "vcaredit-cli: " + kMemoryText + ": File too large\n");

        const Outcome listed = RunCli(dir.Path(), {"backups", "SAVE1.RSM"});
        EXPECT_EQ(listed.code, 0);
        const auto lines = Lines(listed.out);
        ASSERT_EQ(lines.size(), 1u) << listed.out;
        const auto fields = Fields(lines[0]);
        ASSERT_EQ(fields.size(), 7u);
        EXPECT_EQ(fields[0], "BAK");
        const bool hugeBak = c.huge == dir.File("SAVE1.BAK");
        EXPECT_EQ(fields[2], hugeBak ? std::to_string(64 * kGiB) : std::to_string(save2.size()));
        EXPECT_EQ(fields[3], hugeBak ? "-" : "5") << "a huge copy has no amounts";

        EXPECT_FALSE(reads->Read());
        EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(c.huge)), 64 * kGiB);
        EXPECT_EQ(
            FileDifference(dir.File(hugeBak ? "SAVE1.RSM" : "SAVE1.BAK"), hugeBak ? save1 : save2),
            "");
        EXPECT_TRUE(clitest::FilesBelow(state.Path()).empty()) << "nothing kept";
    }
}

// No memory for a file's work: that file fails with the memory text and the
// system's reason, exit 1, and the rest of the batch goes on.
TEST_F(HugeFileCliTest, AFileWhoseWorkFindsNoMemoryFailsAndTheBatchGoesOn) {
    // A name longer than the allocations allowed: show fails on the text
    // that names it, after the file was read.
    fs::path deep = dir.Path();
    for (int i = 0; i < 10; ++i) {
        deep /= std::string(250, static_cast<char>('a' + i));
    }
    fs::create_directories(deep);
    const std::string longName = (deep / "SAVE1.RSM").string();
    testsupport::WriteBytes(longName, save1);
    const std::string second = dir.File("SAVE2.RSM");
    const std::string failed = "vcaredit-cli: " + kMemoryText + ": Cannot allocate memory\n";
    const std::string secondShown = second +
                                    "\nプレイヤー\t5\nライバル会社１\t6\nライバル会社２\t7\n"
                                    "ライバル会社３\t8\n";
    const std::vector<std::string> show = {"show", longName, second};
    Outcome shown;
    {
        const testsupport::FailingAllocations failing(2048);
        shown = RunCli(dir.Path(), show);
        EXPECT_GE(failing.Refused(), 1);
    }
    EXPECT_EQ(shown.code, 1);
    EXPECT_EQ(shown.err, failed);
    EXPECT_EQ(shown.out, secondShown);

    // set: no memory for the read of each save; neither is written.
    Outcome set;
    {
        const testsupport::FailingAllocations failing(std::size_t{1} << 20);
        set = RunCli(dir.Path(), {"set", "--player", "1", "SAVE1.RSM", "SAVE2.RSM"});
        EXPECT_GE(failing.Refused(), 2);
    }
    EXPECT_EQ(set.code, 1);
    EXPECT_EQ(set.err, failed + failed);
    EXPECT_EQ(FileDifference(dir.File("SAVE1.RSM"), save1), "");
    EXPECT_EQ(FileDifference(second, save2), "");
    EXPECT_FALSE(Exists(dir.File("SAVE1.BAK")));
    EXPECT_TRUE(clitest::FilesBelow(state.Path()).empty());
}

} // namespace
