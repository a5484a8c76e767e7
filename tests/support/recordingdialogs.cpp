/*
 * Answers the program's dialogs in tests without showing any. A recorder installs itself as the
 * dialog seam when made and removes itself when destroyed. Each request is first appended to
 * calls, then answered from the front of a scripted queue, by a hook, or by a default when nothing
 * is scripted, so a hook already finds its own request recorded.
 */
#include "recordingdialogs.h"

#include "messageflags.h"

#include <QDialog>

#include <gtest/gtest.h>

#include <algorithm>

namespace testsupport {

RecordingDialogs::RecordingDialogs() {
    platform::SetDialogs(this);
}

RecordingDialogs::~RecordingDialogs() {
    // Leaves no seam of a test's own behind, not even one set earlier, so recorders must not be
    // nested.
    platform::SetDialogs(nullptr);
}

void RecordingDialogs::ShowMessage(const std::string& text) {
    calls.push_back({"message", text, "", 0, 0});
}

int RecordingDialogs::MessageBox(QWidget*, const std::string& text, const std::string& caption,
                                 unsigned flags) {
    calls.push_back({"box", text, caption, flags, 0});
    if (!boxAnswers.empty()) {
        const int answer = boxAnswers.front();
        boxAnswers.pop_front();
        return answer;
    }
    // The mask keeps the button set and drops the higher bits: flags of 0x24 are compared as 4.
    return (flags & 0x0Fu) == platform::MB_YESNO ? platform::IDNO : platform::IDOK;
}

int RecordingDialogs::AskWithButtons(QWidget*, const std::string& text, const std::string& caption,
                                     unsigned icon, const std::vector<std::string>& buttons,
                                     int defaultIndex, int escapeIndex) {
    calls.push_back({"ask", text, caption, icon, 0, buttons, defaultIndex, escapeIndex});
    // Runs before the queue is looked at, so the hook can still script the answer to this very
    // box.
    if (onAsk) {
        onAsk();
    }
    if (askAnswers.empty()) {
        return escapeIndex;
    }
    const std::string answer = askAnswers.front();
    askAnswers.pop_front();
    const auto pressed = std::find(buttons.begin(), buttons.end(), answer);
    if (pressed == buttons.end()) {
        // Marks the test as failed but does not stop it, so the caller still needs a valid answer.
        ADD_FAILURE() << "the box \"" << text << "\" offers no button " << answer;
        return escapeIndex;
    }
    // The answer is a position in buttons: with "Yes" and "No" offered, "No" gives 1.
    return static_cast<int>(pressed - buttons.begin());
}

std::string RecordingDialogs::OpenFile(QWidget*, const std::string& nameFilters,
                                       const std::string& fileName) {
    // The suggested file name is recorded as the text and the filters as the caption.
    calls.push_back({"open", fileName, nameFilters, 0, 0});
    if (openAnswers.empty()) {
        return {};
    }
    std::string answer = openAnswers.front();
    openAnswers.pop_front();
    return answer;
}

void RecordingDialogs::ShowHelp(QWidget*, const std::string& helpFile, unsigned long context) {
    calls.push_back({"help", helpFile, "", 0, context});
}

int RecordingDialogs::ShowModal(QDialog& dialog) {
    calls.push_back(
        {"modal", dialog.objectName().toStdString(), dialog.windowTitle().toStdString(), 0, 0});
    // Without a hook the dialog is never run and counts as rejected.
    return onModal ? onModal(dialog) : QDialog::Rejected;
}

std::vector<RecordingDialogs::Call> RecordingDialogs::Of(const std::string& kind) const {
    std::vector<Call> result;
    for (const auto& call : calls) {
        if (call.kind == kind) {
            result.push_back(call);
        }
    }
    return result;
}

} // namespace testsupport
