#pragma once
// What the roads through the real window share: the one trip their card holds, and a click as
// the user aims it.

#include <QTest>
#include <QWidget>

#include <vector>

#include "engine/exportjob_cards.h"

namespace road {

// One trip of 2 s at 640x480, 30 frames a second.
inline std::vector<exporttest::Recording> OneTrip() {
    return {{0, {"--seconds", "2", "--fps", "30", "--size", "640x480", "--start", "24,5,17,8,0,0"}}};
}

// A click in the middle of a control; false when it cannot be clicked.
inline bool Click(QWidget* w) {
    if (!w || !w->isVisible() || !w->isEnabled()) return false;
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    return true;
}

}  // namespace road
