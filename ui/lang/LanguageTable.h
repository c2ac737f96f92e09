#pragma once
// The UI languages offered in the ToolBox's language list, in the order of that list.

#include <array>
#include <cstddef>
#include <cstdint>

// Never laid over stored bytes, so it keeps natural alignment: a packed pointer and 32-bit
// field would make every reference to them misaligned.
struct STRUCT_LANGUAGE {
    const char* name;  // the language's own name (UTF-8), shown as it stands in every language
    uint16_t langId;   // Windows LANGID
    int32_t enabled;   // non-zero: offered in the ToolBox
};

inline constexpr size_t kLanguageCount = 13;

inline constexpr std::array<STRUCT_LANGUAGE, kLanguageCount> g_languageTable{{
    {"العربية", 14337, 1},               // Arabic (U.A.E.)
    {"中文(简体)", 2052, 1},             // Chinese, Simplified
    {"中文(繁體)", 1028, 1},             // Chinese, Traditional
    {"český", 1029, 1},                  // Czech
    {"English", 1033, 1},                // English (United States)
    {"française", 1036, 1},              // French
    {"Deutsch(Deutschland)", 1031, 1},   // German
    {"日本語", 1041, 1},                 // Japanese
    {"한국의", 1042, 1},                 // Korean
    {"Português(Brasil)", 1046, 1},      // Portuguese (Brazil)
    {"русский", 1049, 1},                // Russian
    {"español", 1034, 1},                // Spanish
    {"Türk", 1055, 1},                   // Turkish
}};
