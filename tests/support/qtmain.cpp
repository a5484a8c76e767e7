// Test entry for suites that need a QApplication: offscreen unless a platform
// was chosen, with the layouts' fonts resolved as at start-up.
#include "forms.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);
    platform::InstallFontSubstitutes();
    return RUN_ALL_TESTS();
}
