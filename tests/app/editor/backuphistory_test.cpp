#include "backuphistory.h"

#include "qmxfileio.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using app::BackupHistory;
using app::RestoreResult;
using testsupport::Bytes;
using testsupport::Pattern;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;
namespace fs = std::filesystem;

std::vector<Bytes> Contents(const BackupHistory& history, const std::string& save) {
    std::vector<Bytes> contents;
    for (const auto& copy : history.List(save)) {
        contents.push_back(ReadBytes(copy.path));
    }
    return contents;
}

const char* Name(RestoreResult result) {
    switch (result) {
    case RestoreResult::Restored:
        return "Restored";
    case RestoreResult::NoSuchCopy:
        return "NoSuchCopy";
    case RestoreResult::DamagedCopy:
        return "DamagedCopy";
    case RestoreResult::CurrentNotKept:
        return "CurrentNotKept";
    case RestoreResult::NotWritten:
        return "NotWritten";
    case RestoreResult::NoSave:
        return "NoSave";
    case RestoreResult::Unreadable:
        return "Unreadable";
    case RestoreResult::Busy:
        return "Busy";
    }
    return "?";
}

// The first version ever seen and the newest twenty stay; a copy equal to the
// newest is not stored again, so a retry evicts nothing.
TEST(BackupHistoryTest, KeepsTheFirstAndTheNewestTwentyOnceEach) {
    TempDir files;
    TempDir state;
    BackupHistory history(state.File("backups"));
    const std::string save = files.File("SAVE1.RSM");
    std::vector<Bytes> versions;
    for (std::uint8_t v = 0; v < 25; ++v) {
        versions.push_back(Pattern(3000 + v, v));
        WriteBytes(save, versions.back());
        ASSERT_TRUE(history.Keep(save));
        ASSERT_TRUE(history.Keep(save)) << "the retry has its copy already";
    }
    std::vector<Bytes> expected = {versions[0]};
    expected.insert(expected.end(), versions.begin() + 5, versions.end());
    EXPECT_EQ(Contents(history, save), expected);

    // Readable by a person: the save's own folder and name, then the time.
    const auto copies = history.List(save);
    const std::string folder =
        state.File("backups") + fs::canonical(files.Path()).string() + "/SAVE1.RSM";
    const std::regex name(R"(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{6}Z-[0-9a-f]{16}\.RSM)");
    for (const auto& copy : copies) {
        SCOPED_TRACE(copy.id);
        EXPECT_EQ(copy.path, folder + "/" + copy.id);
        EXPECT_TRUE(std::regex_match(copy.id, name));
        EXPECT_EQ(copy.size, static_cast<std::int64_t>(ReadBytes(copy.path).size()));
        EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - copy.time),
                  std::chrono::minutes(10));
    }
    for (fs::path at = folder; at.string().size() >= state.File("backups").size();
         at = at.parent_path()) {
        SCOPED_TRACE(at.string());
        EXPECT_EQ(testsupport::FileMode(at.string()), 0700u);
    }
}

// Saves of different folders keep apart; a link to a save shares its history.
TEST(BackupHistoryTest, SavesOfDifferentFoldersKeepApart) {
    TempDir files;
    TempDir state;
    BackupHistory history(state.File("backups"));
    fs::create_directory(files.File("a"));
    fs::create_directory(files.File("b"));
    WriteBytes(files.File("a/SAVE1.RSM"), Pattern(100, 1));
    WriteBytes(files.File("b/SAVE1.RSM"), Pattern(100, 2));
    fs::create_symlink(files.File("a/SAVE1.RSM"), files.File("link.RSM"));
    ASSERT_TRUE(history.Keep(files.File("a/SAVE1.RSM")));
    ASSERT_TRUE(history.Keep(files.File("b/SAVE1.RSM")));
    EXPECT_EQ(Contents(history, files.File("a/SAVE1.RSM")), std::vector<Bytes>{Pattern(100, 1)});
    EXPECT_EQ(Contents(history, files.File("b/SAVE1.RSM")), std::vector<Bytes>{Pattern(100, 2)});
    EXPECT_EQ(Contents(history, files.File("link.RSM")), std::vector<Bytes>{Pattern(100, 1)});
    EXPECT_TRUE(BackupHistory("").List(files.File("a/SAVE1.RSM")).empty());
}

