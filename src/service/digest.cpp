/*
 * Provides Base64 and MD5 on top of OpenSSL's EVP functions. The encoder and the MD5 are thin
 * wrappers. The decoder strips white space and checks the form itself before calling
 * EVP_DecodeBlock, then corrects its byte count for padding. Every failure gives an empty string.
 */
#include "service/digest.h"

#include <openssl/evp.h>

#include <array>

namespace runse {

namespace {

bool isBase64Space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

} // namespace

std::string Base64Encode(std::string_view bytes) {
    if (bytes.empty()) {
        return {};
    }
    // Five bytes need 4 * (7 / 3) = 8 characters plus the NUL; the returned count excludes the
    // NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0'); // EVP_EncodeBlock writes a final NUL
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

std::string Base64Decode(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (const char c : text) {
        if (!isBase64Space(c)) {
            clean.push_back(c);
        }
    }
    if (clean.empty() || clean.size() % 4 != 0) {
        return {};
    }
    // EVP_DecodeBlock accepts padding in the middle and other oddities; check the form here.
    std::size_t padding = 0;
    // At most two '=' count as padding; any further '=' is left to the alphabet check, which
    // rejects the text.
    while (padding < 2 && clean[clean.size() - 1 - padding] == '=') {
        ++padding;
    }
    for (std::size_t i = 0; i < clean.size() - padding; ++i) {
        if (!isBase64Char(clean[i])) {
            return {};
        }
    }
    std::string out(clean.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    // An n below the padding count would wrap the subtraction below. Eight characters ending in
    // one '=' give n = 6, so the result is 5 bytes.
    if (n < 0 || static_cast<std::size_t>(n) < padding) {
        return {};
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

std::string Md5Hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // MD5 yields 16 bytes, so the text has 32 digits; a failing EVP_Digest gives empty text.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr) != 1) {
        return {};
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0x0F]);
    }
    return out;
}

} // namespace runse
