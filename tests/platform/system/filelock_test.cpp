#include "filelock.h"

#include "bindmount.h"
#include "testfiles.h"
#include "userfolders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A step run once at the next flock of this program, before or after it:
// another taker's doing between a taker's open and its lock, or while it waits.
struct FlockStep {
    std::function<void()> action;
    bool after = false;
};
FlockStep& NextFlockStep() {
    static FlockStep step;
    return step;
}

} // namespace

// Every flock of the test program passes here, and on to the C library's.
extern "C" int flock(int fd, int operation) {
    using Flock = int (*)(int, int);
    static const auto real = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
    FlockStep step = std::exchange(NextFlockStep(), FlockStep{});
    if (step.action && !step.after) {
        step.action();
    }
    const int result = real(fd, operation);
    const int error = errno;
    if (step.action && step.after) {
        step.action();
    }
    errno = error;
    return result;
}

namespace {

using namespace std::chrono_literals;
using testsupport::ScopedEnv;
using testsupport::TempDir;
namespace fs = std::filesystem;

const std::string kName = "0123456789abcdef.lock";

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether lock holds the file that lies at its name now.
bool HoldsTheFileAtTheName(const platform::FileLock& lock) {
    struct stat held {};
    struct stat named {};
    return lock.fd >= 0 && ::fstat(lock.fd, &held) == 0 &&
           ::lstat(lock.path.c_str(), &named) == 0 && SameFile(held, named);
}

std::string Uid() {
    return std::to_string(::geteuid());
}

// The folder is found from the user's id alone: no variable of the
// environment moves it, so a writer started by cron, su, sudo or over ssh
// finds the same folder as one started in the desktop session.
TEST(LockFolderTest, TheSameFolderWhateverTheEnvironment) {
    TempDir elsewhere;
    const std::string found = platform::LockFolder();
    ASSERT_FALSE(found.empty()) << "this user has a home folder in the password database";
    const std::string run = "/run/user/" + Uid();
    const std::string home = platform::AccountHome();
    EXPECT_TRUE(found == run + "/vcaredit/locks" || found == home + "/.local/state/vcaredit/locks")
        << found;
    struct Environment {
        const char* name;
        std::vector<std::pair<const char*, std::optional<std::string>>> variables;
    };
    const Environment environments[] = {
        {"no runtime folder, another home",
         {{"XDG_RUNTIME_DIR", std::nullopt}, {"HOME", elsewhere.Path()}}},
        {"another runtime folder", {{"XDG_RUNTIME_DIR", elsewhere.Path()}}},
        {"no home", {{"HOME", std::nullopt}, {"XDG_RUNTIME_DIR", std::nullopt}}},
        {"other configuration and state folders",
         {{"XDG_CONFIG_HOME", elsewhere.File("config")},
          {"XDG_STATE_HOME", elsewhere.File("state")}}},
    };
    for (const auto& environment : environments) {
        SCOPED_TRACE(environment.name);
        std::vector<std::unique_ptr<ScopedEnv>> set;
        for (const auto& [variable, value] : environment.variables) {
            set.push_back(std::make_unique<ScopedEnv>(variable, value));
        }
        EXPECT_EQ(platform::LockFolder(), found);
    }
}

// The user's runtime folder holds the locks only when it is the user's own,
// a real folder and closed to everyone else; else the folder below the home.
TEST(LockFolderTest, TheRuntimeFolderOnlyWhenItIsTheUsersOwnAndClosed) {
    const std::string home = platform::AccountHome() + "/.local/state/vcaredit/locks";
    struct Case {
        const char* name;
        std::function<void(const std::string& folder, const TempDir& runUsers)> make;
        bool chosen;
        bool needsRoot;
    };
    const Case cases[] = {
        {"the user's own, closed",
         [](const std::string& folder, const TempDir&) { fs::create_directory(folder); }, true,
         false},
        {"missing", [](const std::string&, const TempDir&) {}, false, false},
        {"open to others",
         [](const std::string& folder, const TempDir&) {
             fs::create_directory(folder);
             ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
         },
         false, false},
        {"open to the group",
         [](const std::string& folder, const TempDir&) {
             fs::create_directory(folder);
             ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
         },
         false, false},
        {"a link to a private folder",
         [](const std::string& folder, const TempDir& runUsers) {
             fs::create_directory(runUsers.File("real"));
             ASSERT_EQ(::chmod(runUsers.File("real").c_str(), 0700), 0);
             fs::create_directory_symlink(runUsers.File("real"), folder);
         },
         false, false},
        {"another user's",
         [](const std::string& folder, const TempDir&) {
             fs::create_directory(folder);
             ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
         },
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !testsupport::RunningAsRoot()) {
            continue; // only root may give a folder away
        }
        TempDir runUsers;
        const std::string folder = runUsers.File(Uid());
        c.make(folder, runUsers);
        if (c.chosen) {
            ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
        }
        EXPECT_EQ(platform::LockFolder(runUsers.Path()),
                  c.chosen ? folder + "/vcaredit/locks" : home);
    }
}

// The name follows the folder, not the path that reaches it: a link, another
// spelling, the folder renamed or shown again by a bind mount give the same
// name; another folder or another name (bytes) gives another.
TEST(LockNameTest, TheNameIsTheFoldersIdentityAndTheFilesName) {
    TempDir dir;
    const std::string folder = dir.File("game");
    fs::create_directory(folder);
    fs::create_directory(dir.File("other"));
    fs::create_directory_symlink(folder, dir.File("link"));
    const auto name = platform::LockNameOf(folder, "SAVE1.RSM");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->size(), 21u) << *name;
    EXPECT_EQ(name->substr(16), ".lock");
    EXPECT_EQ(name->find('/'), std::string::npos);

