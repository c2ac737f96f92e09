#pragma once
// Counts the paint events of the widgets it is installed on, to tell that a window was drawn.

#include <QEvent>
#include <QObject>

namespace testutil {

class PaintCount : public QObject {
public:
    int n = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++n;
        return false;
    }
};

}  // namespace testutil
