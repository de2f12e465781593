/*
 * Names, plans, reads and writes the article files of a batch. PlanOutputs maps each input to an
 * output path below the output folder, keeping the sub-folders under the folder all inputs share,
 * numbering names that differ only in letter case, and refusing names that are too long or outputs
 * that resolve onto an input. WriteFileAtomically writes through a hidden temporary file that is
 * created exclusively and then renamed over the target. RemoveLeftoverTemporaryFiles recognises
 * such files with IsTemporaryFileName and removes stale ones, and IsCompleteOutput treats any
 * non-empty output as done. Filesystem failures become user text through SystemErrorText.
 */
#include "batch/article_file.h"

#include "service/codec.h"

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

constexpr std::string_view kOutputSuffix = ".润色.txt";
constexpr std::string_view kTemporaryPrefix = ".runse-";
constexpr std::string_view kTemporarySuffix = ".part";

// Folds only ASCII A–Z, so path keys compare case-insensitively for Latin letters while the bytes
// of Chinese characters stay as they are.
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
        // ".runse-" is 7 characters, so the core must be exactly 19: the prefix plus 12 lowercase
        // hex digits.
        return core.size() == kTemporaryPrefix.size() + 12 && hexRun(core.substr(kTemporaryPrefix.size()));
    }
    // The core is "." + output name + "." + 16 hex digits: the byte 17 from the end must be that
    // dot, and the name between the leading dot and it must itself be an output name.
    return core.size() > 18 && core[core.size() - 17] == '.' && hexRun(core.substr(core.size() - 16)) &&
           IsOutputFileName(core.substr(1, core.size() - 18));
}

bool EndsWithTxt(std::string_view name) {
    if (name.size() < 4) {
        return false;
    }
    // Only the last 4 bytes are folded, so "A.TXT" and "a.Txt" both count.
    std::string tail(name.substr(name.size() - 4));
    for (char& c : tail) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return tail == ".txt";
}

std::string ErrorText(const std::error_code& ec) {
    return SystemErrorText(ec);
}

} // namespace

std::string OutputFileName(std::string_view inputFileName) {
    // "a.TXT" -> "a.润色.txt"; "notes" has no ".txt" and becomes "notes.润色.txt".
    const std::string_view stem =
        EndsWithTxt(inputFileName) ? inputFileName.substr(0, inputFileName.size() - 4) : inputFileName;
    return std::string(stem) + std::string(kOutputSuffix);
}

bool IsOutputFileName(std::string_view fileName) {
    return fileName.ends_with(kOutputSuffix);
}

bool IsArticleFileName(std::string_view fileName) {
    // Outputs end in ".txt" too, so without the output check a folder would read its own results
    // back.
    return EndsWithTxt(fileName) && !IsOutputFileName(fileName) && !fileName.starts_with(".");
}

