#include "windowmanager.h"

#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

namespace testsupport {

namespace {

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
    if (program.isEmpty() ||
        Xprop(program, {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .find("window id") == std::string::npos) {
        return std::nullopt;
    }
    // The window manager sets the list a moment after it has framed the window.
    std::string actions;
    static_cast<void>(QTest::qWaitFor(
        [&] {
            actions = Xprop(program, {QStringLiteral("-id"), QString::number(window.winId()),
                                      QStringLiteral("_NET_WM_ALLOWED_ACTIONS")});
            return actions.find("_NET_WM_ACTION_") != std::string::npos;
        },
        5000)); // a window manager that sets none gives an empty list
    return actions;
}

} // namespace testsupport
