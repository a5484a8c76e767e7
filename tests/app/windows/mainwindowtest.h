#pragma once

#include "Unit1.h"
#include "forms.h"
#include "recordingdialogs.h"
#include "stdctrls.h"
#include "testfiles.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace testsupport {

// The loaded save, kept aside right after its load by a second name of its
// file, so that another program's changes can be undone to the very file
// loaded with its bytes and times: the window then finds it unchanged. A
// write of the window needs the second name gone (a file of several names is
// written in place).
class LoadedSaveKept {
public:
    explicit LoadedSaveKept(std::string save);
    ~LoadedSaveKept();
    LoadedSaveKept(const LoadedSaveKept&) = delete;
    LoadedSaveKept& operator=(const LoadedSaveKept&) = delete;

    // The file loaded back at the save's name, as it was loaded.
    void PutBack();

private:
    std::string save_;
    std::string kept_;
    Bytes bytes_;
    std::int64_t mtimeSeconds_ = 0;
    std::int64_t mtimeNanoseconds_ = 0;
};

// The main window started over one save, SAVE1.RSM, with the per-user
// folders of its own, and the ways a person reaches its controls.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void StartWindow();

    template <typename T = QWidget> T* Control(const char* name) {
        auto* control = app::Form1->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    platform::TEdit* Edit();
    platform::TTabControl* Tabs();
    std::string Status();
    std::string DiskStatus();
    // Lets the window take in the save's file events so far and look at
    // them: the look waits for a burst of events to end, and its sight is
    // taken in.
    void SettleDisk();
    // Waits until the window has asked count questions in all.
    void WaitForBoxes(std::size_t count);

    void Click(const char* button);
    void ClickTab(int index);
    // Presses a company's tab as an assistive tool does, through its
    // accessible action, and lets the press arrive.
    void PressTab(int index);
    // Clicks into the money edit and replaces its text by typing.
    void Type(const std::string& text);
    void Load(const std::string& path);
    std::int32_t ImageSlot(int slot);
    // Starts the window afresh over the original save, its history kept in
    // stateHere; a copy that may not be made has a folder where the .BAK
    // would go, or a file where the history's folders would.
    void RestartWithCopies(const TempDir& stateHere, bool backUpFile, bool history);
    void ExpectNothingLoaded();
    void ExpectLoaded();

    TempDir config;
    ScopedEnv configEnv{"XDG_CONFIG_HOME", config.Path()};
    TempDir state;
    ScopedEnv stateEnv{"XDG_STATE_HOME", state.Path()};
    TempDir files;
    RecordingDialogs dialogs;
    platform::TApplication application{"/usr/bin/vcaredit"};
    std::string save;
    Bytes original;
};

} // namespace testsupport
