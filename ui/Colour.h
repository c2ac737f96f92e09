#pragma once
// Colours are kept as the recorder software keeps them: COLORREF values 0x00BBGGRR.

#include <QColor>

#include <cstdint>

using COLORREF = uint32_t;

constexpr COLORREF MakeColorRef(int r, int g, int b) {
    return static_cast<COLORREF>((r & 0xff) | ((g & 0xff) << 8) | ((b & 0xff) << 16));
}
constexpr int ColorRefR(COLORREF c) { return c & 0xff; }
constexpr int ColorRefG(COLORREF c) { return (c >> 8) & 0xff; }
constexpr int ColorRefB(COLORREF c) { return (c >> 16) & 0xff; }

inline QColor ToQColor(COLORREF c) { return QColor(ColorRefR(c), ColorRefG(c), ColorRefB(c)); }
inline COLORREF ToColorRef(const QColor& c) { return MakeColorRef(c.red(), c.green(), c.blue()); }

// The system colours the controls start from (the classic desktop scheme).
constexpr COLORREF kSys3DDarkShadow = 0x000000;
constexpr COLORREF kSysButtonHighlight = 0xffffff;
constexpr COLORREF kSysButtonText = 0x000000;
constexpr COLORREF kSysHighlight = 0x6a240a;
constexpr COLORREF kSysGrayText = 0x808080;
