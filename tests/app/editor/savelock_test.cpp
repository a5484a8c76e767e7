#include "savelock.h"

#include "bindmount.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using app::SaveLock;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Variables set (or removed, for none) in a process's environment.
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

std::vector<std::unique_ptr<ScopedEnv>> Apply(const Environment& environment) {
    std::vector<std::unique_ptr<ScopedEnv>> set;
    for (const auto& [name, value] : environment) {
        set.push_back(std::make_unique<ScopedEnv>(name.c_str(), value));
    }
    return set;
}

// Another writer: a process of its own that takes the lock of path, with its
// environment changed as given, and holds it until it is let go.
class Holder {
public:
    Holder(const std::string& path, const Environment& environment) {
        int report[2];
        int release[2];
        if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(report[0]);
            ::close(release[1]);
            for (const auto& [name, value] : environment) {
                if (value) {
                    ::setenv(name.c_str(), value->c_str(), 1);
                } else {
                    ::unsetenv(name.c_str());
                }
            }
            {
                const SaveLock lock = SaveLock::Take(path, 0ms);
                const char status = lock.Held() ? 'H' : 'N';
                if (::write(report[1], &status, 1) != 1) {
                    ::_exit(2);
                }
                char byte = 0;
                while (::read(release[0], &byte, 1) > 0) {
                }
            } // let go as every holder does: its file removed, then closed
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(release[0]);
        release_ = release[1];
        char status = 0;
        held_ = pid_ > 0 && ::read(report[0], &status, 1) == 1 && status == 'H';
        ::close(report[0]);
    }
    ~Holder() { LetGo(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    [[nodiscard]] bool Held() const noexcept { return held_; }
    // Ends the holder, which lets go first; true when it ended well.
    bool LetGo() {
        if (release_ < 0) {
            return false;
        }
        ::close(release_);
        release_ = -1;
        int status = 0;
        return pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

// While one writer holds the lock of save by holderPath, another that takes
// it by takerPath gives up after a short wait (or takes it at once, when
// they are not to meet); once the holder lets go, the other takes it, and
// lets go without leaving a file behind.
void ExpectOneLock(const std::string& holderPath, const Environment& holderEnvironment,
                   const std::string& takerPath, const Environment& takerEnvironment,
                   bool meet = true) {
    Holder holder(holderPath, holderEnvironment);
    ASSERT_TRUE(holder.Held());
    {
        const auto set = Apply(takerEnvironment);
        const SaveLock taken = SaveLock::Take(takerPath, 20ms);
        EXPECT_EQ(taken.GetStatus(), meet ? SaveLock::Status::Busy : SaveLock::Status::Held)
            << (meet ? "two writers of one save missed each other" : "another save's lock");
    }
    ASSERT_TRUE(holder.LetGo());
    const auto set = Apply(takerEnvironment);
    std::string lockFile;
    {
        const SaveLock taken = SaveLock::Take(takerPath, 0ms);
        ASSERT_TRUE(taken.Held());
        lockFile = taken.LockFile();
        EXPECT_TRUE(fs::exists(lockFile));
    }
    EXPECT_FALSE(fs::exists(lockFile)) << "the lock file goes with its last holder";
}

class SaveLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(folder);
        testsupport::WriteBytes(save, testsupport::Pattern(64));
        fs::create_symlink(save, files.File("link.RSM"));
        fs::create_directory_symlink(folder, files.File("linked"));
    }

    TempDir files;
    const std::string folder = files.File("game");
    const std::string save = folder + "/SAVE1.RSM";
    // The desktop session's environment, which the test process has.
    TempDir session;
    TempDir home;
    ScopedEnv sessionEnv{"XDG_RUNTIME_DIR", session.Path()};
    ScopedEnv homeEnv{"HOME", home.Path()};
    // Elsewhere: another session's runtime folder, another home.
    TempDir elsewhere;
};

// Every writer of one save meets the same lock, whatever its environment
// (started by cron, su or sudo without a runtime folder, over ssh with
// another) and whatever path leads it to the save (links, another spelling);
// a save that does not exist yet too.
TEST_F(SaveLockTest, EveryPathAndEnvironmentOfASaveMeetsOneLock) {
    const Environment noRuntime = {{"XDG_RUNTIME_DIR", std::nullopt},
                                   {"HOME", elsewhere.File("home")}};
    const Environment otherRuntime = {{"XDG_RUNTIME_DIR", elsewhere.Path()}};
    const Environment otherFolders = {{"XDG_CONFIG_HOME", elsewhere.File("config")},
                                      {"XDG_STATE_HOME", elsewhere.File("state")}};
    struct Case {
        const char* name;
        std::string holderPath;
        Environment holderEnvironment;
        std::string takerPath;
        Environment takerEnvironment;
        bool meet;
    };
    const Case cases[] = {
        {"the same path", save, {}, save, {}, true},
        {"no runtime folder, another home", save, {}, save, noRuntime, true},
        {"the holder without a runtime folder", save, noRuntime, save, {}, true},
        {"another runtime folder", save, {}, save, otherRuntime, true},
        {"other configuration and state folders", save, otherFolders, save, {}, true},
        {"through a link to the save", files.File("link.RSM"), noRuntime, save, {}, true},
        {"through a linked folder", save, {}, files.File("linked/SAVE1.RSM"), otherRuntime, true},
        {"spelled another way", files.File("linked/../game/./SAVE1.RSM"), {}, save, {}, true},
        {"a save not made yet",
         folder + "/NEW.RSM",
         {},
         files.File("linked/NEW.RSM"),
         noRuntime,
         true},
        {"another save of the folder", save, {}, folder + "/SAVE2.RSM", noRuntime, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectOneLock(c.holderPath, c.holderEnvironment, c.takerPath, c.takerEnvironment, c.meet);
    }
}

// A bind mount shows the save's folder at another path: a writer by either
// path meets the same lock.
TEST_F(SaveLockTest, ABindMountOfTheSavesFolderMeetsTheSameLock) {
    fs::create_directory(files.File("shown"));
    const testsupport::BindMount bind(folder, files.File("shown"));
    if (!bind.Mounted()) {
        GTEST_SKIP() << bind.Error();
    }
    const Environment noRuntime = {{"XDG_RUNTIME_DIR", std::nullopt},
                                   {"HOME", elsewhere.File("home")}};
    struct Case {
        const char* name;
        std::string holderPath;
        std::string takerPath;
    };
    const Case cases[] = {
        {"held through the mount", files.File("shown/SAVE1.RSM"), save},
        {"taken through the mount", save, files.File("shown/SAVE1.RSM")},
        {"a save not made yet", folder + "/NEW.RSM", files.File("shown/NEW.RSM")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectOneLock(c.holderPath, {}, c.takerPath, {});
        ExpectOneLock(c.holderPath, noRuntime, c.takerPath, {});
    }
}

// The lock still tells where the save really lies, for the history.
TEST_F(SaveLockTest, TheLockTellsTheSavesRealLocation) {
    const std::string real = fs::canonical(folder).string();
    struct Case {
        const char* name;
        std::string path;
        std::string realName;
    };
    const Case cases[] = {
        {"the save", save, "SAVE1.RSM"},
        {"a link to it", files.File("link.RSM"), "SAVE1.RSM"},
        {"through a linked folder", files.File("linked/SAVE1.RSM"), "SAVE1.RSM"},
        {"a save not made yet", files.File("linked/NEW.RSM"), "NEW.RSM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SaveLock lock = SaveLock::Take(c.path, 0ms);
        ASSERT_TRUE(lock.Held());
        ASSERT_TRUE(lock.Location());
        EXPECT_EQ(*lock.Location(), std::make_pair(real, c.realName));
        EXPECT_EQ(lock.RealPath(), real + "/" + c.realName);
    }
}

} // namespace
