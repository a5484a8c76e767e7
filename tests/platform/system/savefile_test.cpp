// The durable replacement in its phases: what each phase leaves on disk,
// what a replacement dropped on the way leaves, and the syncs each makes.
#include "savefile.h"

#include "stoppedwriter.h"
#include "syncrecorder.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

using platform::files::ExpectedTarget;
using platform::files::PreparedReplacement;
using platform::files::ReplaceStatus;
using testsupport::Bytes;
using testsupport::Pattern;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;
namespace fs = std::filesystem;

// The returned writer keeps a reference to bytes, not a copy, so bytes must live until the
// writer's last call. A temporary argument lasts to the end of the full statement, which covers a
// writer that runs inside Prepare or ReplaceFile but not one kept for later.
platform::files::ContentWriter Writing(const Bytes& bytes) {
    return [&bytes](int fd) { return platform::files::WriteAll(fd, bytes.data(), bytes.size()); };
}

// Fills in the identity alone and leaves the hash as constructed, so the tests that use this find
// a changed target without any comparison of content hashes.
ExpectedTarget ExpectedOf(const std::string& path) {
    // Zeroed because a failed stat only records a test failure and the function goes on:
    // IdentityOf then sees zeros, not indeterminate memory.
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    ExpectedTarget expected;
    expected.file = platform::files::IdentityOf(info);
    return expected;
}

// A replacement that goes before its commit leaves the target and its folder
// as they were, whichever phase it reached.
TEST(PreparedReplacementTest, OneDroppedBeforeItsCommitLeavesNoNewFile) {
    struct Case {
        const char* name;
        std::function<void(PreparedReplacement&)> then;
    };
    // The last two cases test ownership. In the move, the new file goes to other, which dies at
    // the lambda's end, and the emptied r must not clean up a second time. In the assignment, r
    // has to let go of its own new file first, since the empty replacement that takes its place
    // knows nothing of it.
    const Case cases[] = {
        {"dropped once prepared", [](PreparedReplacement&) {}},
        {"dropped once synced", [](PreparedReplacement& r) { r.Sync(); }},
        {"moved into another that is dropped",
         [](PreparedReplacement& r) { const PreparedReplacement other = std::move(r); }},
        {"replaced by a moved-in one", [](PreparedReplacement& r) { r = PreparedReplacement(); }},
    };
    const Bytes old = Pattern(4096, 1);
    const Bytes next = Pattern(6000, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string target = dir.File("SAVE1.RSM");
        WriteBytes(target, old);
        // Declared outside the inner block so that it outlives the replacement and also counts
        // what the destructor does.
        testsupport::SyncRecorder syncs;
        {
            PreparedReplacement replacement = PreparedReplacement::Prepare(target, Writing(next));
            ASSERT_EQ(replacement.Status(), ReplaceStatus::Done);
            EXPECT_FALSE(replacement.Committed());
            EXPECT_EQ(testsupport::EntryCount(dir.Path()), 2u) << "the new file beside the target";
            EXPECT_EQ(ReadBytes(target), old) << "nothing at the target's name before the commit";
            c.then(replacement);
        }
        // Looked at only after the block, when the destructor has run: the two entries counted
        // above must be down to the target alone.
        EXPECT_EQ(ReadBytes(target), old);
        EXPECT_EQ(testsupport::EntryCount(dir.Path()), 1u) << "the new file left behind";
        EXPECT_EQ(syncs.Renames(), 0);
        EXPECT_EQ(syncs.FolderSyncs(), 0) << "nothing renamed, no folder to sync";
    }
}

