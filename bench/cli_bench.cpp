// vcaredit-cli against a plain C program doing the same work, whole processes
// started the same way and run alternately within each iteration, so that
// both meet the same state of the machine: `show` of a save, and `set` with
// its durable road (read, .BAK, history copy, write, each synced).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr std::size_t kSaveSize = 2448616;
constexpr long kSlots[4] = {2447058, 2447576, 2448094, 2448612};

std::string dataDir;

std::string Path(const std::string& name) {
    return dataDir + "/" + name;
}

void MakeSave(const std::string& path) {
    std::vector<unsigned char> bytes(kSaveSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(i * 131 + i / 251);
    }
    for (int slot = 0; slot < 4; ++slot) {
        const auto value = static_cast<unsigned>(1000 * (slot + 1));
        for (int i = 0; i < 4; ++i) {
            bytes[static_cast<std::size_t>(kSlots[slot] + i)] =
                static_cast<unsigned char>(value >> (8 * i));
        }
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
        std::fclose(out) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

// Runs a program to its end with its output in a pipe, drained afterwards
// (it writes a few lines only); the elapsed wall time in seconds, or a
// negative value when it failed.
double TimedRun(const std::vector<std::string>& command) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        return -1;
    }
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
    int status = 0;
    const bool ended = spawned == 0 && ::waitpid(pid, &status, 0) == pid;
    const auto end = std::chrono::steady_clock::now();

    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    char buffer[4096];
    while (::read(pipeEnds[0], buffer, sizeof buffer) > 0) {
    }
    ::close(pipeEnds[0]);
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return std::chrono::duration<double>(end - start).count();
}

// One iteration runs both, in an order that alternates; the time of ours is
// the iteration's time, the peer's and the ratio are counters.
// Each command is made afresh for every iteration from its number.
using Command = std::function<std::vector<std::string>(long iteration)>;

void RunPair(benchmark::State& state, const Command& ours, const Command& peer, void (*between)()) {
    double oursTotal = 0;
    double peerTotal = 0;
    long iteration = 0;
    for (auto _ : state) {
        double oursTime = 0;
        double peerTime = 0;
        if (iteration % 2 == 0) {
            oursTime = TimedRun(ours(iteration));
            between();
            peerTime = TimedRun(peer(iteration));
        } else {
            peerTime = TimedRun(peer(iteration));
            between();
            oursTime = TimedRun(ours(iteration));
        }
        between();
        ++iteration;
        if (oursTime < 0 || peerTime < 0) {
            state.SkipWithError("a run failed");
            break;
        }
        state.SetIterationTime(oursTime);
        oursTotal += oursTime;
        peerTotal += peerTime;
    }
    const auto n = static_cast<double>(state.iterations());
    if (n > 0 && peerTotal > 0) {
        state.counters["ours_ms"] = oursTotal / n * 1e3;
        state.counters["plainC_ms"] = peerTotal / n * 1e3;
        state.counters["ratio"] = oursTotal / peerTotal;
    }
}

void Nothing() {}

// The peer's history copies are not pruned by the peer; this keeps the
// folder as small as the tool keeps its own.
void ClearPeerHistory() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(Path("peer-history"), ignored)) {
        std::filesystem::remove(entry.path(), ignored);
    }
}

void BM_Show(benchmark::State& state) {
    RunPair(
        state,
        [](long) {
            return std::vector<std::string>{VCAREDIT_CLI_PATH, "show", Path("show.RSM")};
        },
        [](long) {
            return std::vector<std::string>{CLI_PEER_PATH, "show", Path("show.RSM")};
        },
        Nothing);
}

// A new amount on every run, so that every history copy is a new content.
void BM_Set(benchmark::State& state) {
    static long runs = 0;
    RunPair(
        state,
        [](long) {
            return std::vector<std::string>{VCAREDIT_CLI_PATH, "set", Path("ours.RSM"), "--player",
                                            std::to_string(++runs % 99999999)};
        },
        [](long) {
            return std::vector<std::string>{
                CLI_PEER_PATH,        "set",
                Path("peer.RSM"),     Path("peer.BAK"),
                Path("peer-history"), std::to_string(++runs % 99999999)};
        },
        ClearPeerHistory);
}

BENCHMARK(BM_Show)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Set)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(5.0);

// Prints each pair's ratio once more at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            const auto ratio = run.counters.find("ratio");
            if (ratio != run.counters.end()) {
                ratios_[run.benchmark_name()] = ratio->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, ratio] : ratios_) {
            std::printf("%s: vcaredit-cli / plain C = %.3f\n", name.c_str(), ratio);
        }
    }

private:
    std::map<std::string, double> ratios_;
};

} // namespace

int main(int argc, char** argv) {
    std::string pattern = (std::filesystem::current_path() / "vcaredit-cli-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    dataDir = pattern;
    MakeSave(Path("show.RSM"));
    MakeSave(Path("ours.RSM"));
    MakeSave(Path("peer.RSM"));
    std::filesystem::create_directory(Path("peer-history"));
    // The tool keeps its history below the benchmark's folder.
    ::setenv("XDG_STATE_HOME", Path("state").c_str(), 1);
    // Its writer locks in a runtime folder of the run's own where the session has none.
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        std::filesystem::create_directory(Path("run"));
        ::setenv("XDG_RUNTIME_DIR", Path("run").c_str(), 1);
    }

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::filesystem::remove_all(dataDir);
    return 0;
}
