#pragma once
// Pixels of a shown picture drawn as the on-screen speed text draws: its green beside its black
// outline (a decoded picture has neither colour exactly, side by side), inside the picture.

#include "common/NonBlackBox.h"
#include "platform/DisplayPicture.h"

namespace testutil {

// The text is drawn inside the picture, so a pixel counts only with its four neighbours there
// too: the picture's own green at its edge, beside the black bars around it, is no text.
inline int SpeedTextPixels(const platform::PixelBuffer& p) {
    const uint32_t green = platform::PixelFromRgb(0x00FF00, p.Format());
    const uint32_t black = platform::PixelFromRgb(0, p.Format());
    const platform::DisplayRect in = NonBlackBox(p);
    int count = 0;
    for (int y = in.top + 1; y + 1 < in.bottom; ++y)
        for (int x = in.left + 1; x + 1 < in.right; ++x)
            count += p.Pixel(x, y) == green && (p.Pixel(x - 1, y) == black || p.Pixel(x + 1, y) == black ||
                                                p.Pixel(x, y - 1) == black || p.Pixel(x, y + 1) == black);
    return count;
}

}  // namespace testutil
