#include "batch/article_file.h"

#include "service/codec.h"
#include "service/utf8.h"

#include <uchardet/uchardet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace runse {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kOutputSuffix = ".润色.txt";
constexpr std::string_view kTemporaryPrefix = ".runse-";
constexpr std::string_view kTemporarySuffix = ".part";

std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// A temporary file of WriteFileAtomically: ".runse-" and 12 hex digits and ".part", or the longer
// form of earlier versions: "." + the output's name + "." + 16 hex digits + ".part".
bool IsTemporaryFileName(std::string_view name) {
    const auto hexRun = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    };
    if (!name.starts_with(".") || !name.ends_with(kTemporarySuffix)) {
        return false;
    }
    const std::string_view core = name.substr(0, name.size() - kTemporarySuffix.size());
    if (core.starts_with(kTemporaryPrefix)) {
        return core.size() == kTemporaryPrefix.size() + 12 && hexRun(core.substr(kTemporaryPrefix.size()));
    }
    return core.size() > 18 && core[core.size() - 17] == '.' && hexRun(core.substr(core.size() - 16)) &&
           IsOutputFileName(core.substr(1, core.size() - 18));
}

bool EndsWithTxt(std::string_view name) {
    if (name.size() < 4) {
        return false;
    }
    std::string tail(name.substr(name.size() - 4));
    for (char& c : tail) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return tail == ".txt";
}

// A control character that no text file holds (a zero byte above all): binary data. In UTF-8 and
// in GBK alike every byte below 0x20 is the ASCII control itself.
bool HasBinaryControl(std::string_view bytes) {
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\v' && b != '\f' && b != '\r') {
            return true;
        }
    }
    return false;
}

// Characters a Chinese article is made of beyond ASCII: ideographs, CJK and full-width marks,
// general punctuation (quotes, dashes, the ellipsis), the middle dot.
bool LooksChinese(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3000 && c <= 0x303F) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x2000 && c <= 0x206F) || c == 0xB7;
}

// A reading of the bytes in one encoding: the text, and what its characters look like.
struct Reading {
    std::string text;
    std::size_t bad = 0;     // bytes (or UTF-16 units) that are no character
    std::size_t chinese = 0; // characters that look like Chinese text
    std::size_t odd = 0;     // other characters beyond ASCII
    std::size_t ascii = 0;
    bool controls = false; // a control character no text holds
};

void Count(Reading& reading, char32_t c) {
    if (c == utf8::Replacement) {
        ++reading.bad;
    } else if (c < 0x80) {
        ++reading.ascii;
        reading.controls =
            reading.controls || (c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r');
    } else if (LooksChinese(c)) {
        ++reading.chinese;
    } else {
        ++reading.odd;
    }
}

// Counts the characters of UTF-8 text (every invalid byte one U+FFFD, as CheckUtf8 makes it).
Reading CountUtf8(std::string text, std::size_t knownBad) {
    Reading reading;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        int n = utf8::Decode(reinterpret_cast<const unsigned char*>(text.data()) + i, text.size() - i, c);
        if (n == 0) {
            c = utf8::Replacement;
            n = 1;
        }
        Count(reading, c);
        i += static_cast<std::size_t>(n);
    }
    // A U+FFFD written in the file itself is a character, not a bad byte.
    reading.odd += reading.bad - std::min(reading.bad, knownBad);
    reading.bad = std::min(reading.bad, knownBad);
    reading.text = std::move(text);
    return reading;
}

std::size_t Occurrences(std::string_view text, std::string_view piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) {
        ++count;
    }
    return count;
}

Reading ReadUtf8(std::string_view bytes) {
    std::string text = CheckUtf8(bytes);
    const std::size_t bad = Occurrences(text, kReplacement) - Occurrences(bytes, kReplacement);
    return CountUtf8(std::move(text), bad);
}

Reading ReadGbk(std::string_view bytes) {
    std::string text = LocalToUtf8(bytes);
    const std::size_t bad = Occurrences(text, kReplacement); // before the text is handed on
    return CountUtf8(std::move(text), bad);
}

