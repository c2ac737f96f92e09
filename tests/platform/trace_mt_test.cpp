// Lines of the engine's log file written from many threads at once arrive whole and in each
// thread's order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/TempDir.h"
#include "platform/Trace.h"

namespace trace_mt_test {
namespace {

TEST(LogFileThreads, LinesOfManyThreadsArriveWhole) {
    testutil::TempDir state;
    ASSERT_TRUE(state.ok());
    // The variable is put back only after LogFilePath is read, so the path still names the file
    // created under the temporary state folder.
    const char* old = getenv("XDG_STATE_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    ASSERT_TRUE(platform::CreateLogFile());
    const auto log = platform::LogFilePath();
    if (old)
        setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");

    constexpr int kThreads = 8, kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                // Lengths up to the longest line a trace makes.
                const std::string body(static_cast<size_t>((i * 37 + t * 11) % 480), static_cast<char>('a' + t));
                platform::AppendLogFile("T" + std::to_string(t) + " " + std::to_string(i) + " " + body + "\n");
            }
        });
    for (auto& th : threads) th.join();

    std::ifstream in(log, std::ios::binary);
    std::string line;
    // next[t] is the index the next line from thread t must carry, so out-of-order lines fail the
    // comparison below.
    std::vector<int> next(kThreads, 0);
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        // The shortest line, "T0 0 " with an empty body, is five characters, so line[1] always
        // exists; kThreads below ten keeps the thread index one digit.
        ASSERT_GE(line.size(), 4u) << line;
        const int t = line[1] - '0';
        ASSERT_TRUE(line[0] == 'T' && t >= 0 && t < kThreads) << line;
        const int i = next[t]++;
        const std::string body(static_cast<size_t>((i * 37 + t * 11) % 480), static_cast<char>('a' + t));
        ASSERT_EQ(line, "T" + std::to_string(t) + " " + std::to_string(i) + " " + body);
    }
    // The order check alone would miss lines lost at the end of a thread; the total catches them.
    EXPECT_EQ(lines, kThreads * kLines);
}

}  // namespace
}  // namespace trace_mt_test
