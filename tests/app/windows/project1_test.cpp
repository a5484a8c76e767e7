/*
 * Checks the program's start-up from outside by running the real editor and a probe build of it as
 * child processes and comparing their exit codes, output and errors. The tests cover the
 * single-instance guard, the hand-over of a file to a running copy, missing displays and the
 * command line. Settings reach a child through environment variables that must be in place when it
 * starts, and the probe's answers come back as lines on standard output. Since processes run side
 * by side, a test waits for a line or for the guard before its next step, and syncs with the probe
 * before it concludes that something did not happen.
 */
#include "moneyslots.h"
#include "namedmutex.h"
#include "process.h"
#include "testfiles.h"
#include "vcaredit_version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::Process;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// Stops before the flags that the probe appends as ":" and a number, so it has to be matched as
// the beginning of a line and not as a whole one.
const std::string kDiscardQuestion =
    "box:確認:保存されていない変更があります。破棄してほかのファイルを読み込みますか？";
// These go to the probe as text in PROBE_ANSWER and become the return value of its question boxes.
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

// Qt's Japanese caption of a Yes button, its mnemonic in brackets.
const std::string kJapaneseYes = "はい(&Y)";

// Polls about every 20 ms and asks once more after the deadline, so a condition that comes true
// during the last sleep still counts. The timeout does not interrupt a condition that is itself
// slow.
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

// An unfinished last line is returned like a complete one, so output read while the child is still
// writing may end in a cut line. Empty output gives no lines.
std::vector<std::string> Lines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Compares whole lines of the output so far, so a path that merely begins with the expected one
// does not match.
bool HasLine(Process& process, const std::string& line) {
    const std::vector<std::string> lines = Lines(process.Output());
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Whether the lines come in this order in the output, others between them.
bool InOrder(const std::string& output, const std::vector<std::string>& expected) {
    // Walks the output once and moves on only when the next expected line turns up. With "shown"
    // and "loaded:A" expected, the output "shown", "status:A", "loaded:A" passes, while "loaded:A"
    // before "shown" does not, as lines already passed are not looked at again. An empty list is
    // met by any output.
    auto next = expected.begin();
    for (const std::string& line : Lines(output)) {
        if (next != expected.end() && line == *next) {
            ++next;
        }
    }
    return next == expected.end();
}

// Any "loaded:" line: the window has loaded some save.
bool LoadedAny(const std::string& output) {
    const std::vector<std::string> lines = Lines(output);
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.rfind("loaded:", 0) == 0; });
}

// Starts with "message:" because that is how the probe reports a message box, so the result can be
// compared with a whole output line.
std::string TooShortMessage(const std::string& file) {
    return "message:ファイル " + file + " はセーブデータではありません（サイズが足りません）。";
}

// Gives each test folders and an environment of its own, which the child processes inherit, so
// that neither the user's settings nor a copy the user has running take part. The helpers look at
// the guard and the socket from outside and talk with the probe through files and its output.
class StartUpTest : public ::testing::Test {
protected:
    // Whether some process holds the guard, asked without taking part in it:
    // a test that opened the mutex itself would keep it alive.
    static bool GuardHeld() {
        const std::string lock = platform::MutexFolder() + "/AppMutex.lock";
        // Opened without O_CREAT, so that asking never creates the lock file; a file that is not
        // there counts as a guard nobody holds.
        const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        struct flock probe {};
        // Asks whether a write lock could be taken, which conflicts with a read lock as well as a
        // write lock. Start and length stay zero and so cover the whole file. The kernel sets
        // l_type to F_UNLCK when nothing stands in the way and otherwise describes the lock it
        // found. Nothing is locked by asking.
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        ::close(fd);
        return held;
    }

    [[nodiscard]] std::string SocketFile() const {
        return platform::MutexFolder() + "/handoff.sock";
    }
    // Looks only for the socket's file, so it is also true when the process that made it has died.
    // The tests with a left-over socket count on that.
    [[nodiscard]] bool Listening() const { return std::filesystem::exists(SocketFile()); }

