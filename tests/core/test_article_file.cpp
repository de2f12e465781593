/*
 * Tests the file side of a batch. It covers how an article's bytes are recognised and decoded, how
 * output names are made, and which names a folder scan takes as articles. It also covers how
 * outputs are written whole through a temporary file, how files are read and how system errors are
 * worded. Further tests check how the outputs of a batch are planned so that no two collide and
 * none lands on an input, and how stale temporary files are removed. Table tests name each row
 * after its case. ArticleFilesTest gives every test an empty folder of its own and removes it
 * afterwards.
 */
#include "batch/article_file.h"
#include "service/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace runse {
namespace {

namespace fs = std::filesystem;

// One decoding row: the input bytes, the expected encoding, the text expected when an encoding is
// recognised, and, for refused input, a piece of the problem text.
struct DecodeCase {
    const char* name;
    std::string bytes;
    ArticleEncoding encoding;
    std::string text;    // when recognised
    std::string problem; // a piece of the reason, when not
    std::size_t bad = 0; // bytes that are no character, decoded as U+FFFD
};

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

// Each row also checks two rules every decode keeps: a warning exactly when some bytes were
// replaced, and a problem only when the encoding is None. The problem is matched by substring, so
// its wording may grow.
TEST_P(DecodeTest, EncodingAndText) {
    const DecodedArticle decoded = DecodeArticle(GetParam().bytes);
    EXPECT_EQ(decoded.encoding, GetParam().encoding);
    EXPECT_EQ(decoded.text, GetParam().text);
    EXPECT_EQ(decoded.badBytes, GetParam().bad);
    EXPECT_EQ(decoded.warning.empty(), GetParam().bad == 0) << decoded.warning;
    if (GetParam().encoding == ArticleEncoding::None) {
        EXPECT_NE(decoded.problem.find(GetParam().problem), std::string::npos) << decoded.problem;
    } else {
        EXPECT_EQ(decoded.problem, "");
    }
}

// A UTF-8 BOM is reported apart from plain UTF-8, and both UTF-16 byte orders are read after their
// BOM. A NUL byte, an escape control, invalid UTF-8 after a BOM or a GBK lead byte with no trail
// byte refuses the file, while tab, form feed and vertical tab pass. The "short_gbk_valid_as_utf8"
// row expects GBK although its bytes are valid UTF-8, while "short_utf8" expects UTF-8. The
// stray-byte rows expect one replacement character and a count of 1 instead of a refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTest,
    testing::Values(
        DecodeCase{"utf8", "春天来了\r\n", ArticleEncoding::Utf8, "春天来了\r\n", ""},
        DecodeCase{"utf8_with_bom", "\xEF\xBB\xBF春天", ArticleEncoding::Utf8Bom, "春天", ""},
        DecodeCase{"ascii", "spring\tis\fhere\v", ArticleEncoding::Utf8, "spring\tis\fhere\v", ""},
        DecodeCase{"gbk", Utf8ToLocal("春天来了，花开了。\r\n"), ArticleEncoding::Gbk, "春天来了，花开了。\r\n", ""},
        DecodeCase{"gbk_short_of_a_trail_byte", Utf8ToLocal("春天") + "\xB4", ArticleEncoding::None, "",
                   "不是文本文件"},
        DecodeCase{"neither_utf8_nor_gbk", "\x80\xFF\xFF", ArticleEncoding::None, "", "不是文本文件"},
        DecodeCase{"bom_then_invalid_utf8", "\xEF\xBB\xBF\xC4\xE3", ArticleEncoding::None, "", "不是文本文件"},
        DecodeCase{"zero_byte", std::string("PNG\0\0\x01", 6), ArticleEncoding::None, "", "不是文本文件"},
        DecodeCase{"escape_control", "abc\x1b[0m", ArticleEncoding::None, "", "不是文本文件"},
        // Notepad's "Unicode" and "Unicode big endian".
        DecodeCase{"utf16_le", std::string("\xFF\xFE\x25\x66\x29\x59\r\0\n\0", 10), ArticleEncoding::Utf16Le,
                   "春天\r\n", ""},
        DecodeCase{"utf16_be", std::string("\xFE\xFF\x66\x25\0\n", 6), ArticleEncoding::Utf16Be, "春\n", ""},
        DecodeCase{"utf16_lone_surrogate",
                   std::string("\xFF\xFE\x25\x66\x00\xD8\x29\x59", 8) +
                       std::string("a\0b\0c\0d\0e\0f\0g\0h\0i\0j\0", 20),
                   ArticleEncoding::Utf16Le, "春\uFFFD天abcdefghij", "", 1},
        DecodeCase{"utf16_binary", std::string("\xFF\xFE\x01\x00\x02\x00", 6), ArticleEncoding::None, "",
                   "不是文本文件"},
        // Bytes valid in both: a short GBK text whose bytes happen to be UTF-8 too (一时 -> һʱ).
        DecodeCase{"short_gbk_valid_as_utf8", Utf8ToLocal("一时"), ArticleEncoding::Gbk, "一时", ""},
        DecodeCase{"short_utf8", "春天", ArticleEncoding::Utf8, "春天", ""},
        DecodeCase{"gbk_paragraph", Utf8ToLocal("一时间，我们都不知道该说什么才好。"), ArticleEncoding::Gbk,
                   "一时间，我们都不知道该说什么才好。", ""},
        // A few stray bytes in a long enough text: decoded with U+FFFD and a warning, not refused.
        DecodeCase{"utf8_stray_byte", "春天来了，花儿开了。\x80天气很好，我们去公园。", ArticleEncoding::Utf8,
                   "春天来了，花儿开了。\uFFFD天气很好，我们去公园。", "", 1},
        DecodeCase{"gbk_stray_byte",
                   Utf8ToLocal("春天来了，花儿开了。") + "\xFF" + Utf8ToLocal("天气很好，我们去公园。"),
                   ArticleEncoding::Gbk, "春天来了，花儿开了。\uFFFD天气很好，我们去公园。", "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// One naming row: the input name, the output name expected, and whether a folder scan takes the
// input as an article.
struct NameCase {
    const char* name;
    const char* input;
    const char* output;
    bool isArticle; // picked up from a folder
};

class NameTest : public testing::TestWithParam<NameCase> {};

// Whatever the input, its output name must itself be recognised as an output.
TEST_P(NameTest, OutputNameAndFolderPick) {
    EXPECT_EQ(OutputFileName(GetParam().input), GetParam().output);
    EXPECT_EQ(IsArticleFileName(GetParam().input), GetParam().isArticle);
    EXPECT_TRUE(IsOutputFileName(OutputFileName(GetParam().input)));
}

// The marker goes before a ".txt" extension in any letter case, and the extension is then written
// in lower case. Any other name gets the marker and ".txt" appended. Only ".txt" names that are
// neither hidden nor outputs already count as articles.
INSTANTIATE_TEST_SUITE_P(Cases, NameTest,
                         testing::Values(NameCase{"txt", "a.txt", "a.润色.txt", true},
                                         NameCase{"upper_case_extension", "A.TXT", "A.润色.txt", true},
                                         NameCase{"two_dots", "第1篇.v2.txt", "第1篇.v2.润色.txt", true},
                                         NameCase{"no_extension", "文章", "文章.润色.txt", false},
                                         NameCase{"other_extension", "a.md", "a.md.润色.txt", false},
                                         NameCase{"an_output_is_no_input", "a.润色.txt", "a.润色.润色.txt", false},
                                         NameCase{"hidden_temporary", ".a.润色.txt.0123.part",
                                                  ".a.润色.txt.0123.part.润色.txt", false},
                                         NameCase{"hidden_txt", ".notes.txt", ".notes.润色.txt", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The folder is keyed by process id, so two test processes running at once do not share it.
class ArticleFilesTest : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("runse-article-files-" + std::to_string(::getpid()));
        // Clears what an earlier run with the same process id may have left, so Names() sees only
        // this test's files.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const char* name) const { return (dir / name).string(); }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Sorted so comparisons do not depend on the order of directory iteration.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir;
};

// The second, longer write replaces the whole file with no tail of the first left. Afterwards the
// folder holds only the output, so no temporary file stays beside it.
TEST_F(ArticleFilesTest, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
    std::string problem;
    ASSERT_TRUE(WriteFileAtomically(Path("a.润色.txt"), "第一版", problem)) << problem;
    ASSERT_TRUE(WriteFileAtomically(Path("a.润色.txt"), "第二版，更长一些", problem)) << problem;
    EXPECT_EQ(Read(Path("a.润色.txt")), "第二版，更长一些");
    EXPECT_EQ(Names(), std::vector<std::string>{"a.润色.txt"});
}

// Writing into a folder that does not exist fails with a non-empty reason and creates nothing in
// the test folder.
TEST_F(ArticleFilesTest, AtomicWriteIntoAMissingFolderFailsWithAReasonAndWritesNothing) {
    std::string problem;
    EXPECT_FALSE(WriteFileAtomically(Path("missing/a.润色.txt"), "x", problem));
    EXPECT_NE(problem, "");
    EXPECT_TRUE(Names().empty());
}

// An empty file, a missing path and a folder all count as incomplete; only a file holding at least
// one byte is complete.
TEST_F(ArticleFilesTest, AnOutputIsCompleteOnlyWhenItHoldsSomething) {
    std::ofstream(Path("empty.润色.txt")).close();
    std::ofstream(Path("full.润色.txt")) << "x";
    EXPECT_FALSE(IsCompleteOutput(Path("empty.润色.txt")));
    EXPECT_TRUE(IsCompleteOutput(Path("full.润色.txt")));
    EXPECT_FALSE(IsCompleteOutput(Path("missing.润色.txt")));
    EXPECT_FALSE(IsCompleteOutput(dir.string()));
}

// A successful read returns the bytes unchanged. A folder named like an article is refused with a
// reason.
TEST_F(ArticleFilesTest, ReadingRefusesFoldersAndHugeFiles) {
    std::string bytes;
    std::string problem;
    std::ofstream(Path("a.txt")) << "春天";
    ASSERT_TRUE(ReadArticleFile(Path("a.txt"), bytes, problem));
    EXPECT_EQ(bytes, "春天");

    fs::create_directory(Path("folder.txt"));
    EXPECT_FALSE(ReadArticleFile(Path("folder.txt"), bytes, problem));
    EXPECT_NE(problem, "");

    // Cleared so the find below can only match text set by the huge file's refusal.
    problem.clear();
    std::ofstream(Path("huge.txt")).close();
    // resize_file makes the file one byte past kMaxArticleFileBytes without writing its content,
    // and the refusal must say the file is too large.
    fs::resize_file(Path("huge.txt"), kMaxArticleFileBytes + 1);
    EXPECT_FALSE(ReadArticleFile(Path("huge.txt"), bytes, problem));
    EXPECT_NE(problem.find("过大"), std::string::npos);

    EXPECT_FALSE(ReadArticleFile(Path("missing.txt"), bytes, problem));
}

// Each listed error code maps to its own words, and an unlisted one, connection refused, maps to a
// general text. Each is followed by the system's own message in full-width brackets.
TEST(SystemErrorText, InTheUsersWordsWithTheSystemsInBrackets) {
    const std::vector<std::pair<std::errc, std::string>> cases = {
        {std::errc::no_space_on_device, "磁盘空间不足"},
        {std::errc::permission_denied, "没有权限"},
        {std::errc::read_only_file_system, "磁盘是只读的"},
        {std::errc::filename_too_long, "文件名太长"},
        {std::errc::no_such_file_or_directory, "文件或文件夹不存在"},
        {std::errc::connection_refused, "系统错误"},
    };
    for (const auto& [code, words] : cases) {
        const std::error_code ec = std::make_error_code(code);
        // ec.message() is taken at run time, so the check holds whatever language the system's
        // messages are in.
        EXPECT_EQ(SystemErrorText(ec), words + "（" + ec.message() + "）");
    }
}

// The whole text for a missing folder: a prefix saying the output could not be created, then the
// words from SystemErrorText. The English system message in the expected string is the C library's
// usual wording for that error.
TEST_F(ArticleFilesTest, AWriteThatFailsSaysWhyInChinese) {
    std::string problem;
    EXPECT_FALSE(WriteFileAtomically(Path("missing/a.润色.txt"), "x", problem));
    EXPECT_EQ(problem, "无法创建输出文件：文件或文件夹不存在（No such file or directory）");
}

// --- the outputs of a batch ---------------------------------------------------------------------

struct PlanCase {
    const char* name;
    std::vector<std::string> inputs;  // below /in
    std::vector<std::string> outputs; // below /out
};

class PlanTest : public testing::TestWithParam<PlanCase> {};

// Inputs are given below /in and outputs compared below /out. Every row expects no refusal, so
// refusals must be a vector of empty strings as long as the inputs.
TEST_P(PlanTest, NoTwoInputsShareAnOutput) {
    std::vector<std::string> inputs;
    for (const std::string& input : GetParam().inputs) {
        inputs.push_back("/in/" + input);
    }
    const OutputPlan plan = PlanOutputs(inputs, "/out");
    std::vector<std::string> outputs;
    for (const std::string& output : plan.outputs) {
        outputs.push_back(output.substr(std::string("/out/").size()));
    }
    EXPECT_EQ(outputs, GetParam().outputs);
    EXPECT_EQ(plan.refusals, std::vector<std::string>(inputs.size()));
}

// Names equal but for letter case collide, and so do "a" and "a.txt", which map to the same
// output; later ones get " (2)", " (3)". In the "numbered_name_taken_already" row, "b.TXT" cannot
// take " (2)" because the input "b (2).txt" already yields that output, so it gets " (3)". Equal
// names in different subfolders keep their subfolders and do not collide.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanTest,
    testing::Values(
        PlanCase{"one_folder", {"a.txt", "b.txt"}, {"a.润色.txt", "b.润色.txt"}},
        PlanCase{"same_name_in_two_folders", {"2023/01.txt", "2024/01.txt"}, {"2023/01.润色.txt", "2024/01.润色.txt"}},
        PlanCase{"a_folder_and_its_sub_folder", {"a.txt", "sub/a.txt"}, {"a.润色.txt", "sub/a.润色.txt"}},
        PlanCase{"letter_case_only", {"b.txt", "b.TXT", "B.txt"}, {"b.润色.txt", "b (2).润色.txt", "B (3).润色.txt"}},
        PlanCase{"numbered_name_taken_already",
                 {"b.txt", "b (2).txt", "b.TXT"},
                 {"b.润色.txt", "b (2).润色.txt", "b (3).润色.txt"}},
        PlanCase{"no_extension_and_txt", {"a", "a.txt"}, {"a.润色.txt", "a (2).润色.txt"}}),
    [](const auto& info) { return std::string(info.param.name); });

// nearLimit gives an output name of exactly 255 bytes, which is accepted, while one more byte is
// refused as too long. The limit is counted in bytes: each of the marker's two CJK characters
// takes three bytes in UTF-8.
TEST(PlanOutputs, RefusesNamesTooLongAndOutputsOverInputs) {
    const std::string nearLimit(255 - std::string(".润色.txt").size(), 'x'); // its output is 255 bytes
    const std::string overLimit(nearLimit.size() + 1, 'x');
    const OutputPlan plan = PlanOutputs({"/in/" + nearLimit + ".txt", "/in/" + overLimit + ".txt", "/in/c"}, "/in");
    EXPECT_EQ(plan.refusals[0], "");
    EXPECT_NE(plan.refusals[1].find("输出文件名太长"), std::string::npos) << plan.refusals[1];
    EXPECT_EQ(plan.refusals[2], "");
    // The output of /in/c would be /in/c.润色.txt, which is itself an input, so that file is refused
    // with a message naming the input it would overwrite.
    const OutputPlan over = PlanOutputs({"/in/c", "/in/c.润色.txt"}, "/in");
    EXPECT_EQ(over.refusals[0], "输出文件会覆盖输入文件 c.润色.txt");
}

// The write side of the same limit: a name of exactly 255 bytes is written, and afterwards it is
// the only entry in the folder.
TEST_F(ArticleFilesTest, AnOutputNameNearTheLimitIsWritten) {
    const std::string name = std::string(255 - std::string(".润色.txt").size(), 'x') + ".润色.txt";
    ASSERT_EQ(name.size(), 255u);
    std::string problem;
    EXPECT_TRUE(WriteFileAtomically(Path(name.c_str()), "好", problem)) << problem;
    EXPECT_EQ(Names(), std::vector<std::string>{name});
}

// Both leftovers are two hours old and match the two temporary patterns, so both are removed and
// counted. Kept are a stem that is not hexadecimal, a hidden .txt, a .part name that is not hidden
// and a short non-hex stem. They keep the same old time, so their names alone keep them.
TEST_F(ArticleFilesTest, LeftoverTemporaryFilesAreRemovedWhenOld) {
    const std::vector<std::string> leftovers = {".runse-0123456789ab.part", ".a.润色.txt.0123456789abcdef.part"};
    const std::vector<std::string> kept = {".runse-young0000000.part", ".notes.txt", "a.part", ".runse-xyz.part"};
    for (const std::string& name : leftovers) {
        std::ofstream(dir / name) << "half";
        fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::hours(2));
    }
    for (const std::string& name : kept) {
        std::ofstream(dir / name) << "x";
        fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::hours(2));
    }
    // Matches the first pattern but is written now, so it is too young to be removed, as a write
    // still in progress would be.
    std::ofstream(dir / ".runse-00000000ffff.part") << "another copy writing now";
    EXPECT_EQ(RemoveLeftoverTemporaryFiles(dir.string()), 2u);
    std::vector<std::string> expected = kept;
    expected.push_back(".runse-00000000ffff.part");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(), expected);
}

} // namespace
} // namespace runse
