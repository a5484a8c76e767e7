#include "dialogs.h"

#include "forms.h"
#include "helpviewer.h"
#include "messageflags.h"
#include "opendialog.h"
#include "seam.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

namespace platform {

DialogSeam::~DialogSeam() = default;

namespace {

using DialogPoint = Seam<DialogSeam, QtDialogs>;

QString ToQt(const std::string& text) {
    return QString::fromStdString(text);
}

std::string ApplicationTitle() {
    return Application() != nullptr ? Application()->Title() : std::string();
}

// Each letter of a wildcard pattern as a set of both its cases: "*.rsm" ->
// "*.[rR][sS][mM]".
std::string AnyCase(const std::string& pattern) {
    std::string result;
    for (const char c : pattern) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalpha(byte) != 0 && byte < 0x80) {
            result += '[';
            result += static_cast<char>(std::tolower(byte));
            result += static_cast<char>(std::toupper(byte));
            result += ']';
        } else {
            result += c;
        }
    }
    return result;
}

} // namespace

DialogSeam& Dialogs() {
    return DialogPoint::Current();
}

void SetDialogs(DialogSeam* seam) {
    DialogPoint::Install(seam);
}

void QtDialogs::ShowMessage(const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, ToQt(ApplicationTitle()), ToQt(text), QMessageBox::Ok,
                    nullptr, kCloseBoxOnly);
    PrepareMessageBox(box);
    box.adjustSize();
    CentreOnScreen(box);
    box.exec();
}

namespace {

// The icon the MB_ICON bits of flags ask for.
QMessageBox::Icon BoxIcon(unsigned flags) {
    if ((flags & 0xF0u) == MB_ICONERROR) {
        return QMessageBox::Critical;
    }
    if ((flags & 0xF0u) == MB_ICONQUESTION) {
        return QMessageBox::Question;
    }
    if ((flags & 0xF0u) == MB_ICONWARNING) {
        return QMessageBox::Warning;
    }
    if ((flags & 0xF0u) == MB_ICONINFORMATION) {
        return QMessageBox::Information;
    }
    return QMessageBox::NoIcon;
}

// Shows a box set up by PrepareMessageBox modally, one without an owner in
// the middle of the screen; what exec returns.
int RunMessageBox(QMessageBox& box, const QWidget* owner) {
    if (owner == nullptr) {
        box.adjustSize();
        CentreOnScreen(box);
    }
    return box.exec();
}

} // namespace

int QtDialogs::MessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                          unsigned flags) {
    const bool yesNo = (flags & 0x0Fu) == MB_YESNO;
    QMessageBox box(BoxIcon(flags), ToQt(caption), ToQt(text),
                    yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, owner,
                    kCloseBoxOnly);
    PrepareMessageBox(box);
    if (yesNo && (flags & 0xF00u) == MB_DEFBUTTON2) {
        box.setDefaultButton(QMessageBox::No);
    }
    const int answer = RunMessageBox(box, owner);
    if (yesNo) {
        return answer == QMessageBox::Yes ? IDYES : IDNO;
    }
    return IDOK;
}

int QtDialogs::AskWithButtons(QWidget* owner, const std::string& text, const std::string& caption,
                              unsigned icon, const std::vector<std::string>& buttons,
                              int defaultIndex, int escapeIndex) {
    QMessageBox box(BoxIcon(icon), ToQt(caption), ToQt(text), QMessageBox::NoButton, owner,
                    kCloseBoxOnly);
    std::vector<QAbstractButton*> shown;
    shown.reserve(buttons.size());
    for (const std::string& label : buttons) {
        // One role for all keeps the order given on every desktop; "&" is no
        // mnemonic here, the text stands as it is.
        shown.push_back(box.addButton(ToQt(label).replace(QLatin1Char('&'), QLatin1String("&&")),
                                      QMessageBox::ActionRole));
    }
    const auto buttonAt = [&shown](int index) -> QPushButton* {
        return index >= 0 && static_cast<std::size_t>(index) < shown.size()
                   ? qobject_cast<QPushButton*>(shown[static_cast<std::size_t>(index)])
                   : nullptr;
    };
    if (QPushButton* button = buttonAt(defaultIndex)) {
        box.setDefaultButton(button);
    }
    if (QPushButton* button = buttonAt(escapeIndex)) {
        box.setEscapeButton(button);
    }
    PrepareMessageBox(box);
    static_cast<void>(RunMessageBox(box, owner));
    const auto pressed = std::find(shown.begin(), shown.end(), box.clickedButton());
    return pressed != shown.end() ? static_cast<int>(pressed - shown.begin()) : escapeIndex;
}

