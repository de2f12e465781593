/*
 * Reads and writes INI-style settings, working on the file's text. SplitLines cuts the text into
 * lines that keep their offsets and breaks, and SectionName and KeyValue classify each line.
 * ReadProfileText and WriteProfileText walk these lines to find or edit the first matching key of
 * the first matching section. ReadProfileString reads the whole file before handing it on.
 * WriteProfileString checks its arguments, rebuilds the text, and passes it to the platform's
 * ReplaceFile, which writes a temporary file and renames it over the target. Unchanged lines keep
 * their own breaks, and added lines end in CRLF.
 */
#include "account/private_profile.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#ifdef _WIN32
#include "service/win_text.h"

#include <windows.h>

#include <sddl.h>

#include <filesystem>

// windows.h names the system's own profile functions like ours.
#undef WriteProfileString
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace runse {

namespace {

constexpr std::string_view kBlanks = " \t";

// Only spaces and tabs are dropped, and a line of nothing but blanks becomes empty.
std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// Only ASCII A–Z fold to lower case. Every other byte, UTF-8 included, must match exactly.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// One line of the file: where it starts, its text without the line break, and the break itself.
struct Line {
    std::size_t start = 0;
    std::string_view text;
    std::string_view lineBreak;
};

// A CR, an LF or a CRLF ends a line, so "a\r\nb\nc" gives three lines with breaks of 2, 1 and 0
// bytes. Empty text gives no lines.
std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", pos);
        Line line;
        line.start = pos;
        if (end == std::string_view::npos) {
            line.text = text.substr(pos);
            pos = text.size();
        } else {
            line.text = text.substr(pos, end - pos);
            const std::size_t breakLength = text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
            line.lineBreak = text.substr(end, breakLength);
            pos = end + breakLength;
        }
        lines.push_back(line);
    }
    return lines;
}

// The name of a "[name]" line, or false when the line is no section header.
bool SectionName(std::string_view line, std::string_view* name) {
    const std::string_view t = Trim(line);
    if (t.empty() || t.front() != '[') {
        return false;
    }
    // A header without ']' takes the rest of the line as its name. Text after ']' is ignored, so
    // "[a]x" names section a.
    const auto close = t.find(']');
    *name = Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    return true;
}

// The key of a "key=value" line, and its value; false for a line without "=".
bool KeyValue(std::string_view line, std::string_view* key, std::string_view* value) {
    // Only the first '=' splits the line, so "a=b=c" gives key a and value b=c.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) {
        return false;
    }
    *key = Trim(line.substr(0, eq));
    *value = Trim(line.substr(eq + 1));
    return true;
}

bool Writable(std::string_view s) {
    // The view is built with an explicit length of 3 so that the zero byte is part of the set; a
    // plain literal would end at it.
    return s.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

bool ReadWholeFile(const std::string& path, std::string* text) {
#ifdef _WIN32
    std::ifstream in(std::filesystem::path(win::Wide(path)), std::ios::binary);
#else
    std::ifstream in(path, std::ios::binary);
#endif
    if (!in) {
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    *text = buffer.str();
    return true;
}

#ifdef _WIN32
// Writes the text to a new file beside `path` that only its owner (and the system and
// administrators) may open, and moves it over `path` in one step, so a reader sees the old file or
// the new one, never a part of either.
bool ReplaceFile(const std::string& path, const std::string& text) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)(A;;FA;;;SY)(A;;FA;;;BA)",
                                                              SDDL_REVISION_1, &descriptor, nullptr)) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    const std::wstring target = win::Wide(path);
    std::wstring temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    // Each name joins the process id and the tick count. On a clash, the next attempt adds one to
    // the count, for up to 100 tries, and any other error ends the loop at once.
    for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp =
            target + L"." + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(GetTickCount() + attempt);
        file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const bool complete = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                          written == text.size() && FlushFileBuffers(file);
    CloseHandle(file);
    // When the write or the move fails, the temporary file is deleted so none is left beside the
    // target.
    if (!complete || !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temp.c_str());
        return false;
    }
    return true;
}