// The unfinished file a replacement makes beside its target has the form
// that its clean-up looks for, and names of other forms are not taken for one.
TEST(PreparedReplacementTest, TheUnfinishedFileIsKnownByItsName) {
    TempDir dir;
    const std::string target = dir.File("registry.json");
    WriteBytes(target, Pattern(100, 1));
    const Bytes next = Pattern(200, 2);
    // Kept in a named variable to the end of the test: its destructor would remove the unfinished
    // file before the folder is listed.
    const PreparedReplacement replacement = PreparedReplacement::Prepare(target, Writing(next));
    ASSERT_EQ(replacement.Status(), ReplaceStatus::Done);
    std::vector<std::string> unfinished;
    // Gathers whatever is not the target, so a second stray file would fail the size check below
    // instead of going unnoticed.
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        const std::string name = entry.path().filename().string();
        if (name != "registry.json") {
            unfinished.push_back(name);
        }
    }
    ASSERT_EQ(unfinished.size(), 1u);
    EXPECT_TRUE(platform::files::IsTemporaryName(unfinished.front())) << unfinished.front();

    // Each name but the first and the empty one misses the form by a single feature: nothing
    // between .vc and .tmp, seven or nine characters where eight belong, capitals, a dash, text
    // after or before the form, and an ending in capitals.
    for (const char* other :
         {"registry.json", ".vc.tmp", ".vcabcdefg.tmp", ".vcabcdefghi.tmp", ".vcABCDEFGH.tmp",
          ".vcabcd-fgh.tmp", ".vcabcdefgh.tmpx", "x.vcabcdefgh.tmp", ".vcabcdefgh.TMP", ""}) {
        EXPECT_FALSE(platform::files::IsTemporaryName(other)) << other;
    }
}

// Each phase syncs what it says, once: the file's sync where Sync or Commit
// is first, the folder's where SyncFolder is or the committed replacement
// goes; ReplaceFile makes the same two.
TEST(PreparedReplacementTest, EachPhaseMakesItsOwnSyncsOnce) {
    // A flag set to false hands that sync to someone else: without sync, Commit has to sync the
    // file itself, and without syncFolder, the destructor has to sync the folder. The totals after
    // the block are therefore the same in all cases.
    struct Case {
        const char* name;
        bool sync;
        bool syncFolder;
    };
    const Case cases[] = {
        {"every phase", true, true},
        {"committed without a sync first", false, true},
        {"committed and dropped before its folder sync", true, false},
    };
    const Bytes next = Pattern(5000, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string target = dir.File("SAVE1.RSM");
        WriteBytes(target, Pattern(4096, 4));
        testsupport::SyncRecorder syncs;
        {
            PreparedReplacement replacement = PreparedReplacement::Prepare(target, Writing(next));
            EXPECT_EQ(syncs.FileSyncs() + syncs.FolderSyncs(), 0) << "preparing syncs nothing";
            if (c.sync) {
                replacement.Sync();
                EXPECT_EQ(syncs.FileSyncs(), 1);
            }
            EXPECT_EQ(replacement.Commit(), ReplaceStatus::Done);
            EXPECT_TRUE(replacement.Committed());
            // Holds on both paths: after Sync the commit adds no second file sync, and without
            // Sync the commit makes the one that is counted.
            EXPECT_EQ(syncs.FileSyncs(), 1) << "synced before the rename, once";
            EXPECT_EQ(syncs.Renames(), 1);
            EXPECT_EQ(ReadBytes(target), next);
            EXPECT_EQ(syncs.FolderSyncs(), 0) << "the folder waits for its own phase";
            EXPECT_EQ(replacement.Commit(), ReplaceStatus::Done) << "a second commit does nothing";
            if (c.syncFolder) {
                replacement.SyncFolder();
                EXPECT_EQ(syncs.FolderSyncs(), 1);
                // A repeated call must add nothing. The check comes after the block, where the
                // count of 1 also shows that the destructor did not sync the folder again.
                replacement.SyncFolder();
            }
        }
        EXPECT_EQ(syncs.FileSyncs(), 1);
        EXPECT_EQ(syncs.FolderSyncs(), 1) << "the rename made durable, once";
        EXPECT_EQ(syncs.Renames(), 1) << "a second commit renames nothing";
        EXPECT_EQ(testsupport::EntryCount(dir.Path()), 1u);
    }

    TempDir dir;
    const std::string target = dir.File("SAVE1.RSM");
    WriteBytes(target, Pattern(4096, 4));
    // Started after the target is written, so the counts are those of ReplaceFile alone.
    const testsupport::SyncRecorder syncs;
    ASSERT_EQ(platform::files::ReplaceFile(target, Writing(next)), ReplaceStatus::Done);
    EXPECT_EQ(syncs.FileSyncs(), 1);
    EXPECT_EQ(syncs.FolderSyncs(), 1);
    EXPECT_EQ(ReadBytes(target), next);
}

