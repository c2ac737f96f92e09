#pragma once
// Pixels of a shown picture drawn as the on-screen speed text draws: its green beside its black
// outline (a decoded picture has neither colour exactly, side by side).

#include "platform/DisplayPicture.h"

namespace testutil {

inline int SpeedTextPixels(const platform::PixelBuffer& p) {
    const uint32_t green = platform::PixelFromRgb(0x00FF00, p.Format());
    const uint32_t black = platform::PixelFromRgb(0, p.Format());
    int count = 0;
    for (int y = 1; y + 1 < p.Height(); ++y)
        for (int x = 1; x + 1 < p.Width(); ++x)
            count += p.Pixel(x, y) == green && (p.Pixel(x - 1, y) == black || p.Pixel(x + 1, y) == black ||
                                                p.Pixel(x, y - 1) == black || p.Pixel(x, y + 1) == black);
    return count;
}

}  // namespace testutil
