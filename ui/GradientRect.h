#pragma once
// The vertical colour gradient of the list header and the grid's fixed cells: at most 255
// bands from the bottom colour (bottom band) to the top colour (top band).

#include <QRect>

#include "ui/Colour.h"

class QPainter;

void DrawGradientRect(QPainter& painter, const QRect& rect, COLORREF top, COLORREF bottom);
