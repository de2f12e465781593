/*
 * Finds the running executable's path, and looks up or ends other processes by executable file
 * name. It uses the Win32 API on Windows and /proc elsewhere. Each path query reads the path
 * afresh, unless a test has set an override, and returns it as UTF-8. The terminate hook and the
 * path override are plain globals with no lock.
 */
#include "shell/process.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include "service/win_text.h"

#include <windows.h>

#include <tlhelp32.h>
#else
#include <sys/types.h>
#include <unistd.h>
#endif

namespace runse {

namespace {

namespace fs = std::filesystem;

void (*g_terminateHook)() = nullptr;
std::string g_programPathOverride;

// The cast to unsigned char keeps bytes of multibyte UTF-8 names valid arguments for tolower.
std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

fs::path ExecutablePath() {
    if (!g_programPathOverride.empty()) {
#ifdef _WIN32
        return fs::path(win::Wide(g_programPathOverride));
#else
        return fs::path(g_programPathOverride);
#endif
    }
#ifdef _WIN32
    // 32768 wide characters is the longest path Windows allows, so the name always fits. On
    // failure n is 0 and the path comes back empty.
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return fs::path(std::wstring(buffer.data(), n));
#else
    std::error_code ec;
    // When the link cannot be read, the empty path makes every path query return an empty string.
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
#endif
}

#ifndef _WIN32
// The executable file name of another process: the target of its exe link, or, when that cannot
// be read (another user's process), the file name in its command line.
std::string ProcessFileName(const fs::path& procDir) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink(procDir / "exe", ec);
    if (!ec) {
        std::string name = exe.filename().string();
        constexpr std::string_view kDeleted = " (deleted)";
        // The kernel adds this marker when the running file was deleted or replaced, so stripping
        // it lets such a process still match its name. The size check keeps a name that is nothing
        // but the marker.
        if (name.size() > kDeleted.size() && name.ends_with(kDeleted)) {
            name.resize(name.size() - kDeleted.size());
        }
        return name;
    }
    std::FILE* f = std::fopen((procDir / "cmdline").c_str(), "rb");
    if (f == nullptr) {
        return {};
    }
    std::string argv0;
    // cmdline holds the arguments separated by NUL bytes. Reading up to the first NUL gives
    // argv[0], which may include a directory, hence filename().
    for (int c = std::fgetc(f); c != EOF && c != '\0'; c = std::fgetc(f)) {
        argv0.push_back(static_cast<char>(c));
    }
    std::fclose(f);
    return fs::path(argv0).filename().string();
}
#endif

// Paths as UTF-8 text on every platform.
std::string Text(const fs::path& path) {
#ifdef _WIN32
    return win::Narrow(path.wstring());
#else
    return path.string();
#endif
}

} // namespace

std::string ProgramDirectory() {
    return Text(ExecutablePath().parent_path());
}

std::string ExecutableFileName() {
    return Text(ExecutablePath().filename());
}

std::string ProgramPath() {
    return Text(ExecutablePath());
}

bool EnterProgramDirectory() {
    std::error_code ec;
#ifdef _WIN32
    fs::current_path(fs::path(win::Wide(ProgramDirectory())), ec);
#else
    fs::current_path(ProgramDirectory(), ec);
#endif
    return !ec;
}

int FindProcessByName(std::string_view name, bool caseSensitive) {
    const std::string wanted = caseSensitive ? std::string(name) : Lower(name);
#ifdef _WIN32
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    int found = 0;
    // The first matching entry in snapshot order ends the search.
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        const std::string exe = win::Narrow(entry.szExeFile);
        if ((caseSensitive ? exe : Lower(exe)) == wanted) {
            found = static_cast<int>(entry.th32ProcessID);
            break;
        }
    }
    CloseHandle(snapshot);
    return found;
#else
    std::error_code ec;
    std::vector<int> ids;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string dir = entry.path().filename().string();
        // Only all-digit entries of /proc are processes; entries such as self are skipped.
        if (!dir.empty() && std::all_of(dir.begin(), dir.end(), [](unsigned char c) { return std::isdigit(c); })) {
            ids.push_back(std::stoi(dir));
        }
    }
    // directory_iterator order is unspecified, so the ids are sorted and the lowest matching id
    // wins.
    std::sort(ids.begin(), ids.end());
    for (int id : ids) {
        const std::string exe = ProcessFileName(fs::path("/proc") / std::to_string(id));
        if (!exe.empty() && (caseSensitive ? exe : Lower(exe)) == wanted) {
            return id;
        }
    }
    return 0;
#endif
}

bool TerminateByName(std::string_view name, bool caseSensitive) {
    // With an empty name the lowest-numbered copy of this program is ended, and that may be this
    // very process.
    const std::string target = name.empty() ? ExecutableFileName() : std::string(name);
    const int id = FindProcessByName(target, caseSensitive);
    if (id == 0) {
        return false;
    }
#ifdef _WIN32
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) {
        return false;
    }
    const bool ended = TerminateProcess(process, 0) != 0;
    CloseHandle(process);
    return ended;
#else
    // SIGKILL cannot be caught, so the process gets no chance to clean up. kill fails, and false
    // is returned, for example when the process belongs to another user.
    return ::kill(static_cast<pid_t>(id), SIGKILL) == 0;
#endif
}

void TerminateOwnProcess() {
    if (g_terminateHook != nullptr) {
        g_terminateHook();
        return;
    }
    // _exit skips stdio flushing, so buffered output is flushed here first.
    std::fflush(nullptr);
#ifdef _WIN32
    // On Windows the process ends here; _exit below runs only if TerminateProcess fails.
    TerminateProcess(GetCurrentProcess(), 0);
#endif
    _exit(0);
}

void SetTerminateOwnProcessHookForTesting(void (*hook)()) {
    g_terminateHook = hook;
}

void OverrideProgramPathForTesting(std::string path) {
    g_programPathOverride = std::move(path);
}

} // namespace runse
