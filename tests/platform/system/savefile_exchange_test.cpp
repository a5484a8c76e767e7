// The last moment of a replacement: the file that comes out of the exchange,
// file systems without an exchange (refused by the interposer, and real FUSE
// volumes), a last look that fails, and the target moved aside brought back.
#include "fusevolume.h"
#include "savefile.h"
#include "syncrecorder.h"
#include "testfiles.h"
#include "wholefile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using platform::files::ExpectedTarget;
using platform::files::PreparedReplacement;
using platform::files::ReplaceStatus;
using testsupport::Bytes;
using testsupport::FuseKind;
using testsupport::Pattern;
using testsupport::ReadBytes;
using testsupport::RewriteInPlace;
using testsupport::TempDir;
using testsupport::WriteBytes;
namespace fs = std::filesystem;

platform::files::ContentWriter Writing(const Bytes& bytes) {
    return [&bytes](int fd) { return platform::files::WriteAll(fd, bytes.data(), bytes.size()); };
}

// What a reader of the target expects: its identity and its content's hash.
ExpectedTarget ExpectedOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    ExpectedTarget expected;
    expected.file = platform::files::IdentityOf(info);
    const Bytes bytes = ReadBytes(path);
    expected.hash = platform::files::ContentHash(bytes.data(), bytes.size());
    return expected;
}

// The bytes of the open file fd, from its start.
Bytes ContentOf(int fd) {
    Bytes bytes;
    const bool read = platform::files::ReadChunks(fd, [&bytes](const void* data, std::size_t size) {
        const auto* at = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), at, at + size);
        return true;
    });
    EXPECT_TRUE(read);
    return bytes;
}

// Another program writes, replaces or deletes the target between the last
// look and the rename, in folder: the result says so, the other program's
// file stays at the name (whether it came out of the exchange or was moved
// aside), the new file is gone, and a version taken away without an exchange
// is handed back open. keepTime: the in-place rewrite sets the time back.
void CheckTheLastMoment(const std::string& folder, bool exchange, bool keepTime) {
    struct Case {
        const char* name;
        std::function<void(const std::string& target, const Bytes& theirs)> change;
        bool changed;
        bool thereAfter;
    };
    const Case cases[] = {
        {"unchanged", [](const std::string&, const Bytes&) {}, false, true},
        {"rewritten in place, same size",
         [keepTime](const std::string& target, const Bytes& theirs) {
             RewriteInPlace(target, theirs, keepTime);
         },
         true, true},
        {"replaced by rename",
         [](const std::string& target, const Bytes& theirs) {
             WriteBytes(target + ".other", theirs);
             ASSERT_EQ(::rename((target + ".other").c_str(), target.c_str()), 0);
         },
         true, true},
        {"deleted",
         [](const std::string& target, const Bytes&) { ASSERT_TRUE(fs::remove(target)); }, true,
         false},
    };
    const Bytes old = Pattern(8192, 1);
    const Bytes theirs = Pattern(8192, 2);
    const Bytes ours = Pattern(9000, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = folder + "/SAVE1.RSM";
        WriteBytes(target, old);
        const ExpectedTarget expected = ExpectedOf(target);
        testsupport::SyncRecorder recorder;
        if (!exchange) {
            recorder.FailExchanges();
        }
        PreparedReplacement replacement =
            PreparedReplacement::Prepare(target, Writing(ours), -1, &expected);
        ASSERT_EQ(replacement.Status(), ReplaceStatus::Done);
        replacement.Sync();
        bool hooked = false;
        recorder.BeforeNextRenameOnto("SAVE1.RSM", [&] {
            hooked = true;
            c.change(target, theirs);
        });

        const ReplaceStatus status = replacement.Commit();
        EXPECT_TRUE(hooked) << "the change came at the rename";
        EXPECT_EQ(status, c.changed ? ReplaceStatus::TargetChanged : ReplaceStatus::Done);
        EXPECT_EQ(replacement.Error(), 0);
        replacement.SyncFolder();
        EXPECT_EQ(fs::exists(target), c.thereAfter);
        if (c.thereAfter) {
            EXPECT_EQ(ReadBytes(target), c.changed ? theirs : ours);
        }
        const platform::files::FileDescriptor other = replacement.TakeOtherVersion();
        if (c.changed && c.thereAfter && !exchange) {
            ASSERT_TRUE(other.IsOpen()) << "the version taken away is handed back";
            EXPECT_EQ(ContentOf(other.get()), theirs);
        } else {
            EXPECT_FALSE(other.IsOpen());
        }
        EXPECT_EQ(testsupport::EntryCount(folder), c.thereAfter ? 1u : 0u)
            << "neither the new file nor the aside name left behind";
        if (fs::exists(target)) {
            fs::remove(target);
        }
    }
}

