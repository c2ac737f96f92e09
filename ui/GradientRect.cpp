#include "ui/GradientRect.h"

#include <QPainter>

#include <cstdlib>

namespace {
// bottom + (top - bottom) * r / h, truncated on the size of the difference.
int Channel(int top, int bottom, int r, int h) {
    const int diff = top - bottom;
    const int step = std::abs(diff) * r / h;
    return bottom + (diff < 0 ? -step : step);
}
}  // namespace

void DrawGradientRect(QPainter& painter, const QRect& rect, COLORREF top, COLORREF bottom) {
    const int h = rect.height();
    if (h <= 0 || rect.width() <= 0) return;
    const int band = std::max(1, h / 255);
    int r = 0;
    int remaining = h;
    while (remaining > 0) {
        r += band;
        const QColor c(Channel(ColorRefR(top), ColorRefR(bottom), r, h),
                       Channel(ColorRefG(top), ColorRefG(bottom), r, h),
                       Channel(ColorRefB(top), ColorRefB(bottom), r, h));
        remaining -= band;
        // The last band of a tall rectangle would start above it: keep it inside.
        const int y = rect.top() + std::max(remaining, 0);
        const int bandHeight = band + std::min(remaining, 0);
        painter.fillRect(QRect(rect.left(), y, rect.width(), bandHeight), c);
    }
}
