// The self-update's core: the update information, the download against a loopback peer, the
// progress texts, the publisher's signature, and the swap script run for real in a sandbox.

#include "service/codec.h"
#include "shell/session_state.h"
#include "temp_dir.h"
#include "test_keys.h"
#include "test_peer.h"
#include "update/plain_get.h"
#include "update/update_info.h"
#include "update/update_logic.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace runse {
namespace {

namespace fs = std::filesystem;
using test::PeerReply;
using test::TestPeer;

using test::TempDir;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

std::string Gzip(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(compressBound(static_cast<uLong>(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// --- the update information ----------------------------------------------------------------------

struct VersionCase {
    const char* name;
    const char* text;
    const char* version;
    bool same;
};

class VersionTest : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionTest, ReadsAndCompares) {
    EXPECT_EQ(PublishedVersion(GetParam().text), GetParam().version);
    EXPECT_EQ(SameVersion(PublishedVersion(GetParam().text)), GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionTest,
    testing::Values(VersionCase{"same", "版本号：【2.3】", "2.3", true},
                    VersionCase{"newer", "x\r\n版本号：【2.4】\r\n下载地址：【http://h/f】", "2.4", false},
                    VersionCase{"older", "版本号：【2.2】", "2.2", false},
                    VersionCase{"trailing_zero", "版本号：【2.30】", "2.30", false},
                    VersionCase{"leading_space", "版本号：【 2.3】", " 2.3", false},
                    VersionCase{"trailing_space", "版本号：【2.3 】", "2.3 ", false},
                    VersionCase{"prefixed", "版本号：【V2.3】", "V2.3", false},
                    VersionCase{"first_field_counts", "版本号：【2.3】版本号：【2.4】", "2.3", true},
                    VersionCase{"no_closing_bracket", "版本号：【2.4", "", false},
                    VersionCase{"missing", "<html>502 Bad Gateway</html>", "", false},
                    VersionCase{"ascii_brackets", "版本号:[2.3]", "", false}),
    [](const testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

TEST(UpdateInfoTest, FieldsKeepTheirLineBreaks) {
    const std::string text = "更新内容：【1. 一\r\n2. 二\r\n】下载地址：【http://h/runse】签名：【c2ln】";
    EXPECT_EQ(UpdateNotes(text), "1. 一\r\n2. 二\r\n");
    EXPECT_EQ(UpdateDownloadAddress(text), "http://h/runse");
    EXPECT_EQ(UpdateSignature(text), "c2ln");
    EXPECT_EQ(UpdateSignature("版本号：【2.4】"), "");
}

TEST(UpdateInfoTest, DecodedFromGbkUpToAZeroByte) {
    const std::string gbk = Utf8ToLocal("版本号：【2.4】");
    EXPECT_EQ(DecodeUpdateInfo(gbk), "版本号：【2.4】");
    EXPECT_EQ(DecodeUpdateInfo(gbk + std::string("\0版本号：【9】", 13)), "版本号：【2.4】");
    // A file kept as UTF-8 does not match the markers once read as GBK.
    EXPECT_EQ(PublishedVersion(DecodeUpdateInfo("版本号：【2.4】")), "");
}

TEST(UpdateInfoTest, FetchedWithAPlainUncachedGetWhateverTheStatus) {
    TestPeer peer;
    peer.SetDefault(PeerReply::Text(Utf8ToLocal("版本号：【2.4】"), 404));
    OverrideUpdateAddressesForTesting(peer.BaseUrl() + "/update/info.txt", peer.BaseUrl() + "/");
    State().UpdateInfoText = "old";
    FetchUpdateInfo();
    EXPECT_EQ(State().UpdateInfoText, "版本号：【2.4】");
    const auto request = peer.Requests().at(0);
    EXPECT_EQ(request.requestLine, "GET /update/info.txt HTTP/1.0");
    EXPECT_EQ(request.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(request.Header("Pragma"), "no-cache");
    EXPECT_FALSE(request.HasHeader("Cookie"));
    EXPECT_TRUE(IsOnline());
}

TEST(UpdateInfoTest, NothingListeningMeansNoTextAndOffline) {
    int port = 0;
    {
        TestPeer gone;
        port = gone.Port();
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    OverrideUpdateAddressesForTesting(base + "/update/info.txt", base + "/");
    State().UpdateInfoText = "old";
    FetchUpdateInfo();
    EXPECT_EQ(State().UpdateInfoText, "");
    EXPECT_EQ(PublishedVersion(), "");
    EXPECT_FALSE(IsOnline());
}

// --- progress ---------------------------------------------------------------------------------------

struct ProgressCase {
    const char* name;
    std::int32_t total;
    std::int64_t done;
    std::int32_t elapsed;
    std::int64_t thisRun;
    const char* speed;
    int bar; // -1: left as it is
    const char* percent;
    const char* size;
};

class ProgressTest : public testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressTest, Texts) {
    const ProgressCase& c = GetParam();
    const ProgressTexts t = DownloadProgressTexts(c.total, c.done, c.elapsed, c.thisRun);
    EXPECT_EQ(t.speed, c.speed);
    EXPECT_EQ(t.bar.value_or(-1), c.bar);
    EXPECT_EQ(t.percent.value_or("-"), c.percent);
    EXPECT_EQ(t.size, c.size);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressTest,
    testing::Values(
        ProgressCase{"fifth", 5242880, 1048576, 4000, 1048576, "256KB/秒", 2000, "已完成：20%", "5MB"},
        ProgressCase{"whole", 3000000, 3000000, 3000, 3000000, "976.56KB/秒", 10000, "已完成：100%", "2.86MB"},
        ProgressCase{"half_rounds_up", 1000000, 15000, 1500, 15000, "9.77KB/秒", 150, "已完成：2%", "0.95MB"},
        ProgressCase{"more_than_announced", 1000, 1500, 1000, 1500, "1.46KB/秒", 15000, "已完成：150%", "0MB"},
        ProgressCase{"no_content_length", 0, 20480, 100, 20480, "200KB/秒", -1, "-", "0MB"},
        ProgressCase{"zero_elapsed_counts_as_ten", 10240, 10240, 0, 10240, "1000KB/秒", 10000, "已完成：100%",
                     "0.01MB"}),
    [](const testing::TestParamInfo<ProgressCase>& info) { return std::string(info.param.name); });

TEST(ProgressTest, RoundsHalfAwayFromZeroWithThirteenDigits) {
    EXPECT_EQ(RoundedText(0.125, 2), "0.13");
    EXPECT_EQ(RoundedText(2.5, 0), "3");
    EXPECT_EQ(RoundedText(1.005, 2), "1.01"); // 100.49999... lifted by the 1e-12
    EXPECT_EQ(RoundedText(-2.5, 0), "-3");
    EXPECT_EQ(RoundedText(1234567.891, 2), "1234567.89");
    EXPECT_EQ(RoundedText(10.0, 2), "10");
}

// --- download ---------------------------------------------------------------------------------------

struct Progress {
    std::int32_t total;
    std::int64_t done;
    std::int32_t elapsed;
    std::int64_t thisRun;
};

class DownloadTest : public testing::Test {
protected:
    DownloadResult Run() {
        calls.clear();
        return HttpDownload(peer.BaseUrl() + "/update/runse", path,
                            [this](auto total, auto done, auto elapsed, auto run) {
                                calls.push_back({total, done, elapsed, run});
                            });
    }
    TestPeer peer;
    TempDir dir;
    std::string path = dir.File("update.exe.tmp");
    std::vector<Progress> calls;
};

TEST_F(DownloadTest, SendsTheExactHeaderBlock) {
    peer.SetDefault(PeerReply::Text("x"));
    ASSERT_EQ(Run(), DownloadResult::Done);
    auto lines = peer.Requests().at(0).headerLines;
    std::erase_if(lines, [](const std::string& l) { return l.rfind("Host:", 0) == 0; });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Accept: */*", "Accept-Language: zh-cn", "Accept-Encoding: gzip, deflate",
                         "User-Agent: Mozilla/4.0(compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)"}));
    EXPECT_EQ(peer.Requests().at(0).method, "GET");
}

TEST_F(DownloadTest, PiecesOf10240BytesEachReported) {
    const std::string body(10240, 'a');
    peer.SetDefault(PeerReply::Text(body));
    ASSERT_EQ(Run(), DownloadResult::Done);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].total, 10240);
    EXPECT_EQ(calls[0].done, 10240);
    EXPECT_EQ(calls[0].thisRun, 10240);
    EXPECT_GT(calls[0].elapsed, 0);
    EXPECT_EQ(ReadAll(path), body);

    std::string bigger(25000, 'b');
    bigger[24999] = 'z';
    peer.SetDefault(PeerReply::Text(bigger));
    ASSERT_EQ(Run(), DownloadResult::Done);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].done, 10240);
    EXPECT_EQ(calls[1].done, 20480);
    EXPECT_EQ(calls[2].done, 25000);
    EXPECT_EQ(ReadAll(path), bigger);
}

TEST_F(DownloadTest, EmptyBodyMakesAnEmptyFileWithoutProgress) {
    peer.SetDefault(PeerReply::Text(""));
    ASSERT_EQ(Run(), DownloadResult::Done);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(DownloadTest, OwnerOnlyNewFileReplacingAnOldOne) {
    WriteAll(path, "an older, longer download that must not survive", 0666);
    peer.SetDefault(PeerReply::Text("new"));
    ASSERT_EQ(Run(), DownloadResult::Done);
    EXPECT_EQ(ReadAll(path), "new");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DownloadTest, CompressedBodyIsSavedDecoded) {
    const std::string program(30000, 'p');
    PeerReply reply = PeerReply::Text(Gzip(program));
    reply.headers = {"Content-Encoding: gzip"};
    peer.SetDefault(reply);
    ASSERT_EQ(Run(), DownloadResult::Done);
    EXPECT_EQ(ReadAll(path), program);
}

TEST(DownloadLengthTest, WithoutContentLengthTheTotalIsZero) {
    // A chunked body announces no length.
    httplib::Server server;
    server.Get("/update/runse", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
            if (offset < 30000) {
                const std::string piece(10000, 'c');
                sink.write(piece.data(), piece.size());
            } else {
                sink.done();
            }
            return true;
        });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    TempDir dir;
    std::vector<Progress> calls;
    const DownloadResult result =
        HttpDownload("http://127.0.0.1:" + std::to_string(port) + "/update/runse", dir.File("update.exe.tmp"),
                     [&](auto total, auto done, auto elapsed, auto run) {
                         calls.push_back({total, done, elapsed, run});
                     });
    server.stop();
    serving.join();
    ASSERT_EQ(result, DownloadResult::Done);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().total, 0);
    EXPECT_EQ(calls.back().done, 30000);
    const ProgressTexts texts = DownloadProgressTexts(calls.back().total, calls.back().done, 10, 30000);
    EXPECT_FALSE(texts.bar.has_value()); // the bar and the percent stay as they are
    EXPECT_EQ(texts.size, "0MB");
}

struct FailureCase {
    const char* name;
    int kind;
    DownloadResult result;
    const char* message;
};

class DownloadFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(DownloadFailureTest, FailsAndLeavesNoFile) {
    TestPeer peer;
    TempDir dir;
    const std::string path = dir.File("update.exe.tmp");
    std::string url = peer.BaseUrl() + "/update/runse";
    switch (GetParam().kind) {
    case 0: // an error page is not the new program
        peer.SetDefault(PeerReply::Text("<html>404 Not Found</html>", 404));
        break;
    case 1: { // the body breaks off before its announced length
        PeerReply r = PeerReply::Text(std::string(5000, 'x'));
        r.headers = {"Content-Length: 20000"};
        peer.SetDefault(r);
        break;
    }
    case 2: { // the connection drops before any answer
        PeerReply r;
        r.action = PeerReply::Action::Drop;
        peer.SetDefault(r);
        break;
    }
    case 3: // no address in the update information
        url.clear();
        break;
    case 4: // the file cannot be made: its folder is a regular file
        WriteAll(dir.File("plain"), "x");
        peer.SetDefault(PeerReply::Text("program"));
        EXPECT_EQ(HttpDownload(url, dir.File("plain") + "/update.exe.tmp", {}), GetParam().result);
        EXPECT_EQ(DownloadFailureMessage(GetParam().result), GetParam().message);
        return;
    }
    EXPECT_EQ(HttpDownload(url, path, {}), GetParam().result);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(DownloadFailureMessage(GetParam().result), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFailureTest,
    testing::Values(FailureCase{"error_status", 0, DownloadResult::CannotOpenUrl, "不能打开该URL!"},
                    FailureCase{"cut_short", 1, DownloadResult::ReadError, "读文件出错!"},
                    FailureCase{"dropped", 2, DownloadResult::CannotOpenUrl, "不能打开该URL!"},
                    FailureCase{"no_address", 3, DownloadResult::CannotOpenUrl, "不能打开该URL!"},
                    FailureCase{"no_file", 4, DownloadResult::CannotOpenFile, "不能打开本地的文件!"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// --- signature --------------------------------------------------------------------------------------

using test::KeyPair;

TEST(SignatureTest, OnlyTheSignedBytesWithTheRightKeyPass) {
    const KeyPair keys;
    const std::string& publicKey = keys.publicKey;
    const std::string program = "\x7f"
                                "ELF the new program";
    const std::string signature = keys.Sign(program);
    EXPECT_TRUE(VerifySignature(program, signature, publicKey));
    std::string changed = program;
    changed.back() ^= 1;
    EXPECT_FALSE(VerifySignature(changed, signature, publicKey));
    const KeyPair other;
    EXPECT_FALSE(VerifySignature(program, signature, other.publicKey));
    EXPECT_FALSE(VerifySignature(program, "", publicKey));
    EXPECT_FALSE(VerifySignature(program, "not base64 at all!", publicKey));
    EXPECT_FALSE(VerifySignature(program, signature, ""));

    TempDir dir;
    WriteAll(dir.File("update.exe.tmp"), program);
    EXPECT_TRUE(VerifyFileSignature(dir.File("update.exe.tmp"), signature, publicKey));
    EXPECT_FALSE(VerifyFileSignature(dir.File("missing"), signature, publicKey));
}

// --- the swap ---------------------------------------------------------------------------------------

TEST(SwapScriptTest, WindowsScriptTakesNamesAsArguments) {
    const std::string script = WindowsSwapScript();
    EXPECT_EQ(script.rfind("@echo off\r\n", 0), 0u);
    EXPECT_NE(script.find("PID eq %~1"), std::string::npos); // waits for this process, not a name
    EXPECT_EQ(script.find("Taskkill"), std::string::npos);
    EXPECT_NE(script.find("move /y \"update.exe.tmp\" \"%~2\""), std::string::npos);
    EXPECT_NE(script.find("start \"\" \"%~2\""), std::string::npos); // an empty title, the name quoted
    EXPECT_EQ(script.substr(script.size() - 6), "\r\nExit");
    EXPECT_EQ(script.find('\n', 0), script.find("\r\n") + 1); // CR LF lines
}

TEST(SwapScriptTest, InstalledOrUnwritableProgramsCannotReplaceThemselves) {
    EXPECT_FALSE(CanReplaceProgram("/usr/bin", "/usr/bin/runse"));
    TempDir dir;
    WriteAll(dir.File("runse"), "old", 0755);
    EXPECT_TRUE(CanReplaceProgram(dir.Path(), dir.File("runse")));
    WriteAll(dir.File("plain"), "x");
    EXPECT_FALSE(CanReplaceProgram(dir.File("plain"), dir.File("plain") + "/runse"));
    EXPECT_FALSE(CanReplaceProgram(dir.Path(), dir.File("missing")));
}

// Runs the POSIX script as the program would: detached, for a process that is still running.
class SwapSandbox : public testing::TestWithParam<const char*> {
protected:
    pid_t StartOldProgram() {
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }
    static bool WaitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 200 && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return done();
    }
};

TEST_P(SwapSandbox, WaitsReplacesKeepsTheRunBitStartsAndDeletesItself) {
    TempDir dir(std::string(GetParam()) + "-XXXXXX");
    const std::string program = dir.File(GetParam());
    const std::string marker = dir.File("started");
    WriteAll(program, "#!/bin/sh\necho old > \"$(dirname \"$0\")/started\"\n", 0750);
    WriteAll(dir.File(kDownloadedFileName), "#!/bin/sh\necho new > \"$(dirname \"$0\")/started\"\n", 0600);
    const pid_t old = StartOldProgram();
    ASSERT_TRUE(StartSwapScript(dir.Path(), program, old));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(ReadAll(program).find("old"), std::string::npos); // nothing moves while it runs
    kill(old, SIGKILL);
    waitpid(old, nullptr, 0);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(marker); })) << "the new program did not start";
    EXPECT_EQ(ReadAll(marker), "new\n");
    EXPECT_NE(ReadAll(program).find("new"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat(program.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0750u); // the old file's permission bits, run bit included
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(dir.File(kSwapScriptName)); })) << "the script stayed";
    EXPECT_FALSE(fs::exists(dir.File(kDownloadedFileName)));
}

INSTANTIATE_TEST_SUITE_P(Names, SwapSandbox, testing::Values("runse", "run se", "run$se", "run'se", "run%se", "润色"),
                         ([](const testing::TestParamInfo<const char*>& info) {
                             const std::vector<std::string> names{"plain", "blank",   "dollar",
                                                                  "quote", "percent", "chinese"};
                             return names[info.index];
                         }));

TEST(SwapScriptTest, WithoutTheNewFileTheOldProgramStays) {
    TempDir dir;
    const std::string program = dir.File("runse");
    WriteAll(program, "old", 0755);
    const pid_t gone = fork();
    if (gone == 0) {
        _exit(0);
    }
    waitpid(gone, nullptr, 0);
    ASSERT_TRUE(StartSwapScript(dir.Path(), program, gone));
    for (int i = 0; i < 200 && fs::exists(dir.File(kSwapScriptName)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_FALSE(fs::exists(dir.File(kSwapScriptName)));
    EXPECT_EQ(ReadAll(program), "old");
}

} // namespace
} // namespace runse
