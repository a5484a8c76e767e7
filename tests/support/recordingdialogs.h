#pragma once

#include "dialogs.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A dialog seam that records every call and answers as scripted, so no test
// ever blocks on a modal window. Installed for its lifetime.
class RecordingDialogs : public platform::DialogSeam {
public:
    struct Call {
        std::string kind; // "message", "box", "ask", "open", "help", "modal"
        std::string text;
        std::string caption;
        unsigned flags = 0; // an "ask": its icon
        unsigned long context = 0;
        // An "ask": its buttons' texts in order, the default and the escape.
        std::vector<std::string> buttons = {};
        int defaultIndex = -1;
        int escapeIndex = -1;
    };

    RecordingDialogs();
    ~RecordingDialogs() override;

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

    // The calls of one kind, in order.
    [[nodiscard]] std::vector<Call> Of(const std::string& kind) const;

    std::vector<Call> calls;
    // Answers of MessageBox in order; when none is left, IDOK (IDNO for Yes/No).
    std::deque<int> boxAnswers;
    // The texts of the buttons AskWithButtons presses in order (a text the
    // box does not offer fails the test); when none is left, the escape
    // button, as a close of the box.
    std::deque<std::string> askAnswers;
    // Runs while AskWithButtons "is shown", before it answers.
    std::function<void()> onAsk;
    // File names OpenFile returns in order; when none is left, "" (a cancel).
    std::deque<std::string> openAnswers;
    // Runs while a modal dialog "is shown"; its result is returned.
    std::function<int(QDialog&)> onModal;
};

} // namespace testsupport
