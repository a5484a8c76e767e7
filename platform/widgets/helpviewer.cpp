#include "helpviewer.h"

#include "dialogs.h"
#include "forms.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTextBlockFormat>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

#include <sstream>

// The data folder relative to the executable's folder, so that an installed
// tree can be moved as a whole.
#ifndef VCAREDIT_DATADIR
#define VCAREDIT_DATADIR "../share/vcaredit"
#endif

namespace platform {

std::vector<HelpTopic> ParseHelpFile(const std::string& content) {
    std::vector<HelpTopic> topics;
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() > 1 && line[0] == '@' && line[1] >= '0' && line[1] <= '9') {
            HelpTopic topic;
            std::size_t at = 1;
            while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
                topic.context = topic.context * 10 + static_cast<unsigned long>(line[at] - '0');
                ++at;
            }
            topic.title = Trim(line.substr(at));
            topics.push_back(topic);
        } else if (!topics.empty()) {
            topics.back().text += line + "\n";
        }
    }
    for (auto& topic : topics) {
        topic.text = Trim(topic.text);
    }
    return topics;
}

std::string FindHelpFile(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return QFileInfo::exists(QString::fromStdString(name)) ? name : std::string();
    }
    const QString bare = QString::fromStdString(name);
    const QString programFolder = QCoreApplication::applicationDirPath();
    const QStringList folders = {programFolder,
                                 programFolder + QStringLiteral("/" VCAREDIT_DATADIR)};
    for (const QString& folder : folders) {
        const QFileInfo candidate(folder + QLatin1Char('/') + bare);
        if (candidate.isFile()) {
            return candidate.absoluteFilePath().toStdString();
        }
    }
    return {};
}

namespace {

QPointer<QDialog> openViewer;

// The height of a line of help text, in percent of the font's own.
constexpr int kLineHeightPercent = 125;

std::string ReadWhole(const std::string& path, bool& ok) {
    QFile file(QString::fromStdString(path));
    ok = file.open(QIODevice::ReadOnly);
    return ok ? file.readAll().toStdString() : std::string();
}

// A failure of the viewer, in a box set up as the program's other boxes.
void Warn(QWidget* owner, const std::string& title, const std::string& text) {
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(title),
                    QString::fromStdString(text), QMessageBox::Ok, owner, kCloseBoxOnly);
    PrepareMessageBox(box);
    box.exec();
}

} // namespace

void ShowHelpViewer(QWidget* owner, const std::string& helpFile, unsigned long context) {
    const std::string title = Application() != nullptr ? Application()->Title() : std::string();
    const std::string path = FindHelpFile(helpFile);
    bool readable = false;
    const std::string content = path.empty() ? std::string() : ReadWhole(path, readable);
    if (!readable) {
        Warn(owner, title, "ヘルプファイル " + helpFile + " が見つかりません。");
        return;
    }
    const auto topics = ParseHelpFile(content);
    const auto topic = std::find_if(topics.begin(), topics.end(),
                                    [context](const HelpTopic& t) { return t.context == context; });
    if (topic == topics.end()) {
        Warn(owner, title,
             "ヘルプファイル " + helpFile + " に項目 " + std::to_string(context) +
                 " がありません。");
        return;
    }

    if (openViewer.isNull()) {
        auto* viewer = new QDialog(owner);
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        viewer->setObjectName(QStringLiteral("HelpViewer"));
        viewer->resize(480, 420);
        // The user may make it any size; the text reflows to the width.
        viewer->setMinimumSize(240, 160);
        viewer->setSizeGripEnabled(true);
        auto* layout = new QVBoxLayout(viewer);
        auto* browser = new QTextBrowser(viewer);
        browser->setObjectName(QStringLiteral("HelpText"));
        // Each line of a topic is a paragraph, wrapped here; Japanese text has
        // no spaces, so a line may break between any two characters.
        browser->setLineWrapMode(QTextEdit::WidgetWidth);
        browser->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        browser->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        layout->addWidget(browser);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, viewer);
        QObject::connect(buttons, &QDialogButtonBox::rejected, viewer, &QDialog::close);
        layout->addWidget(buttons);
        openViewer = viewer;
    }
    openViewer->setWindowTitle(QString::fromStdString(title + " ヘルプ - " + topic->title));
    auto* browser = openViewer->findChild<QTextBrowser*>(QStringLiteral("HelpText"));
    browser->setPlainText(QString::fromStdString(topic->text));
    // Leading below each line: a font's underscore and descenders sit at the
    // bottom of its line, where they would touch the line below.
    QTextBlockFormat spacing;
    spacing.setLineHeight(kLineHeightPercent, QTextBlockFormat::ProportionalHeight);
    QTextCursor all(browser->document());
    all.select(QTextCursor::Document);
    all.mergeBlockFormat(spacing);
    openViewer->show();
    openViewer->raise();
    openViewer->activateWindow();
}

} // namespace platform
