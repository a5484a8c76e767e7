#include "forms.h"

#include "accessibility.h"
#include "dialogs.h"
#include "messageflags.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QTranslator>
#include <QWindow>
#include <QtWidgets/private/qwidget_p.h>
#include <qpa/qplatformfontdatabase.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <utility>

namespace platform {

namespace {
TApplication* theApplication = nullptr;
// How long after the first show a late frame from the window manager is
// looked for.
constexpr int kFrameSettleMilliseconds = 3000;
} // namespace

std::string ApplicationTitleFor(const std::string& executablePath) {
    std::string name = executablePath.substr(executablePath.find_last_of('/') + 1);
    if (const auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) {
        name.erase(dot);
    }
    // ASCII letters only: bytes of other characters stay whatever the locale.
    for (std::size_t i = 0; i < name.size(); ++i) {
        char& c = name[i];
        if (i == 0 && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (i > 0 && c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return name;
}

TApplication::TApplication(const std::string& executablePath)
    : title_(ApplicationTitleFor(executablePath)) {}

TApplication::~TApplication() = default;

TApplication* Application() {
    return theApplication;
}

void SetApplication(TApplication* application) {
    theApplication = application;
}

void TApplication::Initialize() {}

void TApplication::Adopt(TForm* form) {
    if (mainForm_ == nullptr) {
        mainForm_ = form;
    }
    form->RunCreate();
}

void TApplication::Run() {
    if (mainForm_ == nullptr) {
        return;
    }
    mainForm_->show();
    QApplication::exec();
}

bool TApplication::HelpContext(unsigned long context) {
    return WinHelpA(mainForm_, helpFile_, HELP_CONTEXT, context);
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    return Dialogs().MessageBox(mainForm_, text, caption, flags);
}

int TApplication::AskWithButtons(const std::string& text, const std::string& caption, unsigned icon,
                                 const std::vector<std::string>& buttons, int defaultIndex,
                                 int escapeIndex) {
    return Dialogs().AskWithButtons(mainForm_, text, caption, icon, buttons, defaultIndex,
                                    escapeIndex);
}

void TApplication::ShowException(const Exception& failure) {
    if (dynamic_cast<const EAbort*>(&failure) != nullptr) {
        return;
    }
    MessageBox(EscapedFailureText(failure), title_, MB_OK | MB_ICONERROR);
}

void HandleEscapedException(const Exception& failure) {
    if (theApplication != nullptr) {
        theApplication->ShowException(failure);
    } else if (dynamic_cast<const EAbort*>(&failure) == nullptr) {
        Dialogs().MessageBox(nullptr, EscapedFailureText(failure), "", MB_OK | MB_ICONERROR);
    }
}

void HandleEscapedOutOfMemory() {
    // What the handler held is freed by now: the text has room again.
    HandleEscapedException(EMemoryStreamError(std::string(texts::kMemoryStreamError), ENOMEM));
}

void InstallFontSubstitutes() {
    struct Substitute {
        QString layoutFamily;
        QString installedFamily;
    };
    static const Substitute substitutes[] = {
        {QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic")},
        {QStringLiteral("ＭＳ ゴシック"), QStringLiteral("IPAGothic")},
    };
    // Listing the families fills the database first; the name is added only
    // where the family is really there.
    const QStringList families = QFontDatabase::families();
    for (const auto& [layoutFamily, installedFamily] : substitutes) {
        // The layout's name becomes another name of the installed family, so
        // every font of the layouts matches it at once, without Qt's search
        // through the fallback fonts for a family that is not installed. No
        // substitution beside the name: with one, Qt would look up the
        // fallback fonts of every font it loads at once instead of when a
        // character needs them.
        if (families.contains(installedFamily, Qt::CaseInsensitive)) {
            QPlatformFontDatabase::registerAliasToFontFamily(installedFamily, layoutFamily);
        } else {
            QFont::insertSubstitution(layoutFamily, installedFamily);
        }
    }
    // A database built again later (fonts added or removed while the program
    // runs) has lost the names: from then on the substitute is found after a
    // search for the missing family.
    QObject::connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, qGuiApp, [] {
        for (const auto& [layoutFamily, installedFamily] : substitutes) {
            QFont::insertSubstitution(layoutFamily, installedFamily);
        }
    });
}

QTranslator* InstallQtTranslations() {
    auto* catalogue = new QTranslator(QCoreApplication::instance());
    if (!catalogue->load(QStringLiteral("qtbase_ja"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(catalogue)) {
        delete catalogue;
        return nullptr;
    }
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    return catalogue;
}

namespace {

// Restores a minimised modal box as soon as the minimise has gone through.
class ModalBoxKeeper : public QObject {
public:
    explicit ModalBoxKeeper(QWidget& box) : QObject(&box), box_(&box) {
        box.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QWidget* const box = box_.data();
        if (box != nullptr && watched == box && event->type() == QEvent::WindowStateChange &&
            box->isMinimized() && box->isModal()) {
            // Queued: the window manager is still busy minimising.
            QTimer::singleShot(0, this, [this] { Restore(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void Restore() {
        QWidget* const box = box_.data();
        if (box == nullptr || !box->isMinimized() || !box->isVisible()) {
            return;
        }
        box->setWindowState(box->windowState() & ~Qt::WindowMinimized);
        box->show();
        box->raise();
        box->activateWindow();
    }

    QPointer<QWidget> box_;
};

// Follows the frame a window manager gives a window a moment after it is
// mapped. The frame comes with the events the platform sends the window
// (under X the map's exposure, state, place and size, all after the frame
// extents; on Wayland the size of the first configure): after each burst of
// them, once the window is on the screen, follow looks once. Nothing runs
// between events, and the watch ends once follow has acted or the settle
// time is over.
class FrameWatch : public QObject {
public:
    FrameWatch(QWidget& form, std::function<bool()> follow)
        : QObject(&form), window_(form.windowHandle()), follow_(std::move(follow)),
          settle_(new QTimer(this)) {
        if (window_ != nullptr) {
            window_->installEventFilter(this);
        }
        settle_->setSingleShot(true);
        QObject::connect(settle_, &QTimer::timeout, this, [this] { End(); });
        settle_->start(kFrameSettleMilliseconds);
        LookSoon(); // the frame may have come while the show went through
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Expose:
        case QEvent::WindowStateChange:
            LookSoon();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Queued, and once for a burst of events: the widget reads the frame
    // only as its window handles the event, after this filter has seen it.
    void LookSoon() {
        if (lookQueued_ || ended_) {
            return;
        }
        lookQueued_ = true;
        QMetaObject::invokeMethod(
            this, [this] { Look(); }, Qt::QueuedConnection);
    }

    void Look() {
        lookQueued_ = false;
        // Until the window is shown on the screen the window manager may
        // still be busy framing and placing it.
        if (window_.isNull() || !window_->isExposed()) {
            return;
        }
        if (!ended_ && follow_()) {
            End(); // once: later changes are the user's
        }
    }

    void End() {
        ended_ = true;
        settle_->stop();
        deleteLater();
    }

    QPointer<QWindow> window_;
    std::function<bool()> follow_;
    QTimer* settle_;
    bool lookQueued_ = false;
    bool ended_ = false;
};

} // namespace

void KeepModalBoxReachable(QWidget& box) {
    static const char* const kKept = "vcaredit_modal_box_kept";
    if (!box.property(kKept).toBool()) {
        box.setProperty(kKept, true);
        new ModalBoxKeeper(box);
    }
}

void CentreOnScreen(QWidget& window) {
    QScreen* screen =
        window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        const QRect area = screen->availableGeometry();
        const QSize outer = window.frameGeometry().size();
        window.move(area.x() + (area.width() - outer.width()) / 2,
                    area.y() + (area.height() - outer.height()) / 2);
    }
}

bool WinHelpA(QWidget* window, const std::string& helpFile, unsigned command, unsigned long data) {
    if (command != HELP_CONTEXT || helpFile.empty()) {
        return false;
    }
    Dialogs().ShowHelp(window, helpFile, data);
    return true;
}

template <typename QtWindow> TCustomForm<QtWindow>::~TCustomForm() = default;

template <typename QtWindow> void TCustomForm<QtWindow>::RunCreate() {
    Guarded([this] { FormCreate(); })();
}

template <typename QtWindow> void TCustomForm<QtWindow>::FormClose(TCloseAction&) {}

template <typename QtWindow> void TCustomForm<QtWindow>::closeEvent(QCloseEvent* event) {
    auto action = TCloseAction::caHide;
    Guarded([this, &action] { FormClose(action); })();
    if (action == TCloseAction::caNone) {
        event->ignore();
        return;
    }
    event->accept();
    Closed();
}

template <typename QtWindow> void TCustomForm<QtWindow>::keyPressEvent(QKeyEvent* event) {
    auto* button = qobject_cast<QPushButton*>(this->focusWidget());
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && button != nullptr &&
        button->isEnabled() && button->isVisible()) {
        event->accept();
        // A held key clicks once, as a held Space does.
        if (!event->isAutoRepeat()) {
            button->click();
        }
        return;
    }
    QtWindow::keyPressEvent(event);
}

template <typename QtWindow> void TCustomForm<QtWindow>::showEvent(QShowEvent* event) {
    // First the window class's own placing (a dialog centres itself over its
    // owner), then the form's.
    QtWindow::showEvent(event);
    if (shownOnce_ || event->spontaneous()) {
        return;
    }
    shownOnce_ = true;
    // The frame may be known now: give the outer size asked for before.
    if (requestedOuter_.isValid()) {
        SetOuterSize(requestedOuter_.width(), requestedOuter_.height());
    }
    if (position_ == TPosition::poScreenCenter) {
        CentreOnScreen(*this);
    }
    // A window manager may frame the window only a moment after it is mapped.
    new FrameWatch(*this, [this] { return FollowFrame(); });
}

template <typename QtWindow> bool TCustomForm<QtWindow>::FollowFrame() {
    // The widget keeps the frame its window had at the window's last move or
    // resize; the window manager may have framed the window since without
    // either (openbox sizes its frame after the window's last configure).
    QWidgetPrivate* widget = QWidgetPrivate::get(this);
    widget->data.fstrut_dirty = true;
    widget->updateFrameStrut();
    const QSize extra = FrameExtra();
    // Between taking the window into its frame and sizing the frame (openbox
    // makes it 1 x 1 first) the frame reads smaller than the window: that is
    // no frame yet, the events of its sizing follow.
    if (!requestedOuter_.isValid() || extra == appliedExtra_ || extra.width() < 0 ||
        extra.height() < 0) {
        return false;
    }
    SetOuterSize(requestedOuter_.width(), requestedOuter_.height());
    if (position_ == TPosition::poScreenCenter) {
        CentreOnScreen(*this);
    }
    return true;
}

template <typename QtWindow> QSize TCustomForm<QtWindow>::FrameExtra() const {
    const QRect outer = this->frameGeometry();
    const QRect inner = this->geometry();
    return {outer.width() - inner.width(), outer.height() - inner.height()};
}

template <typename QtWindow> void TCustomForm<QtWindow>::SetOuterSize(int width, int height) {
    requestedOuter_ = QSize(width, height);
    appliedExtra_ = FrameExtra();
    ApplyClientSize(QSize(std::max(0, width - appliedExtra_.width()),
                          std::max(0, height - appliedExtra_.height())));
}

template class TCustomForm<QWidget>;
template class TCustomForm<QDialog>;

TForm::TForm(QWidget* parent) : TCustomForm(parent, Qt::Window) {
    InstallAccessibleInterfaces();
}

TForm::~TForm() = default;

void TForm::Closed() {
    if (theApplication != nullptr && theApplication->MainForm() == this) {
        QCoreApplication::quit(); // closing the main form ends the run
    }
}

TDialogForm::TDialogForm(QWidget* owner) : TCustomForm(owner, kCloseBoxOnly) {
    InstallAccessibleInterfaces();
    KeepModalBoxReachable(*this);
}

TDialogForm::~TDialogForm() = default;

int TDialogForm::ShowModal() {
    return Dialogs().ShowModal(*this);
}

void TDialogForm::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel)) {
        event->ignore();
        return;
    }
    TCustomForm::keyPressEvent(event);
}

} // namespace platform
