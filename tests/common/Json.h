/*
 * Reads JSON text into a tree of Json values by recursive descent. Parse hands the text to a
 * Parser that walks it once, keeping a position, and each object member or array item calls
 * value() again. Once the failed flag is set, every step returns a null value, so the error
 * spreads out of the nesting. Lookups never throw: a missing index or key yields one shared static
 * null, so chained [] on absent paths stay null. Members sit in a sorted map, so key order is lost
 * and a repeated key keeps its last value.
 */
#pragma once
// A small JSON reader for the descriptions that the fixture generators print: objects,
// arrays, strings (with \uXXXX escapes of the Basic Multilingual Plane), numbers, booleans
// and null. A parse failure gives a null value and ok() false on the result.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testutil {

class Json {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }
    double number() const { return number_; }
    // Truncates the stored double toward zero, so 2.9 gives 2.
    int64_t integer() const { return static_cast<int64_t>(number_); }
    uint64_t unsignedInteger() const { return static_cast<uint64_t>(number_); }
    bool boolean() const { return boolean_; }
    const std::string& string() const { return string_; }
    // Any kind other than an array counts object members, so a string or number reports 0.
    size_t size() const { return kind_ == Kind::Array ? items_.size() : members_.size(); }
    // A non-array has no items, so any index gives the shared null.
    const Json& operator[](size_t i) const { return i < items_.size() ? items_[i] : Null(); }
    const Json& operator[](const std::string& key) const {
        auto it = members_.find(key);
        return it == members_.end() ? Null() : it->second;
    }
    bool has(const std::string& key) const { return members_.count(key) != 0; }

    // Parses a whole text; on failure ok is set false and a null value returned.
    static Json Parse(std::string_view text, bool* ok = nullptr) {
        Parser p{text};
        Json v = p.value();
        p.space();
        // Trailing text fails the whole parse: for "1 x", value() reads 1 and stops at 'x', so pos
        // is short of the size.
        const bool good = !p.failed && p.pos == text.size();
        if (ok) *ok = good;
        return good ? v : Json{};
    }

private:
    static const Json& Null() {
        static const Json null;
        return null;
    }

    struct Parser {
        std::string_view s;
        size_t pos = 0;
        bool failed = false;

        void space() {
            while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\n' || s[pos] == '\r' ||
                                      s[pos] == '\t'))
                ++pos;
        }
        bool take(char c) {
            space();
            if (pos < s.size() && s[pos] == c) {
                ++pos;
                return true;
            }
            return false;
        }
        bool word(std::string_view w) {
            if (s.substr(pos, w.size()) != w) return false;
            pos += w.size();
            return true;
        }
        Json fail() {
            failed = true;
            return {};
        }
        Json value() {
            space();
            // Running out of text where a value is expected counts as a failure.
            if (failed || pos >= s.size()) return fail();
            Json v;
            const char c = s[pos];
            if (c == '{') {
                ++pos;
                v.kind_ = Kind::Object;
                if (take('}')) return v;
                do {
                    space();
                    Json key = text();
                    // Keys must be quoted strings; text() fails on anything else, including the
                    // '}' after a trailing comma.
                    if (failed || !take(':')) return fail();
                    v.members_[key.string_] = value();
                    // failed is already set here, so a plain null is returned.
                    if (failed) return {};
                } while (take(','));
                if (!take('}')) return fail();
            } else if (c == '[') {
                ++pos;
                v.kind_ = Kind::Array;
                if (take(']')) return v;
                do {
                    v.items_.push_back(value());
                    if (failed) return {};
                } while (take(','));
                if (!take(']')) return fail();
            } else if (c == '"') {
                return text();
            } else if (word("true")) {
                v.kind_ = Kind::Bool;
                v.boolean_ = true;
            } else if (word("false")) {
                v.kind_ = Kind::Bool;
            } else if (word("null")) {
            } else {
                // strtod needs a NUL-terminated string, so at most 64 characters are copied out of
                // the view first.
                const std::string rest(s.substr(pos, 64));
                char* end = nullptr;
                v.number_ = std::strtod(rest.c_str(), &end);
                if (end == rest.c_str()) return fail();
                v.kind_ = Kind::Number;
                // Advances by exactly the characters strtod consumed.
                pos += static_cast<size_t>(end - rest.c_str());
            }
            return v;
        }
        Json text() {
            if (pos >= s.size() || s[pos] != '"') return fail();
            ++pos;
            Json v;
            v.kind_ = Kind::String;
            // Unescaped bytes are copied as they are, so UTF-8 in the text passes through
            // unchanged.
            while (pos < s.size() && s[pos] != '"') {
                char c = s[pos++];
                if (c != '\\') {
                    v.string_ += c;
                    continue;
                }
                if (pos >= s.size()) return fail();
                c = s[pos++];
                switch (c) {
                    case 'n': v.string_ += '\n'; break;
                    case 't': v.string_ += '\t'; break;
                    case 'r': v.string_ += '\r'; break;
                    case 'b': v.string_ += '\b'; break;
                    case 'f': v.string_ += '\f'; break;
                    case 'u': {
                        if (pos + 4 > s.size()) return fail();
                        const std::string hex(s.substr(pos, 4));
                        char* end = nullptr;
                        const unsigned cp = static_cast<unsigned>(std::strtoul(hex.c_str(), &end, 16));
                        // All four characters must be hex digits, or the escape fails.
                        if (end != hex.c_str() + 4) return fail();
                        pos += 4;
                        if (cp < 0x80) {
                            v.string_ += static_cast<char>(cp);
                        } else if (cp < 0x800) {
                            v.string_ += static_cast<char>(0xC0 | cp >> 6);
                            v.string_ += static_cast<char>(0x80 | (cp & 0x3F));
                        } else {
                            v.string_ += static_cast<char>(0xE0 | cp >> 12);
                            v.string_ += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
                            v.string_ += static_cast<char>(0x80 | (cp & 0x3F));
                        }
                        break;
                    }
                    // Other escapes, such as \" and \\, add the escaped character itself.
                    default: v.string_ += c;
                }
            }
            // A string with no closing quote is a failure.
            if (pos >= s.size()) return fail();
            ++pos;
            return v;
        }
    };

    Kind kind_ = Kind::Null;
    double number_ = 0;
    bool boolean_ = false;
    std::string string_;
    std::vector<Json> items_;
    std::map<std::string, Json> members_;
};

}  // namespace testutil
