#pragma once
// Messages the main window's own controls send it (wParam: the control id, lParam: the
// position).

#include <cstdint>

// A bitmap slider's thumb is being dragged.
inline constexpr uint32_t WM_SLIDER_MOVING = 10449;
// A bitmap slider was released, clicked or moved by a key.
inline constexpr uint32_t WM_SLIDER_MOVED = 10450;
