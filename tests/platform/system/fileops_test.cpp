/*
 * Runs CopyFileA and DeleteFileA, which return 0 on failure, against real files in a temporary
 * folder. Failing copies mostly go through ExpectCopyFails, which compares a Snapshot of both
 * paths and the number of folder entries before and after, so a damaged target or a leftover file
 * shows up. Copies that might block, or that need a user without root's rights, run in a child
 * process and report through its exit code.
 */
#include "fileops.h"

#include "testfiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using platform::CopyFileA;
using platform::DeleteFileA;
using testsupport::Bytes;
using testsupport::FileMode;
using testsupport::Pattern;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What lies at a path, compared before and after a copy that must fail.
struct Snapshot {
    // The type of the path itself, with links not followed.
    fs::file_type type = fs::file_type::not_found;
    std::optional<fs::path> linkTarget;
    // Set when a regular file is found, including one reached through a link; the same holds for
    // the mode.
    std::optional<Bytes> bytes;
    std::optional<unsigned> mode;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// A link to a file records both the link's text and the file's bytes, so replacing the link and
// writing through it both count as changes. A folder or FIFO gives its type alone; a FIFO must not
// be opened here, since reading it could block.
Snapshot Take(const std::string& path) {
    Snapshot s;
    std::error_code error; // a link loop has no status but is still a link
    s.type = fs::symlink_status(path, error).type();
    if (s.type == fs::file_type::symlink) {
        s.linkTarget = fs::read_symlink(path);
    }
    if (fs::is_regular_file(path, error)) {
        s.bytes = ReadBytes(path);
        s.mode = FileMode(path);
    }
    return s;
}

class CopyFileTest : public ::testing::Test {
protected:
    // The copy fails and leaves the target, the source and the folder as they were.
    void ExpectCopyFails(const std::string& from, const std::string& to,
                         bool failIfExists = false) {
        const Snapshot target = Take(to);
        const Snapshot source = Take(from);
        const std::size_t entries = testsupport::EntryCount(dir.Path());
        EXPECT_EQ(CopyFileA(from, to, failIfExists), 0);
        EXPECT_TRUE(Take(to) == target) << "the target changed";
        EXPECT_TRUE(Take(from) == source) << "the source changed";
        EXPECT_EQ(testsupport::EntryCount(dir.Path()), entries) << "something was left behind";
    }

