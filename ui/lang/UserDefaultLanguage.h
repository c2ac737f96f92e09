#pragma once
// The user's default language as a Windows LANGID, taken from the POSIX locale.

#include <cstdint>
#include <string_view>

// The LANGID of the locale that governs messages: the first non-empty one of LC_ALL,
// LC_MESSAGES and LANG; none set means the "C" locale, which gives 1033.
uint16_t GetUserDefaultLangID();

// The LANGID of a locale name language[_territory][.codeset][@modifier] ("de_DE.UTF-8",
// "pt_BR", "fr"). A language without a territory, or with one not listed, gets its default
// sublanguage; "C", "POSIX", an empty name and a language not listed give 1033.
uint16_t LangIdFromLocaleName(std::string_view locale);