    // A save the window loads: big enough to hold the four amounts.
    [[nodiscard]] std::string Save(const std::string& name) const {
        std::string path = files.File(name);
        testsupport::WriteBytes(path, testsupport::Pattern(app::kMinimumSaveSize + 16));
        return path;
    }

    // A probe that reports what its window shows; later starts report nothing.
    static std::unique_ptr<Process> Reporting(const std::vector<std::string>& args) {
        // Lives until the Process has been constructed, which is when the child takes its
        // environment. It is gone again when the caller starts the next process.
        const ScopedEnv report("PROBE_REPORT", "1");
        return std::make_unique<Process>(PROJECT1_PROBE_PATH, args);
    }

    // Has the probe report what it has seen so far, and waits until it did.
    bool Synced(Process& probe) const {
        // The name must be the one PROBE_SYNC holds. The probe looks at its window first, then
        // reports "sync" and removes the file, so whatever it had to report by then stands before
        // that line. The second wait is there because the file can vanish before the line has been
        // read from the child. It tells nothing new on a second call for the same probe, whose
        // earlier "sync" line still matches.
        const std::string marker = files.File("sync");
        testsupport::WriteBytes(marker, {});
        return WaitFor([&] { return !std::filesystem::exists(marker); }, 30s) &&
               WaitFor([&] { return HasLine(probe, "sync"); }, 30s);
    }

    // The folders stand before the environment entries because members are initialised in the
    // order of their declaration and the entries take their paths from them.
    TempDir runtime;
    TempDir config;
    TempDir files;
    ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.Path()};
    ScopedEnv configEnv{"XDG_CONFIG_HOME", config.Path()};
    ScopedEnv platformEnv{"QT_QPA_PLATFORM", "offscreen"};
    // The probe's settings are unset by default, so that values from the shell that runs the tests
    // cannot change what a probe does. A test sets the ones it needs for as long as it needs them.
    ScopedEnv closeEnv{"PROBE_CLOSE_MS", std::nullopt};
    ScopedEnv reportEnv{"PROBE_REPORT", std::nullopt};
    ScopedEnv answerEnv{"PROBE_ANSWER", std::nullopt};
    ScopedEnv editEnv{"PROBE_EDIT", std::nullopt};
    ScopedEnv modalEnv{"PROBE_MODAL_UNTIL", std::nullopt};
    // Set for every child, but acted on only by a probe that runs with PROBE_REPORT and whose
    // window is visible.
    ScopedEnv syncEnv{"PROBE_SYNC", files.File("sync")};
};

TEST_F(StartUpTest, ASecondCopyIsRefusedAndTheFirstGoesOn) {
    Process first(VCAREDIT_PATH, {});
    // The second copy may start only when the first holds the guard; otherwise it could win the
    // race and become the running copy itself.
    ASSERT_TRUE(WaitFor(GuardHeld, 30s)) << first.Errors();

    // The probe stands in for the second copy because it writes its message boxes to standard
    // output, where the real editor would show a box and wait for a click.
    Process second(PROJECT1_PROBE_PATH, {});
    const auto code = second.Wait(30s);
    ASSERT_TRUE(code.has_value()) << "the second copy did not end";
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(second.Output(), "message:すでに起動しています\n")
        << "only the refusal, and no window of its own";
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(GuardHeld());
}

