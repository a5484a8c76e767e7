/*
 * Drives modal windows from inside the call that shows them. A timer polls for the active modal
 * widget, and the first visible one is handed once to a callback, which has to close it. AnswerBox
 * builds such a driver that records what a message box shows and then answers it, writing into the
 * caller's ShownBox, which must outlive the driver.
 */
#include "dialogdrivers.h"

#include "screenshots.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <utility>

namespace dialogtest {

ModalDriver::ModalDriver(std::function<void(QWidget&)> drive) : drive_(std::move(drive)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
}

void ModalDriver::Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) {
        // At 10 ms a poll, this gives up after about five seconds.
        if (++idleTicks_ > 500) {
            timer_.stop(); // nothing came up
        }
        return;
    }
    // Stopped first, since the callback may run the event loop and a further tick would call it
    // again.
    timer_.stop();
    ran_ = true;
    drive_(*modal);
    // Only the pointer is compared, as the window may be gone by now. A dialog left open would
    // keep its opener waiting.
    if (QApplication::activeModalWidget() == modal) {
        ADD_FAILURE() << "the driver left the window open";
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->done(QDialog::Rejected);
        }
    }
}

std::unique_ptr<ModalDriver> AnswerBox(ShownBox& shown, QMessageBox::StandardButton answer,
                                       Qt::Key key) {
    return std::make_unique<ModalDriver>([&shown, answer, key](QWidget& window) {
        auto* box = qobject_cast<QMessageBox*>(&window);
        ASSERT_NE(box, nullptr) << "a message box is shown";
        shown.caption = box->windowTitle().toStdString();
        shown.text = box->text().toStdString();
        shown.icon = box->icon();
        shown.buttons = box->standardButtons();
        if (box->defaultButton() != nullptr) {
            shown.defaultButton = box->standardButton(box->defaultButton());
        }
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        shown.plainText = label != nullptr && label->textFormat() == Qt::PlainText;
        shown.parent = box->parentWidget();
        shown.centre = box->frameGeometry().center();
        shown.frameExtra = box->frameGeometry().size() - box->size();
        // NoButton means answering by key. The box is recorded before this, as the answer may
        // close it.
        if (answer == QMessageBox::NoButton) {
            QTest::keyClick(box, key);
        } else {
            QTest::mouseClick(box->button(answer), Qt::LeftButton);
        }
    });
}

void SaveShot(QWidget& window, const std::string& name) {
    testsupport::SaveScreenshot(window.grab().toImage(), name);
}

std::string RealHelpFile() {
    return VCAREDIT_HELP_FILE;
}

} // namespace dialogtest
