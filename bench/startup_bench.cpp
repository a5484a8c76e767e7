// Time from process start to the first painted main window, and peak memory
// with a save file loaded, for the editor beside a minimal Qt Widgets program
// that shows one window with the same controls. Each run is a fresh process
// of this program in a child mode.
#include "Project1.h"
#include "Unit1.h"
#include "dialogs.h"
#include "forms.h"
#include "moneyslots.h"

#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string selfPath;
std::string savePath;
std::string dataDir;

long long NowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Reports the first paint of window on stdout, then runs then().
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget* window, std::function<void()> then)
        : window_(window), then_(std::move(then)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!done_ && event->type() == QEvent::Paint && watched == window_) {
            done_ = true;
            std::printf("%lld\n", NowNs());
            std::fflush(stdout);
            QTimer::singleShot(0, then_);
        }
        return false;
    }

private:
    QWidget* window_;
    std::function<void()> then_;
    bool done_ = false;
};

class LoadingDialogs : public platform::DialogSeam {
public:
    void ShowMessage(const std::string& text) override {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    int MessageBox(QWidget*, const std::string&, const std::string&, unsigned) override {
        return 1;
    }
    std::string OpenFile(QWidget*, const std::string&, const std::string&) override {
        return savePath;
    }
    void ShowHelp(QWidget*, const std::string&, unsigned long) override {}
    int ShowModal(QDialog&) override { return QDialog::Rejected; }
};

// In the editor's child: once its window is painted, load the save file and
// end the run.
void WatchEditor() {
    if (std::getenv("BENCH_CHILD_EDITOR") == nullptr) {
        return;
    }
    QTimer::singleShot(0, [] {
        auto* watcher = new FirstPaint(app::Form1, [] {
            app::Form1->findChild<QPushButton*>(QStringLiteral("Button1"))->click();
            QCoreApplication::quit();
        });
        qApp->installEventFilter(watcher);
    });
}
Q_COREAPP_STARTUP_FUNCTION(WatchEditor)

int RunEditorChild(char* program) {
    savePath = std::getenv("BENCH_SAVE") != nullptr ? std::getenv("BENCH_SAVE") : "";
    LoadingDialogs dialogs;
    platform::SetDialogs(&dialogs);
    char* argv[] = {program, nullptr};
    return app::Project1Main(1, argv);
}

int RunMinimalChild(char* program) {
    int argc = 1;
    char* argv[] = {program, nullptr};
    QApplication application(argc, argv);
    platform::InstallFontSubstitutes();
    QWidget window;
    window.setWindowTitle(QStringLiteral("Velcaro"));
    window.resize(379, 478);
    QFont base(QStringLiteral("ＭＳ Ｐゴシック"));
    base.setPixelSize(12);
    window.setFont(base);
    auto* group = new QGroupBox(QStringLiteral("エディット画面"), &window);
    group->setGeometry(16, 8, 345, 201);
    QFont bold = base;
    bold.setPixelSize(15);
    bold.setBold(true);
    group->setFont(bold);
    auto* tabs = new QTabBar(group);
    tabs->setGeometry(16, 32, 313, 30);
    for (const char* caption :
         {"プレイヤー", "ライバル会社１", "ライバル会社２", "ライバル会社３"}) {
        tabs->addTab(QString::fromUtf8(caption));
    }
    auto* label = new QLabel(QStringLiteral("所持金"), group);
    label->setGeometry(40, 112, 49, 15);
    auto* edit = new QLineEdit(QStringLiteral("0"), group);
    edit->setGeometry(144, 112, 121, 23);
    QFont buttonFont = bold;
    buttonFont.setPixelSize(16);
    const char* captions[] = {"ファイル読み込み", "クリアー",         "ファイル書き込み",
                              "Ｈｅｌｐ．．．",   "Ａｂｏｕｔ．．．", "終了"};
    for (int i = 0; i < 6; ++i) {
        auto* button = new QPushButton(QString::fromUtf8(captions[i]), &window);
        button->setGeometry(40, 224 + 40 * i, 297, 25);
        button->setFont(buttonFont);
    }
    auto* status = new QStatusBar(&window);
    status->setGeometry(0, 459, 379, 19);
    FirstPaint watcher(&window, [] { QCoreApplication::quit(); });
    window.installEventFilter(&watcher);
    window.show();
    return QApplication::exec();
}

struct ChildRun {
    double seconds = 0;
    long peakKiB = 0;
};

ChildRun RunChild(const char* mode) {
    int out[2];
    if (::pipe(out) != 0) {
        std::abort();
    }
    const long long started = NowNs();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::setenv(mode, "1", 1);
        ::execl(selfPath.c_str(), selfPath.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    ChildRun run;
    run.seconds = static_cast<double>(std::atoll(text.c_str()) - started) / 1e9;
    run.peakKiB = usage.ru_maxrss;
    return run;
}

void Measure(benchmark::State& state, const char* mode) {
    long peak = 0;
    for (auto _ : state) {
        const ChildRun run = RunChild(mode);
        if (run.seconds <= 0) {
            state.SkipWithError("the child reported no painted window");
            break;
        }
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakKiB);
    }
    state.counters["peak_KiB"] = static_cast<double>(peak);
}

void BM_StartUp_Editor(benchmark::State& state) {
    Measure(state, "BENCH_CHILD_EDITOR");
}
void BM_StartUp_MinimalQt(benchmark::State& state) {
    Measure(state, "BENCH_CHILD_MINIMAL");
}

// Interleaved so that both meet the same state of the machine.
BENCHMARK(BM_StartUp_Editor)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUp_MinimalQt)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUp_Editor)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUp_MinimalQt)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            auto& total = totals_[run.benchmark_name().substr(0, run.benchmark_name().find('/'))];
            total.time += run.GetAdjustedRealTime();
            total.count += 1;
            const auto peak = run.counters.find("peak_KiB");
            if (peak != run.counters.end()) {
                total.peak = std::max(total.peak, static_cast<double>(peak->second));
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto editor = totals_.find("BM_StartUp_Editor");
        const auto minimal = totals_.find("BM_StartUp_MinimalQt");
        if (editor == totals_.end() || minimal == totals_.end()) {
            return;
        }
        const double saveKiB = static_cast<double>(app::kMinimumSaveSize) / 1024.0;
        std::printf("start-up to first painted window: editor / minimal Qt = %.3f\n",
                    (editor->second.time / editor->second.count) /
                        (minimal->second.time / minimal->second.count));
        std::printf("peak memory: editor with a save loaded %.0f KiB, minimal Qt %.0f KiB, "
                    "difference %.0f KiB = %.2f x the save file (%.0f KiB)\n",
                    editor->second.peak, minimal->second.peak,
                    editor->second.peak - minimal->second.peak,
                    (editor->second.peak - minimal->second.peak) / saveKiB, saveKiB);
    }

private:
    struct Total {
        double time = 0;
        int count = 0;
        double peak = 0;
    };
    std::map<std::string, Total> totals_;
};

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("BENCH_CHILD_EDITOR") != nullptr) {
        return RunEditorChild(argv[0]);
    }
    if (std::getenv("BENCH_CHILD_MINIMAL") != nullptr) {
        return RunMinimalChild(argv[0]);
    }
    selfPath = std::filesystem::canonical("/proc/self/exe").string();
    std::string pattern = (std::filesystem::current_path() / "vcaredit-startup-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    dataDir = pattern;
    savePath = dataDir + "/SAVE1.RSM";
    {
        std::ofstream save(savePath, std::ios::binary);
        const std::string bytes(static_cast<std::size_t>(app::kMinimumSaveSize), '\x11');
        save.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Children get the save file, their own guard and placement store, and a
    // platform.
    ::setenv("BENCH_SAVE", savePath.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dataDir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dataDir.c_str(), 1);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(dataDir);
    return 0;
}
