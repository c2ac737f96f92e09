/*
 * Builds the speed test result line from two localised labels and the measured read and write
 * figures, in that order.
 */
#include "ui/SpeedTestText.h"

#include "ui/UiText.h"

namespace {

constexpr unsigned kReadSpeedText = 132;   // "Read speed :"
constexpr unsigned kWriteSpeedText = 133;  // "Write speed :"

}  // namespace

QString SpeedTestResultText(const CardSpeedFigures& figures) {
    return QStringLiteral("%1%2 kB/sec  %3%4 kB/sec")
        .arg(UiText(kReadSpeedText))
        .arg(figures.nReadSpeed)
        .arg(UiText(kWriteSpeedText))
        .arg(figures.nWriteSpeed);
}