std::string QtDialogs::OpenFile(QWidget* owner, const std::string& nameFilters,
                                const std::string& fileName) {
    TOpenFileDialog dialog(owner, ToQt(nameFilters).split(QStringLiteral(";;")), fileName);
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return dialog.ChosenFile();
}

void QtDialogs::ShowHelp(QWidget* owner, const std::string& helpFile, unsigned long context) {
    ShowHelpViewer(owner, helpFile, context);
}

int QtDialogs::ShowModal(QDialog& dialog) {
    return dialog.exec();
}

namespace {

// On Wayland, Qt draws a window's caption bar itself (its "bradient"
// decoration) unless that is switched off: a border of 3 pixels round the
// window, the caption in the application's font at 14 pixels centred across
// the whole bar, and on the right the minimise, maximise and close boxes (18
// pixels each, 5 apart, 8 from the edge). The caption is cut off 4 pixels
// before the minimise box.
bool QtDrawsTheCaptionBar() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland")) &&
           qEnvironmentVariableIntValue("QT_WAYLAND_DISABLE_WINDOWDECORATION") == 0;
}

constexpr int kWaylandCaptionPixels = 14;
constexpr int kWaylandBorder = 3;
constexpr int kWaylandButtons = 3 * 18 + 2 * 5 + 8;
constexpr int kWaylandCaptionGap = 4;

// The width the window needs, inside the border, for Qt's caption bar to
// show caption whole.
int WaylandCaptionRoom(const QString& caption) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(kWaylandCaptionPixels);
    const qreal text = QFontMetricsF(font).horizontalAdvance(caption);
    // Centred, so it needs the buttons' room on the left as well; a pixel
    // more each side for the rounding of its place.
    const int side = kWaylandButtons + kWaylandCaptionGap - kWaylandBorder + 1;
    return static_cast<int>(std::ceil(text)) + 2 * side;
}

} // namespace

int CaptionRoom(const QString& caption) {
    // Caption bars commonly use a bold face of about the application's font.
    QFont font = QApplication::font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    // The window icon, the close box and the bar's margins.
    const int decoration = 8 * metrics.height();
    int room = metrics.horizontalAdvance(caption) + decoration;
    if (QtDrawsTheCaptionBar()) {
        room = std::max(room, WaylandCaptionRoom(caption));
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        room = std::min(room, screen->availableGeometry().width() * 4 / 5);
    }
    return room;
}

void PrepareMessageBox(QMessageBox& box) {
    // Messages hold file names, which may look like markup: shown as they stand.
    box.setTextFormat(Qt::PlainText);
    KeepModalBoxReachable(box);
    // The box sizes itself to its layout; a spacer across it makes it as wide
    // as the caption needs.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(CaptionRoom(box.windowTitle()), 0, QSizePolicy::Minimum,
                                      QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
}

std::string ToQtNameFilters(const std::string& filter) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto bar = filter.find('|', start);
        parts.push_back(filter.substr(start, bar - start));
        if (bar == std::string::npos) {
            break;
        }
        start = bar + 1;
    }
    std::string result;
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string patterns = parts[i + 1];
        for (auto& c : patterns) {
            if (c == ';') {
                c = ' ';
            }
        }
        if (!result.empty()) {
            result += ";;";
        }
        result += parts[i] + " (" + AnyCase(patterns) + ")";
    }
    return result;
}

TOpenDialog::TOpenDialog(TComponent* owner) : TComponent(owner) {}

TOpenDialog::~TOpenDialog() = default;

bool TOpenDialog::Execute(QWidget* owner) {
    const std::string chosen = Dialogs().OpenFile(owner, ToQtNameFilters(filter_), fileName_);
    if (chosen.empty()) {
        return false;
    }
    fileName_ = chosen;
    return true;
}

} // namespace platform
