#include "engine/source/JobHandOver.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "storage/Utf.h"

std::optional<std::filesystem::path> BasePathOf(const GroupTaskEntry& task) {
    const char16_t* const begin = std::begin(task.szBasePath);
    const char16_t* const end = std::find(begin, std::end(task.szBasePath), u'\0');
    std::optional<std::string> text = utf::Utf16ToUtf8(std::u16string_view(begin, static_cast<size_t>(end - begin)));
    if (!text || text->empty()) return std::nullopt;
    // The native form of a path here is its UTF-8 bytes: no conversion that could fail.
    return std::filesystem::path(std::move(*text));
}
