#include "backuphistory.h"

#include "fileops.h"
#include "filestate.h"
#include "historycontents.h"

#include "editorprinters.h"
#include "qmxbkup.h"
#include "qmxfileio.h"
#include "savecopies.h"
#include "stoppedwriter.h"
#include "syncrecorder.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using app::BackupHistory;
using app::RestoreResult;
using testsupport::Bytes;
using testsupport::HistoryContents;
using testsupport::Pattern;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;
namespace fs = std::filesystem;

// The first version ever seen and the newest twenty stay; a copy equal to the
// newest is not stored again, so a retry evicts nothing.
TEST(BackupHistoryTest, KeepsTheFirstAndTheNewestTwentyOnceEach) {
    TempDir files;
    TempDir state;
    BackupHistory history(state.File("backups"));
    const std::string save = files.File("SAVE1.RSM");
    std::vector<Bytes> versions;
    // The length grows with v as well as the pattern, so no two of the 25 versions are equal and
    // each first Keep has something new to store.
    for (std::uint8_t v = 0; v < 25; ++v) {
        versions.push_back(Pattern(3000 + v, v));
        WriteBytes(save, versions.back());
        ASSERT_TRUE(history.Keep(save));
        ASSERT_TRUE(history.Keep(save)) << "the retry has its copy already";
    }
    std::vector<Bytes> expected = {versions[0]};
    // Versions 5 to 24 are the newest twenty and version 0 is the first ever seen, so 21 copies
    // remain and versions 1 to 4 are gone.
    expected.insert(expected.end(), versions.begin() + 5, versions.end());
    EXPECT_EQ(HistoryContents(history, save), expected);

    // Readable by a person: the save's own folder and name, then the time.
    const auto copies = history.List(save);
    // The canonical path starts with a slash, so it can be appended to the root as it is.
    // Resolving it matters because the temporary folder may itself be reached through a link,
    // while the history mirrors the real location.
    const std::string folder =
        state.File("backups") + fs::canonical(files.Path()).string() + "/SAVE1.RSM";
    // Dashes stand between hours, minutes and seconds, then come six digits of fraction, Z for
    // UTC, 16 lower-case hex digits and the save's own extension.
    const std::regex name(R"(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{6}Z-[0-9a-f]{16}\.RSM)");
    for (const auto& copy : copies) {
        SCOPED_TRACE(copy.id);
        EXPECT_EQ(copy.path, folder + "/" + copy.id);
        EXPECT_TRUE(std::regex_match(copy.id, name));
        EXPECT_EQ(copy.size, static_cast<std::int64_t>(ReadBytes(copy.path).size()));
        // Ten minutes leave room for a slow run, yet a local time taken for UTC would be off by
        // more in nearly every zone and fail here.
        EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - copy.time),
                  std::chrono::minutes(10));
    }
    // Climbs from the folder of copies up to the root. Each parent's path is shorter, so the
    // length test still lets the root in, where the lengths are equal, and stops at the folder
    // above it, whose mode is not the history's concern.
    for (fs::path at = folder; at.string().size() >= state.File("backups").size();
         at = at.parent_path()) {
        SCOPED_TRACE(at.string());
        EXPECT_EQ(testsupport::FileMode(at.string()), 0700u);
    }
}

// The copy a Keep leaves holding the bytes it was given: a new one, or the
// newest when it held them already; none after a Keep that failed.
TEST(BackupHistoryTest, LastKeptNamesTheCopyThatHoldsTheBytes) {
    TempDir files;
    TempDir state;
    BackupHistory history(state.File("backups"));
    const std::string save = files.File("SAVE1.RSM");
    WriteBytes(save, Pattern(3000, 1));
    // Before the first Keep there is no copy to name, and the answer is the empty string.
    EXPECT_EQ(history.LastKept(), "");
    ASSERT_TRUE(history.Keep(save));
    const std::string first = history.LastKept();
    ASSERT_EQ(history.List(save).size(), 1u);
    // List runs from oldest to newest, so back() is the copy just made.
    EXPECT_EQ(first, history.List(save).back().id);
    ASSERT_TRUE(history.Keep(save));
    EXPECT_EQ(history.LastKept(), first) << "the same bytes: the copy that holds them";

    WriteBytes(save, Pattern(3000, 2));
    ASSERT_TRUE(history.Keep(save));
    EXPECT_NE(history.LastKept(), first);
    EXPECT_EQ(history.LastKept(), history.List(save).back().id);

    // A failed Keep clears the name. Were the earlier one left standing, a caller could take that
    // copy for one holding the bytes it has just failed to keep.
    EXPECT_FALSE(history.Keep(files.File("missing.RSM")));
    EXPECT_EQ(history.LastKept(), "");
}

