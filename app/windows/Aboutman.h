#pragma once

#include "forms.h"
#include "graphics.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace Ui {
class TfrmAboutMan;
}

namespace app {

// The About box: credits scroll up one pixel per tick over a background
// picture, each line black over a gray shadow.
class TfrmAboutMan final : public platform::TDialogForm {
public:
    // Builds the box from its layout and runs FormCreate, which starts the
    // timer.
    explicit TfrmAboutMan(QWidget* owner);
    ~TfrmAboutMan() override;

    // The offset of the first credit line in the view: 0 or negative.
    [[nodiscard]] std::int32_t ScrollTopValue() const noexcept { return ScrollTop; }

protected:
    void FormCreate() override;
    void FormClose(platform::TCloseAction& action) override;

private:
    // Timer1Timer: the credits move up one pixel
    void Timer1Timer();
    // Button1Click: OK (closes the box)
    void Button1Click();

    // Line pitch of the view: its font's character height plus 4.
    [[nodiscard]] int LinePitch();
    // The memo's lines, read again only after the memo changed.
    [[nodiscard]] const std::vector<std::string>& Credits();

    std::unique_ptr<Ui::TfrmAboutMan> ui_;
    QFrame* Panel1;
    QPushButton* Button1;
    platform::TImage* imgBack;
    platform::TImage* Image2;
    QLabel* Label1;
    platform::TTimer* Timer1;
    QPlainTextEdit* Memo1;
    platform::TImage* pbxView;
    std::int32_t ScrollTop = 0;
    std::vector<std::string> credits_;
    bool creditsRead_ = false;
};

// The box the About button last created; null once it is destroyed.
extern TfrmAboutMan* frmAboutMan;

} // namespace app
