#pragma once
// Unicode text as the program meets it: UTF-8 from settings and card fields, UTF-16 from the
// window's records. Nothing here throws; text that is no valid encoding is reported.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace utf {

// The length of the shortest-form UTF-8 sequence of one Unicode scalar value at text[i]
// (i < text.size()), with its value in cp; 0 when the bytes there are no such sequence
// (overlong forms, surrogates, values above U+10FFFF, a cut sequence).
size_t DecodeUtf8(std::string_view text, size_t i, char32_t& cp);

// The text in UTF-8; nullopt when it holds a surrogate without its partner.
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);

}  // namespace utf
