#pragma once
// MD5 of a card password in the form the recorder stores it: 32 lowercase hexadecimal digits.

#include <string>
#include <string_view>

class Cmd5Capi {
public:
    virtual ~Cmd5Capi() = default;

    // The digest of the text (UTF-8) taken as 8-bit characters: each character up to U+00FF
    // is the byte of its value, any other character its UTF-8 bytes, so a password always
    // gives the same digits. The result is 32 lowercase hex digits or one of the failure
    // texts "Error acquiring context", "Error creating hash", "Error hashing data",
    // "Error getting hash param"; it is also kept as the last result.
    const std::string& Digest(std::string_view text);
    const std::string& Result() const { return m_strResult; }

    // The bytes a text is digested as.
    static std::string EightBitText(std::string_view text);

private:
    std::string m_strResult;
};