// Saves of different folders keep apart; a link to a save shares its history.
TEST(BackupHistoryTest, SavesOfDifferentFoldersKeepApart) {
    TempDir files;
    TempDir state;
    BackupHistory history(state.File("backups"));
    fs::create_directory(files.File("a"));
    fs::create_directory(files.File("b"));
    // Both saves have the same name and length and differ only in their bytes, so a mix-up of the
    // two histories shows in the contents alone.
    WriteBytes(files.File("a/SAVE1.RSM"), Pattern(100, 1));
    WriteBytes(files.File("b/SAVE1.RSM"), Pattern(100, 2));
    fs::create_symlink(files.File("a/SAVE1.RSM"), files.File("link.RSM"));
    ASSERT_TRUE(history.Keep(files.File("a/SAVE1.RSM")));
    ASSERT_TRUE(history.Keep(files.File("b/SAVE1.RSM")));
    EXPECT_EQ(HistoryContents(history, files.File("a/SAVE1.RSM")),
              std::vector<Bytes>{Pattern(100, 1)});
    EXPECT_EQ(HistoryContents(history, files.File("b/SAVE1.RSM")),
              std::vector<Bytes>{Pattern(100, 2)});
    // Keep was not called with the link's path. The copy is found because the link is resolved to
    // a/SAVE1.RSM before its history is looked up.
    EXPECT_EQ(HistoryContents(history, files.File("link.RSM")),
              std::vector<Bytes>{Pattern(100, 1)});
    // With an empty root there is no history to look in, so the list is empty even for a save that
    // has a copy elsewhere.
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
    // Truncating and writing through the same path keeps the inode. A copy that was merely a hard
    // link to the save would change along with it.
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
    // Keep ran once, before both writes, so exactly one copy is expected and it still holds the
    // first pattern.
    EXPECT_EQ(HistoryContents(history, save), std::vector<Bytes>{Pattern(70000, 1)});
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
    // In the second row 21 versions fill the history: the first and the newest twenty. Restore
    // keeps the current save before it writes, which makes 22 and evicts index 1, the very copy
    // asked for. The restore can succeed only if that copy's bytes are secured before the
    // eviction.
    const Case cases[] = {
        {"the oldest copy", 3, 0, "", false, false, RestoreResult::Restored},
        {"a copy the keeping evicts", 21, 1, "", false, false, RestoreResult::Restored},
        {"over a save that is gone", 2, 1, "", false, true, RestoreResult::NoSave},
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
        // These bytes are written but not kept here, so finding them in the history later proves
        // that Restore itself kept them.
        const Bytes current = Pattern(1500, 99);
        WriteBytes(save, current);
        // An uncommon mode, so that a restore which put a new file in place with default
        // permissions would be noticed.
        ASSERT_EQ(::chmod(save.c_str(), 0640), 0);
        const auto before = history.List(save);
        ASSERT_EQ(before.size(), c.versions);
        const auto& chosen = before[c.chosen];
        // Read now, because the damage below overwrites the copy and the restore may evict it.
        const Bytes chosenBytes = ReadBytes(chosen.path);
        if (c.damage) {
            Bytes damaged = chosenBytes;
            // One flipped byte leaves size and name as they were, so the damage can be found only
            // by checking the content.
            damaged[5] ^= 0xFF;
            WriteBytes(chosen.path, damaged);
        }
        if (c.saveMissing) {
            fs::remove(save);
        }

        EXPECT_EQ(history.Restore(save, c.id.empty() ? chosen.id : c.id), c.result);
        const auto after = HistoryContents(history, save);
        if (c.result != RestoreResult::Restored) {
            if (c.saveMissing) {
                // symlink_status looks at the entry itself, so even a dangling link left at the
                // save's path would count as something made.
                EXPECT_FALSE(fs::exists(fs::symlink_status(save))) << "no save is made";
            } else {
                EXPECT_EQ(ReadBytes(save), current) << "nothing changed";
            }
            // A refused restore must not leave a copy of the current save behind either.
            EXPECT_EQ(history.List(save).size(), c.versions);
            continue;
        }
        EXPECT_EQ(ReadBytes(save), chosenBytes);
        EXPECT_EQ(testsupport::FileMode(save), 0640u) << "the save keeps its mode";
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.back(), current) << "the save as it was is kept first";
        // The bound bites in the 21-version row, where the extra copy has to push one out; the
        // three-version row ends with four copies.
        EXPECT_LE(after.size(), BackupHistory::kNewestKept + 1);
    }
}

