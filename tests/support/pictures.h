#pragma once

#include <QRgb>

class QImage;

// What the drawing tests look for in a picture.
namespace testsupport {

// Whether row of image has a pixel of colour.
[[nodiscard]] bool RowHas(const QImage& image, int row, QRgb colour);
// Whether any pixel of image is colour.
[[nodiscard]] bool HasColour(const QImage& image, QRgb colour);

} // namespace testsupport
