/*
 * Queries the X window manager through the xprop program and records how a box fares when
 * minimised. MinimiseShownBox fills a MinimisedBox step by step, taking the action list from
 * AllowedActions, and ExpectReachable turns that record into test expectations. The waits run Qt's
 * event loop, so a QGuiApplication must exist and the box must be shown beforehand.
 */
#include "windowmanager.h"

#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace testsupport {

namespace {

// A failed start and a run past ten seconds both give an empty string, which the searches below
// take as "not found".
std::string Xprop(const QString& program, const QStringList& args) {
    QProcess xprop;
    xprop.start(program, args);
    if (!xprop.waitForFinished(10000)) {
        xprop.kill();
        xprop.waitForFinished();
        return {};
    }
    return xprop.readAllStandardOutput().toStdString();
}

} // namespace

std::optional<std::string> AllowedActions(QWidget& window) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        return std::nullopt;
    }
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xprop"));
    // The root window names a check window while a manager runs; without one the reply has no
    // "window id".
    if (program.isEmpty() ||
        Xprop(program, {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .find("window id") == std::string::npos) {
        return std::nullopt;
    }
    // The window manager sets the list a moment after it has framed the window.
    std::string actions;
    // The result is dropped because a timeout still returns the last reply, not nullopt.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            actions = Xprop(program, {QStringLiteral("-id"), QString::number(window.winId()),
                                      QStringLiteral("_NET_WM_ALLOWED_ACTIONS")});
            return actions.find("_NET_WM_ACTION_") != std::string::npos;
        },
        5000)); // a window manager that sets none gives an empty list
    return actions;
}

MinimisedBox MinimiseShownBox(QWidget& box) {
    MinimisedBox minimised;
    minimised.flags = box.windowFlags();
    minimised.exposed = QTest::qWaitForWindowExposed(&box);
    if (!minimised.exposed) {
        return minimised;
    }
    minimised.actions = AllowedActions(box);
    box.showMinimized();
    // Qt counts a minimised widget as visible, so isVisible alone would pass at once.
    minimised.cameBack =
        QTest::qWaitFor([&] { return box.isVisible() && !box.isMinimized(); }, 5000);
    return minimised;
}

// A box that was never exposed fails here too, as its cameBack stays false.
void ExpectReachable(const MinimisedBox& box, const QWidget& owner) {
    EXPECT_TRUE(box.cameBack) << "the box shows itself again";
    EXPECT_FALSE(owner.isMinimized()) << "and its owner with it";
    EXPECT_TRUE(box.flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(box.flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(box.flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(box.flags.testFlag(Qt::WindowMaximizeButtonHint));
    // With nullopt the flags alone are judged; a list without actions fails on the close action.
    if (box.actions) {
        EXPECT_NE(box.actions->find("_NET_WM_ACTION_CLOSE"), std::string::npos) << *box.actions;
        // The shared prefix catches both _MAXIMIZE_HORZ and _MAXIMIZE_VERT.
        EXPECT_EQ(box.actions->find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << *box.actions;
        EXPECT_EQ(box.actions->find("_NET_WM_ACTION_RESIZE"), std::string::npos) << *box.actions;
    }
}

} // namespace testsupport
