/*
 * Tests for named mutexes that are kept as lock files in a folder "vcaredit" below the user's
 * runtime or config folder. A name exists as long as a live process has a handle open on it,
 * whatever files are left behind. The fixture points the environment at temporary folders, Holder
 * supplies a second process that can be killed, and Exists asks from the test's own process. The
 * tests cover lifetime, permissions, odd names and the choice of folder. Folders, modes and links
 * are checked on the real file system, and cases that need root are left out for ordinary users.
 */
#include "namedmutex.h"

#include "testfiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using platform::CloseHandle;
using platform::CreateMutexA;
using platform::HANDLE;
using platform::MUTEX_ALL_ACCESS;
using platform::MutexFolder;
using platform::OpenMutexA;
using testsupport::EntryCount;
using testsupport::TempDir;

constexpr auto kChildTimeout = std::chrono::seconds(10);

// Asks by opening and closes its own handle at once, since a handle left open would itself keep
// the name alive and spoil the next check that expects the name to be gone.
bool Exists(const std::string& name) {
    const HANDLE handle = OpenMutexA(MUTEX_ALL_ACCESS, false, name);
    if (handle == nullptr) {
        return false;
    }
    CloseHandle(handle);
    return true;
}

// A process of its own that creates the mutex and holds it until it is
// killed; it never ends by itself.
class Holder {
public:
    // Returns only after the child has reported through the pipe whether it got the mutex, so a
    // test can probe the name straight away. When the pipe fails or no byte comes in 10 seconds,
    // created_ stays false.
    explicit Holder(const std::string& name) {
        int ready[2];
        if (::pipe(ready) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        // If fork fails, pid_ is -1 and the parent's branch runs: it closes the last write end,
        // the read meets the end of the pipe, created_ stays false and Kill has nothing to signal.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the test
            ::close(ready[0]);
            // The handle is dropped without being closed, so the mutex stays held until the
            // process ends.
            const char created = CreateMutexA(nullptr, false, name) != nullptr ? '1' : '0';
            [[maybe_unused]] const auto written = ::write(ready[1], &created, 1);
            // The child must not leave the constructor, or it would run the rest of the test as a
            // second copy. The loop is there because pause returns after a handled signal.
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        pollfd wait{ready[0], POLLIN, 0};
        char created = '0';
        // poll also returns 1 when the child died and the pipe hung up, so the byte must really be
        // read before it counts.
        if (::poll(&wait, 1, 10000) == 1 && ::read(ready[0], &created, 1) == 1) {
            created_ = created == '1';
        }
        ::close(ready[0]);
    }
    ~Holder() { Kill(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    [[nodiscard]] bool Created() const noexcept { return created_; }
    // Waits for the child after the signal, so that on return the process and its descriptors are
    // gone and the name can be probed. Setting pid_ to -1 turns a second call, such as the
    // destructor's after an explicit Kill, into nothing instead of a signal to a reused process
    // id.
    void Kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    bool created_ = false;
};

using testsupport::ScopedEnv;

class NamedMutexTest : public ::testing::Test {
protected:
    [[nodiscard]] std::string Folder() const { return runtime.Path() + "/vcaredit"; }
    // Takes the entry the iterator meets first, so call it only when exactly one name has been
    // created in the folder.
    [[nodiscard]] std::string OnlyLockFile() const {
        EXPECT_EQ(EntryCount(Folder()), 1u);
        return std::filesystem::directory_iterator(Folder())->path().string();
    }

    // The folders must be declared before the two variables, whose initialisers read their paths.
    // Destruction runs the other way round, so the folders go last.
    TempDir runtime;
    TempDir config;
    ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.Path()};
    ScopedEnv configEnv{"XDG_CONFIG_HOME", config.Path()};
};

TEST_F(NamedMutexTest, ANameExistsExactlyWhileALiveProcessHoldsIt) {
    EXPECT_FALSE(Exists("AppMutex"));
    EXPECT_EQ(EntryCount(runtime.Path()), 0u) << "asking creates nothing";

    Holder holder("AppMutex");
    ASSERT_TRUE(holder.Created());
    EXPECT_TRUE(Exists("AppMutex"));
    EXPECT_TRUE(Exists("AppMutex")) << "closing an opened handle leaves the holder's";
    EXPECT_FALSE(Exists("OtherMutex"));

    holder.Kill(); // SIGKILL: the process has no chance to clean up
    EXPECT_FALSE(Exists("AppMutex"));
    EXPECT_EQ(EntryCount(Folder()), 1u) << "the lock file left behind means nothing";

    Holder next("AppMutex");
    ASSERT_TRUE(next.Created()) << "a new holder takes the name again";
    EXPECT_TRUE(Exists("AppMutex"));
}

TEST_F(NamedMutexTest, AnOpenedHandleKeepsTheNameAfterItsCreatorHasEnded) {
    Holder holder("AppMutex");
    ASSERT_TRUE(holder.Created());
    const HANDLE opened = OpenMutexA(MUTEX_ALL_ACCESS, false, "AppMutex");
    ASSERT_NE(opened, nullptr);
    holder.Kill();
    // This check opens and closes another handle in the process that holds the opened one. Closing
    // it must not end that hold, as it would with POSIX record locks, which a process loses when
    // it closes any descriptor of the file.
    EXPECT_TRUE(Exists("AppMutex"));
    EXPECT_TRUE(CloseHandle(opened));
    EXPECT_FALSE(Exists("AppMutex"));
}

TEST_F(NamedMutexTest, FolderAndLockFileBelongToTheUserAlone) {
    // With a mask of 077 a file asked for with 0666 would come out as 0600 and pass by accident.
    // The mask belongs to the whole process, so it is put back before the first ASSERT can leave
    // the test.
    const mode_t oldMask = ::umask(0); // the modes must not rest on the umask
    const HANDLE handle = CreateMutexA(nullptr, false, "AppMutex");
    ::umask(oldMask);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(testsupport::FileMode(Folder()), 0700u);
    const std::string lock = OnlyLockFile();
    EXPECT_EQ(testsupport::FileMode(lock), 0600u);
    struct stat info {};
    ASSERT_EQ(::stat(lock.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_TRUE(S_ISREG(info.st_mode));
    CloseHandle(handle);
}

TEST_F(NamedMutexTest, AFolderOthersMayWriteOrALinkOrAnotherUsersFolderIsNotUsed) {
    struct Case {
        const char* name;
        bool needsRoot;
        std::function<void()> prepare;
    };
    // Lies outside the runtime folder, so the last check of the test can tell whether a lock file
    // was made through the link.
    const std::string elsewhere = config.File("elsewhere");
    // The mode is set by a separate chmod because the umask would take bits from a mode given at
    // creation: 0770 under 022 would become 0750 and no longer be writable by the group.
    const auto makeFolder = [&](mode_t mode) {
        std::filesystem::create_directory(Folder());
        ::chmod(Folder().c_str(), mode);
    };
    const Case cases[] = {
        {"group may write", false, [&] { makeFolder(0770); }},
        {"others may write", false, [&] { makeFolder(0707); }},
        {"another user's folder", true,
         [&] {
             // The mode is the one an accepted folder has, so only the owner can be the reason for
             // the refusal.
             makeFolder(0700);
             ::chown(Folder().c_str(), 65534, 65534);
         }},
        {"a link to another folder", false,
         [&] {
             // The target is the user's own with mode 0700 and would do as a folder itself, so
             // only the link can be the reason for the refusal.
             std::filesystem::create_directory(elsewhere);
             ::chmod(elsewhere.c_str(), 0700);
             std::filesystem::create_directory_symlink(elsewhere, Folder());
         }},
    };
    for (const auto& c : cases) {
        if (c.needsRoot && !testsupport::RunningAsRoot()) {
            continue; // only root can give a folder to another user
        }
        SCOPED_TRACE(c.name);
        // Clears what the case before left; create_directory would otherwise keep the old folder.
        // A link is removed itself, not followed.
        std::filesystem::remove_all(Folder());
        c.prepare();
        EXPECT_EQ(CreateMutexA(nullptr, false, "AppMutex"), nullptr);
        EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, false, "AppMutex"), nullptr);
    }
    EXPECT_FALSE(std::filesystem::exists(elsewhere + "/AppMutex.lock"));
}

TEST_F(NamedMutexTest, NamesCannotReachOutsideTheFolder) {
    // The folder lies two levels down, so that a name climbing out of it
    // still lands inside this test's own folder.
    TempDir root;
    ScopedEnv nested("XDG_RUNTIME_DIR", root.Path() + "/a/b");
    const std::string folder = root.Path() + "/a/b/vcaredit";
    // The plain "x" would meet "../x" if folders were merely stripped, and "%2E%2E" would meet
    // ".." if dots were escaped that way without escaping the percent sign too.
    const std::vector<std::string> names = {"../x", "../../x",   "..",     ".",
                                            "a/b",  "x/../../y", "%2E%2E", "x"};
    // The handles stay open through the loop, so a later name that fell on an earlier one's file
    // would be found to exist before it is created.
    std::vector<HANDLE> handles;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Exists(name)) << "names do not meet each other";
        const HANDLE handle = CreateMutexA(nullptr, false, name);
        ASSERT_NE(handle, nullptr);
        handles.push_back(handle);
        EXPECT_TRUE(Exists(name));
        EXPECT_EQ(EntryCount(root.Path()), 1u);
        EXPECT_EQ(EntryCount(root.Path() + "/a"), 1u);
        EXPECT_EQ(EntryCount(root.Path() + "/a/b"), 1u);
        EXPECT_EQ(EntryCount(folder), handles.size()) << "one file of its own per name";
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            EXPECT_TRUE(entry.is_regular_file()) << entry.path();
        }
    }
    for (const HANDLE handle : handles) {
        CloseHandle(handle);
    }
}

