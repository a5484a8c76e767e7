/*
 * Saves a picture for a person to look at, if the environment asks for it; a failed write fails
 * the test but lets it go on.
 */
#include "screenshots.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace testsupport {

void SaveScreenshot(const QImage& image, const std::string& name) {
    const char* folder = std::getenv("VCAREDIT_SCREENSHOTS");
    if (folder == nullptr || *folder == '\0') {
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::string path = (std::filesystem::path(folder) / name).string();
    // A folder that already exists sets no error.
    if (error || !image.save(QString::fromStdString(path), "PNG")) {
        ADD_FAILURE() << "the screenshot " << path << " could not be written";
    }
}

} // namespace testsupport
