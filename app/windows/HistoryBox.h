#pragma once

#include "backuphistory.h"
#include "forms.h"
#include "savecopies.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QKeyEvent;
class QPushButton;
class QTreeWidget;

namespace Ui {
class TfrmHistory;
}

namespace app {

// Shows a folder in the desktop's file manager.
using FolderOpener = std::function<void(const std::string& folder)>;
// Installs opener for フォルダを開く for the rest of the run; an empty one
// goes back to the desktop's own.
void SetFolderOpener(FolderOpener opener);

// What the box needs of the main window around a restore.
struct HistoryHost {
    // Whether waiting edits may be given up; asks the player when some wait.
    std::function<bool()> mayDiscardChanges;
    // Loads the restored save again, the discard agreed already.
    std::function<void()> reload;
};

// The backup history box: the copies kept of the loaded save, newest first,
// with their amounts; a chosen copy is put back over the save, which is kept
// in the history first.
class TfrmHistory final : public platform::TDialogForm {
public:
    TfrmHistory(QWidget* owner, BackupHistory& history, std::string save, HistoryHost host);
    ~TfrmHistory() override;

    // The copies the list shows, row by row.
    [[nodiscard]] const std::vector<SaveCopy>& Copies() const noexcept { return copies_; }

protected:
    void FormCreate() override;
    void FormClose(platform::TCloseAction& action) override;
    // Enter on the list clicks nothing: only a focused button takes it.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // RestoreButtonClick: 元に戻す
    void RestoreButtonClick();
    // OpenFolderButtonClick: フォルダを開く
    void OpenFolderButtonClick();
    // CloseButtonClick: 閉じる
    void CloseButtonClick();

    // Lists the copies afresh, none chosen.
    void ShowCopies();
    void ShowWhatMayBeDone();
    [[nodiscard]] int Ask(const std::string& text, const std::string& caption, unsigned flags);

    std::unique_ptr<Ui::TfrmHistory> ui_;
    QTreeWidget* CopyList;
    QPushButton* RestoreButton;
    QPushButton* OpenFolderButton;
    QPushButton* CloseButton;
    BackupHistory& history_;
    std::string save_;
    HistoryHost host_;
    std::vector<SaveCopy> copies_;
};

} // namespace app