// With an exchange the file that comes out is compared by its content too: a
// same-size rewrite that keeps the time is swapped back. Without one (the
// interposer refuses it, as exFAT, NTFS and FAT through FUSE do) the target
// is moved aside first and what was taken away is compared.
TEST(LastMomentTest, AFileChangedRightBeforeTheRenameStaysAtItsName) {
    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "with an exchange" : "without an exchange");
        TempDir dir;
        CheckTheLastMoment(dir.Path(), exchange, true);
    }
}

// The file that comes out of an exchange lies a moment under the writer's
// temporary name; a clean-up of unfinished files beside it then (another
// save's write in the same folder) must not take it for a leftover, or a
// version another program wrote at that moment would be lost.
TEST(LastMomentTest, TheFileSwappedOutIsNoLeftoverForAnotherWritersCleanUp) {
    for (const bool rewritten : {false, true}) {
        SCOPED_TRACE(rewritten ? "rewritten at the rename" : "unchanged");
        TempDir dir;
        const std::string target = dir.File("SAVE1.RSM");
        const Bytes old = Pattern(8192, 1);
        const Bytes theirs = Pattern(8192, 2);
        const Bytes ours = Pattern(9000, 3);
        WriteBytes(target, old);
        const ExpectedTarget expected = ExpectedOf(target);
        testsupport::SyncRecorder recorder;
        PreparedReplacement replacement =
            PreparedReplacement::Prepare(target, Writing(ours), -1, &expected);
        ASSERT_EQ(replacement.Status(), ReplaceStatus::Done);
        replacement.Sync();
        if (rewritten) {
            recorder.BeforeNextRenameOnto("SAVE1.RSM",
                                          [&] { RewriteInPlace(target, theirs, true); });
        }
        bool cleaned = false;
        recorder.AfterNextExchange([&] {
            cleaned = true;
            platform::files::RemoveLeftoversBeside(dir.File("SAVE2.RSM"));
        });

        const ReplaceStatus status = replacement.Commit();
        ASSERT_TRUE(cleaned) << "the clean-up came right after the exchange";
        EXPECT_EQ(status, rewritten ? ReplaceStatus::TargetChanged : ReplaceStatus::Done);
        replacement.SyncFolder();
        EXPECT_EQ(ReadBytes(target), rewritten ? theirs : ours);
        EXPECT_EQ(testsupport::EntryCount(dir.Path()), 1u);
    }
}

class FuseVolumeTest : public ::testing::TestWithParam<FuseKind> {};

// The same on real volumes whose file systems have no exchange, and keep no
// mode, owner or attributes of their own where they have none.
TEST_P(FuseVolumeTest, AFileChangedRightBeforeTheRenameStaysAtItsName) {
    const testsupport::FuseVolume volume(GetParam());
    if (!volume.Mounted()) {
        GTEST_SKIP() << volume.Error();
    }
    CheckTheLastMoment(volume.Path(), false, false);
}

