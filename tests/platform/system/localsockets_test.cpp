/*
 * Checks the pieces of a conversation between two processes of one user over a Unix socket.
 * PrivateSocketPath says where the socket may lie, ListenLocal, ConnectLocal and AcceptLocal set
 * up the connection, and PeerIsThisUser tells who is at the other end. A request travels as Framed
 * bytes through SendAll and ReadFrame, and the answer is one byte through SendByte and
 * ReceiveByte. The last tests cover AbsoluteFileName, which makes a name independent of the
 * working folder.
 */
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
using platform::AcceptLocal;
using platform::ConnectLocal;
using platform::Framed;
using platform::FrameRead;
using platform::ListenLocal;
using platform::LocalSocket;
using platform::PeerIsThisUser;
using platform::PrivateSocketPath;
using platform::ReadFrame;
using platform::ReceiveByte;
using platform::SendAll;
using platform::SendByte;
using testsupport::ScopedEnv;
using testsupport::TempDir;

class LocalSocketsTest : public ::testing::Test {
protected:
    // The fixture does not create this folder; each test makes it in the state that it wants to
    // check.
    [[nodiscard]] std::string Folder() const { return runtime.Path() + "/vcaredit"; }

    TempDir runtime;
    TempDir config;
    // Members are initialized in the order of declaration, so the folders must stand above the
    // variables that take their paths.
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
    // The user must own the folder, and none of the bits in 077 may be set: 0740 fails by 040,
    // 0710 by 010 and 0701 by 001. The owner's own bits may be fewer than 0700, as 0500 shows.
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
        // The mode is set separately because the umask may take bits away when a folder is
        // created.
        ASSERT_EQ(::chmod(Folder().c_str(), row.mode), 0);
        EXPECT_EQ(PrivateSocketPath("handoff.sock"),
                  row.given ? Folder() + "/handoff.sock" : std::string());
        ASSERT_EQ(::chmod(Folder().c_str(), 0700), 0);
        std::filesystem::remove_all(Folder());
    }
}

TEST_F(LocalSocketsTest, NoSocketPathWithoutTheFolderThroughALinkOrForABadName) {
    // Asking for a path does not create the folder; it gives an empty string.
    EXPECT_EQ(PrivateSocketPath("handoff.sock"), "") << "the folder is not there";

    const std::string target = runtime.File("elsewhere");
    ASSERT_TRUE(std::filesystem::create_directory(target));
    ASSERT_EQ(::chmod(target.c_str(), 0700), 0);
    // The folder behind the link would be accepted by itself, with the right owner and mode 0700,
    // so the link alone is the cause of the refusal.
    std::filesystem::create_directory_symlink(target, Folder());
    EXPECT_EQ(PrivateSocketPath("handoff.sock"), "") << "a link may lead anywhere";
    std::filesystem::remove(Folder());

    ASSERT_TRUE(std::filesystem::create_directory(Folder()));
    ASSERT_EQ(::chmod(Folder().c_str(), 0700), 0);
    // The folder is now a good one, so the names alone decide. "../x.sock" would lead out of the
    // folder, and a NUL would cut the name short.
    for (const std::string& name :
         {std::string(), std::string("../x.sock"), std::string("a\0b", 3)}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(PrivateSocketPath(name), "");
    }
}

TEST(LocalPeerTest, ThePeerOfASocketIsTheUserWhoConnected) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // This process made both ends, so the peer is its own user.
    EXPECT_TRUE(PeerIsThisUser(pair[0]));
    ::close(pair[0]);
    ::close(pair[1]);

    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    // A descriptor that cannot be asked for its peer counts as a stranger, not as this user; the
    // same goes for the invalid descriptor below.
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
    // The array in sockaddr_un has a fixed size. The strict comparison leaves room for the ending
    // NUL, which the zeroed structure already holds.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    ASSERT_EQ(::bind(listener, generic, sizeof address), 0);
    // Connecting to a Unix socket needs write permission on its file, and bind creates that file
    // with the umask applied.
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
    // The child has already exited, but its connection was completed by the kernel and waits in
    // the listen queue. The peer's user is recorded at connect, so it can still be asked for.
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    EXPECT_FALSE(PeerIsThisUser(accepted));
    ::close(accepted);
    ::close(listener);
}

// A listener in a fresh folder, and a connection to it seen from both ends.
class LocalConnectionTest : public ::testing::Test {
protected:
    // The order matters: AcceptLocal does not wait for a client, so the connection has to be made
    // first. A failed ASSERT in SetUp keeps the test body from running.
    void SetUp() override {
        listener = ListenLocal(path);
        ASSERT_TRUE(listener.Valid());
        client = ConnectLocal(path);
        ASSERT_TRUE(client.Valid());
        server = AcceptLocal(listener);
        ASSERT_TRUE(server.Valid());
    }

