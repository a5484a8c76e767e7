#include "Project1.h"

#include "Unit1.h"
#include "dialogs.h"
#include "forms.h"
#include "namedmutex.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <string>

// The icon lives in the app library; a static library keeps its resources only
// when something asks for them.
static void InitAppResources() {
    Q_INIT_RESOURCE(app);
}

namespace app {

namespace {

constexpr const char* kMutexName = "AppMutex";
constexpr const char* kAlreadyRunning = "すでに起動しています";

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Without a chosen platform Qt looks for an X or Wayland display; say so in
// one line instead of the toolkit's own report.
bool DisplayAvailable() {
    return IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
}

} // namespace

int Project1Main(int argc, char** argv) {
    const std::string executable = argc > 0 && argv[0] != nullptr ? argv[0] : "vcaredit";
    if (!DisplayAvailable()) {
        std::fprintf(stderr, "vcaredit: no display to show the window on (DISPLAY is not set)\n");
        return 1;
    }
    // Qt sees the program name only, so no argument can change what it does.
    int qtArgc = 1;
    std::string program = executable;
    char* qtArgv[] = {program.data(), nullptr};
    QApplication qt(qtArgc, qtArgv);
    platform::InstallFontSubstitutes();
    // Without the catalogue Qt's own buttons stay English; the program runs.
    static_cast<void>(platform::InstallQtTranslations());
    InitAppResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/app/vcaredit.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.vcaredit.Vcaredit"));

    platform::TApplication application(executable);
    platform::SetApplication(&application);

    if (platform::HANDLE running =
            platform::OpenMutexA(platform::MUTEX_ALL_ACCESS, false, kMutexName)) {
        platform::CloseHandle(running);
        platform::Dialogs().ShowMessage(kAlreadyRunning);
        platform::SetApplication(nullptr);
        return 0;
    }

    try {
        // Held until the process ends; whether it could be made is not examined.
        static_cast<void>(platform::CreateMutexA(nullptr, false, kMutexName));
        application.Initialize();
        application.CreateForm(Form1);
        application.Run();
    } catch (const platform::Exception& failure) {
        application.ShowException(failure);
    }
    delete Form1;
    platform::SetApplication(nullptr);
    return 0;
}

} // namespace app