    // GoogleTest builds a new fixture for each test, so the folder starts empty and entries can be
    // counted exactly.
    TempDir dir;
};

TEST_F(CopyFileTest, CopiesEveryByteToANewOrAnExistingTarget) {
    struct Case {
        const char* name;
        std::size_t size;
        // nullopt means that no target exists before the copy.
        std::optional<std::size_t> oldTargetSize;
    };
    // 64 KiB is the copy's chunk; sizes around it show a lost or doubled chunk.
    const Case cases[] = {
        {"empty, new target", 0, std::nullopt},
        {"one byte, new target", 1, std::nullopt},
        {"one byte short of a chunk", 65535, std::nullopt},
        {"one chunk", 65536, std::nullopt},
        {"one byte past a chunk, new target", 65537, std::nullopt},
        {"several chunks over a shorter target", 300001, 1000},
        {"short over a longer target", 10, 200000},
        {"empty over a target", 0, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string from = dir.File("SAVE1.RSM");
        const std::string to = dir.File("SAVE1.BAK");
        // Clears the target of the case before, so that nullopt really means a new file; removing
        // a missing file is no error.
        fs::remove(to);
        const Bytes content = Pattern(c.size, 7);
        WriteBytes(from, content);
        if (c.oldTargetSize) {
            WriteBytes(to, Pattern(*c.oldTargetSize, 99));
        }
        EXPECT_NE(CopyFileA(from, to, false), 0);
        EXPECT_EQ(ReadBytes(to), content);
        EXPECT_EQ(ReadBytes(from), content);
        // Source and target make two; a temporary file left by the copy would be a third.
        EXPECT_EQ(testsupport::EntryCount(dir.Path()), 2u);
    }
}

TEST_F(CopyFileTest, NewTargetTakesTheSourceModeAndAnOldOneKeepsItsOwn) {
    const std::string from = dir.File("source");
    WriteBytes(from, Pattern(10));
    for (const unsigned mode : {0600u, 0640u, 0604u, 0755u, 0400u}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(from.c_str(), mode), 0);
        // The number is printed in decimal, so 0600 gives "fresh-384". What matters is that the
        // name differs for each mode and the target is therefore new.
        const std::string fresh = dir.File("fresh-" + std::to_string(mode));
        EXPECT_NE(CopyFileA(from, fresh, false), 0);
        // The match is exact, so a umask that took bits away, such as 077 turning 0640 into 0600,
        // would show here.
        EXPECT_EQ(FileMode(fresh), mode);

        const std::string old = dir.File("old-" + std::to_string(mode));
        WriteBytes(old, {1});
        // 0606 is not among the source modes, so a target that took over the source's mode cannot
        // pass by chance.
        ASSERT_EQ(::chmod(old.c_str(), 0606), 0);
        EXPECT_NE(CopyFileA(from, old, false), 0);
        EXPECT_EQ(FileMode(old), 0606u);
        EXPECT_EQ(ReadBytes(old), Pattern(10));
    }
}

TEST_F(CopyFileTest, ATargetReachedThroughALinkIsWrittenThereAndTheLinkStays) {
    const std::string from = dir.File("SAVE1.RSM");
    WriteBytes(from, Pattern(5000, 1));
    fs::create_directory(dir.File("real"));
    struct Case {
        const char* name;
        bool targetExists;
    };
    for (const Case c : {Case{"existing target", true}, Case{"dangling link", false}}) {
        SCOPED_TRACE(c.name);
        // The real file lies in another folder than the link. A copy that puts a finished file in
        // place by renaming has to do so at the resolved path; renaming onto the link would turn
        // the link into a plain file.
        const std::string real = dir.File("real/SAVE1.BAK");
        const std::string link = dir.File("SAVE1.BAK");
        fs::remove(real);
        // Removes the link itself, not what it points to.
        fs::remove(link);
        if (c.targetExists) {
            WriteBytes(real, {9, 9});
            ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
        }
        fs::create_symlink(real, link);

        EXPECT_NE(CopyFileA(from, link, false), 0);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), real);
        EXPECT_EQ(ReadBytes(real), Pattern(5000, 1));
        // A file created through the dangling link has no earlier mode to keep, so the mode is
        // compared just for the existing target.
        if (c.targetExists) {
            EXPECT_EQ(FileMode(real), 0640u);
        }
    }
}

TEST_F(CopyFileTest, FailIfExistsRefusesAnExistingTargetOnly) {
    const std::string from = dir.File("source");
    WriteBytes(from, Pattern(100));
    WriteBytes(dir.File("taken"), {1, 2, 3});
    ExpectCopyFails(from, dir.File("taken"), true);
    // With failIfExists a dangling link counts as an existing target, although nothing lies behind
    // it; without the flag the same kind of link is written through.
    fs::create_symlink(dir.File("nowhere"), dir.File("dangling"));
    ExpectCopyFails(from, dir.File("dangling"), true);

    EXPECT_NE(CopyFileA(from, dir.File("free"), true), 0);
    EXPECT_EQ(ReadBytes(dir.File("free")), Pattern(100));
}

