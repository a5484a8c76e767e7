#pragma once

#include <QMessageBox>
#include <QPoint>
#include <QSize>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

class QWidget;

// What the dialog tests share: a driver of the next modal window, the answer
// to a message box, screenshots of windows and the project's help file.
namespace dialogtest {

// The filter the editor opens its saves with.
inline const std::string kSaveFilter = "ｾｰﾌﾞﾃﾞｰﾀ（*.RSM）|*.rsm";

// Drives the next modal window from inside its event loop, so that a test can
// run a blocking dialog without blocking: drive sees the window and is to end
// it; a window drive leaves open is rejected, so that no test hangs.
class ModalDriver {
public:
    explicit ModalDriver(std::function<void(QWidget&)> drive);
    [[nodiscard]] bool Ran() const noexcept { return ran_; }

private:
    void Poll();

    std::function<void(QWidget&)> drive_;
    QTimer timer_;
    int idleTicks_ = 0;
    bool ran_ = false;
};

// What a message box showed.
struct ShownBox {
    std::string caption;
    std::string text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    bool plainText = false;
    QWidget* parent = nullptr;
    QPoint centre;
    QSize frameExtra;
};

// Drives the next message box: records what it shows, then presses answer
// (the key when answer is NoButton).
[[nodiscard]] std::unique_ptr<ModalDriver>
AnswerBox(ShownBox& shown, QMessageBox::StandardButton answer, Qt::Key key = Qt::Key_Escape);

void SaveShot(QWidget& window, const std::string& name);

// The project's own help file, as it lies in the source tree.
[[nodiscard]] std::string RealHelpFile();

} // namespace dialogtest
