#include "batch/article_file.h"

#include "service/codec.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

namespace runse {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kOutputSuffix = ".润色.txt";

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

std::string ErrorText(const std::error_code& ec) {
    return ec.message();
}

} // namespace

DecodedArticle DecodeArticle(std::string_view bytes) {
    DecodedArticle out;
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        out.problem = "UTF-16 编码的文件不受支持，请另存为 UTF-8 或 GBK";
        return out;
    }
    if (HasBinaryControl(bytes)) {
        out.problem = "不是文本文件";
        return out;
    }
    const bool bom = bytes.starts_with(kBom);
    const std::string_view body = bom ? bytes.substr(kBom.size()) : bytes;
    if (CheckUtf8(body) == body) {
        out.encoding = bom ? ArticleEncoding::Utf8Bom : ArticleEncoding::Utf8;
        out.text = std::string(body);
        return out;
    }
    if (!bom) {
        std::string text = LocalToUtf8(body);
        if (text.find(kReplacement) == std::string::npos) {
            out.encoding = ArticleEncoding::Gbk;
            out.text = std::move(text);
            return out;
        }
    }
    out.problem = "不是文本文件（编码既不是 UTF-8 也不是 GBK）";
    return out;
}

std::string EncodingName(ArticleEncoding encoding) {
    switch (encoding) {
    case ArticleEncoding::Utf8:
        return "UTF-8";
    case ArticleEncoding::Utf8Bom:
        return "UTF-8 BOM";
    case ArticleEncoding::Gbk:
        return "GBK";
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
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%016llx.part", static_cast<unsigned long long>(random()));
        temporary = target.parent_path() / ("." + target.filename().string() + suffix);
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
