// Start-up and closing of the real `vcaredit` executable beside a peer with
// the same controls in a plain installed font (vcaredit_startup_peer), each a
// fresh process, in interleaved pairs: the time from the fork to the first
// painted window, and from the close request to the end of the process. A
// preloaded hook (vcaredit_bench_hook) reports both the same way in either
// program. It runs under the offscreen platform, and on the X server named by
// DISPLAY when one is set (run it under `xvfb-run -a`).
//
// Beside them, the editor's start-up steps one by one: the peer built with
// the project (vcaredit_startup_steps) adds the steps it is told
// (startup_steps.h) and runs in pairs against itself with no step, so each
// step's cost shows as a ratio and a difference of its own, and a later change
// shows which step moved.
//
// With VCAREDIT_BENCH_OTHER_EDITOR naming another build of `vcaredit` (one
// configured with other options, say), this build's editor also runs in
// pairs against that one.
#include "pairs.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// VCAREDIT_BENCH_PAIRS asks for more pairs where the machine is noisy.
int pairCount = 31;
constexpr int kWarmups = 2;

std::string dataDir;
std::string display;
std::string otherEditor;

long long NowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct ChildRun {
    double startMs = -1; // fork to first paint
    double closeMs = -1; // close request to the end of the process
    long peakKiB = 0;
};

// Runs program until it has painted and closed; steps, when given, are the
// editor's steps a peer adds.
ChildRun RunChild(const char* program, const char* platform, const char* steps = nullptr) {
    int report[2];
    if (::pipe(report) != 0) {
        return {};
    }
    const long long forked = NowNs();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        const std::string fd = std::to_string(report[1]);
        ::setenv("BENCH_REPORT_FD", fd.c_str(), 1);
        ::setenv("LD_PRELOAD", VCAREDIT_BENCH_HOOK, 1);
        ::setenv("QT_QPA_PLATFORM", platform, 1);
        if (steps != nullptr) {
            ::setenv("VCAREDIT_PEER_STEPS", steps, 1);
        } else {
            ::unsetenv("VCAREDIT_PEER_STEPS");
        }
        if (std::strcmp(platform, "xcb") == 0) {
            ::setenv("DISPLAY", display.c_str(), 1);
        }
        ::alarm(20); // a child that hangs ends and counts as failed
        ::execl(program, program, nullptr);
        ::_exit(127);
    }
    ::close(report[1]);
    std::string text;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(report[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(report[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const long long ended = NowNs();
    long long paint = 0;
    long long close = 0;
    if (std::sscanf(text.c_str(), "paint %lld\nclose %lld", &paint, &close) != 2 ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s on %s: no paint and close reported (status %d): %s\n", program,
                     platform, status, text.c_str());
        return {};
    }
    ChildRun run;
    run.startMs = static_cast<double>(paint - forked) / 1e6;
    run.closeMs = static_cast<double>(ended - close) / 1e6;
    run.peakKiB = usage.ru_maxrss;
    return run;
}

// Start-up and closing are measured by the same runs; the closing pairs are
// reported as a benchmark of their own.
struct Pairs {
    std::vector<ChildRun> editor;
    std::vector<ChildRun> peer;
};

void StartUp(benchmark::State& state, const char* platform, Pairs& pairs) {
    bench::RunPairs(
        state, std::string("start to first paint, ") + platform, "ms", pairCount, kWarmups,
        [&] {
            pairs.editor.push_back(RunChild(VCAREDIT_EXE, platform));
            return pairs.editor.back().startMs;
        },
        [&] {
            pairs.peer.push_back(RunChild(VCAREDIT_PEER, platform));
            return pairs.peer.back().startMs;
        });
    long editorPeak = 0;
    long peerPeak = 0;
    for (std::size_t i = 0; i < pairs.editor.size() && i < pairs.peer.size(); ++i) {
        editorPeak = std::max(editorPeak, pairs.editor[i].peakKiB);
        peerPeak = std::max(peerPeak, pairs.peer[i].peakKiB);
    }
    state.counters["project_peak_KiB"] = static_cast<double>(editorPeak);
    state.counters["peer_peak_KiB"] = static_cast<double>(peerPeak);
}

void Closing(benchmark::State& state, const char* platform, const Pairs& pairs) {
    std::size_t next = kWarmups;
    const auto take = [&](const std::vector<ChildRun>& runs) {
        return next < runs.size() ? runs[next].closeMs : -1.0;
    };
    // The pairs of the start-up runs, in their order, warm-ups left out.
    bench::RunPairs(
        state, std::string("close to end of process, ") + platform, "ms",
        static_cast<int>(std::min(pairs.editor.size(), pairs.peer.size())) - kWarmups, 0,
        [&] { return take(pairs.editor); },
        [&] {
            const double cost = take(pairs.peer);
            ++next;
            return cost;
        });
}

Pairs offscreenPairs;
Pairs xcbPairs;

void BM_StartUp_Offscreen(benchmark::State& state) {
    StartUp(state, "offscreen", offscreenPairs);
}
void BM_Close_Offscreen(benchmark::State& state) {
    Closing(state, "offscreen", offscreenPairs);
}
void BM_StartUp_Xvfb(benchmark::State& state) {
    if (display.empty()) {
        state.SkipWithError("no DISPLAY: run under xvfb-run -a");
        return;
    }
    StartUp(state, "xcb", xcbPairs);
}
void BM_Close_Xvfb(benchmark::State& state) {
    if (display.empty()) {
        state.SkipWithError("no DISPLAY: run under xvfb-run -a");
        return;
    }
    Closing(state, "xcb", xcbPairs);
}
BENCHMARK(BM_StartUp_Offscreen)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Close_Offscreen)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUp_Xvfb)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Close_Xvfb)->Iterations(1)->Unit(benchmark::kMillisecond);

