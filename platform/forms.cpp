#include "forms.h"

#include "dialogs.h"
#include "messageflags.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QScreen>

namespace platform {

namespace {
TApplication* theApplication = nullptr;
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

void TApplication::ShowException(const Exception& failure) {
    if (dynamic_cast<const EAbort*>(&failure) != nullptr) {
        return;
    }
    MessageBox(failure.Message() + ".", title_, MB_OK | MB_ICONERROR);
}

void HandleEscapedException(const Exception& failure) {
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

bool WinHelpA(QWidget* window, const std::string& helpFile, unsigned command, unsigned long data) {
    if (command != HELP_CONTEXT || helpFile.empty()) {
        return false;
    }
    Dialogs().ShowHelp(window, helpFile, data);
    return true;
}

TForm::TForm(QWidget* parent) : QWidget(parent, Qt::Window) {}

TForm::~TForm() = default;

void TForm::RunCreate() {
    Guarded([this] { FormCreate(); })();
}

void TForm::FormClose(TCloseAction&) {}

void TForm::closeEvent(QCloseEvent* event) {
    auto action = TCloseAction::caHide;
    Guarded([this, &action] { FormClose(action); })();
    if (action == TCloseAction::caNone) {
        event->ignore();
        return;
    }
    event->accept();
    if (theApplication != nullptr && theApplication->MainForm() == this) {
        QCoreApplication::quit(); // closing the main form ends the run
    }
}

void TForm::showEvent(QShowEvent* event) {
    if (!shownOnce_ && !event->spontaneous()) {
        shownOnce_ = true;
        // The frame is known now: give the outer size asked for before.
        if (pendingOuterSize_.isValid()) {
            const QSize outer = pendingOuterSize_;
            pendingOuterSize_ = QSize();
            SetOuterSize(outer.width(), outer.height());
        }
        if (position_ == TPosition::poScreenCenter) {
            QScreen* screen =
                this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
            if (screen != nullptr) {
                const QRect area = screen->availableGeometry();
                move(area.x() + (area.width() - Width()) / 2,
                     area.y() + (area.height() - Height()) / 2);
            }
        }
    }
    QWidget::showEvent(event);
}

QSize TForm::FrameExtra() const {
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    return {outer.width() - inner.width(), outer.height() - inner.height()};
}

int TForm::Top() const {
    return frameGeometry().top();
}
int TForm::Left() const {
    return frameGeometry().left();
}
int TForm::Width() const {
    return frameGeometry().width();
}
int TForm::Height() const {
    return frameGeometry().height();
}

void TForm::SetTop(int value) {
    move(Left(), value);
}
void TForm::SetLeft(int value) {
    move(value, Top());
}
void TForm::SetWidth(int value) {
    SetOuterSize(value, Height());
}
void TForm::SetHeight(int value) {
    SetOuterSize(Width(), value);
}

void TForm::SetOuterSize(int width, int height) {
    if (!shownOnce_) {
        pendingOuterSize_ = QSize(width, height);
    }
    const QSize extra = FrameExtra();
    resize(std::max(0, width - extra.width()), std::max(0, height - extra.height()));
}

std::string TForm::Caption() const {
    return windowTitle().toStdString();
}

void TForm::SetCaption(const std::string& caption) {
    setWindowTitle(QString::fromStdString(caption));
}

} // namespace platform
