#pragma once

#include "classes.h"
#include "sysutils.h"

#include <QSize>
#include <QWidget>

#include <string>
#include <utility>

namespace platform {

class TForm;

// What a form does when it is asked to close.
enum class TCloseAction { caNone, caHide, caFree, caMinimize };
// Where a form is first shown.
enum class TPosition { poDesigned, poScreenCenter };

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

// The dispatch wrapper every signal handler runs under: an Exception that
// escapes the handler is shown and goes no further, so none crosses Qt's event
// loop. Other failures are not caught.
template <typename Handler> auto Guarded(Handler handler) {
    return [handler = std::move(handler)](auto&&... args) {
        try {
            handler(std::forward<decltype(args)>(args)...);
        } catch (const Exception& failure) {
            HandleEscapedException(failure);
        }
    };
}

// The layouts' Japanese font names, resolved to the installed IPA fonts.
void InstallFontSubstitutes();

bool WinHelpA(QWidget* window, const std::string& helpFile, unsigned command, unsigned long data);

// A top-level window built from a layout, with the creation and close
// handlers of its kind and outer bounds that include the frame.
class TForm : public QWidget {
public:
    explicit TForm(QWidget* parent = nullptr);
    ~TForm() override;

    // Runs FormCreate under the dispatch wrapper: a failure is shown and the
    // construction goes on.
    void RunCreate();
    // Asks the form to close, as the close box does.
    void Close() { close(); }

    [[nodiscard]] int Top() const;
    [[nodiscard]] int Left() const;
    [[nodiscard]] int Width() const;
    [[nodiscard]] int Height() const;
    void SetTop(int value);
    void SetLeft(int value);
    void SetWidth(int value);
    void SetHeight(int value);
    [[nodiscard]] TPosition Position() const noexcept { return position_; }
    void SetPosition(TPosition value) noexcept { position_ = value; }
    [[nodiscard]] std::string Caption() const;
    void SetCaption(const std::string& caption);
    // Owner of the form's non-visual components, destroyed with the form.
    [[nodiscard]] TComponent* ComponentOwner() noexcept { return &components_; }

protected:
    virtual void FormCreate() {}
    virtual void FormClose(TCloseAction& action);

    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    [[nodiscard]] QSize FrameExtra() const;
    void SetOuterSize(int width, int height);

    TComponent components_{nullptr};
    // Outer size asked for before the frame was known; applied when shown.
    QSize pendingOuterSize_;
    TPosition position_ = TPosition::poDesigned;
    bool shownOnce_ = false;
};

} // namespace platform
