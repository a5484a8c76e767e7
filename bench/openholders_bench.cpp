// The look whether another program holds a save open for writing, beside the
// one read of the save (2.4 MB) that every write makes anyway: with nobody
// writing (the lease alone tells), with a writer of the user's own (the lease
// refused, then /proc named it), and /proc alone, as the status bar looks.
// Its cost grows with the processes of the user in /proc; the run says how
// many there were.
#include "filestate.h"
#include "moneyslots.h"
#include "openholders.h"
#include "pairs.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Looks timed together, so that one look's few microseconds are measured.
constexpr int kLooksPerRun = 200;

std::string save;

void MakeSave(const std::string& path) {
    std::vector<char> bytes(static_cast<std::size_t>(app::kMinimumSaveSize));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 131 + i / 251);
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
        std::perror("fixture");
        std::exit(1);
    }
    std::fclose(out);
}

// Microseconds of one look, the mean of kLooksPerRun; negative when a look
// found other than expected.
double LookMicroseconds(const std::function<bool()>& look) {
    const auto start = Clock::now();
    for (int i = 0; i < kLooksPerRun; ++i) {
        if (!look()) {
            return -1;
        }
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kLooksPerRun;
}

// Microseconds of the write road's read of the save, whole, through one descriptor.
double ReadMicroseconds() {
    const auto start = Clock::now();
    const app::FileContent read = app::ReadFileContent(save);
    const double took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    return read.status == app::FileContent::Status::Read ? took : -1;
}

// A process of the user's own that holds the save open for writing while it lives.
class Writer {
public:
    Writer() : pid_(::fork()) {
        if (pid_ == 0) {
            const int fd = ::open(save.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) {
                ::_exit(1);
            }
            ::pause();
            ::_exit(0);
        }
        // Ready once its descriptor shows.
        for (int i = 0; i < 10000 && !platform::files::WritersSeenInProc(save).Held(); ++i) {
            ::usleep(100);
        }
    }
    ~Writer() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

private:
    pid_t pid_;
};

void BM_LookNobodyWriting(benchmark::State& state) {
    const int fd = ::open(save.c_str(), O_RDONLY | O_CLOEXEC);
    bench::RunPairs(
        state, "look, nobody writing vs the road's read", "us", 41, 3,
        [&] {
            return LookMicroseconds([&] {
                return platform::files::WritersOf(fd).status ==
                       platform::files::OpenWriters::Status::None;
            });
        },
        ReadMicroseconds);
    ::close(fd);
}

void BM_LookAWriter(benchmark::State& state) {
    const Writer writer;
    const int fd = ::open(save.c_str(), O_RDONLY | O_CLOEXEC);
    bench::RunPairs(
        state, "look, a writer named vs the road's read", "us", 41, 3,
        [&] { return LookMicroseconds([&] { return platform::files::WritersOf(fd).Held(); }); },
        ReadMicroseconds);
    ::close(fd);
}

void BM_LookInProcAlone(benchmark::State& state) {
    bench::RunPairs(
        state, "/proc alone, nobody writing vs the road's read", "us", 41, 3,
        [&] {
            return LookMicroseconds([&] {
                return platform::files::WritersSeenInProc(save).status ==
                       platform::files::OpenWriters::Status::None;
            });
        },
        ReadMicroseconds);
}

BENCHMARK(BM_LookNobodyWriting)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookAWriter)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookInProcAlone)->Iterations(1)->Unit(benchmark::kMillisecond);

// The processes in /proc, and how many of them are the user's (real user ID).
void PrintProcesses() {
    int all = 0;
    int own = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        ++all;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Uid:", 0) == 0) {
                own += std::stoul(line.substr(4)) == ::getuid() ? 1 : 0;
                break;
            }
        }
    }
    std::printf("processes in /proc: %d, of this user: %d\n", all, own);
}

} // namespace

int main(int argc, char** argv) {
    std::string pattern =
        (std::filesystem::current_path() / "vcaredit-holders-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    save = pattern + "/SAVE1.RSM";
    MakeSave(save);
    PrintProcesses();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    bench::PrintPairSummary();
    benchmark::Shutdown();

    std::filesystem::remove_all(pattern);
    return 0;
}
