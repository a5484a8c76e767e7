// Preloaded (LD_PRELOAD) into a Qt Widgets program by the start-up benchmark,
// the editor and its peer alike: at the first paint of a top-level window it
// writes "paint <ns>" to the descriptor in BENCH_REPORT_FD, then asks that
// window to close and writes "close <ns>". Times are CLOCK_MONOTONIC.
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

long long NowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void Report(const char* what, long long ns) {
    const char* fd = std::getenv("BENCH_REPORT_FD");
    if (fd == nullptr) {
        return;
    }
    char line[64];
    const int length = std::snprintf(line, sizeof line, "%s %lld\n", what, ns);
    if (length > 0 && ::write(std::atoi(fd), line, static_cast<std::size_t>(length)) < 0) {
        std::_Exit(3);
    }
}

class FirstPaint : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (done_ || event->type() != QEvent::Paint) {
            return false;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr || !widget->isWindow()) {
            return false;
        }
        done_ = true;
        Report("paint", NowNs());
        QPointer<QWidget> window(widget);
        // Once this paint is done and shown: close the window as the close box
        // does.
        QTimer::singleShot(0, [window] {
            Report("close", NowNs());
            if (window) {
                window->close();
            }
        });
        return false;
    }

private:
    bool done_ = false;
};

void Install() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    QCoreApplication::instance()->installEventFilter(new FirstPaint(QCoreApplication::instance()));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Install)
