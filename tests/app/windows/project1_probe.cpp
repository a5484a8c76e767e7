// Runs the editor's entry routine with dialogs that answer on their own and
// report each call on standard output, one line each. With PROBE_CLOSE_MS set
// the main window is closed after that many milliseconds, as the close box
// would, once it has said whether the application has its icon and what a
// question box's Yes button reads.
//
// With PROBE_REPORT set the probe also reports what the main window shows,
// each time it changes: "shown" once, "status:TEXT" for the status line and
// "loaded:FILE" for the save the window holds (its name's bytes). Further:
//   PROBE_ANSWER=N       question boxes answer N (IDYES is 6, IDNO 7) instead of 1
//   PROBE_EDIT=TEXT      once a save is loaded the money edit is given TEXT
//                        ("edited"), so that changes wait
//   PROBE_MODAL_UNTIL=F  once shown, a modal box of the probe's own is open
//                        ("modal:open") until file F exists ("modal:closed")
//   PROBE_SYNC=F         when file F exists the changes so far are reported,
//                        then "sync", and F is removed
#include "Project1.h"
#include "Unit1.h"
#include "dialogs.h"
#include "qmxfileio.h"
#include "stdctrls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void Report(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Reports the window's changes so far (with PROBE_REPORT), so that a box's
// line comes after what the window showed when the box was asked for.
void LookAtWindow();

class AnsweringDialogs : public platform::DialogSeam {
public:
    void ShowMessage(const std::string& text) override {
        LookAtWindow();
        Report("message:" + text);
    }
    int MessageBox(QWidget*, const std::string& text, const std::string& caption,
                   unsigned flags) override {
        LookAtWindow();
        Report("box:" + caption + ":" + text + ":" + std::to_string(flags));
        const char* answer = std::getenv("PROBE_ANSWER");
        return answer != nullptr ? std::atoi(answer) : 1;
    }
    int AskWithButtons(QWidget*, const std::string& text, const std::string& caption, unsigned,
                       const std::vector<std::string>&, int, int escapeIndex) override {
        LookAtWindow();
        Report("ask:" + caption + ":" + text);
        return escapeIndex;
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

std::optional<std::string> Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

bool Exists(const std::string& file) {
    return ::access(file.c_str(), F_OK) == 0;
}

// Looks at the main window every few milliseconds, in whatever event loop
// runs, and reports what has changed.
class WindowReporter {
public:
    void Look() {
        if (app::Form1 == nullptr || !app::Form1->isVisible()) {
            return;
        }
        if (!shown_) {
            shown_ = true;
            Report("shown");
            if (const auto until = Env("PROBE_MODAL_UNTIL")) {
                QTimer::singleShot(0, [until = *until] { ShowModalBox(until); });
            }
        }
        const auto* status = app::Form1->findChild<platform::TStatusBar*>("StatusBar1");
        const std::string text = status != nullptr ? status->PanelText(0) : std::string();
        if (text != status_) {
            status_ = text;
            Report("status:" + text);
        }
        const auto* tabs = app::Form1->findChild<QWidget*>("TabControl1");
        const bool loaded = tabs != nullptr && tabs->isVisibleTo(app::Form1);
        const std::string file = app::Form1->FileDump().FileName();
        if (loaded && (!loaded_ || file != file_)) {
            Report("loaded:" + file);
            if (const auto edit = Env("PROBE_EDIT"); edit && !edited_) {
                edited_ = true;
                app::Form1->findChild<platform::TEdit*>("Edit1")->SetText(*edit);
                Report("edited");
            }
        }
        loaded_ = loaded;
        file_ = file;
        if (const auto sync = Env("PROBE_SYNC"); sync && Exists(*sync)) {
            Report("sync");
            ::unlink(sync->c_str());
        }
    }

private:
    static void ShowModalBox(const std::string& until) {
        QDialog box(app::Form1);
        box.setObjectName(QStringLiteral("probeBox"));
        QTimer release;
        QObject::connect(&release, &QTimer::timeout, &box, [&box, &until] {
            if (Exists(until)) {
                box.accept();
            }
        });
        release.start(20);
        Report("modal:open");
        box.exec();
        Report("modal:closed");
    }

    bool shown_ = false;
    bool loaded_ = false;
    bool edited_ = false;
    std::string status_;
    std::string file_;
};

std::unique_ptr<WindowReporter> reporter;

void LookAtWindow() {
    if (reporter) {
        reporter->Look();
    }
}

void ReportWindow() {
    if (!Env("PROBE_REPORT")) {
        return;
    }
    reporter = std::make_unique<WindowReporter>();
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [] { LookAtWindow(); });
    timer->start(20);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(CloseLater)
Q_COREAPP_STARTUP_FUNCTION(ReportWindow)

int main(int argc, char** argv) {
    AnsweringDialogs dialogs;
    platform::SetDialogs(&dialogs);
    const int code = app::Project1Main(argc, argv);
    platform::SetDialogs(nullptr);
    return code;
}