bool Exists(const std::string& path) {
    return GetFileAttributesW(win::Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

#else
// Writes the text to a new owner-only file beside `path` and renames it over `path`, so a reader
// sees the old file or the new one, never a part of either.
bool ReplaceFile(const std::string& path, const std::string& text) {
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        return false;
    }
    // The owner-only mode is set before any byte is written.
    fchmod(fd, S_IRUSR | S_IWUSR);
    std::size_t written = 0;
    // A write interrupted by a signal is retried, and a short write carries on from where it
    // stopped. A zero or failed write stops the loop, which leaves `complete` false.
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    const bool complete = written == text.size() && fsync(fd) == 0;
    if (close(fd) != 0 || !complete || std::rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

#endif

} // namespace

std::string ReadProfileText(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view fallback, std::size_t bufferSize) {
    bool inSection = false;
    std::string value(fallback);
    for (const Line& line : SplitLines(text)) {
        std::string_view name;
        if (SectionName(line.text, &name)) {
            // Once inside the matching section, the next header ends the search, so a key in a
            // later section of the same name is never seen.
            if (inSection) {
                break; // only the first section of that name is read
            }
            inSection = SameName(name, section);
            continue;
        }
        std::string_view k;
        std::string_view v;
        if (inSection && KeyValue(line.text, &k, &v) && SameName(k, key)) {
            // Quotes are removed only when the first and last bytes are the same quote: 'x' gives
            // x, while a value that opens with ' and closes with " stays as written.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
                v = v.substr(1, v.size() - 2);
            }
            value = std::string(v);
            break;
        }
    }
    // A buffer size of 0 gives an empty result even over the fallback. Otherwise the value is cut
    // to bufferSize - 1 bytes, so with a size of 4, "abcdef" gives "abc".
    if (bufferSize == 0) {
        return {};
    }
    if (value.size() > bufferSize - 1) {
        value.resize(bufferSize - 1);
    }
    return value;
}

std::string WriteProfileText(std::string_view text, std::string_view section, std::string_view key,
                             std::string_view value) {
    const std::string newLine = std::string(key) + "=" + std::string(value);
    const std::vector<Line> lines = SplitLines(text);
    bool inSection = false;
    bool sectionFound = false;
    std::size_t insertAt = 0; // after the last non-empty line of the section
    std::string_view insertBreak;
    for (const Line& line : lines) {
        std::string_view name;
        if (SectionName(line.text, &name)) {
            if (inSection) {
                break;
            }
            inSection = SameName(name, section);
            if (inSection) {
                sectionFound = true;
                // The insertion point starts right after the header, so an empty section gets its
                // first key directly below it.
                insertAt = line.start + line.text.size() + line.lineBreak.size();
                insertBreak = line.lineBreak;
            }
            continue;
        }
        if (!inSection) {
            continue;
        }
        std::string_view k;
        std::string_view v;
        if (KeyValue(line.text, &k, &v) && SameName(k, key)) {
            // Only the line's text is swapped for the new line. What follows, including the old
            // line break, is copied back, so the line keeps its break while its leading blanks are
            // dropped.
            std::string out(text.substr(0, line.start));
            out += newLine;
            out += text.substr(line.start + line.text.size());
            return out;
        }
        // Blank lines do not move the insertion point, so a new key goes after the section's last
        // filled line and before any blank lines that separate it from the next section.
        if (!Trim(line.text).empty()) {
            insertAt = line.start + line.text.size() + line.lineBreak.size();
            insertBreak = line.lineBreak;
        }
    }
    std::string out(text);
    if (sectionFound) {
        // The line before the insertion point may be the file's last line, without a break.
        std::string piece;
        if (insertBreak.empty()) {
            piece += "\r\n";
        }
        piece += newLine + "\r\n";
        out.insert(insertAt, piece);
        return out;
    }
    // A missing section is appended, preceded by a CRLF when the text does not end in a line
    // break. Empty text starts directly with the header.
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') {
        out += "\r\n";
    }
    out += "[" + std::string(section) + "]\r\n" + newLine + "\r\n";
    return out;
}

std::string ReadProfileString(const std::string& path, std::string_view section, std::string_view key,
                              std::string_view fallback, std::size_t bufferSize) {
    std::string text;
    if (!ReadWholeFile(path, &text)) {
        // A missing or unreadable file reads as empty text, so the fallback comes back, cut to the
        // buffer size like any value.
        return ReadProfileText({}, section, key, fallback, bufferSize);
    }
    return ReadProfileText(text, section, key, fallback, bufferSize);
}

bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value) {
    // A key holding '=' or only blanks, or a section holding ']', is refused before the file is
    // touched, just like bytes that would break a line.
    if (!Writable(section) || !Writable(key) || !Writable(value) || key.find('=') != std::string_view::npos ||
        Trim(key).empty() || section.find(']') != std::string_view::npos) {
        return false;
    }
    // A missing file leaves `text` empty and is then created by the replace.
    std::string text;
    if (!ReadWholeFile(path, &text) && Exists(path)) {
        return false; // there but unreadable: never replace what cannot be kept
    }
    return ReplaceFile(path, WriteProfileText(text, section, key, value));
}

} // namespace runse
