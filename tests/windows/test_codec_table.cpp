// The codec over code page 936 against glibc's iconv, the converter of the Linux codec: every
// character of the basic plane to GBK, and every GBK byte and lead-and-trail pair back. The table
// is written on the Linux side (tests/windows/gbk_table.py) and named by RUNSE_GBK_TABLE.

#include "service/codec.h"
#include "service/utf8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace runse {
namespace {

std::string Hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

std::string FromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string Utf8Of(char32_t cp) {
    std::string out;
    utf8::AppendUtf8(out, cp);
    return out;
}

// Where code page 936 and glibc's GBK differ on purpose of their makers: code page 936 gives
// GBK's user-defined areas and the byte FF private-use characters (U+E000-U+E864, U+F8F5), which
// glibc holds none of. The Windows program writes and reads what Windows' own functions do. The
// two directions must agree with each other there; any other difference fails.
bool PrivateUse(unsigned long cp) {
    return (cp >= 0xE000 && cp <= 0xE864) || cp == 0xF8F5;
}

TEST(CodecTableTest, CodePage936AgreesWithIconvExceptWhereListed) {
    const char* path = std::getenv("RUNSE_GBK_TABLE");
    if (path == nullptr || *path == '\0') {
        GTEST_SKIP() << "RUNSE_GBK_TABLE is not set: the slow checks' windows stage writes the table on the Linux side";
    }
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::size_t checked = 0;
    std::map<std::string, std::string> toBytes;   // private-use character -> Windows' bytes
    std::map<std::string, std::string> fromBytes; // bytes -> Windows' private-use character
    std::map<std::string, std::string> unexpected;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind, from, to;
        fields >> kind >> from >> to;
        std::string expected;
        std::string got;
        if (kind == "U") {
            const auto cp = static_cast<char32_t>(std::stoul(from, nullptr, 16));
            expected = to == "-" ? "3F" : to; // a character GBK lacks is "?"
            got = Hex(Utf8ToLocal(Utf8Of(cp)));
        } else if (kind == "B") {
            expected = to == "-" ? "FFFD" : to;
            const std::string text = LocalToUtf8(FromHex(from));
            const std::u16string units = utf8::ToUtf16(text);
            got.clear();
            for (const char16_t u : units) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "%04X", static_cast<unsigned>(u));
                got += buffer;
            }
        } else {
            continue;
        }
        ++checked;
        if (got == expected) {
            continue;
        }
        if (kind == "U" && to == "-" && PrivateUse(std::stoul(from, nullptr, 16)) && !got.empty() && got != "3F") {
            toBytes[from] = got;
        } else if (kind == "B" && to == "-" && got.size() == 4 && PrivateUse(std::stoul(got, nullptr, 16))) {
            fromBytes[from] = got;
        } else {
            unexpected[kind + " " + from] = got;
        }
    }
    EXPECT_GT(checked, 80000u);
    for (const auto& [key, got] : unexpected) {
        ADD_FAILURE() << key << ": Windows gives " << got;
    }
    EXPECT_FALSE(toBytes.empty()) << "the private-use characters are described as a difference but agree";
    // One way only: U+F8F5 is written as the byte FF, which alone is no GBK to read (U+FFFD).
    EXPECT_EQ(toBytes["F8F5"], "FF");
    toBytes.erase("F8F5");
    EXPECT_EQ(toBytes.size(), fromBytes.size());
    for (const auto& [cp, bytes] : toBytes) {
        const auto back = fromBytes.find(bytes);
        EXPECT_TRUE(back != fromBytes.end() && back->second == cp) << cp << " -> " << bytes << " does not come back";
    }
}

} // namespace
} // namespace runse
