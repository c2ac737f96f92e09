/*
 * Keeps the current UI language in one process-wide atomic and finds texts in the tables compiled
 * into the program. A lookup settles on one table, from the exact LANGID through its neutral form
 * to English, then binary-searches that table's entries; LoadLangString copies the result for the
 * current language.
 */
#include "ui/lang/LangString.h"

#include <algorithm>

#include "ui/lang/StringTables.h"

namespace {

constinit std::atomic<uint16_t> g_wLanguageID{0};

const LangStringTable* FindTable(uint16_t storedLangId) {
    // A linear scan: if two tables share a LANGID, the first one listed wins.
    for (const LangStringTable& table : CompiledStringTables()) {
        if (table.storedLangId == storedLangId) return &table;
    }
    return nullptr;
}

}  // namespace

std::atomic<uint16_t>& CurrentLanguageID() { return g_wLanguageID; }

std::string_view LookupLangString(uint16_t langId, unsigned nID) {
    const LangStringTable* table = FindTable(langId);
    if (table == nullptr) table = FindTable(NeutralLangId(langId));
    // A language without tables reads English, as the ToolBox's correction to 1033 shows it.
    if (table == nullptr) table = FindTable(kLangIdEnglishUS);
    if (table == nullptr) return {};
    auto entries = table->entries;
    // This needs entries sorted by ascending id; it yields the first entry whose id is not below
    // nID.
    auto it = std::lower_bound(entries.begin(), entries.end(), nID,
                               [](const LangStringEntry& e, unsigned id) { return e.id < id; });
    if (it == entries.end() || it->id != nID) return {};
    return it->text;
}

std::string& LoadLangString(std::string& text, unsigned nID) {
    text.clear();
    text.append(LookupLangString(GetCurrentLanguageID(), nID));
    return text;
}

std::string LoadLangString(unsigned nID) {
    std::string text;
    return LoadLangString(text, nID);
}
