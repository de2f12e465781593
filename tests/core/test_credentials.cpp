// The remembered account: the byte shift, the private-profile file rules, and the stored form of
// values that a profile line cannot hold whole.

#include "account/credentials.h"
#include "account/private_profile.h"
#include "service/codec.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#undef WriteProfileString // windows.h names the system's function like ours
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace runse {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

// Reads in binary mode, so tests compare the exact line breaks that were written.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Binary mode keeps "\r\n" as given on every platform instead of letting the stream translate it.
void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Mode 1 adds the amount to each byte and any other mode subtracts it, wrapping modulo 256. For
// example, 0xFF + 2 wraps to 0x01, 0x00 - 2 to 0xFE, and 张's D5 C5 + 0x30 gives 05 F5.
TEST(ShiftBytesTest, AddsOrSubtractsEachByteModulo256) {
    EXPECT_EQ(ShiftBytes("abc", 1, 1), "bcd");
    EXPECT_EQ(ShiftBytes("bcd", 1, 0), "abc");
    EXPECT_EQ(ShiftBytes("bcd", 1, 2), "abc"); // any mode but 1 unscrambles
    EXPECT_EQ(ShiftBytes("\xFF\x01", 2, 1), std::string("\x01\x03", 2));
    EXPECT_EQ(ShiftBytes(std::string("\x00\x01", 2), 2, 0), "\xFE\xFF");
    // A double-byte GBK character is two independent bytes: 张 is D5 C5.
    EXPECT_EQ(ShiftBytes("\xD5\xC5", 0x30, 1), "\x05\xF5");
    EXPECT_EQ(ShiftBytes("", 9, 1), "");
}

// The scrambled value passes through EncodeProfileValue, the real file and DecodeProfileValue. So
// each byte value must come back unchanged: alone, at either end of a short value, and within all
// 256 together. That includes NUL, CR, LF and blanks that a profile line cannot hold raw.
TEST(ShiftBytesTest, EveryByteValueSurvivesScramblingTheFileAndReadingBack) {
    TempDir dir;
    const std::string path = dir.File("Config.ini");
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    // 128 and 255 push every byte across the 0x7F/0x80 boundary and through the wrap; ConfigShift
    // is the amount used for the real account.
    for (int amount : {1, ConfigShift(), 128, 255}) {
        for (int b = 0; b < 256; ++b) {
            const std::string one(1, static_cast<char>(b));
            for (const std::string& value : {one, "a" + one, one + "z", all}) {
                // ASSERT stops at the first mismatch, so a broken codec reports one byte instead
                // of thousands.
                ASSERT_TRUE(WriteProfileString(path, kCredentialSection, kAccountKey,
                                               EncodeProfileValue(ShiftBytes(value, amount, 1))));
                const std::string read = ReadProfileString(path, kCredentialSection, kAccountKey);
                ASSERT_EQ(ShiftBytes(DecodeProfileValue(read), amount, 0), value)
                    << "byte " << b << " with shift " << amount;
            }
        }
    }
}

// An account is turned into GBK bytes, shifted by ConfigShift and then profile-encoded. Checking
// that the plain account is not in the stored text shows the shift was applied.
TEST(StoredAccountTest, RoundTripsAndRefusesWhatGbkCannotHold) {
    for (const char* account : {"demo", "张三", "vip_会员01", " lead and trail ", "\"quoted\"", "100%", "a=b"}) {
        const std::string stored = StoredAccount(account);
        EXPECT_FALSE(stored.empty()) << account;
        EXPECT_EQ(RestoredAccount(stored), account);
        EXPECT_EQ(stored.find(account), std::string::npos) << "stored in the clear: " << account;
    }
    // Scrambled over the GBK bytes, byte by byte.
    EXPECT_EQ(StoredAccount("张"), EncodeProfileValue(ShiftBytes("\xD5\xC5", ConfigShift(), 1)));
    // An emoji has no GBK form: remembering it would bring back another account.
    EXPECT_EQ(StoredAccount("名字😀"), "");
    // An empty account gives an empty stored value, the same result as a refused one, and an empty
    // stored value restores to empty.
    EXPECT_EQ(StoredAccount(""), "");
    EXPECT_EQ(RestoredAccount(""), "");
}

// A value that needs no protection is written and read as it is, even one holding "%25", so bytes
// already in a file keep their meaning.
TEST(ProfileValueTest, PlainValuesStayAsTheyWereStored) {
    // Files written by earlier versions hold the scrambled bytes as they are.
    EXPECT_EQ(EncodeProfileValue("abc%def"), "abc%def");
    EXPECT_EQ(DecodeProfileValue("abc%25def"), "abc%25def");
    // Leading blanks, NUL, CR, LF or '%' make the value quoted with doubled quotes and %XX
    // escapes. The reader trims blanks, then drops one pair of quotes, so " a" is stored as "" a""
    // and read back as " a", which DecodeProfileValue unwraps.
    EXPECT_EQ(EncodeProfileValue(" a"), "\"\" a\"\"");
    EXPECT_EQ(EncodeProfileValue(std::string("a\0b\r\n%", 6)), "\"\"a%00b%0D%0A%25\"\"");
    EXPECT_EQ(DecodeProfileValue("\"a%00b%0D%0A%25\""), std::string("a\0b\r\n%", 6));
}

// Raw file text and the value expected for key username in section User; "(none)" is the default,
// so it marks a missing key as distinct from an empty value.
struct ReadCase {
    const char* name;
    const char* file;
    const char* expected;
};

class ProfileReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ProfileReadTest, Reads) {
    // ReadProfileText parses text held in memory, so these cases need no file on disk.
    EXPECT_EQ(ReadProfileText(GetParam().file, "User", "username", "(none)"), GetParam().expected);
}

