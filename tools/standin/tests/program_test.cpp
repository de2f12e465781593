// The runse-standin program itself, started as a child process: its flags, what it prints,
// test modes, an address other than loopback, a clean stop on SIGTERM, and its data file
// across two runs.

#include "account/login_request.h"
#include "service_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

// The parent's environment, handed unchanged to the spawned program.
extern char** environ;

namespace runse::standin::test {
namespace {

// The program with its output (stdout and stderr together) read line by line.
class Program {
public:
    // Spawns the binary with stdout and stderr both sent into one pipe; the read end becomes a
    // stdio stream, so the output can be read line by line with fgets.
    explicit Program(std::vector<std::string> arguments) {
        int fds[2];
        if (pipe(fds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        // The child closes its copy of the read end, so only the parent reads from it.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // argv[0] is the binary path, and the char pointers point into `arguments`, which this
        // constructor owns for the whole spawn call.
        arguments.insert(arguments.begin(), RUNSE_STANDIN_BINARY);
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, RUNSE_STANDIN_BINARY, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its write end right away, so fgets sees end of file once the child has
        // gone; with it still open, ReadRest would block forever.
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            throw std::runtime_error("cannot start " RUNSE_STANDIN_BINARY);
        }
        output_ = fdopen(fds[0], "r");
    }
    // Kills and reaps a child that no test waited for; Wait sets pid_ to -1, so a program that was
    // already waited on is not signalled again.
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        if (output_ != nullptr) {
            std::fclose(output_);
        }
    }

    // Reads lines until one starts with `prefix` (returned) or the output ends (empty).
    std::string ReadUntil(const std::string& prefix) {
        // A line longer than 1023 bytes arrives in several pieces, and each piece is appended to
        // seen_ and tested against the prefix on its own.
        char line[1024];
        while (std::fgets(line, sizeof line, output_) != nullptr) {
            seen_ += line;
            // rfind at position 0 matches only at the very start, which makes this a starts-with
            // test.
            if (std::string(line).rfind(prefix, 0) == 0) {
                return line;
            }
        }
        return {};
    }
    // The port of the "listening on" line.
    int Port() {
        const std::string line = ReadUntil("runse-standin: listening on http://127.0.0.1:");
        // Gives -1 when the output ends before the line appears; otherwise stoi reads the digits
        // after the last colon and stops at the newline, so "...127.0.0.1:41234\n" gives 41234.
        return line.empty() ? -1 : std::stoi(line.substr(line.rfind(':') + 1));
    }
    // Everything printed so far (after the end of the output when the program has ended).
    const std::string& Seen() const { return seen_; }
    // No output line begins with this prefix, so the call reads to end of file and collects
    // everything into seen_.
    void ReadRest() { ReadUntil("\x01never"); }

