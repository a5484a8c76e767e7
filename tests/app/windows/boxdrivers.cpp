#include "boxdrivers.h"

#include "Unit1.h"
#include "dialogs.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace testsupport {

MinimisedBox MinimiseBoxOpenedBy(const char* button, const std::function<QWidget*()>& find,
                                 platform::DialogSeam& recording) {
    platform::SetDialogs(nullptr);
    MinimisedBox minimised;
    QTimer::singleShot(0, app::Form1, [&] {
        QWidget* box = find();
        ASSERT_NE(box, nullptr);
        minimised = MinimiseShownBox(*box);
        ASSERT_TRUE(minimised.exposed);
        QTest::qWait(100); // the window manager's answers to the restore
        box->close();
    });
    // Should the box not close, this ends the display all the same.
    QTimer::singleShot(15000, app::Form1, [find] {
        if (QWidget* box = find()) {
            box->hide();
        }
    });
    QTest::mouseClick(app::Form1->findChild<QPushButton*>(QString::fromLatin1(button)),
                      Qt::LeftButton);
    platform::SetDialogs(&recording);
    return minimised;
}

} // namespace testsupport
