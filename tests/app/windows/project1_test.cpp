#include "namedmutex.h"
#include "process.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::Process;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// Qt's Japanese caption of a Yes button, its mnemonic in brackets.
const std::string kJapaneseYes = "はい(&Y)";

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

class StartUpTest : public ::testing::Test {
protected:
    // Whether some process holds the guard, asked without taking part in it:
    // a test that opened the mutex itself would keep it alive.
    static bool GuardHeld() {
        const std::string lock = platform::MutexFolder() + "/AppMutex.lock";
        const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        ::close(fd);
        return held;
    }

    TempDir runtime;
    TempDir config;
    ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.Path()};
    ScopedEnv configEnv{"XDG_CONFIG_HOME", config.Path()};
    ScopedEnv platformEnv{"QT_QPA_PLATFORM", "offscreen"};
    ScopedEnv closeEnv{"PROBE_CLOSE_MS", std::nullopt};
};

TEST_F(StartUpTest, ASecondCopyIsRefusedAndTheFirstGoesOn) {
    Process first(VCAREDIT_PATH, {});
    ASSERT_TRUE(WaitFor(GuardHeld, 30s)) << first.Errors();

    Process second(PROJECT1_PROBE_PATH, {});
    const auto code = second.Wait(30s);
    ASSERT_TRUE(code.has_value()) << "the second copy did not end";
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(second.Output(), "message:すでに起動しています\n")
        << "only the refusal, and no window of its own";
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(GuardHeld());
}

TEST_F(StartUpTest, AfterTheFirstIsKilledANewCopyStartsAndIgnoresItsArguments) {
    {
        Process first(VCAREDIT_PATH, {});
        ASSERT_TRUE(WaitFor(GuardHeld, 30s)) << first.Errors();
        first.Kill();
    }
    ASSERT_TRUE(WaitFor([] { return !GuardHeld(); }, 10s)) << "the kernel kept the guard";

    // Qt's own options would choose another platform or print help and end.
    Process next(PROJECT1_PROBE_PATH, {"--help", "-platform", "minimal", "save.rsm"});
    EXPECT_TRUE(WaitFor(GuardHeld, 30s)) << next.Errors();
    EXPECT_TRUE(next.Running());
    next.Kill();
    EXPECT_EQ(next.Output(), "") << "no refusal, no message";
}

TEST_F(StartUpTest, ClosingTheMainWindowEndsTheRunWithCodeZero) {
    const ScopedEnv closeAfter("PROBE_CLOSE_MS", "300");
    Process probe(PROJECT1_PROBE_PATH, {});
    const auto code = probe.Wait(30s);
    ASSERT_TRUE(code.has_value()) << "the run did not end";
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(probe.Output(), "icon\nyes:" + kJapaneseYes + "\nclosing\n")
        << "Qt's own texts are Japanese";
    EXPECT_FALSE(GuardHeld());
    EXPECT_TRUE(std::filesystem::exists(config.File("vcaredit/registry.json")))
        << "the placement was saved on closing";
}

TEST_F(StartUpTest, WithoutADisplayItSaysSoInOneLine) {
    const ScopedEnv noPlatform("QT_QPA_PLATFORM", std::nullopt);
    const ScopedEnv noDisplay("DISPLAY", std::nullopt);
    const ScopedEnv noWayland("WAYLAND_DISPLAY", std::nullopt);
    Process editor(VCAREDIT_PATH, {});
    const auto code = editor.Wait(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0);
    const std::string errors = editor.Errors();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find("no display"), std::string::npos) << errors;
    EXPECT_FALSE(GuardHeld());
}

} // namespace
