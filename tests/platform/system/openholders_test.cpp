// Which programs hold a file open for writing, with real processes that keep
// a save open (the game stand-in): looked at through a read-only descriptor,
// by path, and through /proc alone.
#include "openholders.h"

#include "filenames.h"
#include "gamestandin.h"
#include "savefile.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using platform::files::FileDescriptor;
using platform::files::OpenWriters;
using platform::files::WritersOf;
using platform::files::WritersSeenInProc;
using Status = OpenWriters::Status;
using testsupport::GameStandIn;
using testsupport::StandInOptions;
using testsupport::TempDir;
using Mode = GameStandIn::Mode;
using namespace std::chrono_literals;

// Status and names are folded into one string, so a single comparison covers both and a failure
// prints both. Held with the names first and second gives "held [first] [second]"; the order of
// the names therefore counts.
std::string Describe(const OpenWriters& found) {
    std::string text = found.status == Status::None   ? "none"
                       : found.status == Status::Held ? "held"
                                                      : "unknown";
    for (const auto& name : found.names) {
        text += " [" + name + "]";
    }
    return text;
}

// The three ways of looking, each of which must find the same.
struct Looks {
    OpenWriters descriptor;
    OpenWriters path;
    // May rightly differ from the other two: a writer of another user is missing here, though both
    // other looks report it as held.
    OpenWriters proc;
};

