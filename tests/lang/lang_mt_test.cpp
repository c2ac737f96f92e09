// Worker threads load texts while the UI thread changes the language.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ui/lang/LangString.h"

namespace lang_mt_test {
namespace {

// Four readers load id 132 in a loop while this thread flips the language; any text that is
// neither the English nor the German one, such as a mix or an empty string, is counted as bad.
TEST(LoadLangStringThreads, ReadersSeeTheOldOrTheNewLanguageNeverAMix) {
    const uint16_t saved = GetCurrentLanguageID();
    SetCurrentLanguageID(1033);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            std::string text;
            while (!stop.load()) {
                LoadLangString(text, 132);
                if (text != "Read speed :" && text != "Lesegeschwindigkeit :") bad.fetch_add(1);
            }
        });
    }
    // Odd i sets 1031 and even i sets 1033, so the last call leaves 1033.
    for (int i = 0; i < 20000; ++i) SetCurrentLanguageID(i % 2 ? 1031 : 1033);
    stop.store(true);
    for (std::thread& t : readers) t.join();
    SetCurrentLanguageID(saved);
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace lang_mt_test