TEST_F(StartUpTest, AfterTheFirstIsKilledANewCopyStarts) {
    {
        Process first(VCAREDIT_PATH, {});
        ASSERT_TRUE(WaitFor(GuardHeld, 30s)) << first.Errors();
        first.Kill();
    }
    // The kernel drops the lock when the killed process's descriptors are closed, which can be a
    // moment after the signal, so this is waited for.
    ASSERT_TRUE(WaitFor([] { return !GuardHeld(); }, 10s)) << "the kernel kept the guard";

    Process next(PROJECT1_PROBE_PATH, {});
    EXPECT_TRUE(WaitFor(GuardHeld, 30s)) << next.Errors();
    EXPECT_TRUE(next.Running());
    next.Kill();
    // Without PROBE_REPORT the probe keeps quiet about its window, so a normal start leaves the
    // output empty and a refusal would show as a "message:" line.
    EXPECT_EQ(next.Output(), "") << "no refusal, no message";
}

TEST_F(StartUpTest, ClosingTheMainWindowEndsTheRunWithCodeZero) {
    const ScopedEnv closeAfter("PROBE_CLOSE_MS", "300");
    Process probe(PROJECT1_PROBE_PATH, {});
    const auto code = probe.Wait(30s);
    ASSERT_TRUE(code.has_value()) << "the run did not end";
    EXPECT_EQ(*code, 0);
    // All three lines come from the probe's closing timer, in this order. The comparison is exact,
    // so any dialog opened during the run would fail it too.
    EXPECT_EQ(probe.Output(), "icon\nyes:" + kJapaneseYes + "\nclosing\n")
        << "Qt's own texts are Japanese";
    EXPECT_FALSE(GuardHeld());
    EXPECT_TRUE(std::filesystem::exists(config.File("vcaredit/registry.json")))
        << "the placement was saved on closing";
}