// The descriptor is opened read-only, so the look adds no writer of its own. The braces evaluate
// from left to right while it is still open, so all three looks see the same set of open files. A
// failed open is recorded, and the looks still run.
Looks LookAt(const std::string& save) {
    const FileDescriptor file(::open(save.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(file.IsOpen());
    return {WritersOf(file.get()), WritersOf(save), WritersSeenInProc(save)};
}

// The expected side goes through Describe as well, so both are compared in the same form; how
// tells in a failure which look went wrong.
void ExpectFound(const OpenWriters& found, Status status, const std::vector<std::string>& names,
                 const char* how) {
    EXPECT_EQ(Describe(found), Describe(OpenWriters{status, names})) << how;
}

// Only for cases where the three looks must agree; where /proc is expected to differ, a test calls
// LookAt and checks each result by itself.
void ExpectLooks(const std::string& save, Status status, const std::vector<std::string>& names) {
    const Looks looks = LookAt(save);
    ExpectFound(looks.descriptor, status, names, "through a descriptor");
    ExpectFound(looks.path, status, names, "by path");
    ExpectFound(looks.proc, status, names, "through /proc");
}

StandInOptions Comm(const std::string& comm) {
    StandInOptions options;
    options.comm = comm;
    return options;
}

StandInOptions Exe(const std::string& exe) {
    StandInOptions options;
    options.exe = exe;
    return options;
}

// A null shown also marks a writer that must add no name of its own: wineserver beside the program
// it serves, or the second of two programs with one name.
struct Holder {
    Mode mode;
    StandInOptions options;
    const char* shown; // the name it is found by; nullptr when it is no writer
};

TEST(OpenWriters, AreTheUsersProgramsThatHoldTheFileOpenForWriting) {
    const std::string kEscapes = "C:\\Games\\\x1b]0;x\a\nEVIL.EXE";
    // Kept in a variable because the table below stores only its c_str() pointer. The expected
    // name comes from ShownName itself, so the comparison proves just that the looks give the same
    // form; that it holds no control characters is checked separately at the end of each case.
    const std::string shownEscapes = platform::files::ShownName("\x1b]0;x\a\nEVIL.EXE");
    struct Case {
        const char* name;
        std::vector<Holder> holders;
    };
    const Case cases[] = {
        {"nobody", {}},
        {"a game that saves through its handle", {{Mode::Writes, {}, GameStandIn::kCommand}}},
        {"a game that only reads", {{Mode::Reads, {}, nullptr}}},
        {"a Windows program under Wine, by its .exe", {{Mode::WritesUnderWine, {}, "VELCARO.EXE"}}},
        {"a Windows program whose .exe is lower case",
         {{Mode::WritesUnderWine, Exe("Z:\\home\\ann\\velcaro.exe"), "velcaro.exe"}}},
        {"wineserver beside the Windows program it serves",
         {{Mode::Writes, Comm("wineserver"), nullptr}, {Mode::WritesUnderWine, {}, "VELCARO.EXE"}}},
        {"wineserver alone", {{Mode::Writes, Comm("wineserver"), "wineserver"}}},
        {"a reader among writers",
         {{Mode::Writes, Comm("first"), "first"},
          {Mode::Reads, Comm("reader"), nullptr},
          {Mode::Writes, Comm("second"), "second"}}},
        {"two of one name, named once",
         {{Mode::Writes, {}, GameStandIn::kCommand}, {Mode::Writes, {}, nullptr}}},
        {"a name of control characters, shown safe",
         {{Mode::WritesUnderWine, Exe(kEscapes), shownEscapes.c_str()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string save = dir.File("SAVE1.RSM");
        testsupport::WriteBytes(save, testsupport::Pattern(4096));
        std::vector<std::unique_ptr<GameStandIn>> games;
        // Process IDs are kept beside the names because the order of starting is not enough: IDs
        // wrap round, so a program started later can have the lower number.
        std::vector<std::pair<pid_t, std::string>> named;
        for (const auto& holder : c.holders) {
            games.push_back(std::make_unique<GameStandIn>(holder.mode, save, holder.options));
            ASSERT_TRUE(games.back()->Ready()) << games.back()->Errors();
            if (holder.shown != nullptr) {
                named.emplace_back(games.back()->Pid(), holder.shown);
            }
        }
        // Named in the order of their process IDs.
        std::sort(named.begin(), named.end());
        std::vector<std::string> names;
        names.reserve(named.size());
        for (const auto& [pid, name] : named) {
            names.push_back(name);
        }
        // No expected name means no writer, even with a program holding the file: the game that
        // only reads gives one holder, no names and None. For the reader among writers, IDs 100,
        // 101 and 102 give "held [first] [second]".
        ExpectLooks(save, names.empty() ? Status::None : Status::Held, names);
        for (const auto& name : names) {
            EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](char ch) {
                // The cast matters where char is signed: a byte of 0x80 or above, as in UTF-8
                // text, would be negative and pass for a control character.
                return static_cast<unsigned char>(ch) < 0x20;
            })) << "no control character in a name shown";
        }
    }
}

TEST(OpenWriters, OurOwnDescriptorsAreNoWriters) {
    TempDir dir;
    const std::string save = dir.File("SAVE1.RSM");
    testsupport::WriteBytes(save, testsupport::Pattern(4096));
    // Both ways of opening for writing are covered, and both descriptors stay open to the end of
    // the test. The kernel grants no read lease while any process, this one included, has the file
    // open for writing, so a refused lease alone must not count as another program's writer.
    const FileDescriptor readWrite(::open(save.c_str(), O_RDWR | O_CLOEXEC));
    const FileDescriptor writeOnly(::open(save.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(readWrite.IsOpen() && writeOnly.IsOpen());
    ExpectLooks(save, Status::None, {});
    // A descriptor open for writing takes no lease; /proc alone tells.
    ExpectFound(WritersOf(readWrite.get()), Status::None, {}, "through our own writer");

    // Beside ours, another program's handle is found all the same.
    GameStandIn game(Mode::Writes, save);
    ASSERT_TRUE(game.Ready()) << game.Errors();
    ExpectLooks(save, Status::Held, {GameStandIn::kCommand});
    ExpectFound(WritersOf(readWrite.get()), Status::Held, {GameStandIn::kCommand},
                "through our own writer");
}

TEST(OpenWriters, AProgramThatClosedItsHandleIsNoLongerFound) {
    TempDir dir;
    const std::string save = dir.File("SAVE1.RSM");
    testsupport::WriteBytes(save, testsupport::Pattern(4096));
    GameStandIn game(Mode::Writes, save);
    ASSERT_TRUE(game.Ready()) << game.Errors();
    // Found first, so that the None after closing shows a change and not a look that never worked.
    ExpectLooks(save, Status::Held, {GameStandIn::kCommand});
    ASSERT_TRUE(game.CloseHandle().has_value()) << game.Errors();
    ExpectLooks(save, Status::None, {});
    // The program was still there to be stopped, so the None above comes from its closed handle
    // and not from its end.
    EXPECT_TRUE(game.Stop().has_value()) << "it ran on after closing";
}

TEST(OpenWriters, AnotherUsersWriterIsHeldUnnamed) {
    if (!testsupport::RunningAsRoot()) {
        GTEST_SKIP() << "needs root to run a writer as another user";
    }
    TempDir dir;
    const std::string save = dir.File("SAVE1.RSM");
    testsupport::WriteBytes(save, testsupport::Pattern(4096));
    StandInOptions dropped;
    dropped.drop = true;
    GameStandIn game(Mode::Writes, save, dropped);
    ASSERT_TRUE(game.Ready()) << game.Errors();
    // ExpectLooks does not fit here, since the looks must disagree. The writer that cannot be
    // named still gets an entry in the list, so Held does not come with an empty one.
    const Looks looks = LookAt(save);
    // The lease tells of it; /proc shows only the user's own processes.
    const std::vector<std::string> unnamed = {std::string(platform::files::kUnnamedWriter)};
    ExpectFound(looks.descriptor, Status::Held, unnamed, "through a descriptor");
    ExpectFound(looks.path, Status::Held, unnamed, "by path");
    ExpectFound(looks.proc, Status::None, {}, "through /proc");
}

TEST(OpenWriters, NoFileIsNoWriterAndAFolderIsNotLookedAt) {
    TempDir dir;
    ExpectFound(WritersOf(dir.File("missing")), Status::None, {}, "by path");
    ExpectFound(WritersSeenInProc(dir.File("missing")), Status::None, {}, "through /proc");
    // Unknown is kept apart from None: a missing file surely has no writer, while for a folder no
    // answer is given either way.
    ExpectFound(WritersOf(dir.Path()), Status::Unknown, {}, "by path");
    ExpectFound(WritersSeenInProc(dir.Path()), Status::Unknown, {}, "through /proc");
}

// Opens the file for writing again and again, each open breaking a lease
// held at that moment, until stopped; between opens it lets the looks run.
class LeaseBreaker {
public:
    // The path is captured by value, since the thread may outlive the string the caller passed.
    explicit LeaseBreaker(const std::string& path)
        : thread_([this, path] {
              while (!stop_) {
                  // The temporary lasts only for this statement, so the file is open for writing
                  // just briefly. Without O_NONBLOCK, an open that meets a conflicting lease waits
                  // until the lease is given up or the kernel ends it.
                  static_cast<void>(FileDescriptor(::open(path.c_str(), O_WRONLY | O_CLOEXEC)));
                  ::usleep(100);
              }
          }) {}
    ~LeaseBreaker() {
        // Set before the join, or the loop would never end and the join would wait for ever. A
        // thread destroyed without being joined would terminate the program.
        stop_ = true;
        thread_.join();
    }
    // The thread works through this, so a copy or an assigned object would not be the one it
    // watches.
    LeaseBreaker(const LeaseBreaker&) = delete;
    LeaseBreaker& operator=(const LeaseBreaker&) = delete;

private:
    // Declared before thread_, as members are initialised in order of declaration: the thread
    // reads it as soon as it starts.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Takes signal when it is pending.
bool TakePending(int signal) {
    // The signal must be blocked by the caller, or it would be delivered instead of staying
    // pending. Taking it clears it, so the next call reports only a new one. Ordinary signals do
    // not queue: several breaks between two calls count as one.
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    // A zero timeout makes the wait a poll: with nothing pending it returns -1 at once.
    const struct timespec now {};
    return ::sigtimedwait(&one, nullptr, &now) == signal;
}

// A lease broken in the moment it is held tells its holder by a signal:
// never one whose default ends the program.
TEST(OpenWriters, ALeaseBrokenWhileHeldNeverEndsTheProgram) {
    TempDir dir;
    const std::string save = dir.File("SAVE1.RSM");
    testsupport::WriteBytes(save, testsupport::Pattern(4096));
    constexpr int kBreaks = 20;
    // Bounds the first loop, so that a machine where breaks hardly ever meet a lease ends with
    // kTooFewBreaks instead of running on.
    constexpr int kMostLooks = 200000;
    enum : int { kDone = 0, kSignalThatEnds = 1, kTooFewBreaks = 2 };
    // In a child, because a signal that ends the program would take the whole test run with it.
    // Here it shows as an exit code instead: SIGIO, 29 on x86 Linux, would give 157.
    const auto outcome = testsupport::RunInChild(
        [&] {
            // First with the signals held back (in the breaker too, which
            // would take them otherwise), so that each break shows as a
            // pending signal, and which one.
            sigset_t held;
            sigemptyset(&held);
            sigaddset(&held, SIGIO);
            sigaddset(&held, SIGURG);
            ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
            const FileDescriptor file(::open(save.c_str(), O_RDONLY | O_CLOEXEC));
            // Started after the signals are blocked, since a new thread inherits the mask of its
            // creator. It keeps that mask when this thread later unblocks its own, so the signals
            // then reach this thread. Declared after file, it is stopped and joined before the
            // descriptor goes.
            const LeaseBreaker breaker(save);
            int looks = 0;
            int breaks = 0;
            while (breaks < kBreaks && looks < kMostLooks) {
                static_cast<void>(WritersOf(file.get()));
                ++looks;
                // SIGIO ends a program by default, so a single one is a failure; SIGURG is ignored
                // by default and is the one counted.
                if (TakePending(SIGIO)) {
                    return kSignalThatEnds;
                }
                breaks += TakePending(SIGURG) ? 1 : 0;
            }
            if (breaks < kBreaks) {
                // Too few breaks prove nothing about the signal, so this is not reported as
                // success.
                return kTooFewBreaks;
            }
            // Then twice as many looks with the signals let through to this
            // thread, as the program has them: the breaks pass unnoticed.
            ::pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
            // The number of looks is scaled to what this machine needed: if 20 breaks took 3000
            // looks, 6000 follow, enough to expect about 40 more. At the limit it is 400000, well
            // within an int.
            for (int i = 0; i < 2 * looks; ++i) {
                static_cast<void>(WritersOf(file.get()));
            }
            return kDone;
        },
        120s);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.exitCode, kDone) << "1: a signal that ends the program; 2: too few breaks; "
                                          "above 128: 128 + the signal that ended it";
}

TEST(ProgramName, IsTheCommandNameOrTheWindowsProgramsExe) {
    struct Case {
        const char* comm;
        const char* argv0;
        const char* name;
    };
    // The last part of argv0, after a slash or a backslash, wins over comm when it ends in .exe in
    // any case: "Z:\home\ann\Game.Exe" gives "Game.Exe", not "wine-preloader". Otherwise comm
    // stands: "run.exe.sh" has .exe only in the middle, ".exe" has no name before it, and argv0
    // may be empty.
    const Case cases[] = {
        {"velcaro", "/usr/games/velcaro", "velcaro"},
        {"VELCARO.EXE", "C:\\Games\\Velcaro\\VELCARO.EXE", "VELCARO.EXE"},
        {"wine-preloader", "Z:\\home\\ann\\Game.Exe", "Game.Exe"},
        {"wine64", "/home/ann/.wine/drive_c/Games/velcaro.exe", "velcaro.exe"},
        {"start.exe", "VELCARO.EXE", "VELCARO.EXE"},
        {"sh", "run.exe.sh", "sh"},
        {"sh", ".exe", "sh"},
        {"sh", "", "sh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv0);
        EXPECT_EQ(platform::files::ProgramName(c.comm, c.argv0), c.name);
    }
}

} // namespace
