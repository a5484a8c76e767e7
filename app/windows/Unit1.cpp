#include "Unit1.h"

#include "Aboutman.h"
#include "HistoryBox.h"
#include "dialogs.h"
#include "diskchange.h"
#include "filenames.h"
#include "filewatch.h"
#include "formplacement.h"
#include "layoutfonts.h"
#include "loaddecision.h"
#include "messageflags.h"
#include "moneyslots.h"
#include "openholders.h"
#include "qmxbkup.h"
#include "qmxfileio.h"
#include "savewriter.h"
#include "stdctrls.h"
#include "ui_Unit1.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QPushButton>
#include <QSessionManager>
#include <QShortcut>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

namespace app {

TForm1* Form1 = nullptr;

namespace {

constexpr std::string_view kOpenFilter = "ｾｰﾌﾞﾃﾞｰﾀ（*.RSM）|*.rsm";
constexpr std::string_view kExitQuestion = "作業を終了しますか？";
constexpr std::string_view kExitCaption = "終了";
constexpr std::string_view kQuitQuestion =
    "所持金の変更がまだ書き込まれていません。書き込んでから終了しますか？";
constexpr std::string_view kDiscardQuestion =
    "保存されていない変更があります。破棄してほかのファイルを読み込みますか？";
constexpr std::string_view kDiscardCaption = "確認";
constexpr std::string_view kHelpFile = "VCAREDIT.hlp";
constexpr unsigned long kHelpContextMain = 1;
constexpr std::string_view kChangedOnDiskText = "ディスク上で変更されました";
constexpr std::string_view kHeldOpenText = "ほかのプログラムが開いています";
// Long enough for the opener to have its descriptor when the look comes.
constexpr int kHeldLookDelayMs = 50;
constexpr std::string_view kReloadCaption = "確認";
// Long enough for a writer's burst of events to be over, short enough to
// seem at once.
constexpr int kDiskLookDelayMs = 200;
// The left panel keeps the loaded path; the right one, taking the rest of
// the bar, tells of a change on disk.
constexpr int kPathPanelWidth = 205;
constexpr int kDiskPanelWidth = 1000;
// The least the path panel keeps, and the room a panel's frame and the size
// grip take beside its text.
constexpr int kPathPanelLeast = 90;
constexpr int kPanelTextRoom = 32;

std::string ReloadQuestion(const std::string& fileName) {
    return "ファイル " + platform::files::ShownName(fileName) +
           " はほかのプログラムによって変更されました。読み込み直しますか？";
}

// The money edit's text as the slot operations see it.
class EditText : public MoneyText {
public:
    explicit EditText(platform::TEdit& edit) : edit_(edit) {}
    [[nodiscard]] std::string Text() const override { return edit_.Text(); }
    void SetText(const std::string& text) override { edit_.SetText(text); }

private:
    platform::TEdit& edit_;
};

// A key that stands for a click on button: as under the mouse, a button that
// takes the focus on a click takes it first, so that the money edit's exit
// runs before it acts (the write button takes it itself); a button that
// could not be clicked does nothing.
void ClickByKey(QPushButton& button) {
    if (!button.isEnabled() || !button.isVisible()) {
        return;
    }
    if ((static_cast<unsigned>(button.focusPolicy()) & static_cast<unsigned>(Qt::ClickFocus)) !=
        0) {
        button.setFocus(Qt::ShortcutFocusReason);
    }
    button.click();
}

// The one local file a drag carries, as the bytes of its name; none for
// anything else (several files, a web address, plain text). The URI list is
// read as it came: a name that is no UTF-8 would not survive QUrl's text.
std::optional<std::string> DroppedFile(const QMimeData* data) {
    const QString uriList = QStringLiteral("text/uri-list");
    if (data == nullptr || !data->hasFormat(uriList)) {
        return std::nullopt;
    }
    const QByteArray list = data->data(uriList);
    return platform::files::FileFromUriList(
        std::string_view(list.constData(), static_cast<std::size_t>(list.size())));
}

int ApplicationMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    return platform::Application()->MessageBox(text, caption, flags);
}

// The write's question of a save another program changed since the load, in
// the order shown; the first is the default, the last the escape.
ChangedFileAnswer AskAboutChangedFile(const std::string& text, const std::string& caption) {
    const std::vector<std::string> buttons = {"所持金だけ書き込む", "読み込んだ内容で上書き",
                                              "キャンセル"};
    switch (platform::Application()->AskWithButtons(text, caption, platform::MB_ICONWARNING,
                                                    buttons, 0, 2)) {
    case 0:
        return ChangedFileAnswer::WriteAmounts;
    case 1:
        return ChangedFileAnswer::WriteLoaded;
    default:
        return ChangedFileAnswer::Cancel;
    }
}

// Qt's session manager as the window's logout sees it.
class QtLogoutSession : public LogoutSession {
public:
    explicit QtLogoutSession(QSessionManager& manager) : manager_(manager) {}
    [[nodiscard]] bool AllowsInteraction() override { return manager_.allowsInteraction(); }
    void Cancel() override { manager_.cancel(); }

private:
    QSessionManager& manager_;
};

} // namespace