// Another program writes, replaces, deletes or makes the target between the
// preparation and the commit: the last look or the exchange sees it, its file
// stays at the name, and the new file is gone.
TEST(PreparedReplacementTest, ACommitAfterTheTargetChangedLeavesTheOtherProgramsFile) {
    struct Case {
        const char* name;
        bool exists; // the target is there when the replacement is prepared
        std::function<void(const std::string& target, const Bytes& theirs)> change;
    };
    const Case cases[] = {
        {"rewritten in place, same size, time set back", true,
         [](const std::string& target, const Bytes& theirs) {
             // Size and modification time both stay as they were (4096 bytes before and after),
             // and no hash is expected here, so the identity taken from stat has to give the
             // rewrite away.
             testsupport::RewriteInPlace(target, theirs, true);
         }},
        {"replaced by rename", true,
         [](const std::string& target, const Bytes& theirs) {
             // Written under a second name and renamed over the target, which puts a different
             // file at the name. The rename uses up the .other name, so it does not add to the
             // entry count below.
             WriteBytes(target + ".other", theirs);
             // A failed ASSERT in a lambda returns from the lambda only; the loop body would carry
             // on with its own checks.
             ASSERT_EQ(::rename((target + ".other").c_str(), target.c_str()), 0);
         }},
        {"deleted", true, [](const std::string& target, const Bytes&) { fs::remove(target); }},
        {"made where none was", false,
         [](const std::string& target, const Bytes& theirs) { WriteBytes(target, theirs); }},
    };
    const Bytes old = Pattern(4096, 5);
    const Bytes theirs = Pattern(4096, 6);
    const Bytes ours = Pattern(4096, 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string target = dir.File("SAVE1.RSM");
        // Stays as constructed where no target exists, which stands for "no file expected": a file
        // that then appears at the name counts as a change.
        ExpectedTarget expected;
        if (c.exists) {
            WriteBytes(target, old);
            expected = ExpectedOf(target);
        }
        PreparedReplacement replacement =
            PreparedReplacement::Prepare(target, Writing(ours), -1, &expected);
        ASSERT_EQ(replacement.Status(), ReplaceStatus::Done);
        replacement.Sync();
        // Comes once the new file is complete and synced, so only the commit is left to notice it.
        c.change(target, theirs);
        // Taken after the change and before the commit, as the state the commit must preserve:
        // "deleted" gives false and an empty folder, "made where none was" gives true and one
        // entry.
        const bool there = fs::exists(target);

        EXPECT_EQ(replacement.Commit(), ReplaceStatus::TargetChanged);
        EXPECT_EQ(replacement.Status(), ReplaceStatus::TargetChanged);
        // A change by another program is an outcome of its own and not a system error, so no errno
        // value goes with it.
        EXPECT_EQ(replacement.Error(), 0);
        EXPECT_FALSE(replacement.Committed());
        // Called after the refused commit to show that the phase can still be called then and
        // alters nothing in the folder.
        replacement.SyncFolder();
        EXPECT_EQ(fs::exists(target), there);
        if (there) {
            EXPECT_EQ(ReadBytes(target), theirs) << "their file stays at the name";
        }
        EXPECT_EQ(testsupport::EntryCount(dir.Path()), there ? 1u : 0u)
            << "the new file left behind";
    }
}