// The name is held during the whole test and only the lock file's mode changes: opening needs both
// read and write access, so 0644 seen by another user or 0400 seen by the owner makes the name
// look absent.
TEST_F(NamedMutexTest, ALockFileWithoutFullAccessCountsAsAbsent) {
    struct Case {
        const char* name;
        mode_t mode;
        bool otherUser; // seen by the unprivileged user 65534 (needs root)
        bool exists;
    };
    const Case cases[] = {
        {"another user's file, readable and writable by all", 0666, true, true},
        {"another user's file, only readable", 0644, true, false},
        {"another user's file, private", 0600, true, false},
        {"own file, readable and writable", 0600, false, true},
        {"own file, read-only", 0400, false, false},
    };
    const bool root = testsupport::RunningAsRoot();
    const HANDLE held = CreateMutexA(nullptr, false, "AppMutex");
    ASSERT_NE(held, nullptr);
    const std::string lock = OnlyLockFile();
    // Let the other user reach the file in a folder of its own; the file's
    // mode decides the rest.
    ASSERT_EQ(::chmod(runtime.Path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(Folder().c_str(), 0711), 0);
    if (root) {
        // The folder goes to the other user because a folder owned by someone else is refused
        // outright. The lock file stays root's, so its mode alone decides.
        ASSERT_EQ(::chown(Folder().c_str(), 65534, 65534), 0);
    }
    int checked = 0;
    for (const auto& c : cases) {
        // Root may open any file, so it can only look through another user's
        // eyes; an ordinary user has no other user to be.
        if (c.otherUser != root) {
            continue;
        }
        SCOPED_TRACE(c.name);
        ++checked;
        ASSERT_EQ(::chmod(lock.c_str(), c.mode), 0);
        const auto outcome = testsupport::RunInChild(
            [&] {
                // Exit code 3 matches neither expected answer, so a child that kept its root
                // rights cannot pass for a result.
                if (c.otherUser && !testsupport::DropRootPrivileges()) {
                    return 3;
                }
                return Exists("AppMutex") ? 1 : 0;
            },
            kChildTimeout);
        ASSERT_FALSE(outcome.timedOut);
        EXPECT_EQ(outcome.exitCode, c.exists ? 1 : 0);
    }
    EXPECT_EQ(checked, root ? 3 : 2) << "every case for this user was checked";
    CloseHandle(held);
}

TEST_F(NamedMutexTest, TheRuntimeFolderIsPreferredToTheConfigFolder) {
    TempDir home;
    // The last two cases fall back to the home folder, which must not be that of the user running
    // the tests.
    ScopedEnv homeEnv("HOME", home.Path());
    struct Case {
        const char* name;
        std::optional<std::string> runtimeDir;
        std::optional<std::string> configDir;
        std::string expected;
    };
    const Case cases[] = {
        {"both set", runtime.Path(), config.Path(), runtime.Path() + "/vcaredit"},
        {"no runtime folder", std::nullopt, config.Path(), config.Path() + "/vcaredit"},
        {"empty runtime folder", "", config.Path(), config.Path() + "/vcaredit"},
        {"relative runtime folder", "run", config.Path(), config.Path() + "/vcaredit"},
        {"neither", std::nullopt, std::nullopt, home.Path() + "/.config/vcaredit"},
        {"relative config folder", std::nullopt, "cfg", home.Path() + "/.config/vcaredit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv runtimeDir("XDG_RUNTIME_DIR", c.runtimeDir);
        ScopedEnv configDir("XDG_CONFIG_HOME", c.configDir);
        EXPECT_EQ(MutexFolder(), c.expected);
        const HANDLE handle = CreateMutexA(nullptr, false, "AppMutex");
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(EntryCount(c.expected), 1u) << "the lock file lies there";
        EXPECT_TRUE(Exists("AppMutex"));
        CloseHandle(handle);
        EXPECT_FALSE(Exists("AppMutex"));
        // The lock file outlives its handle, and several cases expect the same folder. Removing it
        // makes each count prove what its own case created, and lets the final sum of 0 show that
        // nothing was made in a wrong place.
        std::filesystem::remove_all(c.expected);
    }
    EXPECT_EQ(EntryCount(runtime.Path()) + EntryCount(config.Path()), 0u);
    EXPECT_FALSE(std::filesystem::exists("run")) << "nothing relative to the working folder";
    EXPECT_FALSE(std::filesystem::exists("cfg"));
}

} // namespace
