// Forms on their first show: the outer bounds asked for, frame included once
// the window manager has framed the window, and no polling while the frame
// is waited for. The suite runs offscreen, on a bare X server, under openbox
// (ctest's platform_widgets_tests_forms_under_window_manager) and on Wayland.
#include "forms.h"

#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <QList>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

using platform::TPosition;

class Form : public platform::TForm {};

class DialogForm : public platform::TDialogForm {
public:
    DialogForm() : TDialogForm(nullptr) {}
};

// The timers the event dispatcher holds for a form and everything it owns,
// and how many of them fire again and again.
struct FormTimers {
    qsizetype running = 0;
    qsizetype repeating = 0;
};

FormTimers TimersOf(QObject& form) {
    FormTimers timers;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    QList<QObject*> objects = form.findChildren<QObject*>();
    objects.prepend(&form);
    for (QObject* object : objects) {
        const qsizetype registered = dispatcher->registeredTimers(object).size();
        timers.running += registered;
        const auto* timer = qobject_cast<QTimer*>(object);
        if (timer == nullptr || !timer->isSingleShot()) {
            timers.repeating += registered;
        }
    }
    return timers;
}

// Shows a form placed or centred as a restored placement or the layout asks,
// and checks it once the window manager has framed it.
TEST(FormTest, TheFirstShowGivesTheOuterBoundsAskedForWithoutPolling) {
    struct Case {
        const char* name;
        bool dialog;
        TPosition position;
    };
    const Case cases[] = {
        {"placed form", false, TPosition::poDesigned},
        {"centred form", false, TPosition::poScreenCenter},
        {"centred dialog form", true, TPosition::poScreenCenter},
    };
    // Wayland lets no client place its windows: there only sizes are checked.
    const bool placesWindows = QGuiApplication::platformName() != QStringLiteral("wayland");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> window;
        auto place = [&](auto& form) {
            form.SetPosition(c.position);
            form.SetLeft(120);
            form.SetTop(70);
            form.SetWidth(330);
            form.SetHeight(210);
        };
        if (c.dialog) {
            auto form = std::make_unique<DialogForm>();
            place(*form);
            window = std::move(form);
        } else {
            auto form = std::make_unique<Form>();
            place(*form);
            window = std::move(form);
        }
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        EXPECT_EQ(TimersOf(*window).repeating, 0) << "the frame is waited for, not polled";

        static_cast<void>(QTest::qWaitFor(
            [&] { return window->frameGeometry().size() == QSize(330, 210); }, 5000)); // below
        const QRect outer = window->frameGeometry();
        EXPECT_EQ(outer.size(), QSize(330, 210)) << "frame included";
        if (placesWindows && c.position == TPosition::poDesigned) {
            EXPECT_EQ(outer.topLeft(), QPoint(120, 70));
        } else if (placesWindows) {
            const QRect area = window->screen()->availableGeometry();
            EXPECT_NEAR(outer.center().x(), area.center().x(), 1);
            EXPECT_NEAR(outer.center().y(), area.center().y(), 1);
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return TimersOf(*window).running == 0; }, 5000))
            << "nothing is left running once the frame has come or the settle time is over";
    }
}

} // namespace
