// The private-profile module against the system's own functions, GetPrivateProfileStringA and
// WritePrivateProfileStringA, on a table of files. Where the system's rules differ from the
// module's on purpose, the case says what the system gives.

#include "account/private_profile.h"
#include "temp_dir.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#undef WriteProfileString // windows.h names the system's function like ours

namespace runse {
namespace {

using test::TempDir;

// Binary mode keeps the case's bytes exactly as written. In text mode Windows would turn each "\n"
// into CR LF, and "lineFeedsOnly" would no longer hand both readers a file with bare line feeds.
// The temporary stream is closed at the end of the statement, so the file is complete before
// either reader opens it.
void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Binary mode means the comparison of the two written files sees every CR LF and trailing byte
// that each writer produced.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads through GetPrivateProfileStringA into a buffer of exactly size bytes. The function returns
// the count of characters copied, not counting the terminating null, and resize(n) trims the
// buffer to that. A value longer than the buffer comes back cut to size - 1 characters: for
// example, the 5000-character value with size 100 gives 99 'v's. A missing file, section or key
// gives the fallback.
std::string SystemRead(const std::string& path, const std::string& section, const std::string& key,
                       const std::string& fallback, DWORD size) {
    std::string buffer(size, '\0');
    const DWORD n =
        GetPrivateProfileStringA(section.c_str(), key.c_str(), fallback.c_str(), buffer.data(), size, path.c_str());
    buffer.resize(n);
    return buffer;
}

// One row of the read table. The same section, key, buffer size and fallback go to both readers,
// so any difference in the result comes from the parsing rules alone.
struct ReadCase {
    const char* name;
    // When empty, Config.ini is never created, and both readers must give the fallback "dflt".
    std::optional<std::string> file; // none: no file at all
    std::string section;
    std::string key;
    std::size_t bufferSize = 10240;
    // When set, the test checks the system's exact result and also requires our result to differ
    // from it, so a listed difference that no longer holds fails.
    std::optional<std::string> systemGives = std::nullopt; // set where the system's rule differs on purpose
};

class ProfileReadAgainstSystemTest : public testing::TestWithParam<ReadCase> {};

// Each case gets its own TempDir, so no file from one case is seen by the next.
TEST_P(ProfileReadAgainstSystemTest, SameValueAsTheSystem) {
    const ReadCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("Config.ini");
    if (c.file) {
        WriteAll(path, *c.file);
    }
    // Both readers get the fallback "dflt", so the missing file, section and key cases compare the
    // fallback path as well.
    const std::string ours = ReadProfileString(path, c.section, c.key, "dflt", c.bufferSize);
    const std::string system = SystemRead(path, c.section, c.key, "dflt", static_cast<DWORD>(c.bufferSize));
    if (c.systemGives) {
        EXPECT_EQ(system, *c.systemGives);
        EXPECT_NE(ours, system) << "listed as a difference but agrees";
    } else {
        EXPECT_EQ(ours, system);
    }
}

// 5000 characters fit the default 10240-byte buffer but not the 100-byte one, so "longValue"
// checks a whole read and "longValueCutToTheBuffer" checks a cut one.
const std::string kLong(5000, 'v');

// The lambda turns each case's name into the test's name. GoogleTest requires these names to be
// unique and made only of letters, digits and underscores, which is why the names are camel case.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfileReadAgainstSystemTest,
    testing::Values(
        ReadCase{"plain", "[User]\r\nusername=abc\r\n", "User", "username"},
        ReadCase{"missingFile", std::nullopt, "User", "username"},
        ReadCase{"missingSection", "[Other]\r\nusername=abc\r\n", "User", "username"},
        ReadCase{"missingKey", "[User]\r\nname=abc\r\n", "User", "username"},
        ReadCase{"sectionCaseIgnored", "[USER]\r\nusername=abc\r\n", "user", "username"},
        ReadCase{"keyCaseIgnored", "[User]\r\nUserName=abc\r\n", "User", "USERNAME"},
        ReadCase{"blanksAroundKeyAndValue", "[User]\r\n  username \t=  abc  \r\n", "User", "username"},
        ReadCase{"blanksInsideValueKept", "[User]\r\nusername=a b  c\r\n", "User", "username"},
        ReadCase{"doubleQuotesDropped", "[User]\r\nusername=\"abc\"\r\n", "User", "username"},
        ReadCase{"singleQuotesDropped", "[User]\r\nusername='abc'\r\n", "User", "username"},
        ReadCase{"unmatchedQuoteKept", "[User]\r\nusername=\"abc\r\n", "User", "username"},
        ReadCase{"quotesInsideKept", "[User]\r\nusername=a\"b\"c\r\n", "User", "username"},
        ReadCase{"firstOfTwoKeys", "[User]\r\nusername=1\r\nusername=2\r\n", "User", "username"},
        ReadCase{"firstOfTwoSections", "[User]\r\nusername=1\r\n[User]\r\nusername=2\r\n", "User", "username"},
        ReadCase{"emptyValue", "[User]\r\nusername=\r\n", "User", "username"},
        ReadCase{"lineFeedsOnly", "[User]\nusername=abc\n", "User", "username"},
        ReadCase{"noFinalLineBreak", "[User]\r\nusername=abc", "User", "username"},
        ReadCase{"blanksAroundSectionName", "[ User ]\r\nusername=abc\r\n", "User", "username"},
        ReadCase{"valueWithEquals", "[User]\r\nusername=a=b\r\n", "User", "username"},
        ReadCase{"longValue", "[User]\r\nusername=" + kLong + "\r\n", "User", "username"},
        ReadCase{"longValueCutToTheBuffer", "[User]\r\nusername=" + kLong + "\r\n", "User", "username", 100},
        ReadCase{"localBytes", "[User]\r\nusername=\xC4\xE3\xBA\xC3\r\n", "User", "username"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// One row of the write table: the starting file, if any, and the single key to write into it.
struct WriteCase {
    const char* name;
    std::optional<std::string> file;
    std::string section;
    std::string key;
    std::string value;
    std::optional<std::string> systemGives = std::nullopt; // the system's file, where its rule differs on purpose
};

class ProfileWriteAgainstSystemTest : public testing::TestWithParam<WriteCase> {};

// Two files start with the same bytes. Our module writes one and the system writes the other, and
// the resulting files are then compared byte for byte.
TEST_P(ProfileWriteAgainstSystemTest, SameFileAsTheSystem) {
    const WriteCase& c = GetParam();
    TempDir dir;
    const std::string ours = dir.File("ours.ini");
    const std::string system = dir.File("system.ini");
    if (c.file) {
        WriteAll(ours, *c.file);
        WriteAll(system, *c.file);
    }
    // This is the module's WriteProfileString; the #undef above keeps windows.h's macro from
    // renaming the call.
    ASSERT_TRUE(WriteProfileString(ours, c.section, c.key, c.value));
    ASSERT_TRUE(WritePrivateProfileStringA(c.section.c_str(), c.key.c_str(), c.value.c_str(), system.c_str()));
    // Passing null for the section, key and value makes the system flush its cached copy of the
    // file. Without this call, ReadAll could see the file before the system's write reaches the
    // disk.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, system.c_str()); // flushed to the file
    if (c.systemGives) {
        EXPECT_EQ(ReadAll(system), *c.systemGives);
        EXPECT_NE(ReadAll(ours), ReadAll(system)) << "listed as a difference but agrees";
    } else {
        EXPECT_EQ(ReadAll(ours), ReadAll(system));
    }
    // Whatever the bytes, each side reads back what was written through the other's file.
    EXPECT_EQ(ReadProfileString(system, c.section, c.key), c.value);
    // The buffer of 10240 holds the 5000-character "longValue", so the system must return the
    // whole value written by our module.
    EXPECT_EQ(SystemRead(ours, c.section, c.key, "dflt", 10240), c.value);
}

// Together the cases cover creating a file, replacing a value in place, adding a key before a
// following section, adding a section, matching a section name regardless of case, writing an
// empty value and writing a long value.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfileWriteAgainstSystemTest,
    testing::Values(WriteCase{"newFile", std::nullopt, "User", "username", "abc"},
                    WriteCase{"replaceInPlace", "[User]\r\nusername=old\r\npass=1\r\n", "User", "username", "new"},
                    WriteCase{"addToSection", "[User]\r\nusername=a\r\n[Other]\r\nx=1\r\n", "User", "pass", "b"},
                    WriteCase{"addSection", "[Other]\r\nx=1\r\n", "User", "username", "abc"},
                    WriteCase{"sectionCaseIgnored", "[USER]\r\nusername=old\r\n", "user", "username", "new"},
                    WriteCase{"emptyValue", "[User]\r\nusername=old\r\n", "User", "username", ""},
                    WriteCase{"longValue", "[User]\r\nusername=old\r\n", "User", "username", kLong}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace runse
