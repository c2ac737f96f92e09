#pragma once
// Settings files in the Windows private-profile text form: "[Section]" lines and "key=value"
// lines. Sections and keys are found case-insensitively; blanks around names and values and
// one pair of enclosing quotes around a value are stripped. A write keeps every other line
// as it stands (and the file's CRLF line ends), goes to a temporary file in the same folder
// that then replaces the old one, and reports a failure.
//
// Details of this reader and writer (plain C++, no Qt):
// - Names compare case-insensitively in ASCII; the first section of a name and the first key
//   of a name in it win, as on Windows. Lines before the first section, lines starting with ';'
//   and key lines without '=' are no keys. A UTF-8 byte-order mark is skipped and kept.
// - A read value is returned whole (no 260-character cut; callers cut if they must).
// - A write keeps every other line byte for byte, replaces the value of an existing key (the
//   key keeps its spelling), adds a missing key after the last non-blank line of its section
//   and a missing section at the end of the file. Added lines take the file's first line end;
//   a new file, or one without any line end, gets CRLF as Windows writes it.
// - The new text is written as platform/FileBeside.h writes every file: under a temporary name
//   beside the file, synced, then renamed over it; the file keeps its owner, group and mode.
// - A write fails (false, old file unchanged) when the folder is missing or cannot take the
//   temporary file, when the file has no write permission (even for root, like the Windows
//   read-only attribute) or this process may not write it, when the path is no regular file,
//   or when a name or value holds a line break, the section a ']', or the key a '='.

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
// Sets [section] key = value, adding the section or the key where missing; false, with errno
// telling why, when the file could not be written (the old file then stays as it was).
bool WriteProfileString(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value);

}  // namespace platform