// Section and key names match regardless of case, with blanks trimmed. The value loses its outer
// blanks and tabs, then one matching pair of quotes. The first matching key wins, and a line
// without '=' is skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileReadTest,
    testing::Values(ReadCase{"empty_file", "", "(none)"}, ReadCase{"plain", "[User]\r\nusername=abc\r\n", "abc"},
                    ReadCase{"lf_only", "[User]\nusername=abc\n", "abc"},
                    ReadCase{"no_final_break", "[User]\r\nusername=abc", "abc"},
                    ReadCase{"names_ignore_case", "[uSeR]\r\nUserName=abc\r\n", "abc"},
                    ReadCase{"blanks_trimmed", "[User]\r\n  username \t=  a b \t\r\n", "a b"},
                    ReadCase{"double_quotes_dropped", "[User]\r\nusername=\" a \"\r\n", " a "},
                    ReadCase{"single_quotes_dropped", "[User]\r\nusername='x'\r\n", "x"},
                    ReadCase{"unmatched_quotes_kept", "[User]\r\nusername=\"x'\r\n", "\"x'"},
                    ReadCase{"lone_quote_kept", "[User]\r\nusername=\"\r\n", "\""},
                    ReadCase{"empty_value", "[User]\r\nusername=\r\n", ""},
                    ReadCase{"first_key_wins", "[User]\r\nusername=1\r\nusername=2\r\n", "1"},
                    ReadCase{"other_section", "[Other]\r\nusername=x\r\n[User]\r\npass=y\r\n", "(none)"},
                    ReadCase{"section_header_blanks", "[ User ]\r\nusername=x\r\n", "x"},
                    ReadCase{"line_without_equals", "[User]\r\nusername\r\nusername=x\r\n", "x"},
                    ReadCase{"value_with_equals", "[User]\r\nusername=a=b\r\n", "a=b"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// A read returns at most the buffer size less one byte: by default 10239 of the 20000, and with a
// size of 5 only four.
TEST(ProfileReadTest, ReadsAtMostTheBufferLessOne) {
    const std::string file = "[User]\r\nusername=" + std::string(20000, 'x') + "\r\n";
    EXPECT_EQ(ReadProfileText(file, "User", "username").size(), 10239u);
    EXPECT_EQ(ReadProfileText(file, "User", "username", "", 5), "xxxx");
}

// File text before the write, the section, key and value to write, and the whole text expected
// after it.
struct WriteCase {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

class ProfileWriteTest : public testing::TestWithParam<WriteCase> {};

TEST_P(ProfileWriteTest, Writes) {
    const WriteCase& c = GetParam();
    EXPECT_EQ(WriteProfileText(c.before, c.section, c.key, c.value), c.after);
}

// A key found in any case has its line rewritten with the caller's spelling. A new key goes after
// its section's last entry, ahead of a blank line that ends the section. A missing section is
// appended at the end, with a line break first if the file lacked one, and other lines stay as
// they were.
INSTANTIATE_TEST_SUITE_P(Cases, ProfileWriteTest,
                         testing::Values(WriteCase{"new_file", "", "User", "username", "a", "[User]\r\nusername=a\r\n"},
                                         WriteCase{"replaced_in_place", "[User]\r\nusername=old\r\npass=p\r\n", "User",
                                                   "USERNAME", "new", "[User]\r\nUSERNAME=new\r\npass=p\r\n"},
                                         WriteCase{"added_to_its_section",
                                                   "[User]\r\nusername=a\r\n\r\n[Other]\r\nx=1\r\n", "user", "pass", "",
                                                   "[User]\r\nusername=a\r\npass=\r\n\r\n[Other]\r\nx=1\r\n"},
                                         WriteCase{"added_after_last_line_without_break", "[User]\r\nusername=a",
                                                   "User", "pass", "b", "[User]\r\nusername=a\r\npass=b\r\n"},
                                         WriteCase{"section_appended", "[Other]\r\nx=1", "User", "pass", "b",
                                                   "[Other]\r\nx=1\r\n[User]\r\npass=b\r\n"},
                                         WriteCase{"other_lines_kept", "; note\n[User]\nkeep=1\n", "User", "keep", "2",
                                                   "; note\n[User]\nkeep=2\n"}),
                         [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// Two writes to a new file must give exactly these CRLF lines, be readable only by the owner, and
// leave nothing else in the directory.
TEST(ProfileFileTest, WrittenWholeAndReadableByItsOwnerOnly) {
    TempDir dir;
    const std::string path = dir.File("Config.ini");
    EXPECT_EQ(ReadProfileString(path, "User", "username", "dflt"), "dflt"); // no file
    ASSERT_TRUE(WriteProfileString(path, "User", "username", "a"));
    ASSERT_TRUE(WriteProfileString(path, "User", "pass", ""));
    EXPECT_EQ(ReadAll(path), "[User]\r\nusername=a\r\npass=\r\n");
#ifdef _WIN32
    // Windows: an access list of its own, not inherited, that lets in only the owner, the system
    // and administrators.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL acl = nullptr;
    const std::wstring wide = fs::path(path).wstring();
    // acl points into descriptor, so its entry count is read before descriptor is freed.
    ASSERT_EQ(GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                                    nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    LPWSTR sddl = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                     DACL_SECURITY_INFORMATION, &sddl, nullptr));
    const std::wstring text(sddl);
    LocalFree(sddl);
    const int entries = acl != nullptr ? acl->AceCount : -1;
    LocalFree(descriptor);
    const std::string shown = fs::path(text).string();
    // A null access list grants everyone, so it counts as -1 and fails here.
    ASSERT_GE(entries, 0) << "no access list at all would let everyone in";
    // In SDDL each entry ends with its trustee, so ";WD)", ";BU)" and ";AU)" find entries for
    // everyone, the machine's users and all signed-in users.
    EXPECT_EQ(text.find(L";WD)"), std::wstring::npos) << "not open to everyone: " << shown;
    EXPECT_EQ(text.find(L";BU)"), std::wstring::npos) << "not open to the machine's users: " << shown;
    EXPECT_EQ(text.find(L";AU)"), std::wstring::npos) << "not open to every signed-in user: " << shown;
    // wine does not keep an access list given to a file: it shows one made from the Unix mode
    // bits (the system and the owner for 0600), so the list set here is checked on Windows only.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr) {
        // "D:P" at the start marks the list as protected from inheritance; three entries are the
        // owner, the system and administrators.
        EXPECT_EQ(text.rfind(L"D:P", 0), 0u) << "protected from inheritance: " << shown;
        EXPECT_EQ(entries, 3) << shown;
    }
#else
    // The mask keeps only the permission bits, so file-type bits do not disturb the 0600
    // comparison.
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()), fs::directory_iterator()), 1);
}