// A file system that refuses to set a mode or an owner (FAT through FUSE
// answers ENOSYS) is no reason to fail: replacements and new files are made.
TEST_P(FuseVolumeTest, ModesAndOwnersTheFileSystemCannotKeepAreNoFailure) {
    const testsupport::FuseVolume volume(GetParam());
    if (!volume.Mounted()) {
        GTEST_SKIP() << volume.Error();
    }
    const std::string target = volume.File("SAVE1.RSM");
    const Bytes old = Pattern(4096, 4);
    const Bytes next = Pattern(5000, 5);
    WriteBytes(target, old);
    ::chmod(target.c_str(), 0640); // where the file system takes it at all
    const ExpectedTarget expected = ExpectedOf(target);
    int error = -1;
    EXPECT_EQ(platform::files::ReplaceFile(target, Writing(next), -1, &expected, &error),
              ReplaceStatus::Done)
        << std::strerror(error);
    EXPECT_EQ(ReadBytes(target), next);

    // A new file taking another file's metadata, as a .BAK does.
    const int source = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(source, 0);
    const ReplaceStatus copied =
        platform::files::ReplaceFile(volume.File("SAVE1.BAK"), Writing(old), source);
    ::close(source);
    EXPECT_EQ(copied, ReplaceStatus::Done);
    EXPECT_EQ(ReadBytes(volume.File("SAVE1.BAK")), old);
    EXPECT_EQ(testsupport::EntryCount(volume.Path()), 2u) << "nothing left beside them";
}

INSTANTIATE_TEST_SUITE_P(Kinds, FuseVolumeTest,
                         ::testing::Values(FuseKind::Fat, FuseKind::Exfat, FuseKind::Ntfs),
                         [](const ::testing::TestParamInfo<FuseKind>& kind) {
                             return std::string(testsupport::TestNameOf(kind.param));
                         });

// A look at the target that fails at the last moment (an I/O error, a
// permission taken away) is neither a changed file nor a failure to create:
// TargetUnreadable with the system's error, and nothing changed.
TEST(LastMomentTest, ALookThatFailsIsNoChangedFileAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<ReplaceStatus(testsupport::SyncRecorder&, const std::string& target,
                                    const ExpectedTarget& expected, int failure, int& error)>
            replace;
    };
    const Bytes old = Pattern(4096, 6);
    const Bytes next = Pattern(4096, 7);
    const auto commit = [&next](bool exchange) {
        return [&next, exchange](testsupport::SyncRecorder& recorder, const std::string& target,
                                 const ExpectedTarget& expected, int failure, int& error) {
            if (!exchange) {
                recorder.FailExchanges();
            }
            PreparedReplacement replacement =
                PreparedReplacement::Prepare(target, Writing(next), -1, &expected);
            EXPECT_EQ(replacement.Status(), ReplaceStatus::Done);
            replacement.Sync();
            recorder.FailLooksAt("SAVE1.RSM", failure);
            const ReplaceStatus status = replacement.Commit();
            error = replacement.Error();
            return status;
        };
    };
    const Case cases[] = {
        {"the look before the exchange", commit(true)},
        {"the look before the move aside", commit(false)},
        {"the look when prepared",
         [&next](testsupport::SyncRecorder& recorder, const std::string& target,
                 const ExpectedTarget& expected, int failure, int& error) {
             recorder.FailLooksAt("SAVE1.RSM", failure);
             const PreparedReplacement replacement =
                 PreparedReplacement::Prepare(target, Writing(next), -1, &expected);
             error = replacement.Error();
             return replacement.Status();
         }},
        {"the open of an in-place write",
         [&next](testsupport::SyncRecorder& recorder, const std::string& target,
                 const ExpectedTarget& expected, int failure, int& error) {
             recorder.FailLooksAt("SAVE1.RSM", failure);
             bool begun = true;
             const ReplaceStatus status = platform::files::OverwriteInPlace(
                 target, next.data(), next.size(), *expected.file, begun, &error);
             EXPECT_FALSE(begun);
             return status;
         }},
    };
    for (const auto& c : cases) {
        for (const int failure : {EIO, EACCES}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::strerror(failure));
            TempDir dir;
            const std::string target = dir.File("SAVE1.RSM");
            WriteBytes(target, old);
            const ExpectedTarget expected = ExpectedOf(target);
            int error = 0;
            ReplaceStatus status = ReplaceStatus::Done;
            {
                testsupport::SyncRecorder recorder;
                status = c.replace(recorder, target, expected, failure, error);
                EXPECT_EQ(recorder.Renames(), 0) << "nothing renamed";
            }
            EXPECT_EQ(status, ReplaceStatus::TargetUnreadable);
            EXPECT_EQ(error, failure);
            EXPECT_EQ(ReadBytes(target), old);
            EXPECT_EQ(testsupport::EntryCount(dir.Path()), 1u) << "no new file left behind";
        }
    }
}

