#pragma once

#include "forms.h"

#include <cstdint>
#include <memory>
#include <string>

class QPushButton;

namespace Ui {
class TForm1;
}
namespace components {
class TQmxFileDump;
class TQmxBackUpFile;
} // namespace components
namespace platform {
class TEdit;
class TOpenDialog;
class TStatusBar;
class TTabControl;
} // namespace platform

namespace app {

// The main window: open a save file, pick a company, edit its money, write the
// file back after a backup.
class TForm1 : public platform::TForm {
public:
    explicit TForm1(QWidget* parent);
    ~TForm1() override;

    // The slot of a company between the image and the money edit.
    void ShowSlot(std::int32_t index);
    void StoreSlot(std::int32_t index);

    [[nodiscard]] components::TQmxFileDump& FileDump() const { return *QmxFileDump1; }
    [[nodiscard]] std::int32_t PrevTabIndex() const noexcept { return PrevTab; }

protected:
    void FormCreate() override;
    void FormClose(platform::TCloseAction& action) override;

private:
    void TabControl1Change();
    void Edit1Exit(QObject* sender);
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();

    void ConnectHandlers();
    void ApplyLayoutFonts();
    void ShowNothingLoaded();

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
    // Whether the image holds a save file that a write may put back.
    bool loaded_ = false;
};

// The main window, set when start-up creates it.
extern TForm1* Form1;

// The message shown for a file too short to hold the four money slots.
[[nodiscard]] std::string TooShortMessage(const std::string& fileName);

} // namespace app
