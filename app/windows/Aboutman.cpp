#include "Aboutman.h"

#include "formplacement.h"
#include "ui_Aboutman.h"

#include <QFont>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>

#include <cstdlib>
#include <string>

// The pictures live in the app library; a static library keeps its resources
// only when something asks for them.
static void InitAboutResources() {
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
int LineCount(const QPlainTextEdit& memo) {
    return memo.document()->isEmpty() ? 0 : memo.document()->blockCount();
}

std::string Line(const QPlainTextEdit& memo, int index) {
    return memo.document()->findBlockByNumber(index).text().toStdString();
}

} // namespace

TfrmAboutMan::TfrmAboutMan(QWidget* owner)
    : platform::TDialogForm(owner), ui_(std::make_unique<Ui::TfrmAboutMan>()) {
    InitAboutResources();
    ui_->setupUi(this);
    Panel1 = ui_->Panel1;
    Button1 = ui_->Button1;
    imgBack = ui_->imgBack;
    Image2 = ui_->Image2;
    Label1 = ui_->Label1;
    Memo1 = ui_->Memo1;
    pbxView = ui_->pbxView;

    platform::SetFontPixelHeight(*this, 12);
    platform::SetFontPixelHeight(*Label1, 15);
    platform::SetFontPixelHeight(*Memo1, 15);
    FixClientSize();
    SetPosition(platform::TPosition::poScreenCenter);
    Button1->setFocus();

    Timer1 = new platform::TTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->SetEnabled(false);
    Timer1->SetOnTimer(platform::Guarded([this] { Timer1Timer(); }));
    connect(Button1, &QPushButton::clicked, this,
            platform::Guarded([this](bool) { Button1Click(); }));

    RunCreate();
}

TfrmAboutMan::~TfrmAboutMan() {
    if (frmAboutMan == this) {
        frmAboutMan = nullptr;
    }
}

void TfrmAboutMan::FormCreate() {
    FormPlacement placement(*this);
    RestorePlacement(placement, kAboutBoxSubkey);
    ScrollTop = 0;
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
    return std::abs(pbxView->Canvas().Font().Height()) + kPitchExtra;
}

void TfrmAboutMan::Timer1Timer() {
    platform::TCanvas& view = pbxView->Canvas();
    const int width = pbxView->width();
    const int height = pbxView->height();
    platform::SetBkMode(view.Handle(), platform::OPAQUE);
    view.CopyRect(platform::Rect(0, 0, width, height), imgBack->Canvas(),
                  platform::Rect(0, 0, width, height));
    platform::SetBkMode(view.Handle(), platform::TRANSPARENT);
    for (int i = 0; i < LineCount(*Memo1); ++i) {
        view.Font().SetColor(platform::clGray);
        view.TextOut(kShadowX, LinePitch() * i + ScrollTop + kShadowDrop, Line(*Memo1, i));
        view.Font().SetColor(platform::clBlack);
        view.TextOut(kTextX, LinePitch() * i + ScrollTop, Line(*Memo1, i));
    }
    --ScrollTop;
    if (ScrollTop < -(LineCount(*Memo1) * LinePitch())) {
        ScrollTop = 0;
    }
}

void TfrmAboutMan::Button1Click() {
    Close();
}

} // namespace app