// The name a target is moved aside to is one per target name, fits any name
// the file system allows, and is never taken for an unfinished file.
TEST(MovedAsideTest, TheAsideNameIsTheTargetsOwnAndNoUnfinishedFile) {
    const std::string longest(NAME_MAX, 'n');
    const std::vector<std::string> names = {"SAVE1.RSM", "SAVE2.RSM", "save1.rsm", longest,
                                            ".vcabcdefgh.tmp"};
    std::vector<std::string> asides;
    for (const std::string& name : names) {
        SCOPED_TRACE(name.substr(0, 20));
        const std::string aside = platform::files::AsideName(name);
        EXPECT_EQ(platform::files::AsideName(name), aside) << "the same for the same name";
        EXPECT_TRUE(aside.starts_with(".")) << aside;
        EXPECT_LE(aside.size(), static_cast<std::size_t>(NAME_MAX));
        EXPECT_EQ(aside.find('/'), std::string::npos);
        EXPECT_NE(aside, name);
        EXPECT_FALSE(platform::files::IsTemporaryName(aside)) << aside;
        for (const std::string& before : asides) {
            EXPECT_NE(aside, before);
        }
        asides.push_back(aside);
    }
}

// A target left under its aside name by a replacement killed between its two
// renames comes back where nothing lies at its name, and only there; a reader
// that finds no file brings it back before it reads.
TEST(MovedAsideTest, ATargetLeftAsideIsBroughtBackOnlyWhereItsNameIsFree) {
    struct Case {
        const char* name;
        bool targetThere;
        bool asideThere;
        bool asideIsFolder;
        bool broughtBack;
    };
    const Case cases[] = {
        {"target missing, aside there", false, true, false, true},
        {"both there", true, true, false, false},
        {"neither there", false, false, false, false},
        {"a folder at the aside name", false, true, true, false},
    };
    const Bytes aside = Pattern(4096, 8);
    const Bytes current = Pattern(4096, 9);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string target = dir.File("SAVE1.RSM");
        const std::string asidePath = dir.File(platform::files::AsideName("SAVE1.RSM"));
        if (c.targetThere) {
            WriteBytes(target, current);
        }
        if (c.asideThere) {
            if (c.asideIsFolder) {
                fs::create_directory(asidePath);
            } else {
                WriteBytes(asidePath, aside);
            }
        }
        errno = ENOENT;
        EXPECT_EQ(platform::files::BringBackMovedAside(target), c.broughtBack);
        if (!c.broughtBack) {
            EXPECT_EQ(errno, ENOENT) << "a reader's own error is left as it was";
        }
        EXPECT_EQ(fs::exists(target), c.targetThere || c.broughtBack);
        if (c.broughtBack) {
            EXPECT_EQ(ReadBytes(target), aside);
            EXPECT_FALSE(fs::exists(asidePath));
        } else if (c.targetThere) {
            EXPECT_EQ(ReadBytes(target), current);
            EXPECT_TRUE(fs::exists(asidePath)) << "a stray aside file is not a lost target";
        }
    }

    // Through a link, the target at the link's end; and the readers do it.
    TempDir dir;
    const std::string target = dir.File("SAVE1.RSM");
    fs::create_directory(dir.File("real"));
    fs::create_symlink("real/SAVE1.RSM", target);
    WriteBytes(dir.File("real/" + platform::files::AsideName("SAVE1.RSM")), aside);
    const platform::files::WholeFile read =
        platform::files::ReadWholeFile(target, 1, std::int64_t{1} << 30);
    ASSERT_EQ(read.status, platform::files::WholeFile::Status::Read);
    EXPECT_EQ(Bytes(read.bytes.get(), read.bytes.get() + read.size), aside);
    EXPECT_EQ(ReadBytes(dir.File("real/SAVE1.RSM")), aside);
    EXPECT_EQ(testsupport::EntryCount(dir.File("real")), 1u);
}

} // namespace