// Sixteen lower-case digits padded with zeros, as in the copies' names: 255 gives
// 00000000000000ff. The cast makes the argument match %llx where uint64_t is unsigned long.
std::string HexOf(std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// A name of the copies' form for bytes, at a fixed time long past.
std::string CopyName(const Bytes& bytes, const std::string& extension = ".RSM") {
    // The hash is the true one of bytes, so a copy planted under this name is consistent in
    // itself. If the history refuses it, the reason is where it lies and not a name that disagrees
    // with its content.
    return "2001-02-03T04-05-06.000007Z-" + HexOf(app::ContentHash(bytes.data(), bytes.size())) +
           extension;
}

// Every path below folder with its size (-1 for a folder or link), to see
// that nothing there changed.
std::map<std::string, std::intmax_t> Tree(const std::string& folder) {
    // The map sorts by path, so two snapshots compare equal whatever order the folders are read
    // in. The iterator does not descend into linked folders by default: a link is listed, but what
    // it leads to is not.
    std::map<std::string, std::intmax_t> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // is_regular_file follows links, so without the second test a link to a file would be
        // recorded with its target's size.
        entries[entry.path().string()] = entry.is_regular_file() && !entry.is_symlink()
                                             ? static_cast<std::intmax_t>(entry.file_size())
                                             : -1;
    }
    return entries;
}

// A link, a file or another user's folder anywhere below the history's root
// leaves that history unusable: nothing is kept, listed or restored through
// it, and nothing is made outside the tree.
TEST(BackupHistoryTest, ALinkOrFileInTheTreeLeavesTheHistoryUnusable) {
    // Which folder on the way from the root down to the copies is replaced by the planted entry.
    enum class Level { Root, FirstMirrored, SaveFolder, CopiesFolder };
    enum class Planted { Link, File, OthersFolder };
    struct Case {
        const char* name;
        Level level;
        Planted planted;
    };
    const Case cases[] = {
        {"the root is a link", Level::Root, Planted::Link},
        {"the first mirrored folder is a link", Level::FirstMirrored, Planted::Link},
        {"the save's mirrored folder is a link", Level::SaveFolder, Planted::Link},
        {"the folder of copies is a link", Level::CopiesFolder, Planted::Link},
        {"the root is a file", Level::Root, Planted::File},
        {"the folder of copies is a file", Level::CopiesFolder, Planted::File},
        {"the folder of copies is another user's", Level::CopiesFolder, Planted::OthersFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.planted == Planted::OthersFolder && !testsupport::RunningAsRoot()) {
            continue; // only root can give a folder away
        }
        TempDir files;
        TempDir state;
        TempDir outside;
        const std::string root = state.File("backups");
        BackupHistory history(root);
        const std::string save = files.File("SAVE1.RSM");
        const Bytes content = Pattern(500, 3);
        WriteBytes(save, content);

        const std::string real = fs::canonical(files.Path()).string();
        const std::string copies = root + real + "/SAVE1.RSM";
        std::string planted;
        switch (c.level) {
        case Level::Root:
            planted = root;
            break;
        case Level::FirstMirrored:
            // The first element of an absolute path is the slash itself, so the next one is its
            // topmost folder: for /tmp/x this is tmp.
            planted = root + "/" + std::next(fs::path(real).begin())->string();
            break;
        case Level::SaveFolder:
            planted = root + real;
            break;
        case Level::CopiesFolder:
            planted = copies;
            break;
        }
        // Makes only the folders above the planted entry, so the entry itself is the first
        // irregular thing the history meets on its way down.
        fs::create_directories(fs::path(planted).parent_path());
        switch (c.planted) {
        case Planted::Link: {
            // Outside, the tree the link would lead into, with a copy in it.
            const std::string rest = copies.substr(planted.size());
            // rest is the part of the copies' path below the planted entry. For the root it is the
            // whole mirrored path with /SAVE1.RSM; for the folder of copies it is empty and the
            // copy lies directly in outside. A history that followed the link would thus find a
            // well-formed copy and list it.
            fs::create_directories(outside.Path() + rest);
            WriteBytes(outside.Path() + rest + "/" + CopyName(content), content);
            fs::create_directory_symlink(outside.Path(), planted);
            break;
        }
        case Planted::File:
            WriteBytes(planted, Pattern(10, 1));
            break;
        case Planted::OthersFolder:
            fs::create_directory(planted);
            WriteBytes(planted + "/" + CopyName(content), content);
            // This row runs only as root, so an owner other than root makes the folder another
            // user's. The copy inside is written first and keeps its owner; only the folder
            // changes hands.
            ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
            break;
        }
        // Taken after the planting, so any difference found later comes from the calls below.
        const auto outsideBefore = Tree(outside.Path());
        const auto stateBefore = Tree(state.Path());

        EXPECT_FALSE(history.Keep(save));
        EXPECT_NE(history.LastError(), 0);
        EXPECT_TRUE(history.List(save).empty());
        // Where a link or another user's folder was planted, this name exists behind it with the
        // save's own bytes. NoSuchCopy therefore shows that the path was refused before the copy
        // was looked up.
        EXPECT_EQ(history.Restore(save, CopyName(content)), RestoreResult::NoSuchCopy);
        EXPECT_EQ(ReadBytes(save), content);
        EXPECT_EQ(Tree(outside.Path()), outsideBefore);
        // Covers half-done work too: folders made on the way to the planted entry before the
        // refusal would appear here.
        EXPECT_EQ(Tree(state.Path()), stateBefore);
    }
}

