// Base64 and MD5 against the test vectors of their RFCs.

#include "service/digest.h"

#include "service/codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace runse {
namespace {

// Each pair is checked both ways: encoding must give the text, and decoding must give the bytes
// back. The first rows show the padding rule. One input byte gives two characters and "==", two
// bytes give three characters and "=", and three give four with none.
TEST(Base64, Rfc4648Vectors) {
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\xFF\x10", 3), "AP8Q"},
        {"user:pa ss", "dXNlcjpwYSBzcw=="},
    };
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(Base64Encode(bytes), text);
        // The encoded text, not the bytes, is printed on failure, because some byte strings here
        // hold a NUL or other characters that do not print.
        EXPECT_EQ(Base64Decode(text), bytes) << text;
    }
}

TEST(Base64, DecodeIgnoresWhiteSpaceAndRejectsMalformedText) {
    EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy"), "foobar");
    EXPECT_EQ(Base64Decode(" Zm9v YmE= \n"), "fooba");
    // An empty result is the only failure signal, the same as decoding "". Each malformed text
    // here must therefore come back empty, not partly decoded.
    for (const char* bad : {"Zm9", "Zm=v", "Zm9v!A==", "====", "Z===", "Zm9vY-==", "Zg==Zg=="}) {
        EXPECT_EQ(Base64Decode(bad), "") << bad;
    }
}

TEST(Md5Hex, Rfc1321Vectors) {
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    };
    for (const auto& [bytes, hex] : vectors) {
        EXPECT_EQ(Md5Hex(bytes), hex) << bytes;
    }
}

TEST(Md5Hex, PasswordDigestIsOverGbkBytes) {
    // The login sends the digest of the password's GBK bytes (C3 DC C2 EB for 密码).
    EXPECT_EQ(Md5Hex(Utf8ToLocal("密码")), "d2293e30f0c964c5f6242486aa8a483c");
}

} // namespace
} // namespace runse