// One step, or a set of them, against a baseline; the first row is the
// project linked in at all, against the plain peer.
struct StepCase {
    const char* name;
    const char* program;
    const char* steps;
    const char* baselineProgram;
    const char* baselineSteps;
};
const StepCase kStepCases[] = {
    {"peer linked with the project", VCAREDIT_STEPS_PEER, "", VCAREDIT_PEER, nullptr},
    {"+names", VCAREDIT_STEPS_PEER, "names", VCAREDIT_STEPS_PEER, ""},
    {"+layout (against +names)", VCAREDIT_STEPS_PEER, "names,layout", VCAREDIT_STEPS_PEER, "names"},
    {"+layout without names", VCAREDIT_STEPS_PEER, "layout", VCAREDIT_STEPS_PEER, ""},
    {"+icon", VCAREDIT_STEPS_PEER, "icon", VCAREDIT_STEPS_PEER, ""},
    {"+placement", VCAREDIT_STEPS_PEER, "placement", VCAREDIT_STEPS_PEER, ""},
    {"+lock", VCAREDIT_STEPS_PEER, "lock", VCAREDIT_STEPS_PEER, ""},
    {"+catalogue", VCAREDIT_STEPS_PEER, "catalogue", VCAREDIT_STEPS_PEER, ""},
    {"+handoff", VCAREDIT_STEPS_PEER, "handoff", VCAREDIT_STEPS_PEER, ""},
    {"+all seven", VCAREDIT_STEPS_PEER, "names,catalogue,lock,layout,placement,icon,handoff",
     VCAREDIT_STEPS_PEER, ""},
};

void Step(benchmark::State& state, const StepCase& step, const char* platform) {
    if (std::strcmp(platform, "xcb") == 0 && display.empty()) {
        state.SkipWithError("no DISPLAY: run under xvfb-run -a");
        return;
    }
    bench::RunPairs(
        state, std::string(step.name) + ", " + platform, "ms", pairCount, kWarmups,
        [&] { return RunChild(step.program, platform, step.steps).startMs; },
        [&] { return RunChild(step.baselineProgram, platform, step.baselineSteps).startMs; });
}

void AgainstOtherBuild(benchmark::State& state, const char* platform) {
    if (std::strcmp(platform, "xcb") == 0 && display.empty()) {
        state.SkipWithError("no DISPLAY: run under xvfb-run -a");
        return;
    }
    bench::RunPairs(
        state, std::string("editor against the other build, ") + platform, "ms", pairCount,
        kWarmups, [&] { return RunChild(VCAREDIT_EXE, platform).startMs; },
        [&] { return RunChild(otherEditor.c_str(), platform).startMs; });
}

void RegisterSteps() {
    for (const char* platform : {"offscreen", "xcb"}) {
        for (const StepCase& step : kStepCases) {
            benchmark::RegisterBenchmark(
                (std::string("BM_Step/") + platform + "/" + step.name).c_str(),
                [&step, platform](benchmark::State& state) { Step(state, step, platform); })
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
        if (!otherEditor.empty()) {
            benchmark::RegisterBenchmark(
                (std::string("BM_OtherBuild/") + platform).c_str(),
                [platform](benchmark::State& state) { AgainstOtherBuild(state, platform); })
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (const char* value = std::getenv("DISPLAY")) {
        display = value;
    }
    if (const char* value = std::getenv("VCAREDIT_BENCH_PAIRS")) {
        pairCount = std::max(1, std::atoi(value));
    }
    if (const char* value = std::getenv("VCAREDIT_BENCH_OTHER_EDITOR")) {
        otherEditor = value;
    }
    std::string pattern = (std::filesystem::current_path() / "vcaredit-startup-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    dataDir = pattern;
    // Both programs get their own guard and placement store.
    ::setenv("XDG_RUNTIME_DIR", dataDir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dataDir.c_str(), 1);

    // The placement store the steps read is the editor's, written as it
    // closes.
    if (RunChild(VCAREDIT_EXE, "offscreen").startMs < 0) {
        return 1;
    }

    RegisterSteps();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::PrintPairSummary();
    std::filesystem::remove_all(dataDir);
    return 0;
}
