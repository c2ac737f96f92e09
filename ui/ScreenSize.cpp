/*
 * Answers screen-size questions from a stored replacement function when one is set, otherwise from
 * the primary screen, and falls back to a fixed size when there is no screen.
 */
#include "ui/ScreenSize.h"

#include <QGuiApplication>
#include <QScreen>

namespace {
// The function is a function-local static, so it exists before any caller reaches it, whatever the
// order of static initialisation.
std::function<QSize()>& ScreenFn() {
    static std::function<QSize()> fn;
    return fn;
}
}  // namespace

QSize GetScreenSize() {
    if (ScreenFn()) return ScreenFn()();
    if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->geometry().size();
    return QSize(1024, 768);
}

void SetScreenSizeFunction(std::function<QSize()> fn) { ScreenFn() = std::move(fn); }

QSize GetScreenWorkArea() {
    if (ScreenFn()) return ScreenFn()();
    if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->availableGeometry().size();
    return QSize(1024, 768);
}