    void Signal(int signal) { kill(pid_, signal); }
    // The exit status, or -1 when the program did not exit normally.
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    std::FILE* output_ = nullptr;
    std::string seen_;
};

class ProgramTest : public ::testing::Test {
protected:
    ~ProgramTest() override { std::filesystem::remove_all(dir_); }
    // Port 0 lets the system pick a free port, which Port() reads back. The positions matter:
    // BusyPortExitsWithOne overwrites index 1 (the port) and index 3 (the data path), and
    // RequestLinesNameThePathOnly drops --quiet because it comes last.
    std::vector<std::string> Flags() const {
        return {"--port",         "0",    "--data",        (dir_ / "accounts.db").string(),
                "--test-captcha", "2468", "--update-info", std::string(RUNSE_STANDIN_DATA_DIR) + "/update-info.txt",
                "--quiet"};
    }
    // Each test gets a fresh directory, which is removed with everything in it when the fixture is
    // destroyed.
    std::filesystem::path dir_ = MakeTempDir();
};

// Fetches the captcha page first in the same conversation, then posts the login form; the password
// goes out only as its LoginDigest.
Reply LoginWithCaptcha(int port, const std::string& user, const std::string& password, const std::string& captcha) {
    Conversation c(port);
    c.Get(kCaptchaTarget);
    return c.Post(kLoginTarget,
                  "username=" + user + "&password=" + LoginDigest(password) + "&vercode=" + captcha + "&savedate=0");
}

TEST_F(ProgramTest, TestModeDemoAccountsAndACleanStop) {
    {
        Program program(Flags());
        const int port = program.Port();
        ASSERT_GT(port, 0) << program.Seen();
        EXPECT_NE(program.Seen().find("demo     / demo1234"), std::string::npos) << program.Seen();
        EXPECT_NE(program.Seen().find("vipdemo  / vip12345"), std::string::npos) << program.Seen();
        EXPECT_NE(program.Seen().find("every captcha is 2468"), std::string::npos);

        // Every captcha of every conversation is the fixed text, and still answers once.
        Conversation c(port);
        const auto picture = ReadPng(c.Get(kCaptchaTarget).body);
        ASSERT_TRUE(picture.has_value());
        EXPECT_EQ(ReadDigits(*picture), "2468");
        EXPECT_EQ(ClientField(LoginWithCaptcha(port, "demo", "demo1234", "2468").body, "code"), "0");
        // A captcha other than 2468 is answered with code 3, even when the credentials are right.
        EXPECT_EQ(ClientField(LoginWithCaptcha(port, "vipdemo", "vip12345", "1357").body, "code"), "3");

        std::ifstream shipped(std::string(RUNSE_STANDIN_DATA_DIR) + "/update-info.txt", std::ios::binary);
        EXPECT_EQ(c.Get("/update/info.txt").body,
                  std::string((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>()));

        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(), 0);
        program.ReadRest();
        EXPECT_NE(program.Seen().find("runse-standin: stopped"), std::string::npos);
        // --quiet: no request lines, and never a password digest or token.
        EXPECT_EQ(program.Seen().find("GET "), std::string::npos) << program.Seen();
        EXPECT_EQ(program.Seen().find(LoginDigest("demo1234")), std::string::npos);
    }
    {
        // Second run on the same data file: the accounts were kept, so the same login succeeds
        // without the passwords being printed, and SIGINT stops the program with status 0 just as
        // SIGTERM does.
        Program again(Flags());
        const int port = again.Port();
        ASSERT_GT(port, 0) << again.Seen();
        EXPECT_EQ(again.Seen().find("demo1234"), std::string::npos) << "passwords are shown at the first start only";
        EXPECT_EQ(ClientField(LoginWithCaptcha(port, "demo", "demo1234", "2468").body, "code"), "0");
        again.Signal(SIGINT);
        EXPECT_EQ(again.Wait(), 0);
    }
}

TEST_F(ProgramTest, RequestLinesNameThePathOnly) {
    std::vector<std::string> flags = Flags();
    flags.pop_back(); // without --quiet
    Program program(flags);
    const int port = program.Port();
    ASSERT_GT(port, 0);
    Conversation c(port);
    c.Get(kCaptchaTarget);
    // The token is appended to the watch target, and the logged request line must still carry only
    // the path, as the checks below expect.
    c.Get(std::string(kWatchTarget) + "SECRETTOKEN1234567890");
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0);
    program.ReadRest();
    EXPECT_NE(program.Seen().find("GET /zb_users/plugin/tarvo_us/function/yanzhengcode.php 200"), std::string::npos)
        << program.Seen();
    EXPECT_NE(program.Seen().find("GET /zb_users/plugin/tarvo_us/json/Get.php 200"), std::string::npos);
    EXPECT_EQ(program.Seen().find("SECRETTOKEN"), std::string::npos);
}

TEST_F(ProgramTest, UsageErrorsExitWithTwo) {
    // Each malformed, unknown or out-of-range flag, and a synonym file that does not exist, must
    // end the program with status 2 and print the usage line.
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "http"},
        {"--port", "70000"},
        {"--port"},
        {"--test-captcha", "12a4"},
        {"--bogus", "1"},
        {"--start-points", "-1"},
        {"--synonyms", (dir_ / "missing.txt").string()},
        {"--session-lifetime", "-1"},
        {"--session-lifetime", "a day"},
        {"--update-fault", "slow"},
    };
    for (const auto& flags : cases) {
        Program program(flags);
        // Reads to end of file before waiting, so the output is complete when it is searched.
        program.ReadRest();
        EXPECT_EQ(program.Wait(), 2) << flags[0];
        EXPECT_NE(program.Seen().find("usage: runse-standin"), std::string::npos) << flags[0];
    }
}