// A line break would add a line, a NUL would end it early, and '=' in a key would move the split.
// Each is refused, and the file must stay byte for byte as it was.
TEST(ProfileFileTest, RefusesWhatALineCannotHoldAndLeavesTheFile) {
    TempDir dir;
    const std::string path = dir.File("Config.ini");
    WriteAll(path, "[User]\r\nusername=a\r\n");
    EXPECT_FALSE(WriteProfileString(path, "User", "username", "x\r\ny=1"));
    EXPECT_FALSE(WriteProfileString(path, "User", "username", std::string("x\0", 2)));
    EXPECT_FALSE(WriteProfileString(path, "User", "user=name", "x"));
    EXPECT_EQ(ReadAll(path), "[User]\r\nusername=a\r\n");
}

// The path runs through a regular file, so no file can be created there whatever the permissions;
// the write must return false, the read the default, and the plain file must keep its content.
TEST(ProfileFileTest, UnwritablePlaceFailsQuietly) {
    TempDir dir;
    // The parent is a regular file (tests run as root, so permissions alone would not stop them).
    const std::string notADir = dir.File("plain-file");
    WriteAll(notADir, "x");
    const std::string path = notADir + "/Config.ini";
    EXPECT_FALSE(WriteProfileString(path, "User", "username", "a"));
    EXPECT_EQ(ReadProfileString(path, "User", "username", "dflt"), "dflt");
    EXPECT_EQ(ReadAll(notADir), "x");
}

} // namespace
} // namespace runse
