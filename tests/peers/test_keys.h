#pragma once

// An Ed25519 key pair made for a test, to sign update files as their publisher would.

#include <openssl/evp.h>

#include <memory>
#include <string>

namespace runse::test {

// The SHA-256 of the bytes in lower-case hex.
inline std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
    static const char* const kHex = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

inline std::string Base64(const unsigned char* bytes, std::size_t n) {
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    out.resize(static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(n))));
    return out;
}

struct KeyPair {
    KeyPair() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY* k = nullptr;
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &k);
        EVP_PKEY_CTX_free(ctx);
        key.reset(k);
        unsigned char raw[32];
        std::size_t n = sizeof raw;
        EVP_PKEY_get_raw_public_key(key.get(), raw, &n);
        publicKey = Base64(raw, n);
    }
    // The base64 signature of the bytes.
    std::string Sign(const std::string& data) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get());
        unsigned char sig[64];
        std::size_t n = sizeof sig;
        EVP_DigestSign(ctx, sig, &n, reinterpret_cast<const unsigned char*>(data.data()), data.size());
        EVP_MD_CTX_free(ctx);
        return Base64(sig, n);
    }
    // What the publisher of an update signs for a file published under a version.
    std::string SignRelease(const std::string& bytes, const std::string& version) const {
        return Sign("runse-update\n" + version + "\n" + Sha256Hex(bytes));
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
    std::string publicKey; // base64 of the 32 raw bytes
};

} // namespace runse::test