TEST_F(CopyFileTest, FailsWithoutTouchingAnything) {
    const std::string from = dir.File("SAVE1.RSM");
    WriteBytes(from, Pattern(3000, 2));
    const std::string to = dir.File("SAVE1.BAK");
    WriteBytes(to, Pattern(700, 3));
    fs::create_directory(dir.File("folder"));
    ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0600), 0);
    fs::create_symlink(dir.File("folder"), dir.File("link-to-folder"));
    // The link names itself, so following it ends in an error, not in a file.
    fs::create_symlink("loop", dir.File("loop"));
    // The part before the NUL is the path of a real file. If the name were cut there, as C calls
    // do, the copy would overwrite SAVE1.BAK and not fail.
    const std::string withNul = std::string(to) + '\0' + "x";

    struct Case {
        const char* name;
        std::string from;
        std::string to;
    };
    const Case cases[] = {
        {"missing source", dir.File("missing.RSM"), to},
        {"empty source name", "", to},
        {"empty target name", from, ""},
        {"source name holding NUL", from + '\0' + "x", to},
        {"target name holding NUL", from, withNul},
        {"target is a folder", from, dir.File("folder")},
        {"target is a FIFO", from, dir.File("pipe")},
        {"target is a link to a folder", from, dir.File("link-to-folder")},
        {"target is a link loop", from, dir.File("loop")},
        {"target in a missing folder", from, dir.File("missing/SAVE1.BAK")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectCopyFails(c.from, c.to);
    }
    // A device node of its own, which root may make: a faulty copy must never
    // get to replace a real one.
    if (::mknod(dir.File("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
        SCOPED_TRACE("target is a device");
        ExpectCopyFails(from, dir.File("null"));
    }
    EXPECT_EQ(ReadBytes(to), Pattern(700, 3));
}

TEST_F(CopyFileTest, ANameThatIsNoUtf8IsWrittenUnderExactlyItsBytes) {
    const std::string from = dir.File("SAVE1.RSM");
    WriteBytes(from, Pattern(3000, 2));
    // 5C, the second byte of the pair, is also the ASCII backslash, so this name shows as well
    // that no byte is taken for a folder separator or an escape.
    const std::string to = dir.File("SAVE1\x83\x5C.BAK"); // Shift-JIS bytes, no UTF-8
    EXPECT_NE(CopyFileA(from, to, false), 0);
    EXPECT_EQ(ReadBytes(to), Pattern(3000, 2));
    EXPECT_EQ(testsupport::EntryCount(dir.Path()), 2u) << "no file of another name";
}

TEST_F(CopyFileTest, ACopyOntoItselfFailsAndTheFileKeepsEveryByte) {
    const std::string file = dir.File("SAVE1.BAK");
    const Bytes content = Pattern(100000, 4);
    WriteBytes(file, content);
    fs::create_symlink(file, dir.File("symlink.BAK"));
    fs::create_hard_link(file, dir.File("hardlink.BAK"));
    fs::create_directory(dir.File("sub"));
    // The link leads from sub back to its parent, so sub/up/SAVE1.BAK is the same file under a
    // path that shares no spelling with it.
    fs::create_symlink("..", dir.File("sub/up"));

    struct Case {
        const char* name;
        std::string from;
        std::string to;
    };
    // Comparing path texts would catch the first case alone. The hard links have no link to
    // resolve either: two plain names lead to one file, which shows in its device and inode
    // numbers.
    const Case cases[] = {
        {"same name", file, file},
        {"same file by another spelling", file, dir.Path() + "/./sub/../SAVE1.BAK"},
        {"target is a symbolic link to the source", file, dir.File("symlink.BAK")},
        {"source is a symbolic link to the target", dir.File("symlink.BAK"), file},
        {"through a linked folder", file, dir.File("sub/up/SAVE1.BAK")},
        {"target is a hard link of the source", file, dir.File("hardlink.BAK")},
        {"source is a hard link of the target", dir.File("hardlink.BAK"), file},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectCopyFails(c.from, c.to);
        EXPECT_EQ(ReadBytes(file), content);
        // The count is for SAVE1.BAK and hardlink.BAK; symbolic links add nothing. Putting a new
        // file in place of one of the names would lower it to 1.
        EXPECT_EQ(fs::hard_link_count(file), 2u) << "the hard link was broken";
    }
}

TEST_F(CopyFileTest, ASourceThatIsNoRegularFileFailsAtOnce) {
    ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0600), 0);
    fs::create_directory(dir.File("folder"));
    const std::string to = dir.File("SAVE1.BAK");
    WriteBytes(to, Pattern(64, 5));
    // /dev/zero never reaches an end of file, so a copy that started reading it would go on until
    // the disk is full or the time limit ends the wait.
    for (const std::string& from :
         {dir.File("pipe"), dir.File("folder"), std::string("/dev/zero")}) {
        SCOPED_TRACE(from);
        // A FIFO without a writer would block a blocking open forever.
        const auto outcome =
            testsupport::RunInChild([&] { return CopyFileA(from, to, false) == 0 ? 0 : 1; }, 10s);
        EXPECT_FALSE(outcome.timedOut) << "the copy blocked";
        // The child exits with 0 when CopyFileA refused, so 0 is the good outcome here.
        EXPECT_EQ(outcome.exitCode, 0) << "the copy succeeded";
        EXPECT_EQ(ReadBytes(to), Pattern(64, 5));
        // The pipe, the folder and SAVE1.BAK.
        EXPECT_EQ(testsupport::EntryCount(dir.Path()), 3u);
    }
}

