#pragma once
// The box of a picture's pixels that are not black.

#include <algorithm>

#include "platform/DisplayPicture.h"

namespace testutil {

// Empty when every pixel is black. On a display it is the video's own rectangle: the test
// pattern's coloured band reaches each edge of the picture.
inline platform::DisplayRect NonBlackBox(const platform::PixelBuffer& p) {
    const uint32_t black = platform::PixelFromRgb(0, p.Format());
    platform::DisplayRect r{p.Width(), p.Height(), 0, 0};
    for (int y = 0; y < p.Height(); ++y)
        for (int x = 0; x < p.Width(); ++x)
            if (p.Pixel(x, y) != black) {
                r.left = std::min(r.left, x);
                r.top = std::min(r.top, y);
                r.right = std::max(r.right, x + 1);
                r.bottom = std::max(r.bottom, y + 1);
            }
    return r;
}

}  // namespace testutil