// A window closed where it was opened has nothing to store: the store's file
// keeps its inode and time, and the run syncs nothing at all.
TEST_F(StartUpTest, AWindowClosedWhereItOpenedWritesAndSyncsNothing) {
    if (std::string_view(STRACE_PATH).empty()) {
        GTEST_SKIP() << "strace is not installed";
    }
    const ScopedEnv closeAfter("PROBE_CLOSE_MS", "300");
    {
        // This run creates the store with the window's placement. The traced run below then opens
        // at that place and closes there, which leaves it nothing to change.
        Process first(PROJECT1_PROBE_PATH, {});
        ASSERT_EQ(first.Wait(30s), 0);
    }
    const std::string store = config.File("vcaredit/registry.json");
    struct stat before {};
    ASSERT_EQ(::stat(store.c_str(), &before), 0) << "the first run stored no placement";

    const std::string trace = files.File("trace");
    // The leak checker of a sanitized build cannot run under a tracer.
    const ScopedEnv noLeakCheck("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1");
    // Threads and child processes are followed as well, and the trace goes to a file so that it
    // does not mix with the probe's own output.
    Process traced(STRACE_PATH, {"-f", "-qq", "-e", "trace=fsync,fdatasync,sync_file_range", "-o",
                                 trace, PROJECT1_PROBE_PATH});
    ASSERT_EQ(traced.Wait(60s), 0) << traced.Output();
    std::ifstream calls(trace);
    ASSERT_TRUE(calls.good()) << "strace wrote no trace";
    std::vector<std::string> syncs;
    for (std::string line; std::getline(calls, line);) {
        // The trace can also hold lines about signals, so only those that name a sync call are
        // collected.
        if (line.find("sync") != std::string::npos) {
            syncs.push_back(line);
        }
    }
    // The text after the check is evaluated only when it fails, so front() is not reached while
    // the list is empty.
    EXPECT_TRUE(syncs.empty()) << syncs.size() << " syncs, the first: " << syncs.front();

    struct stat after {};
    ASSERT_EQ(::stat(store.c_str(), &after), 0);
    // Inode and time together catch both ways of writing: a new file renamed into place has
    // another inode, and a write into the old file changes its time.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the store was replaced";
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(StartUpTest, WithoutADisplayItSaysSoInOneLine) {
    // Takes away the fixture's offscreen platform, with which the editor would start without any
    // display.
    const ScopedEnv noPlatform("QT_QPA_PLATFORM", std::nullopt);
    // Unset, or naming displays that are not there: an X server number no one
    // serves and a Wayland socket that does not exist.
    struct Row {
        const char* name;
        std::optional<std::string> display;
        std::optional<std::string> wayland;
    };
    const Row rows[] = {
        {"neither is set", std::nullopt, std::nullopt},
        {"an X display no server serves", ":987", std::nullopt},
        {"a Wayland socket that is not there", std::nullopt, "no-such-wayland"},
        {"both are missing", ":987", "no-such-wayland"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ScopedEnv display("DISPLAY", row.display);
        const ScopedEnv wayland("WAYLAND_DISPLAY", row.wayland);
        Process editor(VCAREDIT_PATH, {});
        const auto code = editor.Wait(30s);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 1);
        // An exact comparison, so a further line from Qt before or after the editor's own would
        // fail the test.
        EXPECT_EQ(editor.Errors(),
                  "画面に接続できません。DISPLAY または WAYLAND_DISPLAY を確かめてください。\n");
        EXPECT_EQ(editor.Output(), "");
        EXPECT_FALSE(GuardHeld());
    }
}

// A display whose server hangs up on every connection: Qt's platform plugin
// fails after the editor chose it, and the editor still ends with its one line
// instead of Qt's report and abort.
TEST_F(StartUpTest, AnXServerThatHangsUpEndsInTheSameOneLine) {
    const ScopedEnv noPlatform("QT_QPA_PLATFORM", std::nullopt);
    const ScopedEnv noWayland("WAYLAND_DISPLAY", std::nullopt);
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Linux's abstract namespace, where Xvfb listens too; nothing on disk.
    const std::string name =
        std::string(1, '\0') + "/tmp/.X11-unix/X" + std::to_string(900 + (::getpid() % 90));
    // The name is copied by its length because it starts with a null byte, which marks an abstract
    // address. Its number lies between 900 and 989, taken from the process id to keep parallel
    // runs apart: id 12345 leaves 15 and gives X915.
    std::copy(name.begin(), name.end(), std::begin(address.sun_path));
    // An abstract name has no terminator and is exactly as long as the length says. Passing the
    // size of the whole structure would make the trailing zeros part of the name, and a client
    // looking for the plain name would not find it.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own type
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    // Accepts and closes each connection at once, so that the client finds a server but gets no
    // answer. The loop ends when accept fails, which the shutdown further down brings about.
    std::thread hangUp([server] {
        for (int client = 0; (client = ::accept(server, nullptr, nullptr)) >= 0;) {
            ::close(client);
        }
    });
    // What follows the last X is the display number, so a name ending in X915 gives ":915".
    const ScopedEnv display("DISPLAY", ":" + name.substr(name.rfind('X') + 1));
    Process editor(VCAREDIT_PATH, {});
    const auto code = editor.Wait(30s);
    ::shutdown(server, SHUT_RDWR);
    // The shutdown wakes the blocked accept with an error and so lets the thread end. The
    // descriptor is closed only after the join, because its number could otherwise be reused while
    // the thread still accepts on it.
    hangUp.join();
    ::close(server);
    // Checked only after the join: a failed ASSERT leaves the function, and destroying a thread
    // that is still joinable would end the whole test program.
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1);
    EXPECT_EQ(editor.Errors(),
              "画面に接続できません。DISPLAY または WAYLAND_DISPLAY を確かめてください。\n");
    EXPECT_FALSE(GuardHeld());
}

