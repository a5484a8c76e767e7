/*
 * Runs the application and its windows on Qt. One application object, reached through a pointer
 * shared by this code, keeps the main form; the forms hook their own handlers into Qt's show and
 * close events. FormCreate and FormClose run through Guarded, so an Exception from them ends in a
 * message box instead of crossing the event loop. The first form adopted becomes the main form,
 * Run shows it and enters the loop, and closing it quits the loop.
 */
#include "forms.h"

#include "dialogs.h"
#include "messageflags.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QKeyEvent>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>

namespace platform {

namespace {
// Not owned: SetApplication stores just the address, so the object has to outlive its use or be
// replaced by null.
TApplication* theApplication = nullptr;
} // namespace

std::string ApplicationTitleFor(const std::string& executablePath) {
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is the
    // name. "/opt/myApp.bin" becomes "myApp.bin" here and "Myapp" at the end.
    std::string name = executablePath.substr(executablePath.find_last_of('/') + 1);
    // A dot in first place does not start an extension, so ".tool" stays whole; of several
    // extensions just the last goes.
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
    // Set before the creation handler runs, so that a message box shown from FormCreate already
    // has the main form as its owner.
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

void TApplication::ShowException(const Exception& failure) {
    if (dynamic_cast<const EAbort*>(&failure) != nullptr) {
        return;
    }
    MessageBox(failure.Message() + ".", title_, MB_OK | MB_ICONERROR);
}

void HandleEscapedException(const Exception& failure) {
    // ShowException filters EAbort itself; the branch without an application object bypasses it
    // and has to repeat the test.
    if (theApplication != nullptr) {
        theApplication->ShowException(failure);
    } else if (dynamic_cast<const EAbort*>(&failure) == nullptr) {
        Dialogs().MessageBox(nullptr, failure.Message() + ".", "", MB_OK | MB_ICONERROR);
    }
}

void InstallFontSubstitutes() {
    QFont::insertSubstitution(QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"));
    QFont::insertSubstitution(QStringLiteral("ＭＳ ゴシック"), QStringLiteral("IPAGothic"));
}

void SetFontPixelHeight(QWidget& widget, int pixels) {
    QFont font = widget.font();
    // A size in pixels replaces the font's point size, so the text height does not follow the
    // screen's resolution setting. The change is made on a copy and takes effect with setFont.
    font.setPixelSize(pixels);
    widget.setFont(font);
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
    // Guarded only builds the wrapper; the trailing parentheses call it.
    Guarded([this] { FormCreate(); })();
}

template <typename QtWindow> void TCustomForm<QtWindow>::FormClose(TCloseAction&) {}

template <typename QtWindow> void TCustomForm<QtWindow>::closeEvent(QCloseEvent* event) {
    // The default lets the window close, also when FormClose raises before it has chosen. Only
    // caNone refuses; the other actions are accepted alike.
    auto action = TCloseAction::caHide;
    Guarded([this, &action] { FormClose(action); })();
    if (action == TCloseAction::caNone) {
        event->ignore();
        return;
    }
    event->accept();
    Closed();
}

template <typename QtWindow> void TCustomForm<QtWindow>::showEvent(QShowEvent* event) {
    // First the window class's own placing (a dialog centres itself over its
    // owner), then the form's.
    QtWindow::showEvent(event);
    // Placing is done once. Spontaneous events come from the window system, for example when a
    // minimized window is restored, and must not move a window the user has placed.
    if (shownOnce_ || event->spontaneous()) {
        return;
    }
    shownOnce_ = true;
    // The frame is known now: give the outer size asked for before.
    if (pendingOuterSize_.isValid()) {
        const QSize outer = pendingOuterSize_;
        pendingOuterSize_ = QSize();
        SetOuterSize(outer.width(), outer.height());
    }
    // Centring follows the resize because it uses the final Width and Height. An 800 wide form in
    // an area 1920 wide starting at x = 0 goes to x = 560; adding the area's origin keeps it on
    // the right screen when there are several.
    if (position_ == TPosition::poScreenCenter) {
        QScreen* screen =
            this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
        if (screen != nullptr) {
            const QRect area = screen->availableGeometry();
            this->move(area.x() + (area.width() - Width()) / 2,
                       area.y() + (area.height() - Height()) / 2);
        }
    }
}

template <typename QtWindow> void TCustomForm<QtWindow>::SetOuterSize(int width, int height) {
    // Before the first show the frame's size may not be known, so the request is kept for
    // showEvent to repeat, and the size set now is provisional.
    if (!shownOnce_) {
        pendingOuterSize_ = QSize(width, height);
    }
    const QRect outer = this->frameGeometry();
    const QRect inner = this->geometry();
    // The frame's share is taken off the outer size: 400 by 300 with a frame adding 8 and 30
    // leaves a client area of 392 by 270. A request smaller than the frame gives 0, not a negative
    // size.
    ApplyClientSize(QSize(std::max(0, width - (outer.width() - inner.width())),
                          std::max(0, height - (outer.height() - inner.height()))));
}

// The member bodies stand in this source file, so both window bases need explicit instantiation
// here for other sources to link.
template class TCustomForm<QWidget>;
template class TCustomForm<QDialog>;

TForm::TForm(QWidget* parent) : TCustomForm(parent, Qt::Window) {}

TForm::~TForm() = default;

void TForm::Closed() {
    if (theApplication != nullptr && theApplication->MainForm() == this) {
        QCoreApplication::quit(); // closing the main form ends the run
    }
}

TDialogForm::TDialogForm(QWidget* owner)
    : TCustomForm(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                             Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                             Qt::MSWindowsFixedSizeDialogHint) {}

TDialogForm::~TDialogForm() = default;

int TDialogForm::ShowModal() {
    return Dialogs().ShowModal(*this);
}

void TDialogForm::keyPressEvent(QKeyEvent* event) {
    // QDialog would answer Escape by rejecting the dialog. Leaving the event ignored keeps the
    // dialog open.
    if (event->matches(QKeySequence::Cancel)) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace platform
