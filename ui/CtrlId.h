#pragma once
// Control ids on Qt widgets: dialogs find their controls by the ids of their layouts.

class QWidget;

void SetCtrlId(QWidget* widget, int id);
// 0 when the widget has none.
int GetCtrlId(const QWidget* widget);
// The direct child of `parent` with this id, or null.
QWidget* FindCtrl(const QWidget* parent, int id);
