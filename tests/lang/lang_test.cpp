// Text loading by LANGID and string id, the language table, and the user default language
// taken from the POSIX locale.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ui/lang/LangString.h"
#include "ui/lang/LanguageTable.h"
#include "ui/lang/UserDefaultLanguage.h"

namespace lang_test {
namespace {

// Puts the current UI language back after a test.
class CurrentLanguageTest : public ::testing::Test {
protected:
    void TearDown() override { SetCurrentLanguageID(saved_); }
    uint16_t saved_ = GetCurrentLanguageID();
};

using LoadLangStringTest = CurrentLanguageTest;

struct LookupCase {
    uint16_t langId;
    unsigned id;
    const char* expected;
};

TEST_F(LoadLangStringTest, FindsTheTableOfTheLanguageWithoutFallbackPerId) {
    const LookupCase cases[] = {
        // Arabic and Spanish are stored under their neutral sublanguage.
        {14337, 147, "تحذير"},
        {0x0401, 147, "تحذير"},  // Arabic (Saudi Arabia)
        {1034, 147, "Advertencia"},
        {0x080A, 147, "Advertencia"},  // Spanish (Mexico)
        {1031, 147, "Warnung"},
        {2052, 147, "警告"},
        {1049, 155, "Язык"},
        // The backup dialog's channel texts exist in five languages only.
        {1028, 424, "通道選擇"},
        {1041, 427, "チャンネル 1+2"},
        {1042, 425, "채널 1"},
        {1049, 426, "Канал 2"},
        {1036, 424, ""}, {1036, 425, ""}, {1036, 426, ""}, {1036, 427, ""},
        {2052, 424, ""},
        {14337, 425, ""},
        {1034, 427, ""},
        // Map options has no Portuguese (Brazil) text; the next id has.
        {1046, 117, ""},
        {1046, 118, "Mapa da China"},
        // Languages without a table of their own read English.
        {2057, 147, "Warning"},
        {0, 147, "Warning"},
        {1040, 147, "Warning"},    // Italian
        {0x0C0C, 147, "Warning"},  // French (Canada): neither its LANGID nor the neutral one is stored
        // Ids without a text.
        {1033, 116, ""},
        {1033, 0, ""},
        {1033, 99999, ""},
        {1031, 32799, ""},
        {2057, 105, ""},
        // Texts whose escapes, quotes or blanks the table compiler must keep.
        {1033, 314, "Please make sure your disk is %c:\\ ."},
        {1033, 323, "Remove format finished and this program will close.\n\n"
                    "Please remove the SD card, and then re-plug in."},
        {1033, 327, "You haven't selected the default directory.\nThe backup task cannot be performed."},
        {1033, 174, " -Locked"},
        {1033, 339, "Speed : "},
        {1033, 124, "Fram Rate :"},
        {1033, 411, "&About KivPlayer"},
    };
    for (const LookupCase& c : cases) {
        SetCurrentLanguageID(c.langId);
        EXPECT_EQ(LoadLangString(c.id), c.expected) << "LANGID " << c.langId << ", id " << c.id;
    }
}

TEST_F(LoadLangStringTest, EmptiesTheTextAndReturnsTheSameObject) {
    SetCurrentLanguageID(1033);
    std::string text = "left over";
    std::string& result = LoadLangString(text, 116);
    EXPECT_EQ(&result, &text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(LoadLangString(text, 147), "Warning");
    EXPECT_EQ(LoadLangString(text, 109), "Stop");
}

TEST_F(LoadLangStringTest, ReadsTheCurrentLanguageOnEveryCall) {
    SetCurrentLanguageID(1033);
    EXPECT_EQ(LoadLangString(147), "Warning");
    CurrentLanguageID().store(1031);  // as the application object's m_wLanguageID
    EXPECT_EQ(LoadLangString(147), "Warnung");
    EXPECT_EQ(GetCurrentLanguageID(), 1031);
}

TEST(LanguageTable, RowsInToolBoxOrderEachReachingItsOwnTable) {
    struct Row {
        const char* name;
        uint16_t langId;
    };
    const Row expected[kLanguageCount] = {
        {"العربية", 14337}, {"中文(简体)", 2052}, {"中文(繁體)", 1028},
        {"český", 1029}, {"English", 1033}, {"française", 1036},
        {"Deutsch(Deutschland)", 1031}, {"日本語", 1041}, {"한국의", 1042},
        {"Português(Brasil)", 1046}, {"русский", 1049}, {"español", 1034},
        {"Türk", 1055},
    };
    for (size_t i = 0; i < kLanguageCount; ++i) {
        const STRUCT_LANGUAGE& row = g_languageTable[i];
        EXPECT_STREQ(row.name, expected[i].name) << "row " << i;
        EXPECT_EQ(row.langId, expected[i].langId) << "row " << i;
        EXPECT_NE(row.enabled, 0) << "row " << i;
        // Every row finds a table of its own, not the English fallback.
        const std::string_view warning = LookupLangString(row.langId, 147);
        EXPECT_FALSE(warning.empty()) << row.name;
        if (row.langId != kLangIdEnglishUS) {
            EXPECT_NE(warning, "Warning") << row.name;
        }
    }
}

TEST(UserDefaultLanguage, LocaleNamesMapToWindowsLangIds) {
    const struct {
        const char* locale;
        uint16_t langId;
    } cases[] = {
        {"en_US.UTF-8", 1033}, {"en_GB.UTF-8", 2057}, {"de_DE.UTF-8", 1031},
        {"de_DE@euro", 1031}, {"de_AT", 3079}, {"fr_FR.ISO-8859-1", 1036},
        {"fr_CA", 3084}, {"ja_JP.eucJP", 1041}, {"ko_KR.UTF-8", 1042},
        {"zh_CN.GB18030", 2052}, {"zh_TW.Big5", 1028}, {"zh_HK", 3076},
        {"pt_BR", 1046}, {"pt_PT", 2070}, {"ru_RU.KOI8-R", 1049},
        {"es_ES.UTF-8", 1034}, {"es_MX", 2058}, {"tr_TR", 1055},
        {"cs_CZ.UTF-8", 1029}, {"ar_AE.UTF-8", 14337}, {"ar_EG", 3073},
        {"it_IT", 1040}, {"nl_BE", 2067},
        // A language alone, or with a territory not listed, gets its default sublanguage.
        {"de", 1031}, {"es_419", 1034}, {"zh", 2052}, {"fr_SN", 1036},
        // Case and the dash form are accepted.
        {"EN_us", 1033}, {"pt-BR", 1046},
        // The portable locale, nothing and things that are no locale give English.
        {"C", 1033}, {"POSIX", 1033}, {"C.UTF-8", 1033}, {"", 1033},
        {"xx_YY", 1033}, {"1234", 1033}, {"_US", 1033}, {"english", 1033},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LangIdFromLocaleName(c.locale), c.langId) << '"' << c.locale << '"';
    }
}

// Sets or clears environment variables for one scope and restores them afterwards.
class ScopedEnv {
public:
    void Set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(UserDefaultLanguage, LcAllBeforeLcMessagesBeforeLangEmptyOnesSkipped) {
    const struct {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        uint16_t langId;
    } cases[] = {
        {"de_DE.UTF-8", "ja_JP.UTF-8", "fr_FR.UTF-8", 1031},
        {nullptr, "ja_JP.UTF-8", "fr_FR.UTF-8", 1041},
        {"", "ja_JP.UTF-8", "fr_FR.UTF-8", 1041},
        {nullptr, nullptr, "fr_FR.UTF-8", 1036},
        {"", "", "ko_KR.UTF-8", 1042},
        {nullptr, nullptr, nullptr, 1033},
        {"", "", "", 1033},
        {"C", "ja_JP.UTF-8", "fr_FR.UTF-8", 1033},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        env.Set("LC_ALL", c.lcAll);
        env.Set("LC_MESSAGES", c.lcMessages);
        env.Set("LANG", c.lang);
        EXPECT_EQ(GetUserDefaultLangID(), c.langId)
            << "LC_ALL=" << (c.lcAll ? c.lcAll : "(unset)")
            << " LC_MESSAGES=" << (c.lcMessages ? c.lcMessages : "(unset)")
            << " LANG=" << (c.lang ? c.lang : "(unset)");
    }
}

}  // namespace
}  // namespace lang_test