LogoutSession::~LogoutSession() = default;

TForm1::TForm1(QWidget* parent)
    : platform::TForm(parent), ui_(std::make_unique<Ui::TForm1>()),
      history_(BackupHistory::ForUser()) {
    platform::SetUpWithFonts(*ui_, *this, kForm1Fonts);
    captionBase_ = windowTitle();
    TabControl1 = ui_->TabControl1;
    // One tab per company, captioned from the company table.
    QStringList captions;
    for (const app::Company& company : app::kCompanies) {
        captions.append(QString::fromUtf8(company.caption.data(),
                                          static_cast<qsizetype>(company.caption.size())));
    }
    TabControl1->setTabs(captions);
    Edit1 = ui_->Edit1;
    // Amounts are digits: the input method is asked for Latin ones, and the
    // full-width forms it may still type are read as well.
    Edit1->setInputMethodHints(Qt::ImhPreferNumbers | Qt::ImhPreferLatin);
    Button2 = ui_->Button2;
    Button3 = ui_->Button3;
    // The write takes the focus from the money edit itself, so that an amount
    // the edit's exit refuses stops it.
    Button3->setFocusPolicy(Qt::TabFocus);
    StatusBar1 = ui_->StatusBar1;
    StatusBar1->SetPanels({kPathPanelWidth, kDiskPanelWidth});
    SetPosition(platform::TPosition::poScreenCenter);
    SetWidth(387);
    SetHeight(545);

    QmxBackUpFile1 = new components::TQmxBackUpFile(ComponentOwner());
    QmxFileDump1 = new components::TQmxFileDump(ComponentOwner());
    OpenDialog1 = new platform::TOpenDialog(ComponentOwner());
    OpenDialog1->SetFilter(std::string(kOpenFilter));
    writer_ = std::make_unique<SaveWriter>(*QmxFileDump1, *QmxBackUpFile1, history_);
    writer_->SetChangedFileQuestion(AskAboutChangedFile);
    watcher_ = std::make_unique<platform::FileWatch>([this] { diskLook_->start(); });
    diskLook_ = new QTimer(this);
    diskLook_->setObjectName(QStringLiteral("DiskLook"));
    diskLook_->setSingleShot(true);
    diskLook_->setInterval(kDiskLookDelayMs);
    // What a look saw comes back to this thread as a queued call.
    diskLooker_ = std::make_unique<DiskLooker>([this](std::function<void()> call) {
        QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
    });
    heldLook_ = new QTimer(this);
    heldLook_->setObjectName(QStringLiteral("HeldLook"));
    heldLook_->setSingleShot(true);
    heldLook_->setInterval(kHeldLookDelayMs);
    watcher_->SetOpenedOrClosed([this] { heldLook_->start(); });
    ConnectHandlers();
    ConnectShortcuts();
    ConnectLogout();
    setAcceptDrops(true);
    // Files are dropped on the window as a whole, the money edit included.
    Edit1->setAcceptDrops(false);
}

TForm1::~TForm1() {
    if (Form1 == this) {
        Form1 = nullptr;
    }
}