// Folders of the history are the user's alone: made 0700, and narrowed to
// 0700 when found wider.
TEST(BackupHistoryTest, FoldersFoundWiderAreNarrowed) {
    TempDir files;
    TempDir state;
    const std::string root = state.File("backups");
    BackupHistory history(root);
    const std::string save = files.File("SAVE1.RSM");
    WriteBytes(save, Pattern(300, 1));
    ASSERT_TRUE(history.Keep(save));
    const std::string real = fs::canonical(files.Path()).string();
    // The root, the save's mirrored folder and the folder of copies, each widened differently, so
    // narrowing just the last folder or just one kind of permission is not enough.
    const std::vector<std::pair<std::string, unsigned>> widened = {
        {root, 0755}, {root + real, 0770}, {root + real + "/SAVE1.RSM", 0777}};
    for (const auto& [folder, mode] : widened) {
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    }
    // The new bytes make this Keep store a second copy, so the narrowing is checked on a run that
    // writes, and the count at the end shows that the earlier copy survived it.
    WriteBytes(save, Pattern(300, 2));
    ASSERT_TRUE(history.Keep(save));
    for (const auto& [folder, mode] : widened) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(testsupport::FileMode(folder), 0700u);
    }
    EXPECT_EQ(history.List(save).size(), 2u);
}

// The user's state folder is the user's own setting: it may be reached
// through a link, and it is made when missing.
TEST(BackupHistoryTest, TheStateFolderMayBeALinkAndIsMadeWhenMissing) {
    TempDir files;
    TempDir base;
    fs::create_directory(base.File("real"));
    fs::create_directory_symlink(base.File("real"), base.File("link"));
    // Set before ForUser is called, which takes the root from the environment. The folder state
    // does not exist yet at the link's target, so Keep has to make it.
    const testsupport::ScopedEnv env("XDG_STATE_HOME", base.File("link/state"));
    BackupHistory history = BackupHistory::ForUser();
    // The root stays as the user's setting spells it, with the link unresolved.
    EXPECT_EQ(history.Root(), base.File("link/state/vcaredit/backups"));
    const std::string save = files.File("SAVE1.RSM");
    WriteBytes(save, Pattern(200, 4));
    ASSERT_TRUE(history.Keep(save));
    // Looked up through the real folder to show that the new folders were made at the link's
    // target.
    EXPECT_EQ(testsupport::FileMode(base.File("real/state")), 0700u);
    EXPECT_EQ(testsupport::FileMode(base.File("real/state/vcaredit/backups")), 0700u);
    EXPECT_EQ(HistoryContents(history, save), std::vector<Bytes>{Pattern(200, 4)});
}

