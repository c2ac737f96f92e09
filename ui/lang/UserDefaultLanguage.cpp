/*
 * Turns a POSIX locale name from the environment into a Windows LANGID through a fixed table of
 * common locales. GetUserDefaultLangID picks the variable that names the locale and hands its
 * value to LangIdFromLocaleName. That function cuts off the codeset and modifier, splits language
 * from territory, folds their case in ASCII and scans kLocales for the best row. Every path that
 * finds nothing ends on English (US).
 */
#include "ui/lang/UserDefaultLanguage.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "ui/lang/LangString.h"

namespace {

// A match needs language and territory equal to the stored ones after the input's case is folded.
// One LANGID may stand under two rows, as nb and no both give 0x0414.
struct LocaleLangId {
    std::string_view language;
    std::string_view territory;  // empty: the language's default
    uint16_t langId;
};

// Windows LANGIDs of the common locales.
constexpr LocaleLangId kLocales[] = {
    {"af", "", 0x0436},
    {"ar", "", 0x0401}, {"ar", "SA", 0x0401}, {"ar", "IQ", 0x0801}, {"ar", "EG", 0x0C01},
    {"ar", "LY", 0x1001}, {"ar", "DZ", 0x1401}, {"ar", "MA", 0x1801}, {"ar", "TN", 0x1C01},
    {"ar", "OM", 0x2001}, {"ar", "YE", 0x2401}, {"ar", "SY", 0x2801}, {"ar", "JO", 0x2C01},
    {"ar", "LB", 0x3001}, {"ar", "KW", 0x3401}, {"ar", "AE", 0x3801}, {"ar", "BH", 0x3C01},
    {"ar", "QA", 0x4001},
    {"be", "", 0x0423},
    {"bg", "", 0x0402},
    {"ca", "", 0x0403},
    {"cs", "", 0x0405},
    {"da", "", 0x0406},
    {"de", "", 0x0407}, {"de", "CH", 0x0807}, {"de", "AT", 0x0C07}, {"de", "LU", 0x1007},
    {"de", "LI", 0x1407},
    {"el", "", 0x0408},
    {"en", "", 0x0409}, {"en", "GB", 0x0809}, {"en", "AU", 0x0C09}, {"en", "CA", 0x1009},
    {"en", "NZ", 0x1409}, {"en", "IE", 0x1809}, {"en", "ZA", 0x1C09}, {"en", "JM", 0x2009},
    {"en", "BZ", 0x2809}, {"en", "TT", 0x2C09}, {"en", "ZW", 0x3009}, {"en", "PH", 0x3409},
    {"en", "IN", 0x4009}, {"en", "MY", 0x4409}, {"en", "SG", 0x4809},
    {"es", "", 0x040A}, {"es", "MX", 0x080A}, {"es", "GT", 0x100A}, {"es", "CR", 0x140A},
    {"es", "PA", 0x180A}, {"es", "DO", 0x1C0A}, {"es", "VE", 0x200A}, {"es", "CO", 0x240A},
    {"es", "PE", 0x280A}, {"es", "AR", 0x2C0A}, {"es", "EC", 0x300A}, {"es", "CL", 0x340A},
    {"es", "UY", 0x380A}, {"es", "PY", 0x3C0A}, {"es", "BO", 0x400A}, {"es", "SV", 0x440A},
    {"es", "HN", 0x480A}, {"es", "NI", 0x4C0A}, {"es", "PR", 0x500A}, {"es", "US", 0x540A},
    {"et", "", 0x0425},
    {"eu", "", 0x042D},
    {"fa", "", 0x0429},
    {"fi", "", 0x040B},
    {"fr", "", 0x040C}, {"fr", "BE", 0x080C}, {"fr", "CA", 0x0C0C}, {"fr", "CH", 0x100C},
    {"fr", "LU", 0x140C}, {"fr", "MC", 0x180C},
    {"he", "", 0x040D},
    {"hi", "", 0x0439},
    {"hr", "", 0x041A},
    {"hu", "", 0x040E},
    {"hy", "", 0x042B},
    {"id", "", 0x0421},
    {"is", "", 0x040F},
    {"it", "", 0x0410}, {"it", "CH", 0x0810},
    {"ja", "", 0x0411},
    {"ka", "", 0x0437},
    {"kk", "", 0x043F},
    {"ko", "", 0x0412},
    {"lt", "", 0x0427},
    {"lv", "", 0x0426},
    {"mk", "", 0x042F},
    {"ms", "", 0x043E},
    {"nb", "", 0x0414},
    {"nl", "", 0x0413}, {"nl", "BE", 0x0813},
    {"nn", "", 0x0814},
    {"no", "", 0x0414},
    {"pl", "", 0x0415},
    {"pt", "", 0x0416}, {"pt", "PT", 0x0816},
    {"ro", "", 0x0418},
    {"ru", "", 0x0419},
    {"sk", "", 0x041B},
    {"sl", "", 0x0424},
    {"sq", "", 0x041C},
    {"sv", "", 0x041D}, {"sv", "FI", 0x081D},
    {"th", "", 0x041E},
    {"tr", "", 0x041F},
    {"uk", "", 0x0422},
    {"ur", "", 0x0420},
    {"vi", "", 0x042A},
    {"zh", "", 0x0804}, {"zh", "TW", 0x0404}, {"zh", "HK", 0x0C04}, {"zh", "SG", 0x1004},
    {"zh", "MO", 0x1404},
};

// ASCII only: the program's own locale (a Turkish one, say) must not change the names.
bool IsAsciiLetters(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

std::string AsciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string AsciiUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

uint16_t LangIdFromLocaleName(std::string_view locale) {
    // Drops the codeset and modifier: "de_DE.UTF-8@euro" becomes "de_DE".
    locale = locale.substr(0, locale.find_first_of(".@"));
    // Splits at the first '_' or '-', so "pt_BR" and "pt-BR" read alike; without either, the
    // territory is empty.
    const size_t cut = locale.find_first_of("_-");
    std::string_view language = locale.substr(0, cut);
    std::string_view territory = cut == std::string_view::npos ? std::string_view{} : locale.substr(cut + 1);
    // Anything that is not two or three ASCII letters, such as "C", "POSIX" or an empty name,
    // reads as English (US).
    if (language.size() < 2 || language.size() > 3 || !IsAsciiLetters(language)) return kLangIdEnglishUS;

    // Folds case so that "EN_gb" finds the row {"en","GB"}.
    const std::string lang = AsciiLower(language);
    const std::string terr = AsciiUpper(territory);
    // Starts at English so that a language absent from kLocales, "xx_YY" say, still gives a
    // LANGID.
    uint16_t found = kLangIdEnglishUS;
    // An exact territory returns at once; otherwise the language's row with an empty territory is
    // kept. "pt_PT" returns 0x0816, while "en_US" meets no row with US and ends on the en default
    // 0x0409. A bare "de" matches the empty territory of its first row and returns 0x0407.
    for (const LocaleLangId& row : kLocales) {
        if (row.language != lang) continue;
        if (row.territory == terr) return row.langId;
        if (row.territory.empty()) found = row.langId;
    }
    return found;
}

uint16_t GetUserDefaultLangID() {
    // The first variable set to a non-empty value decides, in POSIX precedence, even when it names
    // an unknown locale: LC_ALL=xx gives English without looking at LANG.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return LangIdFromLocaleName(value);
    }
    return kLangIdEnglishUS;  // the "C" locale
}
