#include "localsockets.h"

#include "testfiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using platform::AbsoluteFileName;
using platform::PeerIsThisUser;
using platform::PrivateSocketPath;
using testsupport::ScopedEnv;
using testsupport::TempDir;

class LocalSocketsTest : public ::testing::Test {
protected:
    [[nodiscard]] std::string Folder() const { return runtime.Path() + "/vcaredit"; }

    TempDir runtime;
    TempDir config;
    ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.Path()};
    ScopedEnv configEnv{"XDG_CONFIG_HOME", config.Path()};
};

TEST_F(LocalSocketsTest, ASocketPathIsGivenOnlyInAFolderNobodyElseMayEnter) {
    struct Row {
        const char* what;
        unsigned mode;
        bool otherOwner;
        bool given;
    };
    const Row rows[] = {
        {"the user's own, 0700", 0700, false, true},
        {"the user's own, 0500", 0500, false, true},
        {"readable by the group", 0740, false, false},
        {"enterable by the group", 0710, false, false},
        {"enterable by others", 0701, false, false},
        {"writable by everyone", 0777, false, false},
        {"another user's", 0700, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::create_directory(Folder());
        if (row.otherOwner) {
            if (!testsupport::RunningAsRoot()) {
                std::filesystem::remove_all(Folder());
                continue; // only root can give a folder away
            }
            ASSERT_EQ(::chown(Folder().c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(::chmod(Folder().c_str(), row.mode), 0);
        EXPECT_EQ(PrivateSocketPath("handoff.sock"),
                  row.given ? Folder() + "/handoff.sock" : std::string());
        ASSERT_EQ(::chmod(Folder().c_str(), 0700), 0);
        std::filesystem::remove_all(Folder());
    }
}

TEST_F(LocalSocketsTest, NoSocketPathWithoutTheFolderThroughALinkOrForABadName) {
    EXPECT_EQ(PrivateSocketPath("handoff.sock"), "") << "the folder is not there";

    const std::string target = runtime.File("elsewhere");
    ASSERT_TRUE(std::filesystem::create_directory(target));
    ASSERT_EQ(::chmod(target.c_str(), 0700), 0);
    std::filesystem::create_directory_symlink(target, Folder());
    EXPECT_EQ(PrivateSocketPath("handoff.sock"), "") << "a link may lead anywhere";
    std::filesystem::remove(Folder());

    ASSERT_TRUE(std::filesystem::create_directory(Folder()));
    ASSERT_EQ(::chmod(Folder().c_str(), 0700), 0);
    for (const std::string& name :
         {std::string(), std::string("../x.sock"), std::string("a\0b", 3)}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(PrivateSocketPath(name), "");
    }
}

TEST(LocalPeerTest, ThePeerOfASocketIsTheUserWhoConnected) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_TRUE(PeerIsThisUser(pair[0]));
    ::close(pair[0]);
    ::close(pair[1]);

    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    EXPECT_FALSE(PeerIsThisUser(pipe[0])) << "a pipe has no peer";
    ::close(pipe[0]);
    ::close(pipe[1]);
    EXPECT_FALSE(PeerIsThisUser(-1));
}

TEST(LocalPeerTest, APeerOfAnotherUserIsNotThisUser) {
    if (!testsupport::RunningAsRoot()) {
        GTEST_SKIP() << "only root can connect as another user";
    }
    const TempDir folder;
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0777), 0);
    const std::string path = folder.File("peer.sock");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    ASSERT_EQ(::bind(listener, generic, sizeof address), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    const auto child = testsupport::RunUnprivileged(
        [&] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            return fd >= 0 && ::connect(fd, generic, sizeof address) == 0 ? 0 : 1;
        },
        std::chrono::seconds(10), 2);
    ASSERT_FALSE(child.timedOut);
    ASSERT_EQ(child.exitCode, 0) << "the other user could not connect";
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    EXPECT_FALSE(PeerIsThisUser(accepted));
    ::close(accepted);
    ::close(listener);
}

TEST(AbsoluteFileNameTest, RelativeNamesAreTakenFromTheWorkingFolderAndKeepTheirBytes) {
    const std::string here = std::filesystem::current_path().string();
    const std::string odd = "sub/../\xff\xfe.RSM"; // not UTF-8, and a ".." that stays
    struct Row {
        std::string path;
        std::optional<std::string> absolute;
    };
    const Row rows[] = {
        {"/abs/SAVE1.RSM", "/abs/SAVE1.RSM"},
        {"SAVE1.RSM", here + "/SAVE1.RSM"},
        {odd, here + "/" + odd},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(AbsoluteFileName(row.path), row.absolute);
    }
}

TEST(AbsoluteFileNameTest, NoNameWhenTheWorkingFolderIsGone) {
    const TempDir folder;
    const std::string gone = folder.File("gone");
    const auto child = testsupport::RunInChild(
        [&] {
            if (::mkdir(gone.c_str(), 0700) != 0 || ::chdir(gone.c_str()) != 0 ||
                ::rmdir(gone.c_str()) != 0) {
                return 2;
            }
            return AbsoluteFileName("SAVE1.RSM").has_value() ? 1 : 0;
        },
        std::chrono::seconds(10));
    ASSERT_FALSE(child.timedOut);
    EXPECT_EQ(child.exitCode, 0);
}

} // namespace