    struct Case {
        const char* name;
        std::string folder;
        std::string file;
        bool same;
    };
    const Case cases[] = {
        {"the same folder", folder, "SAVE1.RSM", true},
        {"through a link", dir.File("link"), "SAVE1.RSM", true},
        {"spelled another way", dir.File("other/../game/."), "SAVE1.RSM", true},
        {"another folder", dir.File("other"), "SAVE1.RSM", false},
        {"another name", folder, "SAVE2.RSM", false},
        {"another case", folder, "save1.rsm", false},
        {"a longer name", folder, "SAVE1.RSM.BAK", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::LockNameOf(c.folder, c.file) == name, c.same);
    }
    EXPECT_FALSE(platform::LockNameOf(dir.File("missing"), "SAVE1.RSM"));
    testsupport::WriteBytes(dir.File("file"), {1});
    EXPECT_FALSE(platform::LockNameOf(dir.File("file"), "SAVE1.RSM")) << "no folder";

    fs::rename(folder, dir.File("renamed"));
    fs::create_directory(folder);
    EXPECT_EQ(platform::LockNameOf(dir.File("renamed"), "SAVE1.RSM"), name)
        << "the folder takes its name along";
    EXPECT_NE(platform::LockNameOf(folder, "SAVE1.RSM"), name) << "a new folder at the path";
}

TEST(LockNameTest, ABindMountOfTheFolderGivesTheSameName) {
    TempDir dir;
    const std::string folder = dir.File("game");
    const std::string shown = dir.File("shown");
    fs::create_directory(folder);
    fs::create_directory(shown);
    const testsupport::BindMount bind(folder, shown);
    if (!bind.Mounted()) {
        GTEST_SKIP() << bind.Error();
    }
    const auto name = platform::LockNameOf(folder, "SAVE1.RSM");
    ASSERT_TRUE(name);
    EXPECT_EQ(platform::LockNameOf(shown, "SAVE1.RSM"), name);
}

// A holder that lets go removes its lock file, while still holding it; a
// batch of locks taken and let go leaves the folder empty. Only held locks
// have files.
TEST(FileLockTest, ALockFileGoesWithItsHolder) {
    TempDir dir;
    const std::string folder = dir.File("locks");
    platform::FileLock lock = platform::LockExclusive(folder, kName, 0ms);
    ASSERT_GE(lock.fd, 0) << std::strerror(lock.error);
    EXPECT_EQ(lock.path, folder + "/" + kName);
    EXPECT_EQ(testsupport::FileMode(folder), 0700u);
    EXPECT_EQ(testsupport::FileMode(lock.path), 0600u);
    EXPECT_TRUE(HoldsTheFileAtTheName(lock));
    platform::Unlock(lock);
    EXPECT_EQ(lock.fd, -1);
    EXPECT_FALSE(fs::exists(folder + "/" + kName));
    platform::Unlock(lock); // a lock let go twice is let go once

    for (int round = 0; round < 50; ++round) {
        const std::string name = std::to_string(round % 7) + ".lock";
        platform::FileLock first = platform::LockExclusive(folder, name, 0ms);
        platform::FileLock second = platform::LockExclusive(folder, "other-" + name, 0ms);
        ASSERT_GE(first.fd, 0);
        ASSERT_GE(second.fd, 0);
        EXPECT_TRUE(platform::LockExclusive(folder, name, 0ms).busy);
        platform::Unlock(second);
        platform::Unlock(first);
    }
    EXPECT_EQ(testsupport::EntryCount(folder), 0u) << "no lock file left after the batch";
}

