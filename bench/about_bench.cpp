// The cost of one tick of the About box: the background copy and the two text
// draws of each of its 21 credit lines, as its timer runs them. The counter
// "core_percent" is the share of one core that the open box takes at 10 ticks
// a second, counted in the CPU time of all threads: Qt converts the 8-bit
// background on worker threads.
#include "Aboutman.h"

#include "forms.h"
#include "graphics.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimerEvent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace {

constexpr double kTickSeconds = 0.1;

double ProcessCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Hands out one timer and lets the benchmark deliver its ticks.
class BenchTimers : public platform::TimerSeam {
public:
    int StartTimer(QObject& target, int) override {
        target_ = &target;
        return ++id_;
    }
    void StopTimer(QObject&, int id) override {
        if (id == id_) {
            target_ = nullptr;
        }
    }
    void Tick() {
        QTimerEvent event(id_);
        QCoreApplication::sendEvent(target_, &event);
    }
    [[nodiscard]] bool Running() const noexcept { return target_ != nullptr; }

private:
    QObject* target_ = nullptr;
    int id_ = 0;
};

void BM_AboutTick(benchmark::State& state) {
    BenchTimers timers;
    platform::SetTimers(&timers);
    {
        app::TfrmAboutMan box(nullptr);
        if (!timers.Running()) {
            state.SkipWithError("the About box started no timer");
        }
        const double cpuBefore = ProcessCpuSeconds();
        for (auto _ : state) {
            timers.Tick();
        }
        const double perTick =
            (ProcessCpuSeconds() - cpuBefore) /
            static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
        benchmark::DoNotOptimize(box.ScrollTopValue());
        state.counters["core_percent"] = perTick / kTickSeconds * 100.0;
    }
    platform::SetTimers(nullptr);
}
BENCHMARK(BM_AboutTick)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // Painting needs a GUI application; the offscreen platform needs no display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    platform::InstallFontSubstitutes();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
