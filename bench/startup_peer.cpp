// The start-up benchmark's peer: a minimal Qt Widgets program with the main
// window's controls at their places and sizes, in a plain installed font (no
// missing family, no substitution), and nothing else.
#include <QApplication>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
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
    window.show();
    return QApplication::exec();
}