Reading ReadUtf16(std::string_view bytes, bool little) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(static_cast<char16_t>(little ? a | (b << 8) : (a << 8) | b));
    }
    std::string text;
    std::size_t bad = bytes.size() % 2; // an odd last byte
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = utf8::Replacement;
            ++bad;
        }
        utf8::AppendUtf8(text, c);
    }
    if (bytes.size() % 2 != 0) {
        utf8::AppendUtf8(text, utf8::Replacement);
    }
    return CountUtf8(std::move(text), bad);
}

// The detector's word on bytes that read as well in UTF-8 as in GBK.
bool DetectorSaysGbk(std::string_view bytes) {
    const uchardet_t detector = uchardet_new();
    if (detector == nullptr) {
        return false;
    }
    uchardet_handle_data(detector, bytes.data(), bytes.size());
    uchardet_data_end(detector);
    const std::string charset = uchardet_get_charset(detector);
    uchardet_delete(detector);
    return charset.starts_with("GB") || charset == "HZ-GB-2312";
}

std::string ErrorText(const std::error_code& ec) {
    return SystemErrorText(ec);
}

} // namespace

DecodedArticle DecodeArticle(std::string_view bytes) {
    DecodedArticle out;
    Reading reading;
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        const bool little = bytes[0] == '\xFF';
        reading = ReadUtf16(bytes.substr(2), little);
        out.encoding = little ? ArticleEncoding::Utf16Le : ArticleEncoding::Utf16Be;
    } else {
        if (HasBinaryControl(bytes)) {
            out.problem = "不是文本文件";
            return out;
        }
        if (bytes.starts_with(kBom)) {
            reading = ReadUtf8(bytes.substr(kBom.size()));
            out.encoding = ArticleEncoding::Utf8Bom;
        } else {
            Reading utf8 = ReadUtf8(bytes);
            // Beyond ASCII, GBK is read too, and the reading that looks more like a text wins.
            const bool beyondAscii = utf8.bad + utf8.chinese + utf8.odd > 0;
            Reading gbk = beyondAscii ? ReadGbk(bytes) : Reading{};
            const std::size_t utf8Score = utf8.bad * 4 + utf8.odd;
            const std::size_t gbkScore = gbk.bad * 4 + gbk.odd;
            bool useGbk = beyondAscii && gbkScore < utf8Score;
            if (beyondAscii && gbkScore == utf8Score) {
                useGbk = DetectorSaysGbk(bytes); // both read as well: the detector decides
            }
            reading = useGbk ? std::move(gbk) : std::move(utf8);
            out.encoding = useGbk ? ArticleEncoding::Gbk : ArticleEncoding::Utf8;
        }
        reading.controls = false; // looked at in the bytes already
    }
    if (reading.controls) {
        out.encoding = ArticleEncoding::None;
        out.problem = "不是文本文件";
        return out;
    }
    // A few bad bytes are a damaged text; many are no text of this encoding at all.
    const std::size_t characters = reading.chinese + reading.odd + reading.ascii + reading.bad;
    if (reading.bad > std::max<std::size_t>(3, characters / 100) || reading.bad * 10 > characters) {
        out.encoding = ArticleEncoding::None;
        out.problem = "不是文本文件（编码不是 UTF-8、GBK 或带 BOM 的 UTF-16）";
        return out;
    }
    out.text = std::move(reading.text);
    out.badBytes = reading.bad;
    if (reading.bad > 0) {
        out.warning = "有 " + std::to_string(reading.bad) + " 处无法识别的字节，已显示为 �";
    }
    return out;
}

bool EncodeArticle(std::string_view utf8, ArticleEncoding encoding, std::string& bytes) {
    switch (encoding) {
    case ArticleEncoding::None:
    case ArticleEncoding::Utf8:
        bytes = std::string(utf8);
        return true;
    case ArticleEncoding::Utf8Bom:
        bytes = std::string(kBom) + std::string(utf8);
        return true;
    case ArticleEncoding::Gbk: {
        std::string gbk = Utf8ToLocal(utf8);
        if (LocalToUtf8(gbk) != utf8) {
            return false; // a character GBK does not hold
        }
        bytes = std::move(gbk);
        return true;
    }
    case ArticleEncoding::Utf16Le:
    case ArticleEncoding::Utf16Be: {
        const bool little = encoding == ArticleEncoding::Utf16Le;
        bytes = little ? "\xFF\xFE" : "\xFE\xFF";
        for (const char16_t unit : utf8::ToUtf16(utf8)) {
            const char low = static_cast<char>(unit & 0xFF);
            const char high = static_cast<char>(unit >> 8);
            bytes.push_back(little ? low : high);
            bytes.push_back(little ? high : low);
        }
        return true;
    }
    }
    return false;
}