// With only a Wayland display, under a headless compositor of its own, the
// editor chooses Wayland itself: the window is shown and loads the save named
// on the command line.
TEST_F(StartUpTest, WithOnlyAWaylandDisplayTheWindowIsShownThere) {
    const std::string weston = WESTON_PATH;
    if (weston.empty()) {
        GTEST_SKIP() << "weston is not installed, so there is no Wayland compositor to start";
    }
    const ScopedEnv noPlatform("QT_QPA_PLATFORM", std::nullopt);
    // With no X display and no platform named, Wayland is the only display left to choose.
    const ScopedEnv noDisplay("DISPLAY", std::nullopt);
    const ScopedEnv noWayland("WAYLAND_DISPLAY", std::nullopt);
    // Wayland wants its runtime folder private to the user.
    std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
    const std::string socket = "vcaredit-test";
    Process compositor(weston, {"--backend=headless-backend.so", "--socket=" + socket,
                                "--idle-time=0", "--no-config"});
    // The socket appears once the compositor is ready for clients. If it does not come, the test
    // is skipped and not failed, since that says nothing about the editor.
    if (!WaitFor([&] { return std::filesystem::exists(runtime.File(socket)); }, 30s)) {
        GTEST_SKIP() << "weston did not start: " << compositor.Errors();
    }
    const ScopedEnv wayland("WAYLAND_DISPLAY", socket);
    const ScopedEnv report("PROBE_REPORT", "1");
    const std::string save = Save("SAVE1.RSM");
    Process probe(PROJECT1_PROBE_PATH, {save});
    // An editor that could not reach the display ends instead.
    static_cast<void>(
        WaitFor([&] { return HasLine(probe, "loaded:" + save) || !probe.Running(); }, 30s));
    // The wait above also ends when the probe dies, so its result is dropped and these checks tell
    // the two outcomes apart, with the probe's output as the explanation.
    EXPECT_TRUE(HasLine(probe, "loaded:" + save)) << probe.Output() << probe.Errors();
    EXPECT_TRUE(HasLine(probe, "shown")) << probe.Output();
    EXPECT_TRUE(probe.Running()) << probe.Errors();
    probe.Kill();
    compositor.Kill();
}

TEST_F(StartUpTest, HelpVersionAndRefusedCommandLinesNeedNoDisplayAndStartNothing) {
    // With neither a platform nor a display to be had, a run that went on to open a window would
    // end with code 1 and the display message, and so fail its row.
    const ScopedEnv noPlatform("QT_QPA_PLATFORM", std::nullopt);
    const ScopedEnv noDisplay("DISPLAY", std::nullopt);
    const ScopedEnv noWayland("WAYLAND_DISPLAY", std::nullopt);
    const std::string version = "vcaredit " + std::string(vcaredit::kVersion) + "\n";
    struct Row {
        std::vector<std::string> args;
        int code;
        // The whole output when it starts with "=", else a part of it.
        std::string output;
        std::string errors;
    };
    const Row rows[] = {
        {{"--help"}, 0, "使い方: vcaredit [オプション] [ファイル]\n", ""},
        {{"-h", "SAVE1.RSM"}, 0, "-v, --version  バージョンを表示します。", ""},
        {{"--version"}, 0, "=" + version, ""},
        {{"-v"}, 0, "=" + version, ""},
        // Qt's own options are not Qt's here: no other platform is chosen.
        {{"-platform", "minimal"}, 2, "=", "vcaredit: 使えないオプションです: -p\n"},
        {{"--reverse"}, 2, "=", "vcaredit: 使えないオプションです: --reverse\n"},
        {{"SAVE1.RSM", "SAVE2.RSM"}, 2, "=", "vcaredit: 開けるファイルは一つだけです。\n"},
        {{""}, 2, "=", "vcaredit: ファイル名が空です。\n"},
    };
    for (const Row& row : rows) {
        // Needs at least one argument in each row; the row for the empty file name has one, which
        // is an empty string.
        SCOPED_TRACE(row.args.front());
        Process editor(VCAREDIT_PATH, row.args);
        const auto code = editor.Wait(30s);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, row.code) << editor.Errors();
        // A lone "=" leaves an empty string here and so demands that nothing was printed, as for
        // the refused command lines.
        if (row.output.rfind('=', 0) == 0) {
            EXPECT_EQ(editor.Output(), row.output.substr(1));
        } else {
            EXPECT_NE(editor.Output().find(row.output), std::string::npos) << editor.Output();
        }
        if (row.errors.empty()) {
            EXPECT_EQ(editor.Errors(), "");
        } else {
            // Only the beginning has to match, so further text may follow the complaint. Rows
            // without an expected error demand silence instead.
            EXPECT_EQ(editor.Errors().rfind(row.errors, 0), 0u) << editor.Errors();
        }
        EXPECT_FALSE(GuardHeld());
    }
}