// A failure in any phase leaves the target as it was and nothing beside it;
// the phases after it do nothing.
TEST(PreparedReplacementTest, AFailedPhaseLeavesTheTargetAndStopsTheRest) {
    const Bytes old = Pattern(4096, 8);
    const Bytes next = Pattern(4096, 9);
    {
        SCOPED_TRACE("no folder");
        TempDir dir;
        PreparedReplacement replacement =
            PreparedReplacement::Prepare(dir.File("missing/SAVE1.RSM"), Writing(next));
        EXPECT_EQ(replacement.Status(), ReplaceStatus::NotCreated);
        EXPECT_EQ(replacement.Error(), ENOENT);
        // A commit after a failed phase returns that phase's status again and does not try
        // anything new.
        EXPECT_EQ(replacement.Commit(), ReplaceStatus::NotCreated);
        EXPECT_EQ(testsupport::EntryCount(dir.Path()), 0u);
    }
    {
        SCOPED_TRACE("the content cannot be written");
        TempDir dir;
        const std::string target = dir.File("SAVE1.RSM");
        WriteBytes(target, old);
        // A content writer reports failure by returning false with the reason in errno, and
        // Error() must hand on that same value.
        PreparedReplacement replacement = PreparedReplacement::Prepare(target, [](int) {
            errno = ENOSPC;
            return false;
        });
        EXPECT_EQ(replacement.Status(), ReplaceStatus::NotWritten);
        EXPECT_EQ(replacement.Error(), ENOSPC);
        // The replacement is still alive at this point, so the removal happened at the failure and
        // not in the destructor.
        EXPECT_EQ(testsupport::EntryCount(dir.Path()), 1u) << "removed at the failure";
        EXPECT_EQ(replacement.Commit(), ReplaceStatus::NotWritten);
        EXPECT_EQ(ReadBytes(target), old);
    }
    {
        SCOPED_TRACE("the sync fails");
        TempDir dir;
        const std::string target = dir.File("SAVE1.RSM");
        WriteBytes(target, old);
        testsupport::SyncRecorder syncs;
        PreparedReplacement replacement = PreparedReplacement::Prepare(target, Writing(next));
        // Set after Prepare, so that the first file sync, the one made by Sync, is the one that
        // fails, with EIO.
        syncs.FailFileSyncs();
        replacement.Sync();
        EXPECT_EQ(replacement.Status(), ReplaceStatus::NotWritten);
        EXPECT_EQ(replacement.Error(), EIO);
        EXPECT_EQ(replacement.Commit(), ReplaceStatus::NotWritten);
        replacement.SyncFolder();
        // The failed attempt is counted too, so a retry would make this 2. A retry could mislead:
        // on Linux a later fsync may succeed although the data of the failed one never reached the
        // disk.
        EXPECT_EQ(syncs.FileSyncs(), 1) << "not tried again by the commit";
        EXPECT_EQ(syncs.FolderSyncs(), 0);
        EXPECT_EQ(ReadBytes(target), old);
        EXPECT_EQ(testsupport::EntryCount(dir.Path()), 1u);
    }
    {
        SCOPED_TRACE("the target is no longer the file expected when prepared");
        TempDir dir;
        const std::string target = dir.File("SAVE1.RSM");
        WriteBytes(target, old);
        const ExpectedTarget expected = ExpectedOf(target);
        // Falls between the expectation and Prepare, so the first look must see it and stop before
        // a new file is made. The bytes found at the end are those of this rewrite (next), not
        // old.
        testsupport::RewriteInPlace(target, next, true);
        PreparedReplacement replacement =
            PreparedReplacement::Prepare(target, Writing(Pattern(100, 1)), -1, &expected);
        EXPECT_EQ(replacement.Status(), ReplaceStatus::TargetChanged);
        EXPECT_EQ(ReadBytes(target), next);
        EXPECT_EQ(testsupport::EntryCount(dir.Path()), 1u) << "no new file made";
    }
}

