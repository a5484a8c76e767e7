// Test entry for suites that need a QApplication: offscreen unless a platform
// was chosen, with the layouts' fonts resolved as at start-up, and the
// desktop's shared data (the MIME database) the suites' own, not the
// machine's.
#include "forms.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    ::setenv("XDG_DATA_DIRS", VCAREDIT_TEST_DATA_DIRS, 1);
    ::setenv("XDG_DATA_HOME", VCAREDIT_TEST_DATA_HOME, 1);
    QApplication application(argc, argv);
    platform::InstallFontSubstitutes();
    return RUN_ALL_TESTS();
}
