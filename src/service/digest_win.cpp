// Base64 and MD5 on Windows: MD5 from the system's cryptography (CNG), Base64 written out here
// with the same strict reading as elsewhere.

#include "service/digest.h"

#include <windows.h>

#include <bcrypt.h>

#include <array>

namespace runse {

namespace {

// Indexed by a 6-bit value; Base64Value below is its inverse.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool isBase64Space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    // '=' gets -1 too, so an '=' before the counted padding makes the decode fail.
    return -1;
}

} // namespace

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve(4 * ((bytes.size() + 2) / 3));
    std::size_t i = 0;
    // Each 3 bytes become 4 characters of 6 bits: b0's top six, b0's low two with b1's top four,
    // b1's low four with b2's top two, and b2's low six.
    for (; i + 3 <= bytes.size(); i += 3) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        const auto b2 = static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[b0 >> 2];
        out += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        out += kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
        out += kAlphabet[b2 & 63];
    }
    // A tail of one or two bytes is filled out with zero bits and "=" to four characters: 0xFF
    // 0x00 gives 63, 48 and 0, that is "/wA=".
    if (bytes.size() - i == 1) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        out += kAlphabet[b0 >> 2];
        out += kAlphabet[(b0 & 3) << 4];
        out += "==";
    } else if (bytes.size() - i == 2) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        out += kAlphabet[b0 >> 2];
        out += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        out += kAlphabet[(b1 & 15) << 2];
        out += '=';
    }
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
    std::size_t padding = 0;
    // Padding characters are only counted and never fed to the loop below; at most two count.
    while (padding < 2 && clean[clean.size() - 1 - padding] == '=') {
        ++padding;
    }
    std::string out;
    out.reserve(clean.size() / 4 * 3);
    unsigned int acc = 0;
    int bits = 0;
    // Bits are fed 6 at a time and a byte leaves whenever 8 are held, so bits left over at the end
    // are dropped: "xx==" feeds 12 bits, gives 1 byte and drops 4, while 4 characters give exactly
    // 3 bytes.
    for (std::size_t i = 0; i < clean.size() - padding; ++i) {
        const int v = Base64Value(clean[i]);
        if (v < 0) {
            return {};
        }
        // High bits of acc shift out as the loop runs; bits never exceeds 12, so only acc's low 12
        // bits are ever read.
        acc = (acc << 6) | static_cast<unsigned int>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

std::string Md5Hex(std::string_view bytes) {
    std::array<unsigned char, 16> digest{};
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The steps short-circuit: the first failure skips the rest, and the cleanup below closes
    // whichever handles were set.
    bool ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0)) &&
              BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
              BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                            static_cast<ULONG>(bytes.size()), 0)) &&
              BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    if (hash != nullptr) {
        BCryptDestroyHash(hash);
    }
    if (algorithm != nullptr) {
        BCryptCloseAlgorithmProvider(algorithm, 0);
    }
    if (!ok) {
        return {};
    }
    // An MD5 digest is 16 bytes, so the text has 32 digits.
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : digest) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0x0F]);
    }
    return out;
}

} // namespace runse
