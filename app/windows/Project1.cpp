#include "Project1.h"

#include "Unit1.h"
#include "dialogs.h"
#include "displaychoice.h"
#include "firstpainticon.h"
#include "forms.h"
#include "handoff.h"
#include "localsockets.h"
#include "namedmutex.h"
#include "startoptions.h"

#include <QApplication>
#include <QtGlobal>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace app {

namespace {

constexpr const char* kMutexName = "AppMutex";
constexpr const char* kAlreadyRunning = "すでに起動しています";
constexpr int kUsageError = 2;
// How long a second start waits for the running copy to take its file.
constexpr std::chrono::milliseconds kHandoffPatience{5000};

void Print(std::FILE* stream, const std::string& text) {
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stream));
    static_cast<void>(std::fflush(stream));
}

// Qt's messages while it connects to the display the editor chose. Should the
// connection fail after all, Qt's several lines and its abort give way to the
// editor's one line and exit code 1; otherwise the messages are printed as Qt
// would have.
std::vector<std::string>& HeldMessages() {
    static std::vector<std::string> messages;
    return messages;
}

void HoldMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtFatalMsg) {
        Print(stderr, kNoDisplayLine);
        ::_exit(1);
    }
    HeldMessages().push_back(text.toStdString() + "\n");
}

void ReleaseMessages() {
    qInstallMessageHandler(nullptr);
    for (const std::string& message : HeldMessages()) {
        Print(stderr, message);
    }
    HeldMessages().clear();
}

// Gives the running copy the file; true once it has taken it.
bool HandOver(const std::string& file) {
    const std::optional<std::string> absolute = platform::AbsoluteFileName(file);
    return absolute && HandOverFile(*absolute, kHandoffPatience);
}

} // namespace

int Project1Main(int argc, char** argv) {
    const std::string executable = argc > 0 && argv[0] != nullptr ? argv[0] : "vcaredit";
    // The command line is read before anything else, so --help and --version
    // need no display.
    const StartOptions options = ParseStartOptions(argc, argv);
    switch (options.action) {
    case StartOptions::Action::Help:
        Print(stdout, StartHelpText());
        return 0;
    case StartOptions::Action::Version:
        Print(stdout, StartVersionText());
        return 0;
    case StartOptions::Action::Refuse:
        Print(stderr,
              "vcaredit: " + options.error + "\n詳しくは vcaredit --help を見てください。\n");
        return kUsageError;
    case StartOptions::Action::Run:
        break;
    }
    // The display is looked for before Qt starts, so that its absence is told
    // in one line and Qt never tries a display that is not there.
    // A display that hangs up must end the run with the one-line message,
    // not a signal.
    platform::IgnoreBrokenPipes();
    const DisplayChoice display = ChooseDisplay(ReadDisplayFacts());
    if (display == DisplayChoice::None) {
        Print(stderr, kNoDisplayLine);
        return 1;
    }
    // Qt sees the program name and the platform the editor chose, so no
    // argument is taken for one of Qt's own options.
    std::string program = executable;
    std::string platformOption = "-platform";
    std::string platformName = display == DisplayChoice::Wayland ? "wayland" : "xcb";
    std::vector<char*> qtArgv{program.data()};
    if (display != DisplayChoice::Given) {
        qtArgv.push_back(platformOption.data());
        qtArgv.push_back(platformName.data());
        qInstallMessageHandler(HoldMessage);
    }
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArgv.size()) - 1;
    QApplication qt(qtArgc, qtArgv.data());
    if (display != DisplayChoice::Given) {
        ReleaseMessages();
    }
    platform::InstallFontSubstitutes();
    // Without the catalogue Qt's own buttons stay English; the program runs.
    static_cast<void>(platform::InstallQtTranslations());
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.vcaredit.Vcaredit"));

    platform::TApplication application(executable);
    platform::SetApplication(&application);

    if (platform::HANDLE running =
            platform::OpenMutexA(platform::MUTEX_ALL_ACCESS, false, kMutexName)) {
        platform::CloseHandle(running);
        // A file goes to the copy that runs, which shows it; a start without
        // one, or one the copy did not take, only says that a copy runs.
        if (options.file && HandOver(*options.file)) {
            platform::SetApplication(nullptr);
            return 0;
        }
        platform::Dialogs().ShowMessage(kAlreadyRunning);
        platform::SetApplication(nullptr);
        return 0;
    }

    try {
        // Held until the process ends; whether it could be made is not examined.
        static_cast<void>(platform::CreateMutexA(nullptr, false, kMutexName));
        application.Initialize();
        application.CreateForm(Form1);
        SetIconAfterFirstPaint(*Form1);
        // Files come from the command line and from later starts; each is
        // loaded once the window is shown and no box of its own is open.
        HandoffReceiver receiver([](const std::string& file) {
            if (Form1 != nullptr) {
                Form1->OpenNamedFile(file);
            }
        });
        static_cast<void>(receiver.Listen());
        if (options.file) {
            receiver.Queue(*options.file);
        }
        application.Run();
    } catch (const platform::Exception& failure) {
        application.ShowException(failure);
    }
    delete Form1;
    platform::SetApplication(nullptr);
    return 0;
}

} // namespace app