TEST(LoopbackHostTest, OnlyAddressesOfThisMachineCount) {
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true},        {"127.8.9.10", true},   {"localhost", true}, {"::1", true},
        {"::ffff:127.0.0.1", true}, {"0.0.0.0", false},     {"::", false},       {"192.168.1.5", false},
        {"128.0.0.1", false},       {"example.com", false}, {"", false},
    };
    for (const auto& [host, loopback] : cases) {
        EXPECT_EQ(IsLoopbackHost(host), loopback) << host;
    }
}

TEST_F(ProgramTest, AnAddressOtherThanLoopbackIsWarnedAboutAndRefusesTheFixedCaptcha) {
    // 192.0.2.1 belongs to no machine (documentation range): nothing listens beyond loopback.
    {
        // The program warns about the address, then cannot listen on an address no local interface
        // holds, so it exits with status 1.
        Program program({"--host", "192.0.2.1", "--port", "0", "--data", (dir_ / "a.db").string(), "--quiet"});
        program.ReadRest();
        EXPECT_EQ(program.Wait(), 1);
        EXPECT_NE(program.Seen().find("warning: 192.0.2.1 is not a loopback address"), std::string::npos)
            << program.Seen();
    }
    {
        // Combined with --test-captcha, a non-loopback host is a usage error with status 2, and no
        // data file may be created.
        Program program({"--test-captcha", "1234", "--host", "192.0.2.1", "--data", (dir_ / "b.db").string()});
        program.ReadRest();
        EXPECT_EQ(program.Wait(), 2);
        EXPECT_NE(program.Seen().find("--test-captcha is refused on 192.0.2.1"), std::string::npos) << program.Seen();
        EXPECT_FALSE(std::filesystem::exists(dir_ / "b.db")) << "refused before anything was opened";
    }
}

TEST_F(ProgramTest, UpdateFaultAndSessionLifetimeFlags) {
    // Writes the file that the --update-file flag below points at.
    std::ofstream(dir_ / "runse-2.4.bin", std::ios::binary) << "MZ update";
    std::vector<std::string> flags = Flags();
    flags.insert(flags.end(), {"--update-file", (dir_ / "runse-2.4.bin").string(), "--update-fault", "error",
                               "--session-lifetime", "1"});
    Program program(flags);
    const int port = program.Port();
    ASSERT_GT(port, 0) << program.Seen();
    EXPECT_NE(program.Seen().find("the update file answers error"), std::string::npos) << program.Seen();
    Conversation c(port);
    // With --update-fault error, the update file answers with status 500.
    EXPECT_EQ(c.Get("/update/runse-2.4.bin").status, 500);

    // A login of one second: the watch ends it at the latest a few seconds on.
    c.Get(kCaptchaTarget);
    ASSERT_EQ(
        ClientField(
            c.Post(kLoginTarget, "username=demo&password=" + LoginDigest("demo1234") + "&vercode=2468&savedate=0").body,
            "code"),
        "0");
    const std::string token = runse::CsrfTokenFromPage(c.Get(kUserCentreTarget).body);
    ASSERT_FALSE(token.empty());
    std::string code = "0";
    // Polls the watch up to 100 times, 100 ms apart (about ten seconds), until the code leaves
    // "0"; with a one-second lifetime it is expected to turn into "1".
    for (int i = 0; i < 100 && code == "0"; ++i) {
        code = ClientField(c.Get(kWatchTarget + token).body, "code");
        if (code == "0") {
            usleep(100 * 1000);
        }
    }
    EXPECT_EQ(code, "1");
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0);
}

TEST_F(ProgramTest, BusyPortExitsWithOne) {
    Program first(Flags());
    const int port = first.Port();
    ASSERT_GT(port, 0);
    std::vector<std::string> flags = Flags();
    // The second program gets the first one's port and its own data file, so only the busy port
    // can make it fail, which means status 1 and "cannot listen".
    flags[1] = std::to_string(port);
    flags[3] = (dir_ / "other.db").string();
    Program second(flags);
    second.ReadRest();
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_NE(second.Seen().find("cannot listen"), std::string::npos) << second.Seen();
}

} // namespace
} // namespace runse::standin::test