TEST_F(CopyFileTest, IntoAFullFileSystemLeavesTheTargetAsItWas) {
    const std::string mountPoint = dir.File("tiny");
    fs::create_directory(mountPoint);
    const testsupport::TinyTmpfs tmpfs(mountPoint, std::size_t{64} * 1024);
    // Mounting may not be permitted where the tests run; the test is then skipped, not failed.
    if (!tmpfs.Mounted()) {
        GTEST_SKIP() << tmpfs.Error();
    }
    const std::string from = dir.File("SAVE1.RSM");
    WriteBytes(from, Pattern(std::size_t{48} * 1024, 6));
    const std::string to = mountPoint + "/SAVE1.BAK";
    WriteBytes(to, Pattern(std::size_t{40} * 1024, 5)); // old and new cannot both fit

    // 48 KiB alone would fit into 64 KiB, so a copy that emptied the target first would succeed.
    // Failure is expected because the old 40 KiB must stay until the new file is complete, and 88
    // KiB do not fit.
    EXPECT_EQ(CopyFileA(from, to, false), 0);
    EXPECT_EQ(ReadBytes(to), Pattern(std::size_t{40} * 1024, 5));
    // Counted in the mounted folder, because a file can be renamed over the target only from
    // within the same file system.
    EXPECT_EQ(testsupport::EntryCount(mountPoint), 1u) << "the unfinished copy was left behind";
    // With room the same copy goes through: the failure was the lack of room.
    ASSERT_TRUE(fs::remove(to));
    EXPECT_NE(CopyFileA(from, to, false), 0);
    EXPECT_EQ(ReadBytes(to), Pattern(std::size_t{48} * 1024, 6));
}

TEST_F(CopyFileTest, OverAFileWhoseFolderForbidsWritingLeavesItAsItWas) {
    const std::string folder = dir.File("locked");
    fs::create_directory(folder);
    const std::string from = dir.File("SAVE1.RSM");
    WriteBytes(from, Pattern(2000, 8));
    const std::string to = folder + "/SAVE1.BAK";
    WriteBytes(to, Pattern(900, 9));
    // The file itself may be written: only writing in place could change it.
    ASSERT_EQ(::chmod(to.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(from.c_str(), 0644), 0);
    // Without write permission on the folder no file can be created or renamed in it, so a new
    // version cannot be prepared beside the target. The copy must then give up and not fall back
    // to overwriting.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    // The other user has to pass through this folder to reach both files; otherwise the copy would
    // fail for the wrong reason.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);

    // Root is not bound by permission bits, so the copy runs as another user. The last argument is
    // the exit code that stands for failing to become that user, kept apart from 0 for refused and
    // 1 for copied.
    const auto outcome = testsupport::RunUnprivileged(
        [&] { return CopyFileA(from, to, false) == 0 ? 0 : 1; }, 20s, 3);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.exitCode, 0) << "1: copied, 3: could not drop privileges";
    EXPECT_EQ(ReadBytes(to), Pattern(900, 9));
    EXPECT_EQ(FileMode(to), 0666u);
    EXPECT_EQ(testsupport::EntryCount(folder), 1u) << "something was left in the folder";
}

TEST(DeleteFile, RemovesAFileOrALinkAndNothingElse) {
    const TempDir dir;
    WriteBytes(dir.File("file"), {1});
    WriteBytes(dir.File("linked"), {2});
    fs::create_symlink(dir.File("linked"), dir.File("link"));
    fs::create_directory(dir.File("folder"));

    EXPECT_NE(DeleteFileA(dir.File("file")), 0);
    EXPECT_FALSE(fs::exists(dir.File("file")));
    EXPECT_NE(DeleteFileA(dir.File("link")), 0);
    EXPECT_FALSE(fs::is_symlink(dir.File("link")));
    // Deleting the link must not reach the file behind it.
    EXPECT_EQ(ReadBytes(dir.File("linked")), Bytes{2});

    // "file" is gone by now and stands for a missing name. The last name would delete "linked" if
    // it were cut at its NUL, which the final check rules out.
    for (const std::string& name :
         {dir.File("file"), dir.File("folder"), std::string(), dir.File("linked") + '\0'}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(DeleteFileA(name), 0);
    }
    EXPECT_TRUE(fs::is_directory(dir.File("folder")));
    EXPECT_TRUE(fs::exists(dir.File("linked")));
}

} // namespace
