#pragma once
// The text of the speed test's result box, made from the figures the card command measured.

#include <QString>

#include "engine/ZT.h"

// "Read speed :N kB/sec  Write speed :M kB/sec" in the current UI language.
QString SpeedTestResultText(const CardSpeedFigures& figures);
