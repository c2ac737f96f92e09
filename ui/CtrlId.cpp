/*
 * Keeps a control id as a dynamic property on the widget; a widget without it reads as 0, so
 * FindCtrl with id 0 returns the first direct child that has none.
 */
#include "ui/CtrlId.h"

#include <QVariant>
#include <QWidget>

namespace {
constexpr char kCtrlIdProperty[] = "kivCtrlId";
}

void SetCtrlId(QWidget* widget, int id) {
    if (widget) widget->setProperty(kCtrlIdProperty, id);
}

int GetCtrlId(const QWidget* widget) {
    if (!widget) return 0;
    QVariant v = widget->property(kCtrlIdProperty);
    return v.isValid() ? v.toInt() : 0;
}

QWidget* FindCtrl(const QWidget* parent, int id) {
    if (!parent) return nullptr;
    for (QObject* child : parent->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w && GetCtrlId(w) == id) return w;
    }
    return nullptr;
}