// Only names exactly of the form the history writes, of regular files, are
// copies: anything else in the folder is never listed, counted or evicted.
TEST(BackupHistoryTest, OnlyNamesOfTheCopiesFormAreCopies) {
    TempDir files;
    TempDir state;
    TempDir outside;
    BackupHistory history(state.File("backups"));
    const std::string save = files.File("SAVE1.RSM");
    std::vector<Bytes> versions;
    versions.push_back(Pattern(1000, 0));
    WriteBytes(save, versions.back());
    ASSERT_TRUE(history.Keep(save));
    const std::string folder = *history.FolderOf(save) + "/";

    // A valid hash part, so the rows using it are wrong only in the piece they vary.
    const std::string hex = "-0123456789abcdef";
    // The dates cover month 13, day 32, 29 February in a common year and 30 February in a leap
    // year. The years 1677, 2262 and 2800 are calendar dates outside what a signed 64-bit count of
    // nanoseconds from 1970 can hold, which ends on 11 April 2262; converting them unchecked would
    // overflow. The remaining rows vary the time, the case and length of the hash, the extension,
    // and what stands before or after the name.
    const std::vector<std::string> foreign = {
        "2001-02-03T04-05-06.000007Z" + hex + ".RSM~",
        "2001-02-03T04-05-06.000007Z" + hex + ".RSM.RSM",
        "2001-13-03T04-05-06.000007Z" + hex + ".RSM",
        "2001-01-32T04-05-06.000007Z" + hex + ".RSM",
        "2001-02-29T04-05-06.000007Z" + hex + ".RSM",
        "2004-02-30T04-05-06.000007Z" + hex + ".RSM",
        "2001-02-03T99-05-06.000007Z" + hex + ".RSM",
        "2001-02-03T04-60-06.000007Z" + hex + ".RSM",
        "2001-02-03T04-05-60.000007Z" + hex + ".RSM",
        "1677-01-01T00-00-00.000000Z" + hex + ".RSM",
        "2262-04-12T00-00-00.000000Z" + hex + ".RSM",
        "2800-01-01T00-00-00.000000Z" + hex + ".RSM",
        "2001-02-03T04-05-06.000007Z-0123456789ABCDEF.RSM",
        "2001-02-03T04-05-06.000007Z-0123456789abcde.RSM",
        "2001-02-03T04-05-06.000007Z" + hex + ".SAV",
        "2001-02-03T04-05-06.000007Z" + hex,
        "x2001-02-03T04-05-06.000007Z" + hex + ".RSM",
    };
    for (const auto& name : foreign) {
        WriteBytes(folder + name, Pattern(1000, 0));
    }
    // Of the right form, but no regular file.
    const std::string linkName = "2001-02-03T04-05-06.000008Z" + hex + ".RSM";
    // Both names are valid and differ in the last digit of the fraction, so only the kind of entry
    // can rule them out. The link leads to a regular file, which a check that follows links would
    // accept.
    const std::string folderName = "2001-02-03T04-05-06.000009Z" + hex + ".RSM";
    WriteBytes(outside.File("target"), Pattern(1000, 0));
    fs::create_symlink(outside.File("target"), folder + linkName);
    fs::create_directory(folder + folderName);

    // Adds versions 1 to 21 to version 0, one more than the history holds, so version 1 is
    // evicted. Foreign entries counted as copies would take up places and change which versions
    // remain.
    for (std::uint8_t v = 1; v < BackupHistory::kNewestKept + 2; ++v) {
        versions.push_back(Pattern(1000 + v, v));
        WriteBytes(save, versions.back());
        ASSERT_TRUE(history.Keep(save));
    }
    std::vector<Bytes> expected = {versions[0]};
    expected.insert(expected.end(), versions.end() - BackupHistory::kNewestKept, versions.end());
    EXPECT_EQ(HistoryContents(history, save), expected);
    for (const auto& copy : history.List(save)) {
        // Copies made by this run carry the present date, so a name with 2001 could only be one of
        // the planted entries.
        EXPECT_EQ(copy.id.find("2001-"), std::string::npos) << copy.id;
    }
    for (const auto& name : foreign) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs::is_regular_file(folder + name)) << "not evicted";
        // Restore takes the name directly, so it has to apply the same rule as List; otherwise a
        // file that is not listed could still be put back.
        EXPECT_EQ(history.Restore(save, name), RestoreResult::NoSuchCopy);
    }
    for (const auto& name : {linkName, folderName}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder + name))) << "not evicted";
        EXPECT_EQ(history.Restore(save, name), RestoreResult::NoSuchCopy);
    }
    EXPECT_EQ(ReadBytes(save), versions.back()) << "no restore happened";
}

