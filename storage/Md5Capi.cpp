/*
 * Computes an MD5 digest through OpenSSL's EVP interface. The text is first narrowed by
 * EightBitText and hashed in one update. The 16-byte result is written as hex into m_strResult,
 * and the returned reference points at it. A step that fails leaves its own error text there
 * instead.
 */
#include "storage/Md5Capi.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

#include "storage/Utf.h"

namespace {

// The deleter frees the context on every return path of Digest.
struct FreeDigestContext {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::string Cmd5Capi::EightBitText(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const size_t length = utf::DecodeUtf8(text, i, cp);
        if (length == 0) {
            bytes.push_back(text[i++]);  // not UTF-8: the byte as it stands
        } else if (cp <= 0xFF) {
            bytes.push_back(static_cast<char>(cp));
            i += length;
        } else {
            bytes.append(text.substr(i, length));
            i += length;
        }
    }
    return bytes;
}

const std::string& Cmd5Capi::Digest(std::string_view text) {
    const std::string bytes = EightBitText(text);
    std::unique_ptr<EVP_MD_CTX, FreeDigestContext> ctx(EVP_MD_CTX_new());
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ctx) {
        m_strResult = "Error acquiring context";
    } else if (EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
        m_strResult = "Error creating hash";
    } else if (EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1) {
        m_strResult = "Error hashing data";
    } else if (EVP_DigestFinal_ex(ctx.get(), value, &length) != 1 || length != 16) {
        m_strResult = "Error getting hash param";
    } else {
        m_strResult.clear();
        char hex[3];
        for (unsigned int i = 0; i < length; ++i) {
            // Each byte becomes two lowercase digits, so 16 bytes give 32 characters; hex holds
            // two digits plus the terminator.
            std::snprintf(hex, sizeof hex, "%02x", value[i]);
            m_strResult += hex;
        }
    }
    return m_strResult;
}