void TForm1::ConnectHandlers() {
    using platform::Guarded;
    connect(TabControl1, &platform::TTabControl::Changed, this,
            Guarded([this] { TabControl1Change(); }));
    connect(Edit1, &platform::TEdit::Exited, this, Guarded([this] { Edit1Exit(Edit1); }));
    connect(Edit1, &QLineEdit::textChanged, this,
            Guarded([this](const QString&) { ShowWhetherChangesWait(); }));
    connect(ui_->Button1, &QPushButton::clicked, this, Guarded([this](bool) { Button1Click(); }));
    connect(ui_->Button2, &QPushButton::clicked, this, Guarded([this](bool) { Button2Click(); }));
    connect(ui_->Button3, &QPushButton::clicked, this, Guarded([this](bool) { Button3Click(); }));
    connect(ui_->Button4, &QPushButton::clicked, this, Guarded([this](bool) { Button4Click(); }));
    connect(ui_->Button5, &QPushButton::clicked, this, Guarded([this](bool) { Button5Click(); }));
    connect(ui_->Button6, &QPushButton::clicked, this, Guarded([this](bool) { Button6Click(); }));
    connect(ui_->Button7, &QPushButton::clicked, this, Guarded([this](bool) { Button7Click(); }));
    connect(diskLook_, &QTimer::timeout, this,
            [look = Guarded([this] { LookAtDisk(); })] { look(); });
    connect(heldLook_, &QTimer::timeout, this,
            [look = Guarded([this] { ShowWhetherHeldOpen(); })] { look(); });
}

void TForm1::ConnectShortcuts() {
    using platform::Guarded;
    const auto onKeys = [this](std::initializer_list<QKeySequence> keys, auto action) {
        auto* shortcut = new QShortcut(this);
        shortcut->setKeys(QList<QKeySequence>(keys));
        connect(shortcut, &QShortcut::activated, this, Guarded(action));
    };
    onKeys({QKeySequence(Qt::Key_F1)}, [this] { ClickByKey(*ui_->Button4); });
    onKeys({QKeySequence(Qt::CTRL | Qt::Key_O)}, [this] { ClickByKey(*ui_->Button1); });
    onKeys({QKeySequence(Qt::CTRL | Qt::Key_S)}, [this] { ClickByKey(*ui_->Button3); });
    onKeys({QKeySequence(Qt::CTRL | Qt::Key_Q)}, [this] { ClickByKey(*ui_->Button6); });
    onKeys({QKeySequence(Qt::CTRL | Qt::Key_H)}, [this] { ClickByKey(*ui_->Button7); });
    // The next and the previous company, as a click on that tab; then the
    // money edit takes the focus with its text selected, so that digits typed
    // next replace the amount.
    const auto stepCompany = [this](int step) {
        TabControl1->StepByUser(step);
        if (TabControl1->isVisible() && TabControl1->isEnabled()) {
            Edit1->setFocus(Qt::ShortcutFocusReason);
            Edit1->selectAll();
        }
    };
    onKeys({QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)},
           [stepCompany] { stepCompany(1); });
    onKeys({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
            QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
           [stepCompany] { stepCompany(-1); });
}

