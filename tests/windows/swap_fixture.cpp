// A small Windows program for the swap and process tests. "wait MS": stays for MS milliseconds
// and ends. "terminate": ends itself the way the program does, with an exit clean-up registered
// that would end it with code 3 if it ran. No argument: writes "started" and the size of its own
// file into "<its path>.started", and ends.

#include "shell/process.h"
#include "shell/session_state.h"

#include <windows.h>

#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc >= 3 && std::wstring(argv[1]) == L"wait") {
        Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
        return 0;
    }
    if (argc >= 2 && std::wstring(argv[1]) == L"terminate") {
        runse::RegisterExitCleanup([] { ExitProcess(3); });
        runse::TerminateOwnProcess();
        return 4;
    }
    wchar_t path[MAX_PATH * 4] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    if (n == 0) {
        return 1;
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) {
        return 1;
    }
    const std::string text = "started " + std::to_string(data.nFileSizeLow);
    const std::wstring marker = std::wstring(path, n) + L".started";
    HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return 0;
}