TEST_F(StartUpTest, AFileNamedAtStartIsLoadedOnceTheWindowIsShown) {
    const ScopedEnv report("PROBE_REPORT", "1");
    const std::string good = Save("SAVE1.RSM");
    const std::string odd = Save("\xff\xfe-\x82\xa0.RSM"); // Shift-JIS bytes, not UTF-8
    const std::string dashed = Save("-dashed.RSM");
    const std::string shortFile = files.File("SHORT.RSM");
    testsupport::WriteBytes(shortFile, testsupport::Pattern(16));
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::string expected;
    };
    const Row rows[] = {
        {"a save", {good}, "loaded:" + good},
        {"a name that is not UTF-8", {odd}, "loaded:" + odd},
        {"a name after --", {"--", dashed}, "loaded:" + dashed},
        {"a file too short", {shortFile}, TooShortMessage(shortFile)},
        {"a relative name", {"SAVE1.RSM"}, "loaded:SAVE1.RSM"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The probe runs in the folder of the saves, which is what the row with the bare name
        // needs. That name is reported as it was given, not as a full path.
        Process probe(PROJECT1_PROBE_PATH, row.args, files.Path());
        ASSERT_TRUE(WaitFor([&] { return HasLine(probe, row.expected); }, 30s))
            << probe.Output() << probe.Errors();
        // Makes the probe catch up before the checks below, which also look for lines that must be
        // missing.
        ASSERT_TRUE(Synced(probe)) << probe.Output();
        const std::string output = probe.Output();
        EXPECT_TRUE(InOrder(output, {"shown", row.expected})) << output;
        // Compares two truths: no message in the output, and a load expected. A row fails both
        // when a good save brings a message and when a refused file brings none.
        EXPECT_EQ(output.find("message:") == std::string::npos,
                  row.expected.rfind("loaded:", 0) == 0)
            << "a message exactly when the file is refused: " << output;
        if (row.expected.rfind("message:", 0) == 0) {
            EXPECT_FALSE(LoadedAny(output)) << output;
        }
        probe.Kill();
        // The next row's probe must find the guard free, or it would be a second start and hand
        // over its file instead of opening a window.
        ASSERT_TRUE(WaitFor([] { return !GuardHeld(); }, 10s));
    }
}

