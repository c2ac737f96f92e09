// The speed test's result box: the text the user sees, in the current language, made from the
// figures the card command measured.
#include <gtest/gtest.h>

#include <string>

#include "ui/SpeedTestText.h"
#include "ui/lang/LangString.h"

namespace speedtestresult_test {
namespace {

TEST(SpeedTestResult, TextOfTheFiguresInTheCurrentLanguage) {
    struct Case {
        uint16_t langId;
        CardSpeedFigures figures;
        const char* text;
    };
    const Case cases[] = {
        {1033, {20480, 8192}, "Read speed :20480 kB/sec  Write speed :8192 kB/sec"},
        {1033, {0, 2147483647}, "Read speed :0 kB/sec  Write speed :2147483647 kB/sec"},
        {1031, {311, 95}, "Lesegeschwindigkeit :311 kB/sec  Schreibgeschwindigkeit :95 kB/sec"},
    };
    const uint16_t saved = GetCurrentLanguageID();
    for (const Case& c : cases) {
        SetCurrentLanguageID(c.langId);
        EXPECT_EQ(SpeedTestResultText(c.figures).toStdString(), c.text) << "LANGID " << c.langId;
    }
    SetCurrentLanguageID(saved);
}

}  // namespace
}  // namespace speedtestresult_test
