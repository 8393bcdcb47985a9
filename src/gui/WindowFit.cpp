// SPDX-License-Identifier: Apache-2.0
#include "gui/WindowFit.h"

#include <QFontInfo>

namespace tarnflow {

std::vector<DialogScale> DialogScales(const QFont& dialogFont) {
    std::vector<DialogScale> scales{{dialogFont, DialogUnits(dialogFont)}};
    const int pixels = QFontInfo(dialogFont).pixelSize();
    // Integer form of "down to two thirds": a 12-pixel font yields 11, 10, 9 and 8, since 3 × 8 =
    // 24 is still at least 2 × 12.
    for (int size = pixels - 1; 3 * size >= 2 * pixels; --size) {
        QFont smaller = dialogFont;
        smaller.setPixelSize(size);
        scales.push_back({smaller, DialogUnits(dialogFont, smaller)});
    }
    return scales;
}

}  // namespace tarnflow
