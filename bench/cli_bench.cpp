// vcaredit-cli against programs doing the same work, whole processes started
// the same way and run in interleaved pairs (bench/pairs.h):
// - show of 200 saves in one call against a plain C program that reads the
//   four fields of the same 200 files in one process;
// - show of one save against python3 reading the four fields with struct;
// - set of 20 saves in one call against 20 runs of the plain C durable set
//   (read, .BAK, history copy, write, each synced).
// The slot positions come from the company table, for the peers too.
#include "moneyslots.h"
#include "pairs.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr std::size_t kShowSaves = 200;
constexpr std::size_t kSetSaves = 20;

std::string dataDir;

std::string Path(const std::string& name) {
    return dataDir + "/" + name;
}

std::string SlotsArgument() {
    std::string slots;
    for (const app::Company& company : app::kCompanies) {
        if (!slots.empty()) {
            slots += ',';
        }
        slots += std::to_string(company.position);
    }
    return slots;
}

void Check(bool ok, const std::string& what) {
    if (!ok) {
        std::perror(what.c_str());
        std::exit(1);
    }
}

// A save of the real size. Whole saves are written for set, which reads and
// writes them whole; the saves that are only shown hold the slots' bytes in
// a file of the same size with a hole before them, since no reader here
// looks at the rest.
void MakeSave(const std::string& path, bool whole) {
    const auto size = static_cast<std::size_t>(app::kMinimumSaveSize);
    const std::size_t from = whole ? 0 : static_cast<std::size_t>(app::kSlotsBegin) & ~4095U;
    std::vector<unsigned char> bytes(size - from);
    for (std::size_t i = from; i < size; ++i) {
        bytes[i - from] = static_cast<unsigned char>(i * 131 + i / 251);
    }
    for (std::size_t slot = 0; slot < app::kCompanies.size(); ++slot) {
        const auto value = static_cast<unsigned>(1000 * (slot + 1));
        for (std::size_t i = 0; i < 4; ++i) {
            bytes[static_cast<std::size_t>(app::kCompanies[slot].position) + i - from] =
                static_cast<unsigned char>(value >> (8 * i));
        }
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Check(fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
              ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(from)) ==
                  static_cast<ssize_t>(bytes.size()) &&
              ::close(fd) == 0,
          path);
}

// Runs a program to its end with its output in a pipe, drained afterwards;
// the elapsed wall time in milliseconds, or a negative value when it failed.
double TimedRun(const std::vector<std::string>& command) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        return -1;
    }
    // The output is read while the program runs, so that a long one never blocks.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const auto& arg : command) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::close(pipeEnds[1]);
    char buffer[65536];
    while (::read(pipeEnds[0], buffer, sizeof buffer) > 0) {
    }
    int status = 0;
    const bool ended = spawned == 0 && ::waitpid(pid, &status, 0) == pid;
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[0]);
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

std::vector<std::string> ShowSaves(std::size_t count) {
    std::vector<std::string> saves;
    for (std::size_t i = 0; i < count; ++i) {
        saves.push_back(Path("show/SAVE" + std::to_string(i) + ".RSM"));
    }
    return saves;
}

void BM_Show200(benchmark::State& state) {
    const std::vector<std::string> saves = ShowSaves(kShowSaves);
    std::vector<std::string> ours = {VCAREDIT_CLI_PATH, "show"};
    ours.insert(ours.end(), saves.begin(), saves.end());
    std::vector<std::string> peer = {CLI_PEER_PATH, "show", SlotsArgument()};
    peer.insert(peer.end(), saves.begin(), saves.end());
    bench::RunPairs(
        state, "show of 200 saves vs plain C", "ms", 41, 3, [&] { return TimedRun(ours); },
        [&] { return TimedRun(peer); });
}

// python3 reading the four fields of a save as a script author would.
constexpr const char* kPythonShow = R"(import os, struct, sys
slots = [int(s) for s in sys.argv[1].split(",")]
path = sys.argv[2]
with open(path, "rb") as f:
    if os.fstat(f.fileno()).st_size < slots[-1] + 4:
        sys.exit(1)
    amounts = []
    for slot in slots:
        f.seek(slot)
        amounts.append(struct.unpack("<i", f.read(4))[0])
print(path)
for i, amount in enumerate(amounts):
    print(f"{i}\t{amount}")
)";

void BM_ShowOne(benchmark::State& state) {
    const std::string save = ShowSaves(1).front();
    const std::vector<std::string> ours = {VCAREDIT_CLI_PATH, "show", save};
    const std::vector<std::string> peer = {PYTHON3_PATH, "-c", kPythonShow, SlotsArgument(), save};
    bench::RunPairs(
        state, "show of one save vs python3", "ms", 41, 3, [&] { return TimedRun(ours); },
        [&] { return TimedRun(peer); });
}

// A new amount on every run, so that every write and history copy is new.
long nextAmount = 0;

void BM_Set20(benchmark::State& state) {
    std::vector<std::string> ourSaves;
    for (std::size_t i = 0; i < kSetSaves; ++i) {
        ourSaves.push_back(Path("ours/SAVE" + std::to_string(i) + ".RSM"));
    }
    const auto ours = [&] {
        std::vector<std::string> command = {VCAREDIT_CLI_PATH, "set", "--player",
                                            std::to_string(++nextAmount % 99999999)};
        command.insert(command.end(), ourSaves.begin(), ourSaves.end());
        return TimedRun(command);
    };
    const auto peer = [&] {
        const std::string amount = std::to_string(++nextAmount % 99999999);
        double total = 0;
        for (std::size_t i = 0; i < kSetSaves; ++i) {
            const std::string name = "peer/SAVE" + std::to_string(i);
            const double run = TimedRun({CLI_PEER_PATH, "set", SlotsArgument(), Path(name + ".RSM"),
                                         Path(name + ".BAK"), Path(name + "-history"), amount});
            if (run < 0) {
                return run;
            }
            total += run;
        }
        return total;
    };
    bench::RunPairs(state, "set of 20 saves vs 20 plain C sets", "ms", 15, 2, ours, peer);
}

BENCHMARK(BM_Show200)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowOne)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Set20)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    std::string pattern = (std::filesystem::current_path() / "vcaredit-cli-bench-XXXXXX").string();
    Check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    dataDir = pattern;
    for (const char* folder : {"show", "ours", "peer"}) {
        std::filesystem::create_directory(Path(folder));
    }
    for (const std::string& save : ShowSaves(kShowSaves)) {
        MakeSave(save, false);
    }
    for (std::size_t i = 0; i < kSetSaves; ++i) {
        MakeSave(Path("ours/SAVE" + std::to_string(i) + ".RSM"), true);
        MakeSave(Path("peer/SAVE" + std::to_string(i) + ".RSM"), true);
        std::filesystem::create_directory(Path("peer/SAVE" + std::to_string(i) + "-history"));
    }
    // The tool keeps its history below the benchmark's folder.
    ::setenv("XDG_STATE_HOME", Path("state").c_str(), 1);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    bench::PrintPairSummary();
    benchmark::Shutdown();

    std::filesystem::remove_all(dataDir);
    return 0;
}