void TForm1::ConnectLogout() {
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::commitDataRequest, this,
                platform::Guarded([this](QSessionManager& manager) {
                    QtLogoutSession session(manager);
                    CommitDataAtLogout(session);
                }));
    }
    connect(Edit1, &QLineEdit::textChanged, this, [this] { logoutAnswered_ = false; });
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (DroppedFile(event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TForm1::dropEvent(QDropEvent* event) {
    const std::optional<std::string> file = DroppedFile(event->mimeData());
    if (!file) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Loaded once the drop is over: the dragging program waits until then,
    // and the load may show a message.
    QTimer::singleShot(0, this,
                       platform::Guarded([this, chosen = *file] { LoadChosenFile(chosen); }));
}

void TForm1::ShowSlot(std::int32_t index) {
    EditText edit(*Edit1);
    app::ShowSlot(*QmxFileDump1, index, edit);
}

void TForm1::StoreSlot(std::int32_t index) {
    const EditText edit(*Edit1);
    app::StoreSlot(*QmxFileDump1, index, edit);
}

void TForm1::FormCreate() {
    FormPlacement placement(*this);
    RestorePlacement(placement, kMainWindowSubkey);
    ShowNothingLoaded();
    TabControl1->SetTabIndex(0);
    PrevTab = 0;
}

void TForm1::FormClose(platform::TCloseAction& action) {
    // A close while changes wait asks about them; 終了 (and Ctrl+Q) has
    // asked already, and so has a logout that was let through.
    if (!exitConfirmed_ && !logoutAnswered_ && ChangesWait()) {
        const platform::TCloseAction asked = action;
        // Open should the write fail with an exception.
        action = platform::TCloseAction::caNone;
        if (!MayQuitWithChanges()) {
            return;
        }
        action = asked;
    }
    exitConfirmed_ = false;
    FormPlacement placement(Form1 != nullptr ? *Form1 : *this);
    SavePlacement(placement, kMainWindowSubkey);
}

void TForm1::ShowNothingLoaded() {
    loaded_ = false;
    writer_->Forget();
    StopWatching();
    TabControl1->hide();
    Button2->setEnabled(false);
    Button3->setEnabled(false);
    ui_->Button7->setEnabled(false);
    ShowWhetherChangesWait();
}

bool TForm1::ChangesWait() {
    const EditText edit(*Edit1);
    return loaded_ && (writer_->ImageChanged() ||
                       !SlotHoldsText(*QmxFileDump1, TabControl1->TabIndex(), edit));
}

void TForm1::ShowWhetherChangesWait() {
    // Qt shows the marker at the placeholder only; without changes the
    // caption is the plain one.
    if (ChangesWait()) {
        setWindowTitle(captionBase_ + QStringLiteral("[*]"));
        setWindowModified(true);
    } else {
        setWindowModified(false);
        setWindowTitle(captionBase_);
    }
}

void TForm1::Button1Click() {
    // Asked before the dialog, so that a player who keeps the edits need not
    // choose a file first.
    if (!MayDiscardChanges()) {
        return;
    }
    OpenDialog1->SetFileName("");
    if (!OpenDialog1->Execute(this)) {
        return; // a cancel asks for nothing
    }
    LoadChosenFile(OpenDialog1->FileName(), true);
}

TForm1::QuitChoice TForm1::AskAboutWaitingChanges() {
    // In the order shown; the first is the default, the last the escape.
    const std::vector<std::string> buttons = {"書き込んで終了", "書き込まずに終了", "キャンセル"};
    switch (platform::Application()->AskWithButtons(std::string(kQuitQuestion),
                                                    std::string(kExitCaption),
                                                    platform::MB_ICONQUESTION, buttons, 0, 2)) {
    case 0:
        return QuitChoice::Write;
    case 1:
        return QuitChoice::Discard;
    default:
        return QuitChoice::Stay;
    }
}

bool TForm1::MayQuitWithChanges() {
    switch (AskAboutWaitingChanges()) {
    case QuitChoice::Write:
        return WriteLoadedSave(); // a write that did not write keeps the window
    case QuitChoice::Discard:
        return true;
    case QuitChoice::Stay:
        return false;
    }
    return false;
}

void TForm1::CommitDataAtLogout(LogoutSession& session) {
    if (!ChangesWait()) {
        return;
    }
    // Where nobody may be asked nothing is written either: a write may have
    // to ask (a save changed on disk), and the player chose nothing.
    if (session.AllowsInteraction()) {
        switch (AskAboutWaitingChanges()) {
        case QuitChoice::Write:
            try {
                if (!WriteLoadedSave()) {
                    session.Cancel();
                    return;
                }
            } catch (const platform::Exception&) {
                session.Cancel(); // the changes still wait: the session stays
                throw;
            }
            break;
        case QuitChoice::Discard:
            break;
        case QuitChoice::Stay:
            session.Cancel();
            return;
        }
    }
    logoutAnswered_ = true;
}

bool TForm1::MayDiscardChanges() {
    return !ChangesWait() ||
           ApplicationMessageBox(std::string(kDiscardQuestion), std::string(kDiscardCaption),
                                 platform::MB_YESNO | platform::MB_ICONQUESTION |
                                     platform::MB_DEFBUTTON2) == platform::IDYES;
}

void TForm1::LoadChosenFile(const std::string& chosen, bool discardAgreed) {
    // Every way of loading another save keeps waiting edits unless the player
    // lets them go; a cancel (no name) changes nothing, so it asks nothing.
    if (!chosen.empty() && !discardAgreed && !MayDiscardChanges()) {
        return;
    }
    const bool loadedBefore = loaded_;
    const LoadDecision decision = app::LoadChosenFile(*QmxFileDump1, chosen, loadedBefore);
    loaded_ = decision.loaded;
    if (decision.statusText) {
        StatusBar1->SetPanelText(0, platform::files::ShownName(*decision.statusText));
    }
    if (decision.outcome == LoadOutcome::Loaded) {
        writer_->Loaded();
        WatchAfresh();
        TabControl1->show();
        Button2->setEnabled(true);
        Button3->setEnabled(true);
        ui_->Button7->setEnabled(true);
        ShowSlot(TabControl1->TabIndex());
        ShowWhetherChangesWait();
        return;
    }
    if (!decision.message.empty()) {
        platform::Dialogs().ShowMessage(decision.message);
    }
    if (loadedBefore && !decision.loaded) {
        ShowNothingLoaded();
    }
}

void TForm1::WatchLoadedFile() {
    // The watch on a file replaced by a rename follows the old file: the
    // file there now is taken afresh. A missing file's folder tells when it
    // comes back.
    static_cast<void>(watcher_->Watch(QmxFileDump1->FileName()));
    // The file there now may be held open already.
    heldLook_->start();
}

void TForm1::ForgetDiskChange() {
    diskChange_.Forget();
    ShowDiskText("");
}

void TForm1::WatchAfresh() {
    ForgetDiskChange();
    WatchLoadedFile();
}

void TForm1::StopWatching() {
    watcher_->Stop();
    diskLook_->stop();
    heldLook_->stop();
    heldOpen_ = false;
    ForgetDiskChange();
}

void TForm1::LookAtDisk() {
    if (!loaded_) {
        return;
    }
    // Armed before the look, so that a change after it is not missed.
    WatchLoadedFile();
    // Hashed off this thread; one asked for while a look runs follows it.
    static_cast<void>(diskLooker_->Look(
        diskChange_.Order(writer_->Remembered(), QmxFileDump1->FileName()),
        platform::Guarded([this](const DiskSight& sight) { ShowDiskSight(sight); })));
}

void TForm1::ShowDiskSight(const DiskSight& sight) {
    // A sight of a file loaded or written before the one there now is none of its.
    const std::optional<DiskFinding> finding = diskChange_.Take(sight);
    if (!loaded_ || !finding) {
        return;
    }
    const std::string& fileName = QmxFileDump1->FileName();
    if (*finding == DiskFinding::Unchanged) {
        ShowDiskText("");
        return;
    }
    ShowDiskText(kChangedOnDiskText);
    // Waiting changes are the write guard's to ask about; a file that is not
    // there cannot be loaded again.
    if (*finding == DiskFinding::AskedAlready || diskChange_.Missing() || ChangesWait()) {
        return;
    }
    if (QApplication::activeModalWidget() != nullptr) {
        diskLook_->start(); // looked at again once the box is closed
        return;
    }
    diskChange_.Asked();
    // いいえ is the default: Return keeps what is on screen.
    if (ApplicationMessageBox(ReloadQuestion(fileName), std::string(kReloadCaption),
                              platform::MB_YESNO | platform::MB_ICONQUESTION |
                                  platform::MB_DEFBUTTON2) == platform::IDYES) {
        // A copy: the load replaces the name the reference points to.
        LoadChosenFile(std::string(fileName));
    } else {
        // A game that saves every few seconds would ask again and again:
        // until the next load or write, its changes only show.
        diskChange_.Declined();
    }
}

void TForm1::ShowWhetherHeldOpen() {
    heldOpen_ = loaded_ && platform::files::WritersSeenInProc(QmxFileDump1->FileName()).Held();
    ShowDiskText(diskText_);
}

void TForm1::ShowDiskText(std::string_view found) {
    diskText_ = found;
    // A save held open for writing cannot be written: that is what the panel
    // tells first; the change on disk shows again once the program lets go.
    const std::string shown = heldOpen_ ? std::string(kHeldOpenText) : diskText_;
    StatusBar1->SetPanelText(1, shown);
    // The path, shortened in its middle anyway, gives way where the right
    // panel's text would be cut; it takes its width back once that is shorter.
    const int wanted =
        StatusBar1->fontMetrics().horizontalAdvance(QString::fromStdString(shown)) + kPanelTextRoom;
    StatusBar1->SetPanelWidth(
        0, std::clamp(StatusBar1->width() - wanted, kPathPanelLeast, kPathPanelWidth));
}

void TForm1::OpenNamedFile(const std::string& file) {
    if (isMinimized()) {
        showNormal();
    }
    raise();
    activateWindow();
    LoadChosenFile(file);
}

void TForm1::Button2Click() {
    ShowSlot(TabControl1->TabIndex());
}

void TForm1::Button3Click() {
    static_cast<void>(WriteLoadedSave());
}

bool TForm1::WriteLoadedSave() {
    if (!TakeAmountForWrite()) {
        return false; // nothing copied, nothing written
    }
    // The amount is stored in the image already, checked: the road has no
    // edit of its own to store.
    const WriteResult result = writer_->Write(ApplicationMessageBox);
    // The image holds the file as another program left it, with the amounts
    // changed: the edit shows the company's amount there.
    if (result.imageReplaced) {
        ShowSlot(TabControl1->TabIndex());
    }
    ShowWhetherChangesWait();
    const bool holdsImage =
        result.outcome == WriteOutcome::Written || result.outcome == WriteOutcome::Unchanged;
    if (holdsImage) {
        // The file written (or found to need no write) is the one to watch;
        // its events are looked at against it.
        WatchAfresh();
    }
    if (result.outcome == WriteOutcome::Busy || result.outcome == WriteOutcome::HeldOpen) {
        static_cast<void>(ApplicationMessageBox(result.message, std::string(kOverwriteCaption),
                                                platform::MB_OK | platform::MB_ICONWARNING));
    } else if (result.outcome == WriteOutcome::Unchanged) {
        static_cast<void>(ApplicationMessageBox(result.message, platform::Application()->Title(),
                                                platform::MB_OK | platform::MB_ICONINFORMATION));
    } else if (result.outcome != WriteOutcome::Declined) {
        platform::Dialogs().ShowMessage(result.message);
    }
    return holdsImage;
}

void TForm1::Button4Click() {
    platform::Application()->SetHelpFile(std::string(kHelpFile));
    static_cast<void>(platform::Application()->HelpContext(kHelpContextMain));
}

void TForm1::Button5Click() {
    // A fresh box on every click. FormClose saves the placement of the box
    // frmAboutMan names, so it is assigned before the box is shown.
    const auto box = std::make_unique<TfrmAboutMan>(this);
    frmAboutMan = box.get();
    static_cast<void>(box->ShowModal()); // the modal result is not examined
}

void TForm1::Button7Click() {
    // The box lists and restores the copies of the save a write would go to;
    // a restore loads it again here.
    const std::string save = QmxFileDump1->FileName();
    HistoryHost host;
    host.mayDiscardChanges = [this] { return MayDiscardChanges(); };
    host.reload = [this, save] { LoadChosenFile(save, true); };
    const auto box = std::make_unique<TfrmHistory>(this, history_, save, std::move(host));
    static_cast<void>(box->ShowModal());
}

void TForm1::Button6Click() {
    // With changes waiting the question is about them.
    const bool mayQuit =
        ChangesWait() ? MayQuitWithChanges()
                      : ApplicationMessageBox(std::string(kExitQuestion), std::string(kExitCaption),
                                              platform::MB_YESNO | platform::MB_ICONQUESTION) ==
                            platform::IDYES;
    if (mayQuit) {
        exitConfirmed_ = true;
        Close();
        exitConfirmed_ = false; // a close that did not happen asks again next time
    }
}

void TForm1::TabControl1Change() {
    try {
        StoreSlot(PrevTab);
    } catch (const platform::Exception&) {
        // Back to the tab whose money the edit still holds; no slot changed.
        TabControl1->SetTabIndex(PrevTab);
        throw;
    }
    PrevTab = TabControl1->TabIndex();
    ShowSlot(TabControl1->TabIndex());
    ShowWhetherChangesWait();
}

void TForm1::Edit1Exit(QObject* sender) {
    auto* edit = qobject_cast<platform::TEdit*>(sender);
    if (edit == nullptr) {
        return;
    }
    EditText text(*edit);
    try {
        if (!ApplyRangeRule(text, ApplicationMessageBox)) {
            exitRefused_ = true;
        }
    } catch (const platform::EConvertError&) {
        // A tab picked away from a text that is no number stays unpicked: its
        // change would only fail on the same text and say so a second time.
        TabControl1->RefusePick();
        exitRefused_ = true;
        throw;
    }
}

bool TForm1::TakeAmountForWrite() {
    const auto backToEdit = [this] {
        Edit1->setFocus(Qt::OtherFocusReason);
        Edit1->selectAll();
    };
    // Leaving the edit runs its exit, whose box tells of a refused amount.
    exitRefused_ = false;
    Button3->setFocus(Qt::OtherFocusReason);
    if (exitRefused_) {
        backToEdit();
        return false;
    }
    // The edit left before (or never, in a window not active) is judged by
    // the same rule, so that no copy is made of a write that cannot go on.
    EditText text(*Edit1);
    try {
        if (!ApplyRangeRule(text, ApplicationMessageBox)) {
            backToEdit();
            return false;
        }
    } catch (const platform::EConvertError&) {
        backToEdit();
        throw;
    }
    StoreSlot(TabControl1->TabIndex());
    return true;
}

} // namespace app
