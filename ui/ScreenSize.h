#pragma once
// The screen size the windows lay themselves out for. It comes through one function that
// tests can replace, so that a layout can be checked for any screen.

#include <QSize>

#include <functional>

// The size of the primary screen (or the replacement's answer).
QSize GetScreenSize();
// Replaces the screen size function; an empty function restores the real screen.
void SetScreenSizeFunction(std::function<QSize()> fn);
// The part of the screen windows may cover (without panels and docks): the primary screen's
// work area, or the replaced screen size whole.
QSize GetScreenWorkArea();
