#pragma once
// Settings files in the Windows private-profile text form: "[Section]" lines and "key=value"
// lines. Sections and keys are found case-insensitively; blanks around names and values and
// one pair of enclosing quotes around a value are stripped. A write keeps every other line
// as it stands (and the file's CRLF line ends), goes to a temporary file in the same folder
// that then replaces the old one, and reports a failure.

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The value of [section] key, or `def` when the file, the section or the key is missing.
std::string ReadProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view def);
// The value read as a decimal integer (leading blanks and a sign allowed, reading stops at the
// first non-digit; no digits gives 0), or `def` when the key is missing.
int ReadProfileInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
                   int def);
// Sets [section] key = value, adding the section or the key where missing; false when the file
// could not be written (the old file then stays as it was).
bool WriteProfileString(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value);

}  // namespace platform