TEST_F(StartUpTest, ASecondStartHandsItsFileToTheFirstAndEndsWithoutAWindow) {
    const auto running = Reporting({});
    Process& first = *running;
    // Waits for the window and not just for the guard, so the hand-over meets a copy that is fully
    // up.
    ASSERT_TRUE(WaitFor([&] { return HasLine(first, "shown"); }, 30s)) << first.Errors();
    const std::string save = Save("SAVE1.RSM");

    // Named relative to the second start's own working folder.
    Process second(PROJECT1_PROBE_PATH, {"SAVE1.RSM"}, files.Path());
    const auto code = second.Wait(30s);
    ASSERT_TRUE(code.has_value()) << "the second start did not end";
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(second.Output(), "") << "no message and no window of its own";
    // The first copy runs in another folder, yet it reports the full path. The bare name must
    // therefore have been resolved against the second start's folder before it could be loaded
    // here.
    EXPECT_TRUE(WaitFor([&] { return HasLine(first, "loaded:" + save); }, 30s)) << first.Output();
    EXPECT_TRUE(first.Running());

    // A name that is no UTF-8 goes over as its bytes and shows decoded.
    const std::string sjis = Save("\x83\x5A\x81\x5B\x83\x75.RSM"); // セーブ.RSM
    Process handing(PROJECT1_PROBE_PATH, {sjis});
    ASSERT_TRUE(handing.Wait(30s).has_value());
    EXPECT_EQ(handing.Output(), "");
    EXPECT_TRUE(WaitFor([&] { return HasLine(first, "loaded:" + sjis); }, 30s)) << first.Output();
    // The same file appears in two forms: the "loaded:" line carries the raw bytes of its name,
    // the status line the decoded text.
    EXPECT_TRUE(HasLine(first, "status:" + files.Path() + "/セーブ.RSM")) << first.Output();

    // Without a file a second start only says that a copy runs.
    Process third(PROJECT1_PROBE_PATH, {});
    ASSERT_TRUE(third.Wait(30s).has_value());
    EXPECT_EQ(third.Output(), "message:すでに起動しています\n");
}

TEST_F(StartUpTest, AHandedOverFileAsksFirstWhenChangesWait) {
    const std::string first = Save("SAVE1.RSM");
    const std::string second = Save("SAVE2.RSM");
    struct Row {
        const char* what;
        int answer;
        bool loadsSecond;
    };
    const Row rows[] = {
        {"the changes are given up", kIdYes, true},
        {"the changes are kept", kIdNo, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<Process> running;
        {
            const ScopedEnv answer("PROBE_ANSWER", std::to_string(row.answer));
            // Set only while the first probe starts. It changes the money edit after its load and
            // so has unsaved changes when the second file arrives. The later start, outside this
            // block, gets neither setting.
            const ScopedEnv edit("PROBE_EDIT", "12345");
            running = Reporting({first});
        }
        ASSERT_TRUE(WaitFor([&] { return HasLine(*running, "edited"); }, 30s))
            << running->Output() << running->Errors();

        Process later(PROJECT1_PROBE_PATH, {second});
        const auto code = later.Wait(30s);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 0);
        EXPECT_EQ(later.Output(), "");
        ASSERT_TRUE(WaitFor(
            [&] { return running->Output().find(kDiscardQuestion) != std::string::npos; }, 30s))
            << running->Output();
        // The question is reported before it is answered, so the output may still lack what the
        // answer led to. In one look the probe reports a newly loaded save before it answers the
        // sync.
        ASSERT_TRUE(Synced(*running));
        const std::string output = running->Output();
        std::vector<std::string> expected = {"loaded:" + first, "edited"};
        const std::vector<std::string> lines = Lines(output);
        const auto question = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind(kDiscardQuestion, 0) == 0;
        });
        ASSERT_NE(question, lines.end());
        // The complete line with its flags is taken from the output, because InOrder compares
        // whole lines and the constant holds only the beginning.
        expected.push_back(*question);
        if (row.loadsSecond) {
            expected.push_back("loaded:" + second);
        }
        EXPECT_TRUE(InOrder(output, expected)) << output;
        EXPECT_EQ(HasLine(*running, "loaded:" + second), row.loadsSecond) << output;
        // Counts repetitions of the very same line, so asking again with the same text and flags
        // would be noticed.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), *question), 1) << "asked once";
        running.reset();
        ASSERT_TRUE(WaitFor([] { return !GuardHeld(); }, 10s));
    }
}

