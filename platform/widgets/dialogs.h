#pragma once

#include "classes.h"

#include <string>
#include <utility>
#include <vector>

class QDialog;
class QMessageBox;
class QString;
class QWidget;

namespace platform {

// Every modal interaction of the program passes through one seam: the real
// one shows Qt dialogs, tests install one that records and answers.
class DialogSeam {
public:
    virtual ~DialogSeam();

    // The plain message dialog: the text, one OK button, no icon, the
    // application's title as caption, centred on the screen.
    virtual void ShowMessage(const std::string& text) = 0;
    // The system message box; returns IDOK, IDYES or IDNO.
    virtual int MessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                           unsigned flags) = 0;
    // A question answered by one of buttons, whose texts are shown as they
    // stand, in the order given; returns the index of the button pressed.
    // Enter presses defaultIndex, Escape and the close box escapeIndex; icon
    // is one of the MB_ICON flags, 0 for none.
    virtual int AskWithButtons(QWidget* owner, const std::string& text, const std::string& caption,
                               unsigned icon, const std::vector<std::string>& buttons,
                               int defaultIndex, int escapeIndex) = 0;
    // Asks for a file to open; "" when the user cancels. nameFilters is in
    // Qt's form, e.g. "Save data (*.rsm)".
    virtual std::string OpenFile(QWidget* owner, const std::string& nameFilters,
                                 const std::string& fileName) = 0;
    // Shows the help file at a context.
    virtual void ShowHelp(QWidget* owner, const std::string& helpFile, unsigned long context) = 0;
    // Runs a dialog modally and returns its result.
    virtual int ShowModal(QDialog& dialog) = 0;
};

// The seam in use: the Qt one unless another was installed.
[[nodiscard]] DialogSeam& Dialogs();
// Installs seam (not owned) for the rest of the run; nullptr goes back to the
// Qt one.
void SetDialogs(DialogSeam* seam);

// The Qt implementation.
class QtDialogs : public DialogSeam {
public:
    void ShowMessage(const std::string& text) override;
    int MessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                   unsigned flags) override;
    int AskWithButtons(QWidget* owner, const std::string& text, const std::string& caption,
                       unsigned icon, const std::vector<std::string>& buttons, int defaultIndex,
                       int escapeIndex) override;
    std::string OpenFile(QWidget* owner, const std::string& nameFilters,
                         const std::string& fileName) override;
    void ShowHelp(QWidget* owner, const std::string& helpFile, unsigned long context) override;
    int ShowModal(QDialog& dialog) override;
};

// The width a box needs for its caption to be read whole in the window
// manager's caption bar, beside the window icon and the close box.
[[nodiscard]] int CaptionRoom(const QString& caption);

// Sets a message box up as every box of the program is: its texts shown as
// they stand (never as markup), the close box only, never left minimised, and
// wide enough for its caption. The caption is set before.
void PrepareMessageBox(QMessageBox& box);

// The filter of an open dialog in its stored form, "description|pattern"
// pairs separated by "|", in Qt's form. Each pattern matches its letters in
// any case, so "*.rsm" also lists SAVE1.RSM on a case-sensitive file system.
[[nodiscard]] std::string ToQtNameFilters(const std::string& filter);

// The open-file dialog: it accepts the name of a file that does not exist,
// and leaves FileName as it was when the user cancels.
class TOpenDialog : public TComponent {
public:
    explicit TOpenDialog(TComponent* owner);
    ~TOpenDialog() override;

    [[nodiscard]] const std::string& FileName() const noexcept { return fileName_; }
    void SetFileName(std::string value) { fileName_ = std::move(value); }
    [[nodiscard]] const std::string& Filter() const noexcept { return filter_; }
    void SetFilter(std::string value) { filter_ = std::move(value); }

    // True when the user chose a file.
    bool Execute(QWidget* owner);

private:
    std::string fileName_;
    std::string filter_;
};

} // namespace platform