    // Bounds each transfer so that a broken one fails after 30 seconds instead of hanging; the
    // steady clock is not moved by changes of the system time.
    [[nodiscard]] static platform::LocalDeadline Soon() {
        return std::chrono::steady_clock::now() + std::chrono::seconds(30);
    }

    const TempDir folder;
    const std::string path = folder.File("test.sock");
    // A default LocalSocket holds no descriptor. Tests assign one to client or server to close
    // that end.
    LocalSocket listener;
    LocalSocket client;
    LocalSocket server;
};

TEST(LocalListenTest, NoConnectionWhereNothingListens) {
    const TempDir folder;
    EXPECT_FALSE(ConnectLocal(folder.File("none.sock")).Valid()) << "no socket there";

    // A socket a killed copy left: bound once, listened on by nobody now.
    const std::string dead = folder.File("dead.sock");
    {
        // The socket is closed at the end of this block, but its file stays, as the next check
        // confirms. Connecting then finds a socket that nobody serves.
        const LocalSocket left = ListenLocal(dead);
        ASSERT_TRUE(left.Valid());
    }
    ASSERT_TRUE(std::filesystem::exists(dead));
    EXPECT_FALSE(ConnectLocal(dead).Valid()) << "a socket nobody listens on";

    EXPECT_FALSE(ConnectLocal("").Valid());
    // 200 characters do not fit into a socket address; the path must be refused and not shortened
    // to some other name.
    EXPECT_FALSE(ConnectLocal(folder.File(std::string(200, 'x'))).Valid()) << "too long";
    EXPECT_FALSE(ListenLocal(folder.File(std::string(200, 'x'))).Valid()) << "too long";
}