TEST_F(StartUpTest, AHandedOverFileWaitsUntilTheOpenBoxIsClosed) {
    const std::string release = files.File("release");
    std::unique_ptr<Process> running;
    {
        // The file does not exist yet, so the probe's box stays open until the test writes it
        // further down.
        const ScopedEnv modal("PROBE_MODAL_UNTIL", release);
        running = Reporting({});
    }
    ASSERT_TRUE(WaitFor([&] { return HasLine(*running, "modal:open"); }, 30s)) << running->Errors();
    const std::string save = Save("SAVE1.RSM");

    Process later(PROJECT1_PROBE_PATH, {save});
    const auto code = later.Wait(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << "the running copy took the file while its box was open";
    EXPECT_EQ(later.Output(), "");
    // Works although the box is open, because the probe's timer also runs in the box's own event
    // loop. After the sync, a missing "loaded:" line means that the file is being held back and
    // not merely reported late.
    ASSERT_TRUE(Synced(*running));
    EXPECT_FALSE(LoadedAny(running->Output())) << running->Output();

    // The open box checks for this file every 20 ms and closes itself once it is there.
    testsupport::WriteBytes(release, {});
    ASSERT_TRUE(WaitFor([&] { return HasLine(*running, "loaded:" + save); }, 30s))
        << running->Output();
    // The sync between opening and closing shows that the file was handed over while the box was
    // open, and the load has to come after the box has closed.
    EXPECT_TRUE(
        InOrder(running->Output(), {"modal:open", "sync", "modal:closed", "loaded:" + save}))
        << running->Output();
}

TEST_F(StartUpTest, ASocketLeftByAKilledCopyDoesNotStopTheHandOver) {
    {
        Process killed(VCAREDIT_PATH, {});
        // Waits for both signs, since the guard may be held before the socket exists, and a kill
        // in between would leave no socket for this test.
        ASSERT_TRUE(WaitFor([&] { return GuardHeld() && Listening(); }, 30s)) << killed.Errors();
        killed.Kill();
    }
    ASSERT_TRUE(WaitFor([] { return !GuardHeld(); }, 10s));
    // The kernel releases a lock when its holder dies, but a socket's file stays in its folder
    // until somebody removes it. A new copy cannot bind to that path while the old file is there.
    ASSERT_TRUE(Listening()) << "a killed copy leaves its socket behind";

    const auto running = Reporting({});
    ASSERT_TRUE(WaitFor([&] { return HasLine(*running, "shown"); }, 30s)) << running->Errors();
    const std::string save = Save("SAVE1.RSM");
    Process later(PROJECT1_PROBE_PATH, {save});
    const auto code = later.Wait(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(later.Output(), "");
    EXPECT_TRUE(WaitFor([&] { return HasLine(*running, "loaded:" + save); }, 30s))
        << running->Output();
}

TEST_F(StartUpTest, WhenNoCopyTakesTheFileTheSecondStartSaysThatOneRuns) {
    // The guard is held here, by a process that listens on nothing.
    const platform::HANDLE guard = platform::CreateMutexA(nullptr, false, "AppMutex");
    ASSERT_NE(guard, nullptr);
    const std::string save = Save("SAVE1.RSM");
    struct Row {
        const char* what;
        bool deadSocket;
    };
    // The order matters: the dead socket is never removed within the test, so the row without one
    // has to run first.
    const Row rows[] = {{"no socket", false}, {"a socket nobody listens on", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.deadSocket) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = SocketFile();
            // Strictly shorter, to leave room for the terminating null. The copy does not write
            // one; it comes from the structure being zeroed above.
            ASSERT_LT(path.size(), sizeof address.sun_path);
            path.copy(address.sun_path, path.size());
            // Binding creates the file, and closing without ever listening leaves it behind, so a
            // later connection attempt is refused.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::close(fd);
            ASSERT_TRUE(Listening());
        }
        Process later(PROJECT1_PROBE_PATH, {save});
        const auto code = later.Wait(30s);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 0);
        // The file cannot be delivered, so the start falls back to the message it gives without a
        // file. It still ends with code 0.
        EXPECT_EQ(later.Output(), "message:すでに起動しています\n");
    }
    // Held across both rows, so that each later start finds a copy running.
    platform::CloseHandle(guard);
}

} // namespace