std::string EncodingName(ArticleEncoding encoding) {
    switch (encoding) {
    case ArticleEncoding::Utf8:
        return "UTF-8";
    case ArticleEncoding::Utf8Bom:
        return "UTF-8 BOM";
    case ArticleEncoding::Gbk:
        return "GBK";
    case ArticleEncoding::Utf16Le:
        return "UTF-16 LE";
    case ArticleEncoding::Utf16Be:
        return "UTF-16 BE";
    case ArticleEncoding::None:
        break;
    }
    return {};
}

std::string OutputFileName(std::string_view inputFileName) {
    const std::string_view stem =
        EndsWithTxt(inputFileName) ? inputFileName.substr(0, inputFileName.size() - 4) : inputFileName;
    return std::string(stem) + std::string(kOutputSuffix);
}

bool IsOutputFileName(std::string_view fileName) {
    return fileName.ends_with(kOutputSuffix);
}

bool IsArticleFileName(std::string_view fileName) {
    return EndsWithTxt(fileName) && !IsOutputFileName(fileName) && !fileName.starts_with(".");
}

OutputPlan PlanOutputs(const std::vector<std::string>& inputs, const std::string& outputFolder) {
    OutputPlan plan;
    // The folder every input lies in, the longest such.
    std::vector<fs::path> parents;
    for (const std::string& input : inputs) {
        parents.push_back(fs::path(input).lexically_normal().parent_path());
    }
    fs::path shared = parents.empty() ? fs::path() : parents.front();
    for (const fs::path& parent : parents) {
        fs::path common;
        auto a = shared.begin();
        auto b = parent.begin();
        for (; a != shared.end() && b != parent.end() && *a == *b; ++a, ++b) {
            common /= *a;
        }
        shared = common;
    }
    std::unordered_map<std::string, std::size_t> inputKeys; // resolved, letters folded -> index
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::error_code ec;
        const fs::path resolved = fs::weakly_canonical(fs::path(inputs[i]), ec);
        inputKeys.emplace(AsciiLower(ec ? inputs[i] : resolved.string()), i);
    }
    std::unordered_set<std::string> taken;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const fs::path input(inputs[i]);
        const fs::path below = shared.empty() ? fs::path() : parents[i].lexically_relative(shared);
        const fs::path folder = below.empty() || below == "." ? fs::path(outputFolder) : fs::path(outputFolder) / below;
        const std::string name = OutputFileName(input.filename().string());
        std::string stem = name.substr(0, name.size() - kOutputSuffix.size());
        fs::path output = folder / name;
        for (int n = 2; taken.count(AsciiLower(output.string())) != 0; ++n) {
            output = folder / (stem + " (" + std::to_string(n) + ")" + std::string(kOutputSuffix));
        }
        taken.insert(AsciiLower(output.string()));
        std::string refusal;
        const std::string fileName = output.filename().string();
        if (fileName.size() > kMaxFileNameBytes || CountChars(fileName) > kMaxFileNameBytes) {
            refusal = "输出文件名太长（" + std::to_string(fileName.size()) + " 字节，最多 " +
                      std::to_string(kMaxFileNameBytes) + "），请把输入文件改个短些的名字";
        } else {
            std::error_code ec;
            const fs::path resolved = fs::weakly_canonical(output, ec);
            const std::string key = AsciiLower(ec ? output.string() : resolved.string());
            if (const auto clash = inputKeys.find(key); clash != inputKeys.end()) {
                refusal = "输出文件会覆盖输入文件 " + fs::path(inputs[clash->second]).filename().string();
            }
        }
        plan.outputs.push_back(output.string());
        plan.refusals.push_back(std::move(refusal));
    }
    return plan;
}

std::size_t RemoveLeftoverTemporaryFiles(const std::string& folder, int minAgeSeconds) {
    std::size_t removed = 0;
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(fs::path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code entryEc;
        if (!IsTemporaryFileName(name) || !it->is_regular_file(entryEc)) {
            continue;
        }
        const auto written = fs::last_write_time(it->path(), entryEc);
        if (entryEc || now - written < std::chrono::seconds(minAgeSeconds)) {
            continue; // perhaps another copy's write under way
        }
        if (fs::remove(it->path(), entryEc)) {
            ++removed;
        }
    }
    return removed;
}

