#pragma once

#include "classes.h"
#include "sysutils.h"
#include "windowposition.h"

#include <QDialog>
#include <QSize>
#include <QWidget>

#include <new>
#include <string>
#include <utility>
#include <vector>

class QTranslator;

namespace platform {

class TForm;

// What a form does when it is asked to close.
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

inline constexpr unsigned HELP_CONTEXT = 0x0001u;

// The application's title by the platform's rule: the executable's file name
// without folder and extension, the first letter upper case, the rest lower.
[[nodiscard]] std::string ApplicationTitleFor(const std::string& executablePath);

// The application object: title, help file, main form, message boxes owned by
// the main form, and the display of failures that escape event handlers.
class TApplication {
public:
    explicit TApplication(const std::string& executablePath);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    [[nodiscard]] const std::string& Title() const noexcept { return title_; }
    void SetTitle(std::string value) { title_ = std::move(value); }
    [[nodiscard]] const std::string& HelpFile() const noexcept { return helpFile_; }
    void SetHelpFile(std::string value) { helpFile_ = std::move(value); }
    [[nodiscard]] TForm* MainForm() const noexcept { return mainForm_; }

    void Initialize();
    // Builds a form, stores it in ref and runs its creation handler; the first
    // form created becomes the main form.
    template <typename Form> void CreateForm(Form*& ref) {
        ref = new Form(nullptr);
        Adopt(ref);
    }
    // Shows the main form and dispatches events until it has closed.
    void Run();

    bool HelpContext(unsigned long context);
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags);
    // A question with buttons of the texts given, owned by the main form:
    // the index of the button pressed (DialogSeam::AskWithButtons).
    int AskWithButtons(const std::string& text, const std::string& caption, unsigned icon,
                       const std::vector<std::string>& buttons, int defaultIndex, int escapeIndex);
    // The failure's text followed by "." with the stop icon; EAbort shows nothing.
    void ShowException(const Exception& failure);

private:
    void Adopt(TForm* form);

    std::string title_;
    std::string helpFile_;
    TForm* mainForm_ = nullptr;
};

// The one application object; it exists from start-up to the end of the run.
[[nodiscard]] TApplication* Application();
void SetApplication(TApplication* application);

// Shows a failure that escaped an event handler. Without an application
// object (in a test, say) the failure goes to the dialog seam all the same.
void HandleEscapedException(const Exception& failure);

// Shows a failed allocation that escaped an event handler as the memory
// stream's failure (EMemoryStreamError, ENOMEM).
void HandleEscapedOutOfMemory();

// The dispatch wrapper every signal handler runs under: an Exception that
// escapes the handler, or a failed allocation, is shown and goes no further,
// so none crosses Qt's event loop. Other failures are not caught.
template <typename Handler> auto Guarded(Handler handler) {
    return [handler = std::move(handler)](auto&&... args) {
        try {
            handler(std::forward<decltype(args)>(args)...);
        } catch (const Exception& failure) {
            HandleEscapedException(failure);
        } catch (const std::bad_alloc&) {
            HandleEscapedOutOfMemory();
        }
    };
}

// The layouts' Japanese font names, resolved to the installed IPA fonts once,
// before the first window is built: where the IPA font is installed its
// family takes the layout's name as another name of its own, so a font of
// that name is the IPA font at once; a font substitution stays for the rest.
// Needs the GUI application.
void InstallFontSubstitutes();

// Loads Qt's own Japanese texts (button captions, the file dialog) from Qt's
// translations folder and makes Japanese the default locale, so that every
// window speaks the program's language. Returns the installed catalogue,
// owned by the application (deleting it uninstalls it), or nullptr when the
// catalogue is missing; the program then runs with Qt's English texts.
QTranslator* InstallQtTranslations();

// The frame a modal box asks the window manager for: a caption bar with the
// close box only, no minimise and no maximise.
inline constexpr Qt::WindowFlags kCloseBoxOnly =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;

