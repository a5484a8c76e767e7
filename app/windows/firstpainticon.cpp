#include "firstpainticon.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QMetaObject>
#include <QWidget>

// The icon lives in the app library; a static library keeps its resources only
// when something asks for them.
static void InitAppResources() {
    Q_INIT_RESOURCE(app);
}

namespace app {

namespace {

// Waits for the first paint of window, then sets the icon and goes.
class IconAfterFirstPaint : public QObject {
public:
    explicit IconAfterFirstPaint(QWidget& window) : QObject(&window), window_(window) {
        QApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Paint && widget != nullptr && widget->window() == &window_) {
            QApplication::instance()->removeEventFilter(this);
            // Queued: it runs once this paint has reached the screen.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    QApplication::setWindowIcon(QIcon(QStringLiteral(":/app/vcaredit.png")));
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    QWidget& window_;
};

} // namespace

void SetIconAfterFirstPaint(QWidget& window) {
    InitAppResources();
    new IconAfterFirstPaint(window);
}

} // namespace app