std::string SystemErrorText(const std::error_code& ec) {
    const std::error_condition condition = ec.default_error_condition();
    std::string words;
    if (condition.category() == std::generic_category()) {
        switch (static_cast<std::errc>(condition.value())) {
        case std::errc::no_space_on_device:
            words = "磁盘空间不足";
            break;
        case std::errc::permission_denied:
        case std::errc::operation_not_permitted:
            words = "没有权限";
            break;
        case std::errc::no_such_file_or_directory:
            words = "文件或文件夹不存在";
            break;
        case std::errc::read_only_file_system:
            words = "磁盘是只读的";
            break;
        case std::errc::filename_too_long:
            words = "文件名太长";
            break;
        case std::errc::file_exists:
            words = "文件已存在";
            break;
        case std::errc::is_a_directory:
            words = "这是一个文件夹";
            break;
        case std::errc::not_a_directory:
            words = "路径中有一项不是文件夹";
            break;
        case std::errc::io_error:
            words = "磁盘读写出错";
            break;
        case std::errc::too_many_files_open:
        case std::errc::too_many_files_open_in_system:
            words = "打开的文件太多";
            break;
        case std::errc::device_or_resource_busy:
        case std::errc::text_file_busy:
            words = "文件正被占用";
            break;
        case std::errc::file_too_large:
            words = "文件太大";
            break;
        default:
            words = "系统错误";
            break;
        }
    } else {
        words = "系统错误";
    }
    return words + "（" + ec.message() + "）";
}

bool ReadArticleFile(const std::string& path, std::string& bytes, std::string& problem) {
    std::error_code ec;
    const fs::path p(path);
    if (!fs::exists(p, ec)) {
        problem = ec ? "无法打开文件：" + ErrorText(ec) : "文件不存在";
        return false;
    }
    if (!fs::is_regular_file(p, ec)) {
        problem = "不是普通文件";
        return false;
    }
    const auto size = fs::file_size(p, ec);
    if (ec) {
        problem = "无法打开文件：" + ErrorText(ec);
        return false;
    }
    if (size > kMaxArticleFileBytes) {
        problem = "文件过大（超过 16MB）";
        return false;
    }
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        problem = "无法打开文件";
        return false;
    }
    bytes.assign(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    if (in.gcount() != static_cast<std::streamsize>(size) || in.get() != std::char_traits<char>::eof()) {
        problem = "读取文件出错（文件在读取时被改动）";
        return false;
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string& problem) {
    const fs::path target(path);
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::FILE* file = nullptr;
    fs::path temporary;
    for (int attempt = 0; attempt < 16 && file == nullptr; ++attempt) {
        // Short, so that an output whose name is near the limit still gets a temporary file.
        char name[32];
        std::snprintf(name, sizeof name, "%s%012llx%s", kTemporaryPrefix.data(),
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull), kTemporarySuffix.data());
        temporary = target.parent_path() / name;
        // "x": created here or not at all, so no other writer's file is ever taken over.
        file = std::fopen(temporary.c_str(), "wbx");
        if (file == nullptr && errno != EEXIST) {
            break;
        }
    }
    if (file == nullptr) {
        problem = "无法创建输出文件：" + ErrorText(std::error_code(errno, std::generic_category()));
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool flushed = std::fflush(file) == 0;
    const int writeErrno = errno;
    const bool closed = std::fclose(file) == 0;
    std::error_code ec;
    if (!written || !flushed || !closed) {
        fs::remove(temporary, ec);
        problem = "写入输出文件出错：" + ErrorText(std::error_code(writeErrno, std::generic_category()));
        return false;
    }
    // The data is not forced to the disk: a rename is atomic for every reader and for a failure of
    // this program; after a power loss an output may be empty, and IsCompleteOutput then says so.
    fs::rename(temporary, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        problem = "无法保存输出文件：" + ErrorText(ec);
        return false;
    }
    return true;
}

bool IsCompleteOutput(const std::string& path) {
    std::error_code ec;
    const fs::path p(path);
    return fs::is_regular_file(p, ec) && fs::file_size(p, ec) > 0 && !ec;
}

} // namespace runse
