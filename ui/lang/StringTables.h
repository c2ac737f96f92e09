#pragma once
// The string tables compiled into the program from resources/strings: one table per UI
// language, stored under a LANGID, its entries sorted by string id.

#include <cstdint>
#include <span>
#include <string_view>

struct LangStringEntry {
    uint32_t id;
    std::string_view text;  // UTF-8
};

struct LangStringTable {
    uint16_t storedLangId;
    std::span<const LangStringEntry> entries;
};

// Defined in the source that tools/strings_compile.py generates at build time.
std::span<const LangStringTable> CompiledStringTables();
