#pragma once
// Loading a text by string id in the current UI language. Callable from any thread: the
// tables are constant data compiled into the program and the current language is atomic.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

// LANGIDs: the low 10 bits are the primary language, the high 6 bits the sublanguage.
inline constexpr uint16_t kLangIdEnglishUS = 1033;  // 0x0409

// The LANGID of the same primary language with the neutral sublanguage.
constexpr uint16_t NeutralLangId(uint16_t langId) { return langId & 0x03FF; }

// The current UI language; the application object CZTPLAYApp exposes it as m_wLanguageID.
// It is written on the UI thread and read by worker threads as well.
std::atomic<uint16_t>& CurrentLanguageID();
inline uint16_t GetCurrentLanguageID() { return CurrentLanguageID().load(); }
inline void SetCurrentLanguageID(uint16_t langId) { CurrentLanguageID().store(langId); }

// The text of an id in a language: from the table stored under exactly langId, else under
// its primary language with the neutral sublanguage, else (no table for that LANGID at all,
// LANGID 0 included) from the English table. An id without a text in the chosen table gives
// an empty view: a single text never comes from another language. The view stays valid for
// the life of the program.
std::string_view LookupLangString(uint16_t langId, unsigned nID);

// Empties text, then fills it with the text of the id in the current UI language (UTF-8);
// returns text. A missing text leaves it empty.
std::string& LoadLangString(std::string& text, unsigned nID);
std::string LoadLangString(unsigned nID);