// A copy never changes when the save is written later, in place or by rename.
TEST(BackupHistoryTest, ACopyStaysAsItWasWhenTheSaveIsWrittenLater) {
    TempDir files;
    TempDir state;
    BackupHistory history(state.File("backups"));
    const std::string save = files.File("SAVE1.RSM");
    WriteBytes(save, Pattern(70000, 1));
    ASSERT_TRUE(history.Keep(save));
    const int fd = ::open(save.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    const Bytes inPlace = Pattern(70000, 2);
    ASSERT_EQ(::write(fd, inPlace.data(), inPlace.size()), static_cast<ssize_t>(inPlace.size()));
    ::close(fd);
    components::TQmxFileDump dump(nullptr);
    dump.SetFileName(save);
    ASSERT_TRUE(dump.LoadFile());
    dump.WriteByte(0x55, 10);
    ASSERT_TRUE(dump.SaveFile());
    EXPECT_EQ(Contents(history, save), std::vector<Bytes>{Pattern(70000, 1)});
}

// Putting a copy back keeps the save as it is first, and refuses what it
// cannot do without changing anything.
TEST(BackupHistoryTest, RestorePutsACopyBackAfterKeepingTheSave) {
    struct Case {
        const char* name;
        std::size_t versions; // kept before the restore
        std::size_t chosen;   // which copy, oldest first
        std::string id;       // instead of the chosen copy's, when set
        bool damage;          // the copy's bytes changed after it was kept
        bool saveMissing;
        RestoreResult result;
    };
    const Case cases[] = {
        {"the oldest copy", 3, 0, "", false, false, RestoreResult::Restored},
        {"a copy the keeping evicts", 21, 1, "", false, false, RestoreResult::Restored},
        {"over a save that is gone", 2, 1, "", false, true, RestoreResult::Restored},
        {"no such copy", 2, 0, "2000-01-01T00-00-00.000000Z-0000000000000000.RSM", false, false,
         RestoreResult::NoSuchCopy},
        {"a name that leads elsewhere", 2, 0, "../SAVE1.RSM", false, false,
         RestoreResult::NoSuchCopy},
        {"a damaged copy", 2, 0, "", true, false, RestoreResult::DamagedCopy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir files;
        TempDir state;
        BackupHistory history(state.File("backups"));
        const std::string save = files.File("SAVE1.RSM");
        for (std::size_t v = 0; v < c.versions; ++v) {
            WriteBytes(save, Pattern(2000 + v, static_cast<std::uint8_t>(v)));
            ASSERT_TRUE(history.Keep(save));
        }
        const Bytes current = Pattern(1500, 99);
        WriteBytes(save, current);
        ASSERT_EQ(::chmod(save.c_str(), 0640), 0);
        const auto before = history.List(save);
        ASSERT_EQ(before.size(), c.versions);
        const auto& chosen = before[c.chosen];
        const Bytes chosenBytes = ReadBytes(chosen.path);
        if (c.damage) {
            Bytes damaged = chosenBytes;
            damaged[5] ^= 0xFF;
            WriteBytes(chosen.path, damaged);
        }
        if (c.saveMissing) {
            fs::remove(save);
        }

        EXPECT_STREQ(Name(history.Restore(save, c.id.empty() ? chosen.id : c.id)), Name(c.result));
        const auto after = Contents(history, save);
        if (c.result != RestoreResult::Restored) {
            EXPECT_EQ(ReadBytes(save), current) << "nothing changed";
            EXPECT_EQ(history.List(save).size(), c.versions);
            continue;
        }
        EXPECT_EQ(ReadBytes(save), chosenBytes);
        if (c.saveMissing) {
            EXPECT_EQ(after.size(), c.versions);
        } else {
            EXPECT_EQ(testsupport::FileMode(save), 0640u) << "the save keeps its mode";
            ASSERT_FALSE(after.empty());
            EXPECT_EQ(after.back(), current) << "the save as it was is kept first";
            EXPECT_LE(after.size(), BackupHistory::kNewestKept + 1);
        }
    }
}

} // namespace