TEST(LocalListenTest, AListenerTakesThePlaceOfWhatWasLeftAndIsThisUsersAlone) {
    const TempDir folder;
    const std::string path = folder.File("test.sock");
    struct Row {
        const char* what;
        bool file;
    };
    const Row rows[] = {{"a socket left behind", false}, {"a plain file", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove(path);
        if (row.file) {
            testsupport::WriteBytes(path, {0x41});
        } else {
            const LocalSocket left = ListenLocal(path);
            ASSERT_TRUE(left.Valid());
        }
        const LocalSocket listener = ListenLocal(path);
        ASSERT_TRUE(listener.Valid());
        // lstat does not follow links, so the check is about what lies at the path itself.
        struct stat status {};
        ASSERT_EQ(::lstat(path.c_str(), &status), 0);
        EXPECT_TRUE(S_ISSOCK(status.st_mode));
        // The mask removes the file type and keeps the permission bits. 0600 lets the owner alone
        // connect, apart from root.
        EXPECT_EQ(status.st_mode & 07777, 0600u);

        // Accepting returns at once with an invalid socket when no client is waiting.
        EXPECT_FALSE(AcceptLocal(listener).Valid()) << "nobody has connected yet";
        const LocalSocket client = ConnectLocal(path);
        ASSERT_TRUE(client.Valid());
        const LocalSocket server = AcceptLocal(listener);
        ASSERT_TRUE(server.Valid());
        EXPECT_TRUE(PeerIsThisUser(client.Descriptor()));
        EXPECT_TRUE(PeerIsThisUser(server.Descriptor()));
    }
}

TEST(LocalFrameTest, AFrameIsTheLengthMostSignificantFirstThenTheBytes) {
    // The lengths are given because the texts begin with NUL bytes. "ab" is a literal of its own,
    // since "a" right after \x02 would be read as another hex digit.
    EXPECT_EQ(Framed("ab"), std::string("\x00\x00\x00\x02"
                                        "ab",
                                        6)); // 00 00 00 02 61 62
    // 0x010203 is 66051 bytes; the three different length bytes show their order. This is above
    // the 65536 used as the limit elsewhere, which shows that Framed sets no such limit itself.
    EXPECT_EQ(Framed(std::string(0x010203, 'x')).substr(0, 4),
              std::string("\x00\x01\x02\x03", 4)); // 00 01 02 03
}

TEST_F(LocalConnectionTest, AFrameIsReadWholeAndNotBeyondItsEnd) {
    const std::string body = "/saves/\x83\x5A.RSM"; // not UTF-8: the bytes go as they are
    ASSERT_TRUE(SendAll(client, Framed(body) + "more", Soon()));
    std::string buffer;
    EXPECT_EQ(ReadFrame(server, buffer, 65536), FrameRead::Complete);
    EXPECT_EQ(buffer, Framed(body)) << "the bytes after the frame stay unread";
    // The buffer carries the progress between calls, so the caller must pass the same one again.
    // Once it holds a whole frame, a further call reports Complete again.
    EXPECT_EQ(ReadFrame(server, buffer, 65536), FrameRead::Complete) << "read once only";
}

TEST_F(LocalConnectionTest, AFrameThatComesInPiecesWaitsAndOneCutShortIsClosed) {
    const std::string frame = Framed("SAVE1.RSM");
    std::string buffer;
    EXPECT_EQ(ReadFrame(server, buffer, 65536), FrameRead::Waiting) << "nothing yet";
    ASSERT_TRUE(SendAll(client, frame.substr(0, 2), Soon()));
    EXPECT_EQ(ReadFrame(server, buffer, 65536), FrameRead::Waiting) << "half a header";
    // The frame has 4 + 9 = 13 bytes. After 2 and then 5 of them the buffer holds 7: the header
    // and "SAV".
    ASSERT_TRUE(SendAll(client, frame.substr(2, 5), Soon()));
    EXPECT_EQ(ReadFrame(server, buffer, 65536), FrameRead::Waiting) << "part of the body";
    EXPECT_EQ(buffer, frame.substr(0, 7));
    // Closes the client's end with 6 bytes still missing, which turns Waiting into Closed.
    client = LocalSocket();
    EXPECT_EQ(ReadFrame(server, buffer, 65536), FrameRead::Closed);
}

TEST(LocalFrameTest, AFrameOfNoBytesOrOverTheLongestIsRefused) {
    struct Row {
        const char* what;
        std::string header;
        FrameRead read;
    };
    // The length is judged as soon as the four header bytes are in, without waiting for the body.
    // 65536 is allowed and waits, as one byte of it has come.
    const Row rows[] = {
        {"empty", std::string("\x00\x00\x00\x00", 4), FrameRead::Refused},       // 0
        {"the longest", std::string("\x00\x01\x00\x00", 4), FrameRead::Waiting}, // 65536
        {"one over", std::string("\x00\x01\x00\x01", 4), FrameRead::Refused},    // 65537
        {"far over", std::string("\xff\xff\xff\xff", 4), FrameRead::Refused},    // 2^32 - 1
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int pair[2];
        // SOCK_NONBLOCK lets ReadFrame report Waiting instead of stopping inside the read.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
        const LocalSocket reader(pair[0]);
        const LocalSocket writer(pair[1]);
        ASSERT_TRUE(SendAll(writer, row.header + "x",
                            std::chrono::steady_clock::now() + std::chrono::seconds(30)));
        std::string buffer;
        EXPECT_EQ(ReadFrame(reader, buffer, 65536), row.read);
        // A header may announce up to 2^32 - 1 bytes, but the buffer must not grow beyond the
        // header and the longest body.
        EXPECT_LE(buffer.size(), 4u + 65536u);
    }
}

TEST_F(LocalConnectionTest, TheAnswerIsOneByteAndNoneWhenThePeerCloses) {
    ASSERT_TRUE(SendByte(server, '\x06'));
    EXPECT_EQ(ReceiveByte(client, Soon()), '\x06');
    // A deadline of now makes this a single look. The result is nullopt both when time runs out
    // and when the peer has closed, so the caller cannot tell the two apart.
    EXPECT_EQ(ReceiveByte(client, std::chrono::steady_clock::now()), std::nullopt)
        << "none has come and the time is up";
    server = LocalSocket();
    EXPECT_EQ(ReceiveByte(client, Soon()), std::nullopt) << "the peer closed";
    // Writing to a closed peer raises SIGPIPE, which by default ends the process; SendAll has to
    // turn that into a plain false.
    EXPECT_FALSE(SendAll(client, Framed("SAVE1.RSM"), Soon()))
        << "nobody at the other end (and no SIGPIPE)";
    EXPECT_FALSE(SendByte(client, '\x06'));
}

TEST(AbsoluteFileNameTest, RelativeNamesAreTakenFromTheWorkingFolderAndKeepTheirBytes) {
    const std::string here = std::filesystem::current_path().string();
    // The ".." is kept because removing "sub/.." from the text would change the meaning of a path
    // in which sub is a link to another folder.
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
    // The working folder belongs to the whole process, so it is changed in a child to leave the
    // other tests alone.
    const auto child = testsupport::RunInChild(
        [&] {
            // Linux lets a process remove the folder it works in; asking for the current folder
            // then fails. Exit code 2 means that this preparation failed, 1 that a name was given
            // in spite of it.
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
