// The About box with its credits scrolling, painted on a real X server: the
// real box (TfrmAboutMan, shown) against a peer window that draws the same
// frame with one painter per frame, its background converted once and one
// font. Each run delivers a fixed number of ticks, each followed by the paint
// and flush to the X server, and counts the process's CPU time (all threads:
// Qt converts images on worker threads). Runs go in interleaved pairs. Needs
// DISPLAY (run it under `xvfb-run -a`); without one it runs offscreen, which
// leaves out the X server.
#include "Aboutman.h"
#include "alloccount.h"
#include "forms.h"
#include "graphics.h"
#include "pairs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimerEvent>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kTicksPerRun = 100;
constexpr int kPairs = 21;

double CpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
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

// The peer: the box's frame, drawn the plain way.
class PeerView : public QWidget {
public:
    PeerView(const QImage& background, std::vector<QString> lines, const QFont& font)
        : background_(background.convertToFormat(QImage::Format_RGB32)),
          frame_(background_.size(), QImage::Format_RGB32), lines_(std::move(lines)), font_(font) {
        setFixedSize(frame_.size());
        setWindowTitle(QStringLiteral("peer"));
        const QFontMetrics metrics(font_);
        pitch_ = font_.pixelSize() + 4;
        ascent_ = metrics.ascent();
    }
    void Tick() {
        DrawFrame();
        --scrollTop_;
        if (scrollTop_ < -(static_cast<int>(lines_.size()) * pitch_)) {
            scrollTop_ = 0;
        }
        update();
    }
    void DrawFrame() {
        QPainter painter(&frame_);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, background_);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setFont(font_);
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            const int y = pitch_ * static_cast<int>(i) + scrollTop_;
            painter.setPen(QColor(128, 128, 128));
            painter.drawText(QPoint(23, y + 3 + ascent_), lines_[i]);
            painter.setPen(Qt::black);
            painter.drawText(QPoint(20, y + ascent_), lines_[i]);
        }
    }
    [[nodiscard]] const QImage& Frame() const noexcept { return frame_; }
    [[nodiscard]] int ScrollTop() const noexcept { return scrollTop_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawImage(0, 0, frame_);
    }

private:
    QImage background_;
    QImage frame_;
    std::vector<QString> lines_;
    QFont font_;
    int pitch_ = 19;
    int ascent_ = 0;
    int scrollTop_ = 0;
};

std::string platformName;

void BM_AboutBox(benchmark::State& state) {
    BenchTimers timers;
    platform::SetTimers(&timers);
    {
        app::TfrmAboutMan box(nullptr);
        app::frmAboutMan = &box;
        if (!timers.Running()) {
            state.SkipWithError("the About box started no timer");
            platform::SetTimers(nullptr);
            return;
        }
        auto* memo = box.findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
        auto* view = box.findChild<platform::TImage*>(QStringLiteral("pbxView"));
        auto* back = box.findChild<platform::TImage*>(QStringLiteral("imgBack"));
        std::vector<QString> lines;
        lines.reserve(static_cast<std::size_t>(memo->document()->blockCount()));
        for (int i = 0; i < memo->document()->blockCount(); ++i) {
            lines.push_back(memo->document()->findBlockByNumber(i).text());
        }
        PeerView peer(back->Picture(), lines, view->Canvas().Font().ToQFont());
        box.show();
        peer.move(box.x() + box.width() + 20, box.y());
        peer.show();
        QCoreApplication::processEvents();

        // The peer must draw what the box draws, or the comparison says nothing.
        timers.Tick();
        peer.DrawFrame();
        const bool same = view->Picture() == peer.Frame();
        std::printf("About box frame and peer frame at ScrollTop 0: %s\n",
                    same ? "identical" : "DIFFERENT");

        long boxAllocations = 0;
        long peerAllocations = 0;
        const auto run = [&](const std::function<void()>& tick, long& allocations) {
            const long before = bench::Allocations();
            const double start = CpuMs();
            for (int i = 0; i < kTicksPerRun; ++i) {
                tick();
                QCoreApplication::processEvents(); // paint and flush to the server
            }
            const double cost = CpuMs() - start;
            allocations = (bench::Allocations() - before) / kTicksPerRun;
            return cost / kTicksPerRun;
        };
        bench::RunPairs(
            state, "About box CPU per tick, " + platformName, "ms", kPairs, 1,
            [&] { return run([&] { timers.Tick(); }, boxAllocations); },
            [&] { return run([&] { peer.Tick(); }, peerAllocations); });
        state.counters["project_allocs_per_tick"] = static_cast<double>(boxAllocations);
        state.counters["peer_allocs_per_tick"] = static_cast<double>(peerAllocations);
        state.counters["frames_identical"] = same ? 1 : 0;
        app::frmAboutMan = nullptr;
    }
    platform::SetTimers(nullptr);
}
BENCHMARK(BM_AboutBox)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    ::setenv("QT_QPA_PLATFORM", display != nullptr && *display != '\0' ? "xcb" : "offscreen", 1);
    platformName = std::getenv("QT_QPA_PLATFORM");
    if (platformName == "offscreen") {
        std::printf("no DISPLAY: painting offscreen, without an X server (use xvfb-run -a)\n");
    }
    std::string pattern = (std::filesystem::current_path() / "vcaredit-about-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    platform::InstallFontSubstitutes();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::PrintPairSummary();
    std::filesystem::remove_all(pattern);
    return 0;
}