// The new file takes the replaced file's mode and attributes before its
// content, and a new target those of the metadata source; PrepareAt works in
// a folder its caller may close at once.
TEST(PreparedReplacementTest, MetadataComesAlongInEveryForm) {
    TempDir dir;
    const std::string target = dir.File("SAVE1.RSM");
    WriteBytes(target, Pattern(4096, 1));
    // 0604 differs from the 0644 that a plain new file gets under the common umask 022, so finding
    // it later shows that the mode was carried over.
    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    const std::string note = "記録";
    // Skipping returns from the whole test, so on a file system without user attributes the mode
    // checks below do not run either.
    if (::setxattr(target.c_str(), "user.note", note.data(), note.size(), 0) != 0) {
        GTEST_SKIP() << "this file system keeps no user attributes";
    }
    // getxattr returns -1 for a missing attribute, which becomes an empty string here and so never
    // equals the note.
    const auto noteOf = [](const std::string& path) {
        std::string value(64, '\0');
        const ssize_t size = ::getxattr(path.c_str(), "user.note", value.data(), value.size());
        value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
        return value;
    };
    const Bytes next = Pattern(3000, 2);

    {
        SCOPED_TRACE("the replaced file's");
        PreparedReplacement replacement = PreparedReplacement::Prepare(target, Writing(next));
        ASSERT_EQ(replacement.Commit(), ReplaceStatus::Done);
        // The mask drops the file type bits and keeps the permissions together with the setuid,
        // setgid and sticky bits.
        EXPECT_EQ(testsupport::FileMode(target) & 07777u, 0604u);
        EXPECT_EQ(noteOf(target), note);
    }
    {
        SCOPED_TRACE("the source's, for a new file in a folder opened by the caller");
        // The source is the file that the block above has just replaced, so this block depends on
        // the mode and note having survived there.
        const int source = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(source, 0);
        fs::create_directory(dir.File("copies"));
        // An O_PATH descriptor serves only to locate names in the folder; the folder cannot be
        // read or synced through it.
        const int folder = ::open(dir.File("copies").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        // Both descriptors are closed straight after this call, so the commit and the folder sync
        // below must manage without the caller's. No copy.RSM exists yet, which leaves source as
        // the only place its mode and note can come from.
        PreparedReplacement replacement =
            PreparedReplacement::PrepareAt(folder, "copy.RSM", Writing(next), source);
        ::close(folder);
        ::close(source);
        ASSERT_EQ(replacement.Status(), ReplaceStatus::Done);
        ASSERT_EQ(replacement.Commit(), ReplaceStatus::Done);
        replacement.SyncFolder();
        const std::string copy = dir.File("copies/copy.RSM");
        EXPECT_EQ(ReadBytes(copy), next);
        EXPECT_EQ(testsupport::FileMode(copy) & 07777u, 0604u);
        EXPECT_EQ(noteOf(copy), note);
        EXPECT_EQ(testsupport::EntryCount(dir.File("copies")), 1u);
    }
}

// A writer killed between making its unfinished file and renaming it leaves
// that file beside the target; a clean-up there removes it, but never the
// unfinished file of a writer still at work on another file of the folder,
// whose commit then goes through.
TEST(LeftoversTest, AKilledWritersFileGoesAndALiveWritersStays) {
    TempDir dir;
    const std::string first = dir.File("SAVE1.RSM");
    const std::string second = dir.File("SAVE2.RSM");
    const Bytes firstBytes = Pattern(3000, 1);
    WriteBytes(first, firstBytes);
    WriteBytes(second, Pattern(3000, 2));

    testsupport::StoppedWriter killed(first, Pattern(3000, 3));
    ASSERT_TRUE(killed.Stopped());
    // Listed while the first writer is the only one, which ties this name to it; once the second
    // has started, the names alone would not tell whose file is whose.
    const std::vector<std::string> left = testsupport::UnfinishedFilesIn(dir.Path());
    ASSERT_EQ(left.size(), 1u);
    killed.Kill();

    const Bytes theirs = Pattern(3000, 4);
    testsupport::StoppedWriter live(second, theirs);
    ASSERT_TRUE(live.Stopped());
    std::vector<std::string> working = testsupport::UnfinishedFilesIn(dir.Path());
    ASSERT_EQ(working.size(), 2u);
    // Two files less the killed writer's leave exactly the live writer's, the one that must
    // survive.
    std::erase(working, left.front());
    ASSERT_EQ(working.size(), 1u);

    // Given the first target's path, but it goes through the whole folder, so it also meets the
    // unfinished file of SAVE2.RSM's writer.
    platform::files::RemoveLeftoversBeside(first);
    EXPECT_EQ(testsupport::UnfinishedFilesIn(dir.Path()), working)
        << "the killed writer's file went, the live writer's stayed";
    EXPECT_EQ(ReadBytes(first), firstBytes);

    // Had the clean-up taken its file, the writer would have nothing left to rename onto
    // SAVE2.RSM.
    EXPECT_EQ(live.Continue(), 0) << "the live writer's commit went through";
    EXPECT_EQ(ReadBytes(second), theirs);
    EXPECT_EQ(testsupport::EntryCount(dir.Path()), 2u);
}

// Only regular files of exactly that form go, in the folder where the
// target's links end; anything else there, and the folder of a link to the
// target, stay as they are.
TEST(LeftoversTest, OnlyUnfinishedFilesOfTheFormGoWhereTheTargetLies) {
    TempDir dir;
    TempDir outside;
    fs::create_directory(dir.File("real"));
    const std::string target = dir.File("real/SAVE1.RSM");
    WriteBytes(target, Pattern(100, 1));
    fs::create_symlink(target, dir.File("link.RSM"));
    WriteBytes(dir.File(".vcbeside00.tmp"), Bytes{1}); // beside the link, not the save
    // Its name has the right form, so it is the form of the link pointing at it, not a wrong name,
    // that the clean-up must hold back from.
    WriteBytes(outside.File(".vcoutside0.tmp"), Bytes{2});

    struct Entry {
        const char* name;
        enum Kind { File, Folder, Link, Fifo } kind;
        bool removed;
    };
    // The first two fit the form and go. The next five are regular files whose names do not fit:
    // seven characters, capitals, a trailing ~, another program's style of temporary name, and a
    // backup. The last three have fitting names but are a folder, a link and a FIFO, so the file
    // type alone must save them.
    const Entry entries[] = {
        {".vc0a1b2c3d.tmp", Entry::File, true},   {".vczzzz9999.tmp", Entry::File, true},
        {".vc0a1b2c3.tmp", Entry::File, false},   {".vc0A1B2C3D.tmp", Entry::File, false},
        {".vc0a1b2c3d.tmp~", Entry::File, false}, {"SAVE1.RSM.tmp-AbC123", Entry::File, false},
        {"SAVE1.BAK", Entry::File, false},        {".vcdir00000.tmp", Entry::Folder, false},
        {".vclink0000.tmp", Entry::Link, false},  {".vcfifo0000.tmp", Entry::Fifo, false},
    };
    for (const auto& entry : entries) {
        const std::string path = dir.File(std::string("real/") + entry.name);
        switch (entry.kind) {
        case Entry::File:
            WriteBytes(path, Bytes{3});
            break;
        case Entry::Folder:
            fs::create_directory(path);
            break;
        case Entry::Link:
            fs::create_symlink(outside.File(".vcoutside0.tmp"), path);
            break;
        case Entry::Fifo:
            // Opening a FIFO for reading normally blocks until a writer appears, so a clean-up
            // that opened it that way before checking its type would hang here.
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
        }
    }

    // Called through the link, so the clean-up must follow it to real/ and leave the link's own
    // folder alone.
    platform::files::RemoveLeftoversBeside(dir.File("link.RSM"));
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        // symlink_status looks at the entry itself. A plain exists would follow .vclink0000.tmp to
        // the file outside and answer for that one instead.
        EXPECT_EQ(fs::exists(fs::symlink_status(dir.File(std::string("real/") + entry.name))),
                  !entry.removed);
    }
    EXPECT_EQ(ReadBytes(target), Pattern(100, 1));
    EXPECT_TRUE(fs::exists(dir.File(".vcbeside00.tmp"))) << "the link's folder is not the save's";
    EXPECT_EQ(ReadBytes(outside.File(".vcoutside0.tmp")), Bytes{2}) << "no link is followed";
}

} // namespace
