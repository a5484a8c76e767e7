/*
 * Looks for an exact colour pixel by pixel, the whole-image search asking the row search until one
 * row hits.
 */
#include "pictures.h"

#include <QImage>

namespace testsupport {

bool RowHas(const QImage& image, int row, QRgb colour) {
    for (int x = 0; x < image.width(); ++x) {
        // Alpha counts too: 0xFFFF0000 does not match 0x80FF0000.
        if (image.pixel(x, row) == colour) {
            return true;
        }
    }
    return false;
}

bool HasColour(const QImage& image, QRgb colour) {
    for (int y = 0; y < image.height(); ++y) {
        if (RowHas(image, y, colour)) {
            return true;
        }
    }
    return false;
}

} // namespace testsupport