// Some window managers offer minimise on every window, and minimising a modal
// box hides its owner with it. A box given to this shows itself again at once
// whenever it is minimised while it is shown modally.
void KeepModalBoxReachable(QWidget& box);

// Moves a top-level window so that its outer bounds, frame included once the
// frame is known, sit in the middle of its screen's free area.
void CentreOnScreen(QWidget& window);

bool WinHelpA(QWidget* window, const std::string& helpFile, unsigned command, unsigned long data);

// What every form has, over the Qt window class it is built on: creation and
// close handlers run under the dispatch wrapper, outer bounds that include
// the frame, and the position setting that centres it on its first show.
template <typename QtWindow> class TCustomForm : public QtWindow {
public:
    ~TCustomForm() override;

    // Runs FormCreate under the dispatch wrapper: a failure is shown and the
    // construction goes on.
    void RunCreate();
    // Asks the form to close, as the close box does.
    void Close() { this->close(); }

    [[nodiscard]] int Top() const { return this->frameGeometry().top(); }
    [[nodiscard]] int Left() const { return this->frameGeometry().left(); }
    [[nodiscard]] int Width() const { return this->frameGeometry().width(); }
    [[nodiscard]] int Height() const { return this->frameGeometry().height(); }
    void SetTop(int value) { this->move(Left(), value); }
    void SetLeft(int value) { this->move(value, Top()); }
    void SetWidth(int value) { SetOuterSize(value, Height()); }
    void SetHeight(int value) { SetOuterSize(Width(), value); }
    [[nodiscard]] TPosition Position() const noexcept { return position_; }
    void SetPosition(TPosition value) noexcept { position_ = value; }
    // Owner of the form's non-visual components, destroyed with the form.
    [[nodiscard]] TComponent* ComponentOwner() noexcept { return &components_; }

protected:
    TCustomForm(QWidget* parent, Qt::WindowFlags flags) : QtWindow(parent, flags) {}

    virtual void FormCreate() {}
    virtual void FormClose(TCloseAction& action);
    // Gives the client area its size; a fixed frame fixes it too.
    virtual void ApplyClientSize(QSize size) { this->resize(size); }
    // Runs once a close has been let through.
    virtual void Closed() {}

    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Enter and keypad Enter click the focused push button, as on the
    // original platform; a button clicks on Enter by itself only where it is
    // a dialog's default candidate.
    void keyPressEvent(QKeyEvent* event) override;

private:
    [[nodiscard]] QSize FrameExtra() const;
    void SetOuterSize(int width, int height);
    // Gives the outer size asked for once more if the frame has changed
    // since it was given; true when it has.
    [[nodiscard]] bool FollowFrame();

    TComponent components_{nullptr};
    // The outer size last asked for, and the frame it was given with: a
    // window manager may frame the window only after it has been shown.
    QSize requestedOuter_;
    QSize appliedExtra_;
    TPosition position_ = TPosition::poDesigned;
    bool shownOnce_ = false;
};

extern template class TCustomForm<QWidget>;
extern template class TCustomForm<QDialog>;

// A top-level window built from a layout; closing the application's main
// form ends the run. Assistive tools read it as a frame.
class TForm : public TCustomForm<QWidget> {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr);
    ~TForm() override;

protected:
    void Closed() override;
};

// A form with a fixed dialog frame (bsDialog): the user cannot resize it and
// its caption bar holds only the close box. It is shown modally through the
// dialog seam, and closing it in any way ends that display. Escape closes
// nothing: such a form has no cancel button.
class TDialogForm : public TCustomForm<QDialog> {
public:
    explicit TDialogForm(QWidget* owner);
    ~TDialogForm() override;

    // Shows the form modally through the dialog seam.
    int ShowModal();
    // Fixes the client area at the current size.
    void FixClientSize() { setFixedSize(size()); }

protected:
    void ApplyClientSize(QSize size) override { setFixedSize(size); }
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace platform
