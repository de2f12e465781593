/*
 * Tests for the shell layer: where the running executable sits, finding and ending processes by
 * name, ending this process, the exit clean-up that empties the session's cookie jars, and the
 * rewrite rules' checks on article length, mode and text colour. On POSIX builds the NamedChild
 * fixture forks a child that runs a renamed copy of /bin/sleep, so name lookups have a known
 * target, and TearDown kills and reaps it unless a test has already done so and set pid to -1. The
 * tests that end a process do it in a forked child and judge only that child's exit status.
 */
#include "rewrite/rewrite_rules.h"
#include "shell/process.h"
#include "shell/session_state.h"
#include "case_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace runse {
namespace {

using test::PrintTo;

namespace fs = std::filesystem;

TEST(ProcessFactsTest, DescribeTheRunningExecutable) {
#ifdef _WIN32
    EXPECT_EQ(ExecutableFileName(), "runse_core_tests.exe"); // Windows: the name keeps its extension
    // The Windows program directory also comes without a trailing backslash.
    EXPECT_NE(ProgramDirectory().back(), '\\');
#else
    EXPECT_EQ(ExecutableFileName(), "runse_core_tests");
#endif
    // Joining the directory with the file name gives an existing file, so the directory is the
    // executable's own folder.
    EXPECT_TRUE(fs::exists(fs::path(ProgramDirectory()) / ExecutableFileName()));
    EXPECT_NE(ProgramDirectory().back(), '/');
    // EnterProgramDirectory changes the process-wide working directory, so it is saved here and
    // put back at the end, or later tests would resolve relative paths from the program folder.
    const fs::path before = fs::current_path();
    ASSERT_TRUE(EnterProgramDirectory());
    EXPECT_EQ(fs::current_path(), fs::path(ProgramDirectory()));
    fs::current_path(before);
}

// Windows: the same cases over a child of the process snapshot are in tests/windows.
#ifndef _WIN32
// A child process with a file name of our choosing: a copy of sleep(1).
class NamedChild : public testing::Test {
protected:
    void SetUp() override {
        // The process id in the folder name keeps two test runs at once from sharing or deleting
        // each other's copy.
        dir = fs::temp_directory_path() / ("runse-proc-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        exe = dir / "RunseSleeper";
        // The copy gives the child a file name of our own, so a lookup by name cannot hit some
        // other sleep process; overwrite_existing replaces a copy left by an earlier run with the
        // same pid.
        fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
        pid = ::fork();
        if (pid == 0) {
            ::execl(exe.c_str(), "RunseSleeper", "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Wait until the child runs the copied file (after exec its exe link names it).
        for (int i = 0; i < 500 && FindProcessByName("RunseSleeper", true) != pid; ++i) {
            ::usleep(2000);
        }
    }
    // A pid of -1 means the fork never happened or a test already reaped the child, and a reaped
    // pid may belong to another process by now.
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        // The folder is removed only after the child that runs the copied file has been killed and
        // reaped.
        fs::remove_all(dir);
    }
    fs::path dir;
    fs::path exe;
    pid_t pid = -1;
};

TEST_F(NamedChild, FoundByNameWithCaseIgnoredByDefault) {
    // A true second argument makes the match case-sensitive; with it left out, case is ignored; 0
    // means nothing matched.
    EXPECT_EQ(FindProcessByName("RunseSleeper", true), pid);
    EXPECT_EQ(FindProcessByName("runsesleeper"), pid);
    EXPECT_EQ(FindProcessByName("runsesleeper", true), 0);
    EXPECT_EQ(FindProcessByName("no-such-program-anywhere"), 0);
}

TEST_F(NamedChild, TerminateByNameEndsOnlyThatProcess) {
    EXPECT_FALSE(TerminateByName("runsesleeper", true)); // case matters here: nothing ended
    EXPECT_FALSE(TerminateByName("no-such-program-anywhere"));
    ASSERT_TRUE(TerminateByName("runsesleeper"));
    int status = 0;
    // Reaping here both confirms the child ended and lets WIFSIGNALED show it was killed by a
    // signal rather than exiting.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    // The child is reaped, so TearDown must not signal or wait for this pid again.
    pid = -1;
}

TEST(TerminateOwnProcessTest, EndsThisProcessWithExitCodeZeroAndNoCleanup) {
    // TerminateOwnProcess ends the calling process, so it runs in a forked child and the parent
    // reads the result from the exit status.
    const pid_t child = ::fork();
    if (child == 0) {
        RegisterExitCleanup([] { ::_exit(3); }); // would show as exit code 3 if the clean-up ran
        TerminateOwnProcess();
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit code 0 means TerminateOwnProcess itself ended the child: 3 would mean the registered
    // clean-up ran first, and 4 that the call returned.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

#endif

// RunExitCleanup runs twice here, yet the extra action counts once, so a second run does nothing
// more; both cookie jars end empty.
TEST(ExitCleanupTest, EmptiesTheCookieJarsOnce) {
    State().SessionCookies.Set("sid=1");
    State().RegisterCookies.Set("reg=1");
    int extra = 0;
    RegisterExitCleanup([&] { ++extra; });
    RunExitCleanup();
    RunExitCleanup();
    EXPECT_EQ(State().SessionCookies.Text(), "");
    EXPECT_EQ(State().RegisterCookies.Text(), "");
    EXPECT_EQ(extra, 1);
}

// An empty refusal means the article is accepted; liveCount is the caption text, a number or the
// over-limit text.
struct ArticleCase {
    const char* name;
    std::string article;
    const char* refusal;
    const char* liveCount;
};

class ArticleCheckTest : public testing::TestWithParam<ArticleCase> {};

// Concatenates n copies of piece; n of zero or less gives an empty string.
std::string Repeat(const std::string& piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += piece;
    }
    return s;
}

TEST_P(ArticleCheckTest, RefusalAndLiveCount) {
    EXPECT_EQ(ArticleRefusal(GetParam().article), GetParam().refusal);
    EXPECT_EQ(LiveCountCaption(GetParam().article), GetParam().liveCount);
}

// Each 字 counts as one character though it takes three bytes: 2000 pass and 2001 are refused. CR
// LF counts two, so 1998 + 2 = 2000 still passes; the emoji outside the basic plane also counts
// two, so 1999 + 2 = 2001 is refused. Blanks count as content.
INSTANTIATE_TEST_SUITE_P(Cases, ArticleCheckTest,
                         testing::Values(ArticleCase{"empty", "", "亲,内容不能为空的哦！", "0"},
                                         ArticleCase{"blanks_are_content", "   ", "", "3"},
                                         ArticleCase{"exactly_2000", Repeat("字", 2000), "", "2000"},
                                         ArticleCase{"2001", Repeat("字", 2001),
                                                     "亲,你输入的文字过多,为保证重写质量请低于2000字！", "超额啦！"},
                                         ArticleCase{"crlf_counts_two", Repeat("字", 1998) + "\r\n", "", "2000"},
                                         ArticleCase{"beyond_the_basic_plane_counts_two", Repeat("字", 1999) + "😀",
                                                     "亲,你输入的文字过多,为保证重写质量请低于2000字！", "超额啦！"}),
                         test::CaseName());

// With the first argument 0, only item 0 is allowed and items 1 and 2 get the refusal; with 1,
// items 0 to 2 all pass.
TEST(ModeRefusalTest, OrdinaryMembersOnlyGetTheFirstStrength) {
    const char* refusal = "你还不是VIP会员，注册会员请使用V1写作";
    EXPECT_EQ(ModeRefusal(0, 0), "");
    EXPECT_EQ(ModeRefusal(0, 1), refusal);
    EXPECT_EQ(ModeRefusal(0, 2), refusal);
    for (int item = 0; item < 3; ++item) {
        EXPECT_EQ(ModeRefusal(1, item), "") << item;
    }
}

// Over seeds 0 to 49 every colour fits in 24 bits, and more than 40 distinct values show that the
// result follows the seed rather than repeating.
TEST(RandomTextColourTest, ChannelsStayInRangeAndVary) {
    std::set<std::uint32_t> seen;
    for (std::uint64_t seed = 0; seed < 50; ++seed) {
        const std::uint32_t c = RandomTextColour(seed);
        EXPECT_LE(c, 0xFFFFFFu);
        seen.insert(c);
    }
    EXPECT_GT(seen.size(), 40u);
}

} // namespace
} // namespace runse
