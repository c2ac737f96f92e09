// The one rule that finds the drive letter in a drive text: the card commands get the root
// texts of the drive list, the job worker the volume device text of the open card.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "storage/CDiskSystem.h"

namespace drivetext_test {
namespace {

TEST(DriveText, LetterOfEveryFormTheProgramWrites) {
    const struct {
        const char* text;
        std::optional<char> letter;
    } cases[] = {
        {"E", 'E'},          {"e:", 'E'},         {"E:\\", 'E'},      {"\\\\.\\E:", 'E'},
        {"\\\\.\\f:", 'F'},  {"", std::nullopt},  {"1:", std::nullopt}, {"EF", std::nullopt},
        {"\\\\.\\", std::nullopt}, {"\\\\.\\:", std::nullopt}, {"/E:", std::nullopt}, {"\xC4:", std::nullopt},
        {"car2://0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CDiskSystem::DriveLetterOf(c.text), c.letter) << '"' << c.text << '"';
}

}  // namespace
}  // namespace drivetext_test
