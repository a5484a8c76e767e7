// Runs the editor's entry routine with dialogs that answer on their own and
// report each call on standard output, one line each. With PROBE_CLOSE_MS set
// the main window is closed after that many milliseconds, as the close box
// would, once it has said whether the application has its icon and what a
// question box's Yes button reads.
#include "Project1.h"
#include "Unit1.h"
#include "dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Report(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class AnsweringDialogs : public platform::DialogSeam {
public:
    void ShowMessage(const std::string& text) override { Report("message:" + text); }
    int MessageBox(QWidget*, const std::string& text, const std::string& caption,
                   unsigned flags) override {
        Report("box:" + caption + ":" + text + ":" + std::to_string(flags));
        return 1;
    }
    std::string OpenFile(QWidget*, const std::string&, const std::string&) override {
        Report("open");
        return {};
    }
    void ShowHelp(QWidget*, const std::string& file, unsigned long context) override {
        Report("help:" + file + ":" + std::to_string(context));
    }
    int ShowModal(QDialog& dialog) override {
        Report("modal:" + dialog.objectName().toStdString());
        return QDialog::Rejected;
    }
};

void CloseLater() {
    const char* after = std::getenv("PROBE_CLOSE_MS");
    if (after == nullptr) {
        return;
    }
    QTimer::singleShot(std::atoi(after), [] {
        Report(QApplication::windowIcon().isNull() ? "no icon" : "icon");
        const QMessageBox question(QMessageBox::Question, {}, {}, QMessageBox::Yes);
        Report("yes:" + question.button(QMessageBox::Yes)->text().toStdString());
        if (app::Form1 != nullptr) {
            Report("closing");
            app::Form1->close();
        }
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(CloseLater)

int main(int argc, char** argv) {
    AnsweringDialogs dialogs;
    platform::SetDialogs(&dialogs);
    const int code = app::Project1Main(argc, argv);
    platform::SetDialogs(nullptr);
    return code;
}
