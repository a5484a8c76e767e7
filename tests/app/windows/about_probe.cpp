// Shows the About box in a process of its own, so that a test can see it at a
// device pixel ratio chosen before the application starts (QT_SCALE_FACTOR):
//
//   about_probe GRAB.png TICKS [SCREEN]
//
// The box's timer ticks TICKS times (by hand, not by the clock); with SCREEN
// the box moves to the screen of that number after half of them. Then the
// box's grab is written to GRAB.png at the screen's resolution and
// "view:X,Y,W,H" (the credits view within the box, in logical pixels) and
// "ratio:R" are printed. Ends with 0, or 1 with the reason on standard error.
#include "Aboutman.h"
#include "forms.h"
#include "graphics.h"

#include <QApplication>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimerEvent>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

// The box's timer, ticked by hand.
class HandTimers : public platform::TimerSeam {
public:
    int StartTimer(QObject& target, int) override {
        running_[++lastId_] = &target;
        return lastId_;
    }
    void StopTimer(QObject&, int id) override { running_.erase(id); }
    void Tick() {
        const auto now = running_;
        for (const auto& [id, target] : now) {
            QTimerEvent event(id);
            QCoreApplication::sendEvent(target, &event);
        }
    }

private:
    std::map<int, QObject*> running_;
    int lastId_ = 0;
};

int Fail(const std::string& reason) {
    std::fprintf(stderr, "about_probe: %s\n", reason.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication qtApplication(argc, argv);
    if (argc != 3 && argc != 4) {
        return Fail("usage: about_probe GRAB.png TICKS [SCREEN]");
    }
    QScreen* moveTo = nullptr;
    if (argc == 4) {
        const QList<QScreen*> screens = QGuiApplication::screens();
        const int screen = std::atoi(argv[3]);
        if (screen < 0 || screen >= screens.size()) {
            return Fail(std::string("there is no screen ") + argv[3]);
        }
        moveTo = screens[screen];
    }
    platform::InstallFontSubstitutes();
    platform::TApplication application("/usr/bin/vcaredit");
    platform::SetApplication(&application);
    HandTimers timers;
    platform::SetTimers(&timers);
    int code = 0;
    {
        app::TfrmAboutMan box(nullptr);
        box.show();
        if (!QTest::qWaitForWindowExposed(&box)) {
            code = Fail("the box was not shown");
        } else {
            const int ticks = std::atoi(argv[2]);
            for (int i = 0; i < ticks; ++i) {
                if (moveTo != nullptr && i == ticks / 2) {
                    box.setScreen(moveTo);
                    QCoreApplication::processEvents();
                }
                timers.Tick();
            }
            QCoreApplication::processEvents();
            const auto* view = box.findChild<platform::TImage*>(QStringLiteral("pbxView"));
            const QPoint at = view->mapTo(&box, QPoint(0, 0));
            if (!box.grab().toImage().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
                code = Fail(std::string("cannot write ") + argv[1]);
            } else {
                std::printf("view:%d,%d,%d,%d\nratio:%g\n", at.x(), at.y(), view->width(),
                            view->height(), box.devicePixelRatioF());
            }
        }
        box.hide();
    }
    platform::SetTimers(nullptr);
    platform::SetApplication(nullptr);
    return code;
}