OutputPlan PlanOutputs(const std::vector<std::string>& inputs, const std::string& outputFolder) {
    OutputPlan plan;
    // The folder every input lies in, the longest such.
    std::vector<fs::path> parents;
    for (const std::string& input : inputs) {
        parents.push_back(fs::path(input).lexically_normal().parent_path());
    }
    // Narrows to the common leading components of all parent folders: "/d/2023" and "/d/2024"
    // leave "/d". With no inputs it stays empty and the loops below do nothing.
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
        // Symlinks and ".." are resolved where possible; if resolving fails, the raw path is the
        // key. For duplicate inputs emplace keeps the first index.
        const fs::path resolved = fs::weakly_canonical(fs::path(inputs[i]), ec);
        inputKeys.emplace(AsciiLower(ec ? inputs[i] : resolved.string()), i);
    }
    std::unordered_set<std::string> taken;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const fs::path input(inputs[i]);
        // Inputs of one folder give "." and relative inputs without a parent give an empty path;
        // both write straight into the output folder.
        const fs::path below = shared.empty() ? fs::path() : parents[i].lexically_relative(shared);
        const fs::path folder = below.empty() || below == "." ? fs::path(outputFolder) : fs::path(outputFolder) / below;
        const std::string name = OutputFileName(input.filename().string());
        std::string stem = name.substr(0, name.size() - kOutputSuffix.size());
        fs::path output = folder / name;
        // Only earlier outputs are in `taken`, so for "b.txt" then "b.TXT" the second becomes "b
        // (2).润色.txt", and n keeps rising until a free name is found.
        for (int n = 2; taken.count(AsciiLower(output.string())) != 0; ++n) {
            output = folder / (stem + " (" + std::to_string(n) + ")" + std::string(kOutputSuffix));
        }
        taken.insert(AsciiLower(output.string()));
        std::string refusal;
        const std::string fileName = output.filename().string();
        // Checked in bytes and again with CountChars, so either measure over 255 refuses the file.
        if (fileName.size() > kMaxFileNameBytes || CountChars(fileName) > kMaxFileNameBytes) {
            refusal = "输出文件名太长（" + std::to_string(fileName.size()) + " 字节，最多 " +
                      std::to_string(kMaxFileNameBytes) + "），请把输入文件改个短些的名字";
        } else {
            std::error_code ec;
            const fs::path resolved = fs::weakly_canonical(output, ec);
            // Made the same way as the input keys, so a relative and an absolute path to one file,
            // or a case difference, still clash.
            const std::string key = AsciiLower(ec ? output.string() : resolved.string());
            if (const auto clash = inputKeys.find(key); clash != inputKeys.end()) {
                refusal = "输出文件会覆盖输入文件 " + fs::path(inputs[clash->second]).filename().string();
            }
        }
        // Both vectors always grow together, one entry per input at the same index.
        plan.outputs.push_back(output.string());
        plan.refusals.push_back(std::move(refusal));
    }
    return plan;
}

std::size_t RemoveLeftoverTemporaryFiles(const std::string& folder, int minAgeSeconds) {
    std::size_t removed = 0;
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    // Listing stops at the first error of the iterator, so an unreadable folder removes nothing
    // and returns 0.
    for (fs::directory_iterator it(fs::path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code entryEc;
        if (!IsTemporaryFileName(name) || !it->is_regular_file(entryEc)) {
            continue;
        }
        const auto written = fs::last_write_time(it->path(), entryEc);
        // With the default 600 seconds, a file last written 5 minutes ago is kept.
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
    // Through the portable condition, platform error codes that have a generic equivalent get
    // specific words; all others fall back to "系统错误".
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
    // The system's own message follows in full-width brackets.
    return words + "（" + ec.message() + "）";
}

bool ReadArticleFile(const std::string& path, std::string& bytes, std::string& problem) {
    std::error_code ec;
    const fs::path p(path);
    if (!fs::exists(p, ec)) {
        // A set error code means existence could not be checked, for example for lack of
        // permission; no error means the file is absent.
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
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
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
    // A short read, or a byte left after `size`, means the file's length changed between file_size
    // and the read.
    if (in.gcount() != static_cast<std::streamsize>(size) || in.get() != std::char_traits<char>::eof()) {
        problem = "读取文件出错（文件在读取时被改动）";
        return false;
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string& problem) {
    const fs::path target(path);
    // Seeded once per thread, so threads writing at the same time never share generator state.
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::FILE* file = nullptr;
    fs::path temporary;
    // Up to 16 names are tried; only EEXIST leads to another try, and any other failure ends the
    // loop at once.
    for (int attempt = 0; attempt < 16 && file == nullptr; ++attempt) {
        // Short, so that an output whose name is near the limit still gets a temporary file.
        char name[32];
        // 48 random bits are 12 hex digits, the form IsTemporaryFileName accepts. The name has 24
        // characters, which fit in 32 with the terminator.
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
    // Saved before fclose, which may change errno.
    const int writeErrno = errno;
    const bool closed = std::fclose(file) == 0;
    std::error_code ec;
    if (!written || !flushed || !closed) {
        // The partial file is removed and an error from the removal is ignored: the write error is
        // the one reported.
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
    // is_regular_file short-circuits a missing file; the final `ec` test rejects a size that could
    // not be read.
    return fs::is_regular_file(p, ec) && fs::file_size(p, ec) > 0 && !ec;
}

} // namespace runse
