// The start-up benchmark's peer: a minimal Qt Widgets program with the main
// window's controls at their places and sizes, in a plain installed font (no
// missing family, no substitution). When its window closes it stores its
// placement as the editor does, at the floor of a durable replacement: the
// four numbers written beside the file, synced, renamed over it, the folder
// synced. Built a second time with the editor's start-up steps it may add
// (startup_steps.h).
#include "startup_steps.h"

#include <QApplication>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void SavePlacement(const QWidget& window) {
    const char* home = std::getenv("XDG_CONFIG_HOME");
    if (home == nullptr) {
        return;
    }
    const std::string folder = std::string(home) + "/peer";
    ::mkdir(folder.c_str(), 0700);
    const std::string file = folder + "/placement.json";
    const std::string temp = file + ".new";
    const QRect frame = window.frameGeometry();
    char text[128];
    const int length = std::snprintf(text, sizeof text,
                                     "{\"Top\": %d, \"Left\": %d, \"Width\": %d, \"Height\": %d}\n",
                                     frame.top(), frame.left(), frame.width(), frame.height());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    const bool written = length > 0 &&
                         ::write(fd, text, static_cast<std::size_t>(length)) == length &&
                         ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
        return;
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

class PeerWindow : public QWidget {
protected:
    void closeEvent(QCloseEvent* event) override {
        SavePlacement(*this);
        QWidget::closeEvent(event);
    }
};

// The peer's own controls: the main window's at their places and sizes.
void BuildControls(QWidget& window) {
    window.setWindowTitle(QStringLiteral("Velcaro"));
    window.resize(379, 478);
    QFont base(QStringLiteral("IPAPGothic"));
    base.setPixelSize(12);
    window.setFont(base);
    auto* group = new QGroupBox(QStringLiteral("エディット画面"), &window);
    group->setGeometry(16, 8, 345, 201);
    QFont bold = base;
    bold.setPixelSize(15);
    bold.setBold(true);
    group->setFont(bold);
    auto* tabs = new QTabWidget(group);
    tabs->setGeometry(16, 32, 313, 145);
    for (const char* caption :
         {"プレイヤー", "ライバル会社１", "ライバル会社２", "ライバル会社３"}) {
        tabs->addTab(new QWidget, QString::fromUtf8(caption));
    }
    auto* label = new QLabel(QStringLiteral("所持金"), tabs);
    label->setGeometry(24, 80, 49, 15);
    auto* edit = new QLineEdit(QStringLiteral("0"), tabs);
    edit->setGeometry(128, 80, 121, 23);
    // Hidden until a file is loaded, as in the editor.
    tabs->hide();
    QFont buttonFont = bold;
    buttonFont.setPixelSize(16);
    const char* captions[] = {"ファイル読み込み", "クリアー",         "ファイル書き込み",
                              "Ｈｅｌｐ．．．",   "Ａｂｏｕｔ．．．", "終了"};
    for (int i = 0; i < 6; ++i) {
        auto* button = new QPushButton(QString::fromUtf8(captions[i]), &window);
        button->setGeometry(40, 224 + 40 * i, 297, 25);
        button->setFont(buttonFont);
        button->setEnabled(i != 1 && i != 2);
    }
    auto* status = new QStatusBar(&window);
    status->setGeometry(0, 459, 379, 19);
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const peer::Steps steps = peer::StepsFromEnvironment();
    peer::BeforeWindow(steps);
    PeerWindow window;
    if (!peer::BuildLayout(window, steps)) {
        BuildControls(window);
    }
    peer::BeforeShow(window, steps);
    window.show();
    return QApplication::exec();
}
