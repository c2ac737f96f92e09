#pragma once
// A window rectangle as the layout keeps it: left, top, right, bottom in pixels, right and
// bottom exclusive.

#include <QRect>

#include <cstdint>

struct KRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    constexpr int32_t Width() const { return right - left; }
    constexpr int32_t Height() const { return bottom - top; }
    constexpr bool operator==(const KRect&) const = default;

    static constexpr KRect FromXYWH(int32_t x, int32_t y, int32_t w, int32_t h) {
        return KRect{x, y, x + w, y + h};
    }
    QRect ToQRect() const { return QRect(left, top, Width(), Height()); }
    static KRect FromQRect(const QRect& r) { return FromXYWH(r.x(), r.y(), r.width(), r.height()); }
};
static_assert(sizeof(KRect) == 16);
