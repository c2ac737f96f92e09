#include "platform/ProfileFile.h"

#include "platform/FileBeside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform {
namespace {

// The blanks of the Windows profile reader (it also skips the DOS end-of-file mark 0x1A).
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\x1a';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

// One line of the file: its text without the line end, and the line end as it stands
// ("\r\n", "\n", or "" for a last line without one).
struct Line {
    std::string_view text;
    std::string_view end;
};

std::vector<Line> SplitLines(std::string_view all) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t nl = all.find('\n', pos);
        if (nl == std::string_view::npos) {
            lines.push_back({all.substr(pos), {}});
            break;
        }
        size_t textEnd = (nl > pos && all[nl - 1] == '\r') ? nl - 1 : nl;
        lines.push_back({all.substr(pos, textEnd - pos), all.substr(textEnd, nl + 1 - textEnd)});
        pos = nl + 1;
    }
    return lines;
}

enum class Kind { Other, Section, Key };

struct Parsed {
    Kind kind = Kind::Other;
    std::string_view name;   // section or key name, blanks stripped
    std::string_view value;  // key value, blanks stripped, quotes kept
};

Parsed ParseLine(std::string_view text) {
    Parsed p;
    std::string_view t = Trim(text);
    if (t.empty() || t.front() == ';') return p;
    if (t.front() == '[') {
        size_t close = t.find(']');
        if (close != std::string_view::npos) {
            p.kind = Kind::Section;
            p.name = Trim(t.substr(1, close - 1));
            return p;
        }
    }
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) return p;  // a key line without '=' is no key
    p.kind = Kind::Key;
    p.name = Trim(t.substr(0, eq));
    p.value = Trim(t.substr(eq + 1));
    return p;
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The file's text without a leading UTF-8 byte-order mark (kept aside in `bom`).
std::string_view Body(std::string_view all, std::string_view* bom = nullptr) {
    if (all.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        if (bom) *bom = all.substr(0, kUtf8Bom.size());
        return all.substr(kUtf8Bom.size());
    }
    if (bom) *bom = {};
    return all;
}

enum class Load { Ok, Missing, Failed };

Load LoadFile(const std::filesystem::path& file, std::string* out) {
    std::error_code ec;
    auto status = std::filesystem::status(file, ec);
    if (ec || !std::filesystem::exists(status)) {
        if (!ec || ec == std::errc::no_such_file_or_directory) return Load::Missing;
        errno = ec.value();
        return Load::Failed;
    }
    if (!std::filesystem::is_regular_file(status)) {
        errno = std::filesystem::is_directory(status) ? EISDIR : EINVAL;
        return Load::Failed;
    }
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    if (!in || in.bad()) {
        if (errno == 0) errno = EIO;
        return Load::Failed;
    }
    *out = std::move(text).str();
    return Load::Ok;
}

// Finds the raw (unquoted) value of [section] key; false when the section or key is missing.
// The first section of that name and the first key of that name in it win, as on Windows.
bool FindValue(std::string_view all, std::string_view section, std::string_view key,
               std::string_view* value) {
    section = Trim(section);
    key = Trim(key);
    bool inSection = false;
    bool seenSection = false;
    for (const Line& line : SplitLines(Body(all))) {
        Parsed p = ParseLine(line.text);
        if (p.kind == Kind::Section) {
            if (inSection) return false;  // left the first section of that name
            inSection = !seenSection && SameName(p.name, section);
            seenSection = seenSection || inSection;
        } else if (p.kind == Kind::Key && inSection && SameName(p.name, key)) {
            *value = p.value;
            return true;
        }
    }
    return false;
}

std::string_view Unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Writes the whole text to a new file beside `file` and renames it over `file`.
bool ReplaceText(const std::filesystem::path& file, const std::string& text) {
    WholeFile out(file);
    out.Write(text.data(), text.size());
    if (out.Commit()) return true;
    errno = out.Error();
    return false;
}

}  // namespace

std::string ReadProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view def) {
    std::string all;
    if (LoadFile(file, &all) != Load::Ok) return std::string(def);
    std::string_view value;
    if (!FindValue(all, section, key, &value)) return std::string(def);
    return std::string(Unquote(value));
}

int ReadProfileInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
                   int def) {
    std::string all;
    if (LoadFile(file, &all) != Load::Ok) return def;
    std::string_view value;
    if (!FindValue(all, section, key, &value)) return def;
    std::string_view v = Unquote(value);
    size_t i = 0;
    while (i < v.size() && IsBlank(v[i])) ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
    // 32-bit arithmetic that wraps as the Windows reader's does.
    uint32_t n = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') n = n * 10u + static_cast<uint32_t>(v[i++] - '0');
    if (negative) n = 0u - n;
    return static_cast<int>(n);
}

bool WriteProfileString(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value) {
    section = Trim(section);
    key = Trim(key);
    if (section.empty() || key.empty() || HasLineBreak(section) || HasLineBreak(key) ||
        HasLineBreak(value) || section.find(']') != std::string_view::npos ||
        key.find('=') != std::string_view::npos || key.front() == ';' || key.front() == '[') {
        errno = EINVAL;
        return false;
    }

    std::string all;
    Load load = LoadFile(file, &all);
    if (load == Load::Failed) return false;
    if (load == Load::Ok) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) return false;
        // A file without write permission (for anyone, or for this process) is read-only, as
        // the Windows attribute is, even for root.
        if ((st.st_mode & 0222) == 0) {
            errno = EACCES;
            return false;
        }
        if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) return false;
    }

    std::string_view bom;
    std::string_view body = Body(all, &bom);
    std::vector<Line> lines = SplitLines(body);

    // Added lines take the file's first line end; a file without one (or a new file) takes CRLF.
    std::string_view eol = "\r\n";
    for (const Line& line : lines)
        if (!line.end.empty()) {
            eol = line.end;
            break;
        }

    std::string out(bom);
    out.reserve(all.size() + section.size() + key.size() + value.size() + 8);
    auto newLine = [&](std::string_view text) {
        if (out.size() > bom.size() && out.back() != '\n') out += eol;  // end an unterminated last line
        out += text;
        out += eol;
    };

    // Where the section is (the first of that name), where its last non-blank line is, and
    // which line holds the key.
    long sectionLine = -1, lastInSection = -1, keyLine = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        Parsed p = ParseLine(lines[i].text);
        if (p.kind == Kind::Section) {
            if (sectionLine >= 0) break;
            if (SameName(p.name, section)) sectionLine = lastInSection = static_cast<long>(i);
        } else if (sectionLine >= 0) {
            if (!Trim(lines[i].text).empty()) lastInSection = static_cast<long>(i);
            if (p.kind == Kind::Key && keyLine < 0 && SameName(p.name, key)) keyLine = static_cast<long>(i);
        }
    }

    const std::string keyValue = std::string(key) + "=" + std::string(value);
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (static_cast<long>(i) == keyLine) {
            // The key keeps its spelling and its indentation; the value is replaced.
            std::string_view text = line.text;
            size_t eq = text.find('=');
            out += text.substr(0, eq);
            out += '=';
            out += value;
            out += line.end;
        } else {
            out += line.text;
            out += line.end;
        }
        if (keyLine < 0 && static_cast<long>(i) == lastInSection) newLine(keyValue);
    }
    if (sectionLine < 0) {
        newLine("[" + std::string(section) + "]");
        newLine(keyValue);
    }
    return ReplaceText(file, out);
}

}  // namespace platform
