#pragma once

#include <string>

class QImage;

namespace testsupport {

// Writes image as PNG file name into the folder named by the environment
// variable VCAREDIT_SCREENSHOTS (created when missing). Without it, or when it
// is empty, nothing is written: test runs leave no pictures behind.
void SaveScreenshot(const QImage& image, const std::string& name);

} // namespace testsupport
