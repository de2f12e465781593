/*
 * Keeps the draft as one file that is replaced whole. SaveDraft writes the text to a new temporary
 * file beside the target under a random name it creates exclusively, then renames it over the
 * target, so a reader sees either the old draft or the new one. LoadDraft reads the file's bytes
 * unchanged and DiscardDraft removes it; both treat a missing file as no draft.
 */
#include "history/draft_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <iterator>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace runse {

namespace fs = std::filesystem;

bool SaveDraft(const std::string& path, std::string_view text) {
    // A temporary name of this save's own, created exclusively: another copy of the program saving
    // its draft at the same moment writes a file of its own, and the last rename wins whole.
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string temporary;
#ifndef _WIN32
    int fd = -1;
    // Up to 16 random names; EEXIST means the name is taken and another is tried, any other error
    // ends the save.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[32];
        // 48 random bits as 12 hex digits, e.g. draft.txt becomes draft.txt.0123456789ab.new.
        std::snprintf(suffix, sizeof suffix, ".%012llx.new",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        temporary = path + suffix;
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        // A failed or zero write ends the loop; the shortfall then makes ok false.
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // The data is synced to disk before the rename, so the new name never points at unwritten
    // content.
    const bool ok = written == text.size() && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok) {
        ::unlink(temporary.c_str());
        return false;
    }
#else
    std::FILE* file = nullptr;
    for (int attempt = 0; attempt < 16 && file == nullptr; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%012llx.new",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        temporary = path + suffix;
        // "x" makes fopen fail when the name exists, so the loop tries another.
        file = std::fopen(temporary.c_str(), "wbx");
    }
    if (file == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !ok) {
        std::remove(temporary.c_str());
        return false;
    }
#endif
    std::error_code ec;
    // The rename replaces an existing draft; when it fails the temporary file is removed and the
    // old draft stays.
    fs::rename(temporary, path, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

std::string LoadDraft(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // An unreadable file gives the same empty result as no draft.
    if (!in) {
        return {};
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool DiscardDraft(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
    // Removing a file that does not exist reports no error, so this is also true when there was no
    // draft.
    return !ec;
}

} // namespace runse
