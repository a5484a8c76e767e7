/*
 * Lists the kept copies of one save and puts a chosen one back over it. ShowCopies fills both
 * copies_ and the tree, row for row, and RestoreButtonClick uses the selected row's index to find
 * its copy in copies_. A restore asks the host about waiting edits, then the player, and only then
 * calls RestoreCopy; afterwards the list is read again whether it worked or not. ShowWhatMayBeDone
 * sets the two buttons from the selection and from the folder as it is on disk at that moment.
 */
#include "HistoryBox.h"

#include "dialogs.h"
#include "filenames.h"
#include "formplacement.h"
#include "layoutfonts.h"
#include "messageflags.h"
#include "moneyslots.h"
#include "savelock.h"
#include "sysutils.h"
#include "ui_HistoryBox.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sys/stat.h>
#include <utility>

namespace app {

namespace {

constexpr std::string_view kRestoreQuestion = "選択したバックアップで %s を置き換えますか？";
constexpr std::string_view kRestoreCaption = "確認";
constexpr std::string_view kBusyCaption = "上書き確認";
constexpr std::string_view kFailureCaption = "バックアップ履歴";
constexpr std::string_view kBackUpFileKind = ".BAK";
constexpr std::string_view kHistoryKind = "履歴";
constexpr std::string_view kNoAmount = "-";

// The order is shared by the widths below and the header labels in the constructor; a new column
// needs an entry in both. kColumns is the count, not a column.
enum Column { kTime, kPlayer, kRival1, kRival2, kRival3, kSize, kKind, kColumns };
constexpr int kColumnWidths[kColumns] = {150, 80, 88, 88, 88, 70, 48};

// Shared by SetFolderOpener and OpenFolder. It starts as an empty function, which tests false and
// so selects the desktop's own way.
FolderOpener& Opener() {
    static FolderOpener opener;
    return opener;
}

void OpenFolder(const std::string& folder) {
    if (Opener()) {
        Opener()(folder);
        return;
    }
    // A folder whose name has no Qt form is not opened, and no message tells of it.
    if (const std::optional<QString> name = platform::files::ToQtName(folder)) {
        static_cast<void>(QDesktopServices::openUrl(QUrl::fromLocalFile(*name)));
    }
}

QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The time in the local time zone, to the second.
QString TimeText(std::chrono::system_clock::time_point time) {
    // Fractions of a second are dropped, not rounded: 1999 ms after a full minute shows as :01.
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(milliseconds)
        .toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

// stat follows symbolic links, so a link to a folder counts as one; a path that cannot be examined
// does not.
bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

void SetFolderOpener(FolderOpener opener) {
    Opener() = std::move(opener);
}

// history is held by reference and must outlive the box; the save's name and the host's functions
// are the box's own.
TfrmHistory::TfrmHistory(QWidget* owner, BackupHistory& history, std::string save, HistoryHost host)
    : platform::TDialogForm(owner), ui_(std::make_unique<Ui::TfrmHistory>()), history_(history),
      save_(std::move(save)), host_(std::move(host)) {
    platform::SetUpWithFonts(*ui_, *this, kHistoryFonts);
    CopyList = ui_->CopyList;
    RestoreButton = ui_->RestoreButton;
    OpenFolderButton = ui_->OpenFolderButton;
    CloseButton = ui_->CloseButton;

    CopyList->setHeaderLabels({QStringLiteral("日時"), QStringLiteral("プレイヤー"),
                               QStringLiteral("ライバル会社1"), QStringLiteral("ライバル会社2"),
                               QStringLiteral("ライバル会社3"), QStringLiteral("サイズ"),
                               QStringLiteral("種類")});
    for (int column = 0; column < kColumns; ++column) {
        CopyList->setColumnWidth(column, kColumnWidths[column]);
    }
    CopyList->header()->setStretchLastSection(true);
    FixClientSize();
    SetPosition(platform::TPosition::poScreenCenter);

    using platform::Guarded;
    connect(CopyList, &QTreeWidget::itemSelectionChanged, this,
            Guarded([this] { ShowWhatMayBeDone(); }));
    connect(RestoreButton, &QPushButton::clicked, this,
            Guarded([this](bool) { RestoreButtonClick(); }));
    connect(OpenFolderButton, &QPushButton::clicked, this,
            Guarded([this](bool) { OpenFolderButtonClick(); }));
    connect(CloseButton, &QPushButton::clicked, this,
            Guarded([this](bool) { CloseButtonClick(); }));

    // Comes last: FormCreate works through the widget pointers set above.
    RunCreate();
}

// Defined here, where ui_HistoryBox.h makes Ui::TfrmHistory complete; unique_ptr cannot delete the
// type from its forward declaration in the header.
TfrmHistory::~TfrmHistory() = default;

void TfrmHistory::FormCreate() {
    FormPlacement placement(*this);
    RestorePlacement(placement, kHistoryBoxSubkey);
    ShowCopies();
    // With the focus on the list instead of a button, an Enter pressed straight away clicks
    // nothing.
    CopyList->setFocus();
}

void TfrmHistory::FormClose(platform::TCloseAction&) {
    FormPlacement placement(*this);
    SavePlacement(placement, kHistoryBoxSubkey);
}

void TfrmHistory::keyPressEvent(QKeyEvent* event) {
    // A focused button clicks itself on Enter; anywhere else the dialog would
    // click its default button.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        qobject_cast<QPushButton*>(focusWidget()) == nullptr) {
        event->accept();
        return;
    }
    platform::TDialogForm::keyPressEvent(event);
}

void TfrmHistory::ShowCopies() {
    // For example, A 10:00, B 10:00, C 9:00 from the history reverse to C, B, A and sort to B, A,
    // C. An unstable sort could swap A and B again.
    copies_ = ListCopies(history_, save_);
    // Newest first; copies of one time keep the order the history gives them,
    // the later kept one first.
    std::reverse(copies_.begin(), copies_.end());
    std::stable_sort(copies_.begin(), copies_.end(),
                     [](const SaveCopy& a, const SaveCopy& b) { return a.time > b.time; });

    CopyList->clear();
    for (const SaveCopy& copy : copies_) {
        // The tree given as parent appends the row and owns it, so row n stays copies_[n]. Sorting
        // the tree by itself would break that match.
        auto* row = new QTreeWidgetItem(CopyList);
        row->setText(kTime, TimeText(copy.time));
        const std::optional<SlotAmounts> amounts = CopyAmounts(copy.path);
        for (std::size_t slot = 0; slot < kSlotPositions.size(); ++slot) {
            // Slot 0 goes to column 1 and slot 3 to column 4; a fifth slot would run into kSize.
            const int column = kPlayer + static_cast<int>(slot);
            row->setText(column, amounts ? QString::number((*amounts)[slot]) : Q(kNoAmount));
            row->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
        }
        row->setText(kSize, QString::number(copy.size));
        row->setTextAlignment(kSize, Qt::AlignRight | Qt::AlignVCenter);
        const std::string_view kind = copy.id == kBackUpFileId ? kBackUpFileKind : kHistoryKind;
        row->setText(kKind, Q(kind));
        row->setData(kTime, Qt::UserRole, Q(copy.id));
        row->setToolTip(kTime, Q(platform::files::ShownName(copy.path)));
    }
    CopyList->clearSelection();
    // Called directly as well, because the selection signal does not come when nothing was
    // selected before.
    ShowWhatMayBeDone();
}

void TfrmHistory::ShowWhatMayBeDone() {
    RestoreButton->setEnabled(!CopyList->selectedItems().isEmpty());
    const std::optional<std::string> folder = history_.FolderOf(save_);
    OpenFolderButton->setEnabled(folder && IsFolder(*folder));
}

int TfrmHistory::Ask(const std::string& text, const std::string& caption, unsigned flags) {
    return platform::Dialogs().MessageBox(this, text, caption, flags);
}

void TfrmHistory::RestoreButtonClick() {
    const QList<QTreeWidgetItem*> chosen = CopyList->selectedItems();
    if (chosen.isEmpty()) {
        return;
    }
    // The index is -1 for an item that is not a top-level row, so the sign is tested before the
    // cast to an unsigned type.
    const int index = CopyList->indexOfTopLevelItem(chosen.front());
    if (index < 0 || static_cast<std::size_t>(index) >= copies_.size()) {
        return;
    }
    // A copy, not a reference: ShowCopies replaces copies_ below, and the failure message still
    // needs the id after that.
    const std::string id = copies_[static_cast<std::size_t>(index)].id;
    // A host without this function counts as agreeing.
    if (host_.mayDiscardChanges && !host_.mayDiscardChanges()) {
        return;
    }
    if (Ask(platform::FormatText(kRestoreQuestion, platform::files::ShownName(save_)),
            std::string(kRestoreCaption),
            platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2) !=
        platform::IDYES) {
        return;
    }
    int error = 0;
    std::vector<std::string> writers;
    const RestoreResult result = RestoreCopy(history_, save_, id, kSaveLockWait, &error, &writers);
    if (result == RestoreResult::Restored) {
        if (host_.reload) {
            host_.reload();
        }
        ShowCopies();
        return;
    }
    // Nothing was put back; the list may have changed all the same.
    ShowCopies();
    const std::string message = RestoreFailureMessage(result, save_, id, error, writers);
    // Nothing failed: the save is another's to write for now.
    if (result == RestoreResult::Busy || result == RestoreResult::HeldOpen) {
        static_cast<void>(
            Ask(message, std::string(kBusyCaption), platform::MB_OK | platform::MB_ICONWARNING));
    } else {
        static_cast<void>(
            Ask(message, std::string(kFailureCaption), platform::MB_OK | platform::MB_ICONERROR));
    }
}

void TfrmHistory::OpenFolderButtonClick() {
    // Looked up again at the click, since the folder may have gone after the button was enabled;
    // the refresh below then disables it.
    const std::optional<std::string> folder = history_.FolderOf(save_);
    if (folder && IsFolder(*folder)) {
        OpenFolder(*folder);
    }
    ShowWhatMayBeDone();
}

void TfrmHistory::CloseButtonClick() {
    Close();
}

} // namespace app
