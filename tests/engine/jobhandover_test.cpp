// The job record's output base path as the jobs take it: UTF-16 of the window's record made a
// file path (UTF-8 bytes), bounded by the field and its zero, refused when it names nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/source/JobHandOver.h"

namespace jobhandover_test {
namespace {

GroupTaskEntry WithBasePath(const std::u16string& units) {
    GroupTaskEntry t{};
    std::copy_n(units.begin(), std::min(units.size(), std::size(t.szBasePath)), t.szBasePath);
    return t;
}

TEST(JobRecordBasePath, UtfSixteenBecomesAFilePath) {
    struct Case {
        const char* name;
        std::u16string field;  // the units written into the field, the rest stays zero
        std::optional<std::string> path;
    };
    const std::u16string full(std::size(GroupTaskEntry{}.szBasePath), u'a');
    const std::vector<Case> cases = {
        {"ASCII", u"/tmp/out/Fahrt 1", "/tmp/out/Fahrt 1"},
        {"two- and three-byte characters", u"/tmp/\u00FCber/\u884C\u8F66", "/tmp/\xC3\xBC" "ber/\xE8\xA1\x8C\xE8\xBD\xA6"},
        {"surrogate pair", u"/tmp/\U0001F697", "/tmp/\xF0\x9F\x9A\x97"},
        {"ends at its zero", std::u16string(u"/tmp/a\0/tmp/b", 13), "/tmp/a"},
        {"field without zero taken whole", full, std::string(full.size(), 'a')},
        {"empty", u"", std::nullopt},
        {"high surrogate at the end", u"/tmp/\xD83D", std::nullopt},
        {"high surrogate before another unit", u"/tmp/\xD83D" u"a", std::nullopt},
        {"low surrogate alone", u"/tmp/\xDE97", std::nullopt},
        {"pair in the wrong order", u"/tmp/\xDE97\xD83D", std::nullopt},
        {"unpaired surrogate in the last unit of a full field", full.substr(1) + u"\xD83D", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::filesystem::path> path = BasePathOf(WithBasePath(c.field));
        ASSERT_EQ(path.has_value(), c.path.has_value());
        if (path) {
            EXPECT_EQ(path->native(), *c.path);
        }
    }
}

}  // namespace
}  // namespace jobhandover_test