// A lock file that a holder killed left behind is taken over and removed.
TEST(FileLockTest, AFileLeftBehindIsTakenOverAndRemoved) {
    TempDir dir;
    const std::string folder = dir.File("locks");
    ASSERT_TRUE(platform::MakeUserFolders(folder));
    testsupport::WriteBytes(folder + "/" + kName, {});
    ASSERT_EQ(::chmod((folder + "/" + kName).c_str(), 0600), 0);
    platform::FileLock lock = platform::LockExclusive(folder, kName, 0ms);
    ASSERT_GE(lock.fd, 0);
    EXPECT_TRUE(HoldsTheFileAtTheName(lock));
    platform::Unlock(lock);
    EXPECT_EQ(testsupport::EntryCount(folder), 0u);
}

// The file a taker has opened may be let go by its holder, and so removed,
// before the taker has locked it, or while it waits; a lock of a removed
// file locks out no one, so the taker takes the lock of the file now at the
// name instead: never two holders at once.
TEST(FileLockTest, ATakerThatLockedARemovedFileTakesTheLockAgain) {
    struct Case {
        const char* name;
        bool after;               // the step at once after the taker's first flock, not before
        bool anotherTakesItFirst; // a third taker holds the new file when the taker looks
    };
    const Case cases[] = {
        {"let go between the taker's open and its lock", false, false},
        {"let go while the taker waits", true, false},
        {"let go and taken by another between the taker's open and its lock", false, true},
        {"let go and taken by another while the taker waits", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir.File("locks");
        platform::FileLock holder = platform::LockExclusive(folder, kName, 0ms);
        ASSERT_GE(holder.fd, 0);
        platform::FileLock another;
        NextFlockStep() = {[&] {
                               platform::Unlock(holder);
                               if (c.anotherTakesItFirst) {
                                   another = platform::LockExclusive(folder, kName, 0ms);
                               }
                           },
                           c.after};
        platform::FileLock taker = platform::LockExclusive(folder, kName, 50ms);
        ASSERT_FALSE(NextFlockStep().action) << "the step ran";
        EXPECT_EQ(holder.fd, -1);
        if (c.anotherTakesItFirst) {
            ASSERT_GE(another.fd, 0);
            EXPECT_TRUE(HoldsTheFileAtTheName(another));
            EXPECT_EQ(taker.fd, -1) << "the one at the name is held";
            EXPECT_TRUE(taker.busy);
            platform::Unlock(another);
        } else {
            ASSERT_GE(taker.fd, 0);
            EXPECT_TRUE(HoldsTheFileAtTheName(taker)) << "not a file that was removed";
            platform::FileLock third = platform::LockExclusive(folder, kName, 0ms);
            EXPECT_EQ(third.fd, -1) << "two holders at once";
            EXPECT_TRUE(third.busy);
            platform::Unlock(third);
            platform::Unlock(taker);
        }
        EXPECT_EQ(testsupport::EntryCount(folder), 0u);
    }
}

// A holder removes only its own file: one put at the name by something else
// while it held the lock stays.
TEST(FileLockTest, AHolderRemovesNoFileButItsOwn) {
    TempDir dir;
    const std::string folder = dir.File("locks");
    platform::FileLock holder = platform::LockExclusive(folder, kName, 0ms);
    ASSERT_GE(holder.fd, 0);
    testsupport::WriteBytes(dir.File("new"), {7});
    fs::rename(dir.File("new"), folder + "/" + kName);
    platform::Unlock(holder);
    ASSERT_TRUE(fs::exists(folder + "/" + kName)) << "another's file removed";
    EXPECT_EQ(testsupport::ReadBytes(folder + "/" + kName), testsupport::Bytes{7});
}

// What may not hold a lock is refused: a folder others may write into, a
// link at the lock file's name, a name with a folder in it.
TEST(FileLockTest, ALockWhereOthersCouldTakeItFirstIsRefused) {
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> prepare;
        std::string lockName;
        int error;
    };
    const Case cases[] = {
        {"a folder others may write into",
         [](const std::string& folder) {
             fs::create_directory(folder);
             ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
         },
         kName, EACCES},
        {"a link at the name",
         [](const std::string& folder) {
             ASSERT_TRUE(platform::MakeUserFolders(folder));
             fs::create_symlink(folder + "/elsewhere", folder + "/" + kName);
         },
         kName, ELOOP},
        {"a name with a folder", [](const std::string&) {}, "a/" + kName, EINVAL},
        {"no name", [](const std::string&) {}, "", EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir.File("locks");
        c.prepare(folder);
        platform::FileLock lock = platform::LockExclusive(folder, c.lockName, 0ms);
        EXPECT_EQ(lock.fd, -1);
        EXPECT_FALSE(lock.busy);
        EXPECT_EQ(lock.error, c.error);
        EXPECT_FALSE(fs::exists(folder + "/elsewhere")) << "no link followed";
    }
}

} // namespace
