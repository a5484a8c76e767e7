#pragma once

#include "backuphistory.h"
#include "diskchange.h"
#include "forms.h"
#include "loaddecision.h"
#include "savewriter.h"

#include <QString>
#include <cstdint>
#include <memory>

#include <string>
#include <string_view>

class QPushButton;
class QTimer;

namespace Ui {
class TForm1;
}
namespace components {
class TQmxFileDump;
class TQmxBackUpFile;
} // namespace components
namespace platform {
class FileWatch;
class TEdit;
class TOpenDialog;
class TStatusBar;
class TTabControl;
} // namespace platform

namespace app {

// What a logout asks of the window, as the desktop's session manager offers
// it: whether the player may be asked now, and a cancel of the logout.
class LogoutSession {
public:
    virtual ~LogoutSession();
    [[nodiscard]] virtual bool AllowsInteraction() = 0;
    virtual void Cancel() = 0;
};

// The main window: open a save file, pick a company, edit its money, write the
// file back after a backup. The caption shows Qt's modified marker while
// changes wait to be written.
class TForm1 : public platform::TForm {
public:
    explicit TForm1(QWidget* parent);
    ~TForm1() override;

    // The slot of a company between the image and the money edit.
    void ShowSlot(std::int32_t index);
    void StoreSlot(std::int32_t index);

    [[nodiscard]] components::TQmxFileDump& FileDump() const { return *QmxFileDump1; }
    [[nodiscard]] std::int32_t PrevTabIndex() const noexcept { return PrevTab; }
    // Whether the image or the money edit holds changes not yet written.
    [[nodiscard]] bool ChangesWait();
    // A file named outside the window (on the command line, or by a later
    // start): the window comes to the front and loads it as the open
    // dialog's choice, asking first when changes wait.
    void OpenNamedFile(const std::string& file);
    // Whether a look at the loaded save on disk is under way or waits.
    [[nodiscard]] bool LookingAtDisk() const { return diskLooker_->Busy(); }
    // The desktop's logout: with changes waiting, the question of a quit is
    // asked where the session lets the player be asked; キャンセル, or a
    // write that did not write, cancels the logout. Where nobody may be
    // asked, nothing is asked and nothing is written. Either way the close
    // that ends the session asks nothing more, unless the edit changes first.
    void CommitDataAtLogout(LogoutSession& session);

protected:
    void FormCreate() override;
    void FormClose(platform::TCloseAction& action) override;
    // A save file dropped on the window is loaded as if chosen in the open
    // dialog.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // TabControl1Change: another company chosen (stores the edit, shows the new slot)
    void TabControl1Change();
    // Edit1Exit: leaving the money edit (the range rule)
    void Edit1Exit(QObject* sender);
    // The money edit left for the write and its amount stored into the slot,
    // before anything is copied; false when the amount was refused (a box
    // told why), the focus back in the edit with its text selected.
    [[nodiscard]] bool TakeAmountForWrite();
    // Button1Click: ファイル読み込み
    void Button1Click();
    // Button2Click: クリアー
    void Button2Click();
    // Button3Click: ファイル書き込み
    void Button3Click();
    // The write of ファイル書き込み with its messages; true once the file
    // holds the image.
    bool WriteLoadedSave();
    // Button4Click: Ｈｅｌｐ．．．
    void Button4Click();
    // Button5Click: Ａｂｏｕｔ．．．
    void Button5Click();
    // Button6Click: 終了
    void Button6Click();
    // Button7Click: 履歴... (the backup history box)
    void Button7Click();

    // Loads a chosen name as the open dialog's choice is loaded; waiting
    // changes are given up only when the player agrees (or has agreed already).
    void LoadChosenFile(const std::string& chosen, bool discardAgreed = false);
    [[nodiscard]] bool MayDiscardChanges();
    // The answers to the question of a quit while changes wait.
    enum class QuitChoice { Write, Discard, Stay };
    [[nodiscard]] QuitChoice AskAboutWaitingChanges();
    // Asks what to do with the waiting changes and, when asked to, writes
    // them; true when the window may close.
    [[nodiscard]] bool MayQuitWithChanges();
    void ConnectLogout();
    void ConnectHandlers();
    void ConnectShortcuts();
    void ShowNothingLoaded();
    void ShowWhetherChangesWait();
    // Watches the loaded save through its folder (where a replacement by
    // rename shows); every call arms the watch afresh on the file there now.
    void WatchLoadedFile();
    // Once a save is loaded or written: nothing is known changed, and the
    // watch is on the file as it is now.
    void WatchAfresh();
    void ForgetDiskChange();
    void StopWatching();
    // LookAtDisk: the watched save's events are over; the file is looked at
    // off this thread, and ShowDiskSight takes what was seen: another
    // program's change shows in the status bar and, with no changes waiting,
    // asks whether to load the file again.
    void LookAtDisk();
    void ShowDiskSight(const DiskSight& sight);
    // ShowWhetherHeldOpen: whether another program holds the loaded save open
    // for writing, told in the right panel. Only /proc is looked at: an open
    // of the save would be one more event of its watch.
    void ShowWhetherHeldOpen();
    // The right panel: what the look at the disk found, and beside it
    // whether the save is held open.
    void ShowDiskText(std::string_view found);

    std::unique_ptr<Ui::TForm1> ui_;
    platform::TTabControl* TabControl1;
    platform::TEdit* Edit1;
    QPushButton* Button2;
    QPushButton* Button3;
    platform::TStatusBar* StatusBar1;
    components::TQmxBackUpFile* QmxBackUpFile1;
    components::TQmxFileDump* QmxFileDump1;
    platform::TOpenDialog* OpenDialog1;
    std::int32_t PrevTab = 0;
    // Set by the money edit's exit when it refused the amount; the write
    // clears it before it takes the focus from the edit and reads it after.
    bool exitRefused_ = false;
    // Whether the image holds a save file that a write may put back.
    bool loaded_ = false;
    // 終了 has asked already; the close it starts asks nothing more.
    bool exitConfirmed_ = false;
    // A logout was let through with the changes that wait: the close that
    // ends the session asks nothing. A change of the edit asks again.
    bool logoutAnswered_ = false;
    QString captionBase_;
    BackupHistory history_;
    std::unique_ptr<SaveWriter> writer_;
    std::unique_ptr<platform::FileWatch> watcher_;
    // Restarted by each event, so that a burst of them is looked at once.
    QTimer* diskLook_;
    DiskChange diskChange_;
    // Restarted by each open or close of the save, and by each new watch.
    QTimer* heldLook_;
    bool heldOpen_ = false;
    std::string diskText_;
    // Goes first, waiting for a look under way.
    std::unique_ptr<DiskLooker> diskLooker_;
};

// The main window, set when start-up creates it.
extern TForm1* Form1;

} // namespace app
