// The process facts on Windows: the program's own path from the system, the toolhelp snapshot
// that finds a process by its file name, ending it by its handle, and this process ending itself
// without its exit clean-up.

#include "service/win_text.h"
#include "shell/process.h"
#include "temp_dir.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace runse {
namespace {

namespace fs = std::filesystem;

// ProgramDirectory is UTF-8 text. It is widened before being joined so that a folder with
// non-ASCII characters in its name still resolves to the fixture beside the test program.
fs::path Fixture() {
    return fs::path(win::Wide(ProgramDirectory())) / L"runse_swap_fixture.exe";
}

// A child with a file name of our choosing, in a folder with a Chinese name.
class NamedChildWindows : public testing::Test {
protected:
    // The fixture is copied under the name RunseSleeper.exe into a folder with a Chinese name, so
    // the snapshot has to match a file name that we chose. The child is started in its "wait
    // 30000" mode so it outlives each test. CreateProcessW may write into the command buffer,
    // which is why a mutable std::wstring is passed. The thread handle is closed at once, and only
    // the process handle is kept.
    void SetUp() override {
        folder = fs::path(win::Wide(dir.Path())) / fs::path(win::Wide("进程"));
        fs::create_directories(folder);
        exe = folder / L"RunseSleeper.exe";
        fs::copy_file(Fixture(), exe);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        std::wstring command = L"\"" + exe.wstring() + L"\" wait 30000";
        ASSERT_TRUE(CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                   nullptr, &startup, &child));
        CloseHandle(child.hThread);
    }
    // Waiting until the child has ended releases its executable file before dir, which is declared
    // first and so destroyed last, removes the folder. A child that was already ended by a test is
    // waited on in the same way.
    void TearDown() override {
        if (child.hProcess != nullptr) {
            TerminateProcess(child.hProcess, 1);
            WaitForSingleObject(child.hProcess, INFINITE);
            CloseHandle(child.hProcess);
        }
    }
    test::TempDir dir;
    fs::path folder;
    fs::path exe;
    PROCESS_INFORMATION child{};
};

// The id comes back as an int, and 0 means no match. With true as the second argument the case
// must match exactly, so the lower-case name finds nothing. Without it, case is ignored.
TEST_F(NamedChildWindows, FoundInTheSnapshotWithCaseIgnoredByDefault) {
    const int id = static_cast<int>(child.dwProcessId);
    EXPECT_EQ(FindProcessByName("RunseSleeper.exe", true), id);
    EXPECT_EQ(FindProcessByName("runsesleeper.exe"), id);
    EXPECT_EQ(FindProcessByName("runsesleeper.exe", true), 0);
    EXPECT_EQ(FindProcessByName("no-such-program-anywhere.exe"), 0);
}

// TerminateByName follows the same case rule as FindProcessByName. The child's exit code must be
// 0, the code used to end it, and not the 1 that TearDown would give.
TEST_F(NamedChildWindows, TerminateByNameEndsOnlyThatProcess) {
    EXPECT_FALSE(TerminateByName("runsesleeper.exe", true));
    EXPECT_FALSE(TerminateByName("no-such-program-anywhere.exe"));
    ASSERT_TRUE(TerminateByName("runsesleeper.exe"));
    ASSERT_EQ(WaitForSingleObject(child.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(child.hProcess, &code);
    EXPECT_EQ(code, 0u);
}

TEST(ProcessFactsWindowsTest, PathsAreTheSystemsInUtf8) {
    wchar_t path[MAX_PATH * 4] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    // GetModuleFileNameW returns the count of characters it wrote. The UTF-16 result converted to
    // UTF-8 must equal ProgramPath.
    EXPECT_EQ(ProgramPath(), win::Narrow(std::wstring(path, n)));
    EXPECT_EQ(ProgramDirectory() + "\\" + ExecutableFileName(), ProgramPath());
    // The override splits at the last backslash even with blanks and Chinese characters in the
    // path. Resetting it to "" afterwards returns later tests to the system's own path.
    OverrideProgramPathForTesting("C:\\程序 目录\\润色.exe");
    EXPECT_EQ(ExecutableFileName(), "润色.exe");
    EXPECT_EQ(ProgramDirectory(), "C:\\程序 目录");
    OverrideProgramPathForTesting("");
}

// The fixture's "terminate" mode ends its own process. Exit code 0 means it ended before its
// clean-up ran; the failure message names what codes 3 and 4 mean.
TEST(TerminateOwnProcessWindowsTest, EndsWithExitCodeZeroAndNoCleanup) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION p{};
    const fs::path fixture = Fixture();
    std::wstring command = L"\"" + fixture.wstring() + L"\" terminate";
    ASSERT_TRUE(CreateProcessW(fixture.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &p));
    CloseHandle(p.hThread);
    ASSERT_EQ(WaitForSingleObject(p.hProcess, 20000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(p.hProcess, &code);
    CloseHandle(p.hProcess);
    EXPECT_EQ(code, 0u) << "3: the clean-up ran; 4: it returned";
}

} // namespace
} // namespace runse