// Keeping from bytes already read writes those bytes, whatever lies on disk
// meanwhile, with the metadata of the descriptor given; content the same as
// the newest copy's, checked on the copy itself, is not stored again.
TEST(BackupHistoryTest, KeepFromBytesWritesTheBytesGiven) {
    TempDir files;
    TempDir stateDir;
    BackupHistory history(stateDir.File("backups"));
    const std::string save = files.File("SAVE1.RSM");
    WriteBytes(save, Pattern(800, 1));
    // The mode is set on the file behind fd, so finding it on the copy shows that the metadata
    // came from the descriptor while the bytes came from the buffer.
    ASSERT_EQ(::chmod(save.c_str(), 0604), 0);
    const int fd = ::open(save.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const Bytes read = Pattern(900, 2); // what the caller read, not what lies there now
    app::FileState seen;
    // Size and hash describe the buffer, not the 800 bytes on disk; Keep relies on the two
    // agreeing with what it is handed.
    seen.size = static_cast<std::int64_t>(read.size());
    seen.hash = app::ContentHash(read.data(), read.size());

    EXPECT_TRUE(history.Keep(save, seen, read.data(), read.size(), fd));
    auto copies = history.List(save);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(ReadBytes(copies[0].path), read);
    // The time takes 27 characters, from the year to Z, and a dash follows at index 27, so the 16
    // digits of the hash start at 28.
    EXPECT_EQ(copies[0].id.substr(28, 16), HexOf(seen.hash));
    EXPECT_EQ(testsupport::FileMode(copies[0].path), 0604u);

    EXPECT_TRUE(history.Keep(save, seen, read.data(), read.size(), fd));
    EXPECT_EQ(history.List(save).size(), 1u) << "the same as the newest copy";

    // The newest copy damaged (same size, same name): the bytes are stored again.
    Bytes damaged = read;
    // The copy's name still carries the hash of the undamaged bytes. A comparison by name and size
    // would call it equal and leave the user without an intact copy.
    damaged[100] ^= 0xFF;
    WriteBytes(copies[0].path, damaged);
    EXPECT_TRUE(history.Keep(save, seen, read.data(), read.size(), fd));
    copies = history.List(save);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(ReadBytes(copies[1].path), read);

    // The state now claims 901 bytes while 900 are handed over. Such a Keep is refused and adds no
    // copy.
    app::FileState wrongSize = seen;
    wrongSize.size += 1;
    EXPECT_FALSE(history.Keep(save, wrongSize, read.data(), read.size(), fd));
    EXPECT_EQ(history.List(save).size(), 2u);
    ::close(fd);
}

// A copy kept in phases: nothing changes in the history before its commit,
// one dropped uncommitted leaves nothing behind, and the copies past the
// number kept go only after the new one's folder is synced, by Finish or
// when a committed one is dropped.
TEST(BackupHistoryTest, APendingCopyChangesTheHistoryOnlyInItsOwnPhases) {
    struct Case {
        const char* name;
        bool commit;
        bool finish; // else dropped
    };
    const Case cases[] = {
        {"dropped before its commit", false, false},
        {"committed and finished", true, true},
        {"committed and dropped", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir files;
        TempDir state;
        BackupHistory history(state.File("backups"));
        const std::string save = files.File("SAVE1.RSM");
        // The first version and the newest twenty: the next copy evicts one.
        for (std::uint8_t v = 0; v <= BackupHistory::kNewestKept; ++v) {
            // Runs for v from 0 to 20, which fills the history with 21 copies.
            WriteBytes(save, Pattern(2000, v));
            ASSERT_TRUE(history.Keep(save));
        }
        const auto before = history.List(save);
        ASSERT_EQ(before.size(), BackupHistory::kNewestKept + 1);
        const std::string folder = *history.FolderOf(save);

        const Bytes next = Pattern(2100, 99);
        WriteBytes(save, next);
        // Gives the state, bytes and descriptor of one reading. It is declared outside the block
        // below, so the bytes outlast the pending copy that is given a pointer to them.
        app::FileContent read = app::ReadFileContent(save);
        ASSERT_EQ(read.status, app::FileContent::Status::Read);
        // Made after the set-up Keeps, so the counts below belong to the pending copy alone.
        testsupport::SyncRecorder syncs;
        {
            // The block ends the life of pending, and that is how the rows without Finish drop it.
            app::PendingCopy pending = history.PrepareKeep(platform::RealLocation(save), read.state,
                                                           read.bytes.get(), read.size, read.fd);
            // The new file already lies in the folder, but not under a name of the copies' form,
            // so List passes over it while EntryCount sees it.
            EXPECT_EQ(history.List(save).size(), before.size()) << "nothing in place yet";
            EXPECT_EQ(testsupport::EntryCount(folder), before.size() + 1) << "the new file beside";
            // The bytes are synced before Commit gives them their final name; otherwise a crash
            // could leave a copy in place whose content had not reached the disk.
            pending.Sync();
            EXPECT_EQ(syncs.FileSyncs(), 1);
            if (c.commit) {
                ASSERT_TRUE(pending.Commit());
                EXPECT_EQ(syncs.FileSyncs(), 1) << "synced once";
                const auto committed = history.List(save);
                // For a moment there are 22 copies. Evicting before the folder is synced could
                // lose the old copy and, after a crash, the new one as well.
                ASSERT_EQ(committed.size(), before.size() + 1) << "none evicted before the sync";
                EXPECT_EQ(history.LastKept(), committed.back().id);
                EXPECT_EQ(ReadBytes(committed.back().path), next);
                EXPECT_EQ(syncs.FolderSyncs(), 0);
            }
            if (c.finish) {
                pending.Finish();
                EXPECT_EQ(syncs.FolderSyncs(), 1);
                // A second Finish must do nothing, and neither must the end of the block after it:
                // the folder count is checked again below and is still one.
                pending.Finish();
            }
        }
        const auto after = history.List(save);
        if (!c.commit) {
            ASSERT_EQ(after.size(), before.size());
            for (std::size_t i = 0; i < after.size(); ++i) {
                EXPECT_EQ(after[i].id, before[i].id);
            }
            EXPECT_EQ(testsupport::EntryCount(folder), before.size()) << "the new file left";
            EXPECT_EQ(syncs.FolderSyncs(), 0);
            continue;
        }
        EXPECT_EQ(syncs.FolderSyncs(), 1) << "the rename made durable, once";
        ASSERT_EQ(after.size(), before.size()) << "one evicted for the new one";
        EXPECT_EQ(after.front().id, before.front().id) << "the first version stays";
        // Before, the list was versions 0, 1, 2 and on to 20. Version 1 goes, so version 2 moves
        // from index 2 to index 1.
        EXPECT_EQ(after[1].id, before[2].id) << "the oldest of the newest goes";
        EXPECT_EQ(ReadBytes(after.back().path), next);
    }
}

// The content of a file about to be replaced (the .BAK) goes in before the
// save's, as a copy of its own, unless a copy anywhere in the history holds
// its bytes; that copy then stays, whatever its age. The number kept counts
// every new copy, and one folder sync makes both durable.
TEST(BackupHistoryTest, AReplacedFilesBytesGoInFirstOnceAndTheCopyHoldingThemStays) {
    const auto version = [](std::size_t v) {
        return Pattern(2000 + v, static_cast<std::uint8_t>(v));
    };
    const Bytes next = Pattern(2500, 200);
    struct Case {
        const char* name;
        Bytes replaced;
        // The versions the history holds afterwards, by number (-1: the
        // replaced bytes, -2: the save's).
        std::vector<int> after;
        bool keptFirst; // a new copy of the replaced bytes
        int fileSyncs;
    };
    std::vector<int> fromThird = {0};
    for (int v = 3; v <= 20; ++v) {
        fromThird.push_back(v);
    }
    std::vector<int> all;
    for (int v = 0; v <= 20; ++v) {
        all.push_back(v);
    }
    std::vector<int> fromSecond = {0};
    for (int v = 2; v <= 20; ++v) {
        fromSecond.push_back(v);
    }
    const auto with = [](std::vector<int> versions, std::initializer_list<int> added) {
        versions.insert(versions.end(), added);
        return versions;
    };
    const Case cases[] = {
        {"in no copy", Pattern(2400, 100), with(fromThird, {-1, -2}), true, 2},
        {"in the copy the next one evicts", version(1), with(all, {-2}), false, 1},
        {"in the newest copy", version(20), with(fromSecond, {-2}), false, 1},
        {"the save's own bytes, in no copy", next, with(fromSecond, {-2}), true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir files;
        TempDir state;
        BackupHistory history(state.File("backups"));
        const std::string save = files.File("SAVE1.RSM");
        const std::string bak = files.File("SAVE1.BAK");
        // The first version and the newest twenty: the next copy evicts one.
        for (std::size_t v = 0; v <= BackupHistory::kNewestKept; ++v) {
            WriteBytes(save, version(v));
            ASSERT_TRUE(history.Keep(save));
        }
        WriteBytes(save, next);
        WriteBytes(bak, c.replaced);
        const app::FileContent read = app::ReadFileContent(save);
        const app::FileContent old = app::ReadFileContent(bak);
        ASSERT_EQ(read.status, app::FileContent::Status::Read);
        ASSERT_EQ(old.status, app::FileContent::Status::Read);
        const app::KeptContent replaced{old.state, old.bytes.get(), old.size, old.fd};

        testsupport::SyncRecorder syncs;
        {
            app::PendingCopy pending =
                history.PrepareKeep(platform::RealLocation(save), read.state, read.bytes.get(),
                                    read.size, read.fd, &replaced);
            EXPECT_EQ(pending.KeepsReplacedFirst(), c.keptFirst);
            EXPECT_EQ(pending.ReplacedKept(), !c.keptFirst) << "held already, or not yet";
            pending.Sync();
            ASSERT_TRUE(pending.Commit());
            EXPECT_EQ(pending.ReplacedKept(), !c.keptFirst) << "durable only once finished";
            pending.Finish();
            EXPECT_TRUE(pending.ReplacedKept());
        }
        EXPECT_EQ(syncs.FileSyncs(), c.fileSyncs);
        EXPECT_EQ(syncs.FolderSyncs(), 1) << "both copies' folder synced once";
        std::vector<Bytes> expected;
        for (const int v : c.after) {
            expected.push_back(v == -1   ? c.replaced
                               : v == -2 ? next
                                         : version(static_cast<std::size_t>(v)));
        }
        EXPECT_EQ(HistoryContents(history, save), expected);
        EXPECT_EQ(ReadBytes(history.List(save).back().path), next) << "the save's is the newest";
        EXPECT_EQ(history.LastKept(), history.List(save).back().id);
    }
}

// The backup component given the history keeps the older .BAK there before
// it replaces it, unless the history holds its bytes already; one that
// cannot be read whole stays, and the backup fails.
TEST(BackupHistoryTest, TheBackUpComponentKeepsTheOlderBakFirst) {
    const Bytes save = Pattern(3000, 1);
    const Bytes prior = Pattern(2000, 2);
    struct Case {
        const char* name;
        std::optional<Bytes> bak; // none: no .BAK yet
        bool kept;                // prior in the history before the backup
        bool tooLarge;
        bool backedUp;
        std::vector<Bytes> copies;
    };
    const Case cases[] = {
        {"no .BAK yet", std::nullopt, false, false, true, {}},
        {"a .BAK in no history", prior, false, false, true, {prior}},
        {"a .BAK the history holds", prior, true, false, true, {prior}},
        {"a .BAK larger than any save", prior, false, true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir files;
        TempDir state;
        BackupHistory history(state.File("backups"));
        const std::string original = files.File("SAVE1.RSM");
        const std::string bak = files.File("SAVE1.BAK");
        if (c.kept) {
            WriteBytes(original, prior);
            ASSERT_TRUE(history.Keep(original));
        }
        WriteBytes(original, save);
        if (c.bak) {
            WriteBytes(bak, *c.bak);
        }
        if (c.tooLarge) {
            fs::resize_file(bak, static_cast<std::uintmax_t>(app::kLargestSaveSize) + 1);
        }
        const auto sizeBefore = c.bak ? fs::file_size(bak) : 0;

        components::TQmxBackUpFile backUp(nullptr);
        backUp.SetOldBackUpKeeper(app::KeepOldBackUpsIn(history));
        backUp.SetOrgFileName(original);
        EXPECT_EQ(backUp.BackUp(), c.backedUp);
        if (c.backedUp) {
            EXPECT_EQ(ReadBytes(bak), save);
        } else {
            EXPECT_EQ(backUp.ErrMsg(), "バックアップ処理でエラーが発生しました。");
            EXPECT_EQ(fs::file_size(bak), sizeBefore) << "the .BAK stays as it was";
        }
        EXPECT_EQ(HistoryContents(history, original), c.copies);
        EXPECT_EQ(testsupport::EntryCount(files.Path()), 2u) << "nothing left beside the save";
    }
}

// A copy's writer killed before its rename leaves its unfinished file in the
// history's folder, where no listing shows it; the next keep of that save
// removes it, but not one that a live writer still holds.
TEST(BackupHistoryTest, AKeepRemovesWhatAKilledWriterLeftInTheFolder) {
    TempDir files;
    TempDir state;
    BackupHistory history(state.File("backups"));
    const std::string save = files.File("SAVE1.RSM");
    WriteBytes(save, Pattern(3000, 1));
    ASSERT_TRUE(history.Keep(save));
    const std::string folder = *history.FolderOf(save);
    const std::string copy = history.List(save).front().path;

    testsupport::StoppedWriter killed(folder + "/killed.RSM", Pattern(3000, 2));
    ASSERT_TRUE(killed.Stopped());
    killed.Kill();
    const std::vector<std::string> left = testsupport::UnfinishedFilesIn(folder);
    ASSERT_EQ(left.size(), 1u);
    testsupport::StoppedWriter live(copy, Pattern(3000, 3));
    ASSERT_TRUE(live.Stopped());
    std::vector<std::string> working = testsupport::UnfinishedFilesIn(folder);
    std::erase(working, left.front());
    ASSERT_EQ(working.size(), 1u);

    WriteBytes(save, Pattern(3000, 4));
    ASSERT_TRUE(history.Keep(save));
    EXPECT_EQ(testsupport::UnfinishedFilesIn(folder), working);
    EXPECT_EQ(live.Continue(), 0);
    EXPECT_TRUE(testsupport::UnfinishedFilesIn(folder).empty());
}

// A save that cannot be looked at (a folder the user may not search) fails
// keeping and restoring, with the system's error, and nothing is written.
TEST(BackupHistoryTest, ASaveThatCannotBeLookedAtIsNeitherKeptNorRestoredOnto) {
    TempDir files;
    TempDir state;
    // Temporary folders are commonly open to their owner alone; the unprivileged run must be able
    // to pass through them to reach the folders below.
    ASSERT_EQ(::chmod(files.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(state.Path().c_str(), 0755), 0);
    const std::string saves = files.File("saves");
    const std::string states = state.File("state");
    fs::create_directory(saves);
    fs::create_directory(states);
    // Root is not held back by permission bits, so as root the checks need another user, who must
    // own both folders to write in them and change their mode.
    if (testsupport::RunningAsRoot()) {
        ASSERT_EQ(::chown(saves.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(states.c_str(), 65534, 65534), 0);
    }
    const std::string save = saves + "/SAVE1.RSM";
    const Bytes content = Pattern(600, 5);

    // The body reports by exit code: 11 to 13 mean that the set-up failed, 1 to 3 which check did,
    // and 0 that all held.
    const auto outcome = testsupport::RunUnprivileged(
        [&] {
            BackupHistory history(states + "/backups");
            WriteBytes(save, content);
            if (!history.Keep(save)) {
                return 11;
            }
            const auto copies = history.List(save);
            if (copies.size() != 1) {
                return 12;
            }
            const auto before = Tree(states);
            // Without the search bit a folder's names can still be read, but nothing in it can be
            // looked up, so reaching the save fails with EACCES.
            if (::chmod(saves.c_str(), 0600) != 0) {
                return 13;
            }
            int failed = 0;
            // The operands run from left to right, so LastError is read after the Keep it belongs
            // to, and likewise for Restore below. Unreadable, not NoSave, is expected: the save is
            // there but cannot be examined.
            if (history.Keep(save) || history.LastError() != EACCES) {
                failed = 1;
            } else if (history.Restore(save, copies[0].id) != RestoreResult::Unreadable ||
                       history.LastError() != EACCES) {
                failed = 2;
            } else if (Tree(states) != before) {
                failed = 3;
            }
            // The search bit is given back whatever the checks found, so that the save can be read
            // after the run and the folder can be cleared away.
            static_cast<void>(::chmod(saves.c_str(), 0700));
            return failed;
        },
        std::chrono::seconds(30), 10);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(ReadBytes(save), content);
}

} // namespace
