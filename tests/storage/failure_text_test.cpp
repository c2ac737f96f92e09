// A failure of a call that sets no system error is not reported with a stale one: the reader
// and writer say what failed without the text of an errno left from an earlier call.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "common/AviFixtures.h"
#include "common/TraceCapture.h"
#include "storage/AviDec.h"
#include "storage/AviEnc.h"

namespace failure_text_test {
namespace {

TEST(FailureText, NamesNoStaleSystemError) {
    MediaVideoFormat video{};
    video.nFormat = avi::kVideoFormatMjpeg;
    video.nWidth = 64;
    video.nHeight = 48;
    struct Case {
        const char* name;
        std::function<void(avifix::MemFileIO&)> shape;
        std::function<int(avifix::MemFileIO&)> call;
    };
    const Case cases[] = {
        {"reader open", [](avifix::MemFileIO& f) { f.openable = false; },
         [](avifix::MemFileIO& f) { return AVIDec(&f).Open("/cards/PICT0001", 1); }},
        {"writer open", [](avifix::MemFileIO& f) { f.openable = false; },
         [&](avifix::MemFileIO& f) { return AVIEnc(&f).Open("/out/a.avi", &video, nullptr, 30, nullptr); }},
        {"writer header", [](avifix::MemFileIO& f) { f.writeLimit = 0; },
         [&](avifix::MemFileIO& f) { return AVIEnc(&f).Open("/out/a.avi", &video, nullptr, 30, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        avifix::MemFileIO file;
        c.shape(file);
        testutil::TraceCapture trace;
        errno = ENOSPC;
        EXPECT_NE(c.call(file), 0);
        EXPECT_FALSE(trace.Lines().empty());
        EXPECT_FALSE(trace.Contains(std::strerror(ENOSPC)));
    }
}

}  // namespace
}  // namespace failure_text_test
