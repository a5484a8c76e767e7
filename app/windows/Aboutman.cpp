/*
 * Runs a dialog whose credits scroll over a background picture. The text comes from the memo in
 * the layout; the constructor wires the widgets and then runs FormCreate, which prepares the
 * view's canvas and starts the timer. From then on each tick repaints the whole view from the
 * cached lines and moves ScrollTop for the next one. A change to the memo marks the cache stale,
 * so the next tick reads the lines again.
 */
#include "Aboutman.h"

#include "accessibility.h"
#include "formplacement.h"
#include "layoutfonts.h"
#include "ui_Aboutman.h"

#include <QFont>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

// The pictures live in the app library; a static library keeps its resources
// only when something asks for them.
static void InitAboutResources() {
    // Q_INIT_RESOURCE declares a function and so may not be used inside a namespace, which is why
    // this helper stands outside app.
    Q_INIT_RESOURCE(about);
}

namespace app {

TfrmAboutMan* frmAboutMan = nullptr;

namespace {

constexpr unsigned kTickMilliseconds = 100;
constexpr int kShadowX = 23;
constexpr int kShadowDrop = 3;
constexpr int kTextX = 20;
constexpr int kPitchExtra = 4;

// The memo's lines as the credits are numbered: an empty memo has none.
std::vector<std::string> Lines(const QPlainTextEdit& memo) {
    std::vector<std::string> lines;
    // A text document has one block even when it is empty, so without this check an empty memo
    // would count as one blank line.
    if (memo.document()->isEmpty()) {
        return lines;
    }
    lines.reserve(static_cast<std::size_t>(memo.document()->blockCount()));
    for (QTextBlock block = memo.document()->begin(); block.isValid(); block = block.next()) {
        lines.push_back(block.text().toStdString());
    }
    return lines;
}

// The credits as a screen reader reads them: the lines with text, without
// the spaces that place them.
QString ReadableCredits(const QPlainTextEdit& memo) {
    QStringList lines;
    for (const std::string& line : Lines(memo)) {
        const QString text = QString::fromStdString(line).trimmed();
        if (!text.isEmpty()) {
            lines.push_back(text);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

TfrmAboutMan::TfrmAboutMan(QWidget* owner)
    : platform::TDialogForm(owner), ui_(std::make_unique<Ui::TfrmAboutMan>()) {
    InitAboutResources();
    platform::SetUpWithFonts(*ui_, *this, kAboutFonts);
    Panel1 = ui_->Panel1;
    Button1 = ui_->Button1;
    imgBack = ui_->imgBack;
    Image2 = ui_->Image2;
    Label1 = ui_->Label1;
    Memo1 = ui_->Memo1;
    pbxView = ui_->pbxView;

    FixClientSize();
    SetPosition(platform::TPosition::poScreenCenter);
    Button1->setFocus();

    Timer1 = new platform::TTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->SetEnabled(false);
    Timer1->SetOnTimer(platform::Guarded([this] { Timer1Timer(); }));
    // The credits are drawn by hand; assistive tools read them as one text.
    platform::SetAccessibleStaticText(*pbxView, ReadableCredits(*Memo1));
    connect(Memo1->document(), &QTextDocument::contentsChanged, this, [this] {
        creditsRead_ = false;
        platform::SetAccessibleStaticText(*pbxView, ReadableCredits(*Memo1));
    });
    connect(Button1, &QPushButton::clicked, this,
            platform::Guarded([this](bool) { Button1Click(); }));

    // This comes last because FormCreate uses the view, the memo and the timer set up above.
    RunCreate();
}

TfrmAboutMan::~TfrmAboutMan() {
    // The global may already name a newer box, which must stay reachable when an older one is
    // destroyed.
    if (frmAboutMan == this) {
        frmAboutMan = nullptr;
    }
}

void TfrmAboutMan::FormCreate() {
    FormPlacement placement(*this);
    RestorePlacement(placement, kAboutBoxSubkey);
    ScrollTop = 0;
    // The canvas font has to be set before the timer starts, since LinePitch measures it to space
    // the lines.
    platform::TCanvas& view = pbxView->Canvas();
    view.Font().SetName(Memo1->font().family().toStdString());
    view.Font().SetSize(platform::FontSizeInPoints(Memo1->font()));
    view.Font().SetStyle(view.Font().Style() | platform::fsItalic);
    view.Brush().SetStyle(platform::TBrushStyle::bsClear);
    Timer1->SetInterval(kTickMilliseconds);
    Timer1->SetEnabled(true);
}

void TfrmAboutMan::FormClose(platform::TCloseAction&) {
    FormPlacement placement(frmAboutMan != nullptr ? *frmAboutMan : *this);
    SavePlacement(placement, kAboutBoxSubkey);
}

int TfrmAboutMan::LinePitch() {
    // The height's sign is dropped, so a font height of -16 gives a pitch of 20.
    return std::abs(pbxView->Canvas().Font().Height()) + kPitchExtra;
}

const std::vector<std::string>& TfrmAboutMan::Credits() {
    // A flag marks the cache as filled rather than a test for no lines, so an empty memo is not
    // read again at every tick.
    if (!creditsRead_) {
        credits_ = Lines(*Memo1);
        creditsRead_ = true;
    }
    return credits_;
}

void TfrmAboutMan::Timer1Timer() {
    platform::TCanvas& view = pbxView->Canvas();
    const int width = pbxView->width();
    const int height = pbxView->height();
    platform::SetBkMode(view.Handle(), platform::OPAQUE);
    // Copying the background over the full view wipes the previous frame's text; both rectangles
    // are equal, so nothing is scaled.
    view.CopyRect(platform::Rect(0, 0, width, height), imgBack->Canvas(),
                  platform::Rect(0, 0, width, height));
    platform::SetBkMode(view.Handle(), platform::TRANSPARENT);
    const std::vector<std::string>& credits = Credits();
    const int lineCount = static_cast<int>(credits.size());
    for (int i = 0; i < lineCount; ++i) {
        const std::string& line = credits[static_cast<std::size_t>(i)];
        view.Font().SetColor(platform::clGray);
        view.TextOut(kShadowX, LinePitch() * i + ScrollTop + kShadowDrop, line);
        view.Font().SetColor(platform::clBlack);
        view.TextOut(kTextX, LinePitch() * i + ScrollTop, line);
    }
    --ScrollTop;
    // The scroll restarts once the last line has left the top. Five lines with a pitch of 20 run
    // down to -100, and -101 becomes 0. With no lines, -1 is already below 0, so ScrollTop stays
    // at 0.
    if (ScrollTop < -(lineCount * LinePitch())) {
        ScrollTop = 0;
    }
}

void TfrmAboutMan::Button1Click() {
    Close();
}

} // namespace app
