// The self-update's core: the update information, the download against a loopback peer, the
// progress texts, the publisher's signature, and the swap script run for real in a sandbox.

#include "build_config.h"
#include "service/codec.h"
#include "service/digest.h"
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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace runse {
namespace {

namespace fs = std::filesystem;
using test::PeerReply;
using test::TestPeer;

using test::TempDir;

// A file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of the first statement, before chmod, which sets the
// exact mode whatever the umask.
void WriteAll(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

// Compressed at the best level: windowBits 15 + 16 for gzip, 15 for zlib, -15 for raw deflate.
std::string Deflate(const std::string& data, int windowBits) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // The margin above compressBound leaves room for the gzip wrapper, so the single Z_FINISH call
    // can finish the stream.
    std::string out(compressBound(static_cast<uLong>(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // total_out is the length of the finished stream; the rest of the buffer is cut away.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string Gzip(const std::string& data) {
    return Deflate(data, 15 + 16);
}

// --- the update information ----------------------------------------------------------------------

struct VersionCase {
    // version is the text read between the brackets, and same is whether it equals the running
    // program's version.
    const char* name;
    const char* text;
    const char* version;
    bool same;
};

class VersionTest : public testing::TestWithParam<VersionCase> {};

// SameVersion compares the text exactly, so in the cases 2.30, a blank on either side and a V
// prefix all count as different from 2.3.
TEST_P(VersionTest, ReadsAndCompares) {
    EXPECT_EQ(PublishedVersion(GetParam().text), GetParam().version);
    EXPECT_EQ(SameVersion(PublishedVersion(GetParam().text)), GetParam().same);
}

// Only the first version field counts; a field without its closing bracket, a reply without the
// field or ASCII brackets give an empty version.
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
    // Field values are taken as they stand between the brackets, line breaks included; a field
    // that is absent gives an empty string.
    EXPECT_EQ(UpdateNotes(text), "1. 一\r\n2. 二\r\n");
    EXPECT_EQ(UpdateDownloadAddress(text), "http://h/runse");
    EXPECT_EQ(UpdateSignature(text), "c2ln");
    EXPECT_EQ(UpdateSignature("版本号：【2.4】"), "");
}

TEST(UpdateInfoTest, DecodedFromGbkUpToAZeroByte) {
    const std::string gbk = Utf8ToLocal("版本号：【2.4】");
    EXPECT_EQ(DecodeUpdateInfo(gbk), "版本号：【2.4】");
    // Whatever follows the zero byte is dropped, including the second version field.
    EXPECT_EQ(DecodeUpdateInfo(gbk + std::string("\0版本号：【9】", 13)), "版本号：【2.4】");
    // A file kept as UTF-8 does not match the markers once read as GBK.
    EXPECT_EQ(PublishedVersion(DecodeUpdateInfo("版本号：【2.4】")), "");
}

// The peer answers 404, yet its body is still taken as the update information, and the reply alone
// makes IsOnline true.
TEST(UpdateInfoTest, FetchedWithAPlainUncachedGetWhateverTheStatus) {
    TestPeer peer;
    peer.SetDefault(PeerReply::Text(Utf8ToLocal("版本号：【2.4】"), 404));
    OverrideUpdateAddressesForTesting(peer.BaseUrl() + "/update/info.txt", peer.BaseUrl() + "/");
    // The old text is set first so that the assertion shows FetchUpdateInfo replaced it.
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
        // The peer is destroyed at the end of the block, leaving a port on which nothing listens.
        TestPeer gone;
        port = gone.Port();
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    OverrideUpdateAddressesForTesting(base + "/update/info.txt", base + "/");
    State().UpdateInfoText = "old";
    FetchUpdateInfo();
    // A failed fetch clears the old text rather than keeping it, so PublishedVersion() without an
    // argument, which reads the stored text, gives an empty string too.
    EXPECT_EQ(State().UpdateInfoText, "");
    EXPECT_EQ(PublishedVersion(), "");
    EXPECT_FALSE(IsOnline());
}

// --- progress ---------------------------------------------------------------------------------------

struct ProgressCase {
    // total is the announced length (0 when none), done the bytes so far, elapsed milliseconds and
    // thisRun the bytes counted for the speed; bar -1 and percent - stand for an empty optional.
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

// fifth: 1048576 bytes in 4 s is 1024 KB / 4 = 256KB/秒; 20% gives a bar of 2000 out of 10000, and
// the size 5242880 / 1048576 is 5MB. whole: 3000000 / 1024 / 3 = 976.5625, shown 976.56; the size
// 2.861 gives 2.86MB. half_rounds_up: 15000 / 1000000 is 1.5%, shown 2%. The size comes from the
// total, so 1000 bytes show 0MB; the bar is not capped, giving 15000 for 150%. An elapsed 0 counts
// as 10 ms: 10240 / 1024 / 0.01 = 1000KB/秒.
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
    // 0.125 × 100 = 12.5 rounds away from zero to 13; trailing zeros are dropped, so 10.0 shows
    // 10.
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
    // calls is emptied first, so each run's progress reports can be counted on their own.
    DownloadResult Run() {
        calls.clear();
        return HttpDownload(peer.BaseUrl() + "/update/runse", path,
                            [this](auto total, auto done, auto elapsed, auto run) {
                                calls.push_back({total, done, elapsed, run});
                            });
    }
    TestPeer peer;
    TempDir dir;
    // path is built from dir, so dir must stay declared above it: members are initialised in
    // declaration order.
    std::string path = dir.File("update.exe.tmp");
    std::vector<Progress> calls;
};

TEST_F(DownloadTest, SendsTheExactHeaderBlock) {
    peer.SetDefault(PeerReply::Text("x"));
    ASSERT_EQ(Run(), DownloadResult::Done);
    auto lines = peer.Requests().at(0).headerLines;
    // The Host line carries the peer's port, which changes on each run; the other lines must match
    // exactly and in this order.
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

    // 25000 bytes arrive as pieces of 10240, 10240 and 4520, so three reports; the z at the end
    // shows the short last piece reached the file.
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
    // The file is made even though no piece came, and the callback is not called.
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(DownloadTest, OwnerOnlyNewFileReplacingAnOldOne) {
    // The old file is longer than the new body and open to everyone; the result holds only the new
    // bytes and has mode 0600 whatever the old mode was.
    WriteAll(path, "an older, longer download that must not survive", 0666);
    peer.SetDefault(PeerReply::Text("new"));
    ASSERT_EQ(Run(), DownloadResult::Done);
    EXPECT_EQ(ReadAll(path), "new");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DownloadTest, CompressedBodyIsSavedDecoded) {
    // The second decodes to far more than one piece of the wire holds, in long runs.
    for (const std::string& program : {std::string(30000, 'p'), std::string(3 << 20, '\0') + "end"}) {
        PeerReply reply = PeerReply::Text(Gzip(program));
        reply.headers = {"Content-Encoding: gzip"};
        peer.SetDefault(reply);
        ASSERT_EQ(Run(), DownloadResult::Done);
        EXPECT_EQ(ReadAll(path), program);
    }
}

// Bytes that do not compress to nothing, so that the encoded body spans several pieces.
std::string ProgramBytes(std::size_t n) {
    // A fixed-seed linear congruential generator; each byte is reduced to one of 40 values so the
    // data compresses somewhat, but not to almost nothing.
    std::string bytes(n, '\0');
    std::uint32_t x = 12345;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>((x >> 16) % 40);
    }
    return bytes;
}

// With a content encoding, done and total both count the body as it came on the wire: the bar ends
// full and the percent at 100, whatever the decoded size; the file holds the decoded program.
TEST_F(DownloadTest, ProgressCountsWireBytesWhateverTheEncoding) {
    const std::string program = ProgramBytes(200000);
    for (const auto& [encoding, body] : std::vector<std::pair<std::string, std::string>>{
             {"gzip", Gzip(program)}, {"deflate", Deflate(program, 15)}, {"deflate", Deflate(program, -15)}}) {
        SCOPED_TRACE(encoding + " " + std::to_string(body.size()));
        // More than two pieces on the wire means intermediate reports exist to check, and a body
        // shorter than the program means counting decoded bytes would give other numbers.
        ASSERT_GT(body.size(), 2 * kDownloadPiece);
        ASSERT_LT(body.size(), program.size());
        PeerReply reply = PeerReply::Text(body);
        reply.headers = {"Content-Encoding: " + encoding};
        peer.SetDefault(reply);
        ASSERT_EQ(Run(), DownloadResult::Done);
        EXPECT_EQ(ReadAll(path), program);
        // One report for each piece, the last one possibly short, which is the rounded-up
        // quotient.
        ASSERT_EQ(calls.size(), (body.size() + kDownloadPiece - 1) / kDownloadPiece);
        for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
            EXPECT_EQ(calls[i].done, static_cast<std::int64_t>((i + 1) * kDownloadPiece));
        }
        EXPECT_EQ(calls.back().total, static_cast<std::int32_t>(body.size()));
        EXPECT_EQ(calls.back().done, static_cast<std::int64_t>(body.size()));
        const ProgressTexts t =
            DownloadProgressTexts(calls.back().total, calls.back().done, 1000, calls.back().thisRun);
        EXPECT_EQ(t.bar.value_or(-1), 10000);
        EXPECT_EQ(t.percent.value_or("-"), "已完成：100%");
        // The size shown is the wire size in MiB, not the size of the decoded program.
        EXPECT_EQ(t.size, RoundedText(static_cast<double>(body.size()) / 1048576.0, 2) + "MB");
    }
}

TEST_F(DownloadTest, EncodedBodyThatDoesNotDecodeIsAFailedRead) {
    const std::string program = ProgramBytes(50000);
    const std::string gz = Gzip(program);
    // Each body fails differently: not gzip at all, a gzip stream cut in half though announced at
    // that length, and an encoding that was not asked for; each ends as a read error with no file
    // left.
    for (const auto& [encoding, body] : std::vector<std::pair<std::string, std::string>>{
             {"gzip", "this is not gzip at all, just text"},
             {"gzip", gz.substr(0, gz.size() / 2)}, // announced as it is: the stream itself stops short
             {"br", program}}) {                    // an encoding that was not asked for
        SCOPED_TRACE(encoding);
        PeerReply reply = PeerReply::Text(body);
        reply.headers = {"Content-Encoding: " + encoding};
        peer.SetDefault(reply);
        EXPECT_EQ(Run(), DownloadResult::ReadError);
        EXPECT_FALSE(fs::exists(path));
    }
}

struct LimitCase {
    const char* name;
    std::size_t bodySize;
    bool announce;
    bool gzip;
    DownloadResult result;
};

class DownloadLimitTest : public testing::TestWithParam<LimitCase> {};

TEST_P(DownloadLimitTest, PastTheLimitIsAFailedReadAndNoFile) {
    constexpr std::int64_t kLimit = 100000;
    const LimitCase& c = GetParam();
    TestPeer peer;
    TempDir dir;
    const std::string path = dir.File("update.exe.tmp");
    // The gzip body is compressed zeros, so a small wire size decodes past the limit.
    PeerReply reply = PeerReply::Text(c.gzip ? Gzip(std::string(c.bodySize, '\0')) : std::string(c.bodySize, 'x'));
    reply.announceLength = c.announce;
    if (c.gzip) {
        reply.headers = {"Content-Encoding: gzip"};
    }
    peer.SetDefault(reply);
    std::int64_t lastDone = 0;
    const DownloadResult result = HttpDownload(
        peer.BaseUrl() + "/update/runse", path, [&](auto, auto done, auto, auto) { lastDone = done; }, {}, kLimit);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(fs::exists(path), c.result == DownloadResult::Done);
    // Reports stop at or below the limit even when more bytes arrive.
    EXPECT_LE(lastDone, kLimit);
    if (c.result == DownloadResult::Done) {
        EXPECT_EQ(fs::file_size(path), c.bodySize);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadLimitTest,
                         testing::Values(LimitCase{"exactly_the_limit", 100000, true, false, DownloadResult::Done},
                                         LimitCase{"announced_past_it", 100001, true, false, DownloadResult::ReadError},
                                         LimitCase{"unannounced_past_it", 250000, false, false,
                                                   DownloadResult::ReadError},
                                         // A few hundred bytes on the wire that decode to a megabyte.
                                         LimitCase{"decoded_past_it", 1 << 20, true, true, DownloadResult::ReadError}),
                         [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST(DownloadStopTest, AStopEndsTheWaitForAHeldReply) {
    TestPeer peer;
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    // The handler holds the reply until released is set, so the download waits with the request
    // sent and no answer.
    peer.SetHandler([&](const test::RecordedRequest&) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return released; });
        return PeerReply::Text("program");
    });
    TempDir dir;
    std::atomic<bool> stop{false};
    // The stop is raised 100 ms after the peer has the request, so it comes during the wait for
    // the reply and not before the request is sent.
    std::thread stopper([&] {
        peer.WaitForRequests(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    const DownloadResult result =
        HttpDownload(peer.BaseUrl() + "/update/runse", dir.File("update.exe.tmp"), {}, [&] { return stop.load(); });
    const auto waited = std::chrono::steady_clock::now() - start;
    {
        std::lock_guard lock(m);
        released = true;
    }
    cv.notify_all();
    stopper.join();
    EXPECT_EQ(result, DownloadResult::ReadError);
    EXPECT_FALSE(fs::exists(dir.File("update.exe.tmp")));
    EXPECT_LT(waited, std::chrono::seconds(10)); // not the 30 s stall time-out
}

TEST(DownloadLengthTest, WithoutContentLengthTheTotalIsZero) {
    // A chunked body announces no length.
    httplib::Server server;
    server.Get("/update/runse", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
            // The provider writes 10000 bytes per call while the offset is below 30000, so the
            // body is three such pieces sent chunked without a Content-Length.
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
    // The request must not go out before listen_after_bind has started serving.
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
    // The server is stopped and its thread joined before any ASSERT, which would otherwise return
    // with the thread still joinable.
    server.stop();
    serving.join();
    ASSERT_EQ(result, DownloadResult::Done);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().total, 0);
    EXPECT_EQ(calls.back().done, 30000);
    const ProgressTexts texts = DownloadProgressTexts(calls.back().total, calls.back().done, 10, 30000);
    EXPECT_FALSE(texts.bar.has_value()); // the bar and the percent stay as they are
    // The size comes from the total, so with no announced length it shows 0MB although 30000 bytes
    // arrived.
    EXPECT_EQ(texts.size, "0MB");
}

struct FailureCase {
    const char* name;
    // kind selects the peer's behaviour in the switch of the test.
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
    case 5: { // the address opened, then the body ends before its first byte
        PeerReply r = PeerReply::Text("");
        // The status is fine and the length announced, but no body byte comes: a read error, not a
        // failure to open.
        r.headers = {"Content-Length: 20000"};
        peer.SetDefault(r);
        break;
    }
    case 6: { // an error page cut short is still the error
        PeerReply r = PeerReply::Text("<html>");
        r.status = 503;
        r.headers = {"Content-Length: 20000"};
        peer.SetDefault(r);
        break;
    }
    case 3: // no address in the update information
        url.clear();
        break;
    case 4: // the file cannot be made: its folder is a regular file
        WriteAll(dir.File("plain"), "x");
        peer.SetDefault(PeerReply::Text("program"));
        // The file is asked for under a regular file, so it cannot be created; the early return
        // skips the check for the usual path, which this case never uses.
        EXPECT_EQ(HttpDownload(url, dir.File("plain") + "/update.exe.tmp", {}), GetParam().result);
        EXPECT_EQ(DownloadFailureMessage(GetParam().result), GetParam().message);
        return;
    }
    EXPECT_EQ(HttpDownload(url, path, {}), GetParam().result);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(DownloadFailureMessage(GetParam().result), GetParam().message);
}

// The status decides first: an error status is CannotOpenUrl even when its page is cut short. A
// good status with a short body is ReadError.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFailureTest,
    testing::Values(FailureCase{"error_status", 0, DownloadResult::CannotOpenUrl, "不能打开该URL!"},
                    FailureCase{"cut_short", 1, DownloadResult::ReadError, "读文件出错!"},
                    FailureCase{"cut_before_the_first_byte", 5, DownloadResult::ReadError, "读文件出错!"},
                    FailureCase{"error_page_cut_short", 6, DownloadResult::CannotOpenUrl, "不能打开该URL!"},
                    FailureCase{"dropped", 2, DownloadResult::CannotOpenUrl, "不能打开该URL!"},
                    FailureCase{"no_address", 3, DownloadResult::CannotOpenUrl, "不能打开该URL!"},
                    FailureCase{"no_file", 4, DownloadResult::CannotOpenFile, "不能打开本地的文件!"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// --- the signed message ---------------------------------------------------------------------------

using test::KeyPair;

using test::Sha256Hex;

TEST(SignatureTest, TheMessageNamesLabelVersionAndDigest) {
    // The signed message is the label, the version and the digest, each on its own line, with no
    // line break at the end.
    EXPECT_EQ(UpdateSignedMessage("2.4", "ab12"), "runse-update\n2.4\nab12");
    TempDir dir;
    WriteAll(dir.File("f"), "abc");
    EXPECT_EQ(FileSha256Hex(dir.File("f")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    WriteAll(dir.File("empty"), "");
    EXPECT_EQ(FileSha256Hex(dir.File("empty")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(FileSha256Hex(dir.File("missing")), "");
    // A link is not followed: the file checked is the one in its place.
    ASSERT_EQ(symlink(dir.File("f").c_str(), dir.File("link").c_str()), 0);
    // A symbolic link to a readable file gives an empty digest, as a missing file does.
    EXPECT_EQ(FileSha256Hex(dir.File("link")), "");
}

struct SignedCase {
    const char* name;
    const char* version; // the version the update information publishes
    int kind;            // what was signed
    bool passes;
};

class SignedFileTest : public testing::TestWithParam<SignedCase> {};

TEST_P(SignedFileTest, OnlyTheFileAsPublishedUnderItsVersionPasses) {
    const KeyPair keys;
    const KeyPair stranger;
    // The literal is split because hex escapes are greedy: written as one, the E of ELF would be
    // read as a further hex digit of \x7f.
    const std::string program = "\x7f"
                                "ELF the new program";
    std::string signature;
    switch (GetParam().kind) {
    case 0:
        signature = keys.SignRelease(program, "2.4");
        break;
    case 1:
        signature = keys.Sign(program);
        break; // the bytes alone, no version
    case 2:
        signature = stranger.SignRelease(program, "2.4");
        break;
    case 3:
        signature = keys.SignRelease(program + "x", "2.4");
        break;
    case 4:
        signature = "";
        break;
    case 5:
        signature = "not base64 at all!";
        break;
    case 6:
        // The same message with one line break more at the end, which must not verify.
        signature = keys.Sign("runse-update\n2.4\n" + Sha256Hex(program) + "\n");
        break; // a line break more
    case 7:
        // Only the first 32 hex characters of the digest.
        signature = keys.Sign("runse-update\n2.4\n" + Sha256Hex(program).substr(0, 32));
        break;
    }
    TempDir dir;
    WriteAll(dir.File("update.exe.tmp"), program);
    EXPECT_EQ(VerifyUpdateFile(dir.File("update.exe.tmp"), GetParam().version, signature, keys.publicKey),
              GetParam().passes);
    // A missing file fails, and so does an empty public key, for every signature in the table.
    EXPECT_FALSE(VerifyUpdateFile(dir.File("missing"), GetParam().version, signature, keys.publicKey));
    EXPECT_FALSE(VerifyUpdateFile(dir.File("update.exe.tmp"), GetParam().version, signature, ""));
}

// The version text is signed exactly as published: 2.5 or 2.4 with a trailing blank do not verify
// a signature made for 2.4.
INSTANTIATE_TEST_SUITE_P(Cases, SignedFileTest,
                         testing::Values(SignedCase{"right", "2.4", 0, true},
                                         // An older signed build passed off as a new version.
                                         SignedCase{"signed_for_another_version", "2.5", 0, false},
                                         SignedCase{"version_with_a_space", "2.4 ", 0, false},
                                         SignedCase{"only_the_bytes_signed", "2.4", 1, false},
                                         SignedCase{"someone_else_signed", "2.4", 2, false},
                                         SignedCase{"another_file_signed", "2.4", 3, false},
                                         SignedCase{"no_signature", "2.4", 4, false},
                                         SignedCase{"not_base64", "2.4", 5, false},
                                         SignedCase{"message_with_extra_line", "2.4", 6, false},
                                         SignedCase{"half_digest", "2.4", 7, false}),
                         [](const testing::TestParamInfo<SignedCase>& info) { return std::string(info.param.name); });

std::string Shell(const std::string& command) {
    std::string out;
    // Only standard output is read; standard error reaches the result only where the command
    // redirects it.
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) {
        out += buffer;
    }
    pclose(p);
    return out;
}

std::string Quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        // Each single quote becomes '\'' (close, escaped quote, reopen): run's gives 'run'\''s'.
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

std::string RawPublicKey(const std::string& pem) {
    // The DER form of an Ed25519 public key ends with the 32 raw key bytes, which tail takes; -w0
    // keeps the base64 on one line.
    return Shell("openssl pkey -in " + Quoted(pem) + " -pubout -outform DER | tail -c 32 | base64 -w0");
}

TEST(SignatureTest, ThePublishersScriptRoundTrips) {
    // The script is found relative to this source file, not to the working directory.
    const std::string script = (fs::path(__FILE__).parent_path() / "../../scripts/sign-update.sh").string();
    ASSERT_TRUE(fs::exists(script));
    TempDir dir;
    const std::string key = dir.File("private.pem");
    // 2>&1 takes openssl's messages into the ignored output; the check on the key length below
    // shows whether a key was made.
    Shell("openssl genpkey -algorithm ed25519 -out " + Quoted(key) + " 2>&1");
    const std::string publicKey = RawPublicKey(key);
    ASSERT_EQ(Base64Decode(publicKey).size(), 32u) << "openssl made no key";
    std::string program(300000, '\0');
    for (std::size_t i = 0; i < program.size(); ++i) {
        // A pattern that is not constant, so a digest over a wrong range would differ.
        program[i] = static_cast<char>(i * 7 + (i >> 9));
    }
    // The space in the file name tests that the path reaches the script as one argument.
    WriteAll(dir.File("runse 2.4"), program);
    std::string signature =
        Shell("bash " + Quoted(script) + " " + Quoted(dir.File("runse 2.4")) + " 2.4 " + Quoted(key));
    ASSERT_FALSE(signature.empty());
    ASSERT_EQ(signature.back(), '\n');
    // The script ends its output with a line break, which is not part of the signature.
    signature.pop_back();
    EXPECT_TRUE(VerifyUpdateFile(dir.File("runse 2.4"), "2.4", signature, publicKey));
    EXPECT_FALSE(VerifyUpdateFile(dir.File("runse 2.4"), "2.3", signature, publicKey));
    // The version is required: the old form of the call signs nothing.
    EXPECT_EQ(Shell("bash " + Quoted(script) + " " + Quoted(dir.File("runse 2.4")) + " 2>/dev/null"), "");
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers with these macros and Clang through __has_feature; either makes the
// large-file test skip.
constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif
#else
constexpr bool kUnderSanitizer = false;
#endif

// The hash reads the file in pieces: a file larger than the memory this process may take is checked.
TEST(SignatureTest, LargeFileCheckedWithoutHoldingIt) {
    if (kUnderSanitizer) {
        GTEST_SKIP() << "a sanitizer reserves terabytes of address space, so no limit on it can show this";
    }
    TempDir dir;
    const std::string path = dir.File("update.exe.tmp");
    // 256 MiB, well above the 64 MiB margin the child is given.
    constexpr off_t kSize = 256 << 20;
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, kSize), 0); // sparse: zeros without using the disk
        // A few bytes at the very end make the digest depend on reading the whole file.
        ASSERT_EQ(pwrite(fd, "end", 3, kSize - 3), 3);
        close(fd);
    }
    // The expected digest comes from sha256sum rather than from the code under test; cut keeps the
    // 64 hex characters and a line break, hence 65.
    const std::string digest = Shell("sha256sum " + Quoted(path) + " | cut -c1-64");
    ASSERT_EQ(digest.size(), 65u);
    const KeyPair keys;
    const std::string signature = keys.Sign("runse-update\n2.4\n" + digest.substr(0, 64));
    // The address-space limit is set in a forked child, so it binds that child only and the test
    // process is unaffected.
    const pid_t child = fork();
    if (child == 0) {
        // The address space this process has now, and 64 MiB more: far less than the file.
        std::ifstream status("/proc/self/status");
        std::string line;
        long vmKb = 0;
        while (std::getline(status, line)) {
            if (line.rfind("VmSize:", 0) == 0) {
                // VmSize is given in kB; stol skips the leading blanks and stops at the unit.
                vmKb = std::stol(line.substr(7));
            }
        }
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(vmKb) * 1024 + (64 << 20);
        if (vmKb == 0 || setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(3);
        }
        // Holding the file whole would fail here.
        if (std::unique_ptr<char[]> whole(new (std::nothrow) char[kSize]); whole != nullptr) {
            _exit(4);
        }
        _exit(VerifyUpdateFile(path, "2.4", signature, keys.publicKey) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the check died";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: refused, 3: no limit set, 4: the limit does not bind";
}

// --- the staging folder ------------------------------------------------------------------------------

TEST(StagingTest, FreshOwnerOnlyFolderInTheProgramsFolder) {
    TempDir dir;
    const std::string a = MakeStagingFolder(dir.Path());
    const std::string b = MakeStagingFolder(dir.Path());
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    // Two calls in the same folder give two different folders.
    EXPECT_NE(a, b); // never one that was there
    EXPECT_EQ(fs::path(a).parent_path(), fs::path(dir.Path()));
    EXPECT_EQ(fs::path(a).filename().string().rfind(kStagingFolderPrefix, 0), 0u);
    struct stat info {};
    // lstat does not follow links, so a symbolic link in the folder's place would not pass as a
    // directory.
    ASSERT_EQ(lstat(a.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_EQ(StagedFile(a), a + "/" + kDownloadedFileName);

    // Also under a umask that would leave it with fewer rights, it is made exactly 0700.
    const mode_t old = umask(0277);
    const std::string c = MakeStagingFolder(dir.Path());
    umask(old);
    ASSERT_FALSE(c.empty());
    ASSERT_EQ(lstat(c.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    WriteAll(StagedFile(a), "x");
    WriteAll(a + "/" + kSwapScriptName, "x");
    // The folder goes with the files inside it.
    RemoveStagingFolder(a);
    EXPECT_FALSE(fs::exists(a));
    // A missing parent folder, or a parent that is a regular file, gives an empty path.
    EXPECT_TRUE(MakeStagingFolder(dir.File("missing")).empty());
    WriteAll(dir.File("plain"), "x");
    EXPECT_TRUE(MakeStagingFolder(dir.File("plain")).empty());
}

bool RunningAsRoot() {
    return geteuid() == 0;
}

// Runs a shell command as the unprivileged user 65534; its exit status.
int RunAsNobody(const std::string& command) {
    // The command runs as user and group 65534 with no supplementary groups; its output is
    // discarded and any non-zero status means it failed or could not run.
    return std::system(
        ("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c " + Quoted(command) + " > /dev/null 2>&1").c_str());
}

// The attack that staging prevents: another user waits for the check and renames a file of theirs
// over the download before the swap.
TEST(StagingTest, AFileRenamedOverTheDownloadAfterTheCheckIsNeverInstalled) {
    if (!RunningAsRoot()) {
        GTEST_SKIP() << "needs root to act as a second user (setpriv)";
    }
    TempDir dir;
    // The temp folder is opened to others so that user 65534 can reach the staging folder's path
    // at all; only the 0700 staging folder then stops them.
    chmod(dir.Path().c_str(), 0755);
    const std::string program = dir.File("runse");
    WriteAll(program, "#!/bin/sh\necho old\n", 0755);
    const std::string release = "#!/bin/sh\necho new\n";
    const KeyPair keys;
    // The signature is made with a test key, so the program's key is swapped for it here and put
    // back at the end.
    OverrideUpdatePublicKeyForTesting(keys.publicKey);
    const std::string stage = MakeStagingFolder(dir.Path());
    ASSERT_FALSE(stage.empty());
    WriteAll(StagedFile(stage), release, 0600);
    ASSERT_TRUE(VerifyStagedUpdate(stage, "2.4", keys.SignRelease(release, "2.4")));

    // The other user's file, where they can put it.
    const std::string evil = "/tmp/runse-evil-" + std::to_string(getpid());
    WriteAll(evil, "#!/bin/sh\necho evil\n", 0755);
    chown(evil.c_str(), 65534, 65534);
    // Moving or copying onto the staged file and listing the folder all fail, because the staging
    // folder is 0700 and owned by this user.
    EXPECT_NE(RunAsNobody("mv -f " + Quoted(evil) + " " + Quoted(StagedFile(stage))), 0);
    EXPECT_NE(RunAsNobody("cp " + Quoted(evil) + " " + Quoted(StagedFile(stage))), 0);
    EXPECT_NE(RunAsNobody("ls " + Quoted(stage)), 0); // they cannot even look
    // A file named as the download used to be, beside the program, is not what the swap takes.
    WriteAll(dir.File(kDownloadedFileName), "#!/bin/sh\necho evil\n", 0755);

    // A child that exits at once and is reaped leaves a pid of a finished process, so the swap
    // script has nothing to wait for.
    const pid_t gone = fork();
    if (gone == 0) {
        _exit(0);
    }
    waitpid(gone, nullptr, 0);
    ASSERT_TRUE(StartSwapScript(stage, program, gone));
    // Waits up to 200 × 25 ms, five seconds, for the script to remove the staging folder.
    for (int i = 0; i < 200 && fs::exists(stage); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_FALSE(fs::exists(stage)) << "the staging folder stayed";
    // The program holds the signed release, not the other user's file nor the file named like the
    // download beside it.
    EXPECT_EQ(ReadAll(program), release);
    fs::remove(evil);
    OverrideUpdatePublicKeyForTesting(build::kUpdatePublicKey);
}

TEST(StagingTest, AFailedCheckRemovesTheDownloadAndItsFolder) {
    TempDir dir;
    const KeyPair keys;
    OverrideUpdatePublicKeyForTesting(keys.publicKey);
    const std::string stage = MakeStagingFolder(dir.Path());
    WriteAll(StagedFile(stage), "program");
    // The signature was made for 2.5, so the check for 2.4 fails and removes the staging folder
    // with the download.
    EXPECT_FALSE(VerifyStagedUpdate(stage, "2.4", keys.SignRelease("program", "2.5")));
    EXPECT_FALSE(fs::exists(stage));
    OverrideUpdatePublicKeyForTesting(build::kUpdatePublicKey);
}

// --- may this program replace itself ----------------------------------------------------------------

struct ReplaceCase {
    const char* name;
    mode_t folderMode;
    mode_t fileMode;
    uid_t folderOwner; // 0: this user
    uid_t fileOwner;
    ReplaceCheck expected;
};

class ReplaceCheckTest : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceCheckTest, DecidedFromOwnersAndModes) {
    const ReplaceCase& c = GetParam();
    // Giving a file or folder to user 65534 needs root; the cases owned by this user run for
    // anyone.
    if ((c.folderOwner != 0 || c.fileOwner != 0) && !RunningAsRoot()) {
        GTEST_SKIP() << "needs root to give a file to another user";
    }
    TempDir parent;
    const std::string dir = parent.File("app");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string program = dir + "/runse";
    WriteAll(program, "old");
    ASSERT_EQ(chmod(program.c_str(), c.fileMode), 0);
    // The folder gets its mode only after the program was written into it.
    ASSERT_EQ(chmod(dir.c_str(), c.folderMode), 0);
    if (c.fileOwner != 0) {
        ASSERT_EQ(chown(program.c_str(), c.fileOwner, c.fileOwner), 0);
    }
    if (c.folderOwner != 0) {
        ASSERT_EQ(chown(dir.c_str(), c.folderOwner, c.folderOwner), 0);
    }
    // Counting the entries before and after shows the check made no file in the folder.
    const auto before = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
    EXPECT_EQ(CheckReplaceProgram(dir, program), c.expected);
    // Decided without making a file there.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), before);
}

// A folder or file writable by group or others gives OthersCanChange, as does an owner other than
// this user; a world-writable folder with the sticky bit, 01777, is allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceCheckTest,
    testing::Values(ReplaceCase{"own_folder", 0755, 0755, 0, 0, ReplaceCheck::Allowed},
                    ReplaceCase{"owner_only", 0700, 0700, 0, 0, ReplaceCheck::Allowed},
                    ReplaceCase{"world_writable_folder", 0777, 0755, 0, 0, ReplaceCheck::OthersCanChange},
                    ReplaceCase{"group_writable_folder", 0775, 0755, 0, 0, ReplaceCheck::OthersCanChange},
                    ReplaceCase{"sticky_world_writable_folder", 01777, 0755, 0, 0, ReplaceCheck::Allowed},
                    ReplaceCase{"world_writable_file", 0755, 0757, 0, 0, ReplaceCheck::OthersCanChange},
                    ReplaceCase{"group_writable_file", 0755, 0775, 0, 0, ReplaceCheck::OthersCanChange},
                    ReplaceCase{"file_of_another_user", 0755, 0755, 0, 65534, ReplaceCheck::OthersCanChange},
                    ReplaceCase{"folder_of_another_user", 0755, 0755, 65534, 0, ReplaceCheck::OthersCanChange}),
    [](const testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.name); });

TEST(ReplaceCheckTest, InstalledMissingOrNoFolder) {
    // A program in /usr/bin, a program that is missing and a folder that is a regular file all
    // count as installed.
    EXPECT_EQ(CheckReplaceProgram("/usr/bin", "/usr/bin/runse"), ReplaceCheck::Installed);
    TempDir dir;
    EXPECT_EQ(CheckReplaceProgram(dir.Path(), dir.File("missing")), ReplaceCheck::Installed);
    WriteAll(dir.File("plain"), "x");
    EXPECT_EQ(CheckReplaceProgram(dir.File("plain"), dir.File("plain") + "/runse"), ReplaceCheck::Installed);
    // Not writable by this user (root may write anything, so only an ordinary user sees this).
    if (!RunningAsRoot()) {
        WriteAll(dir.File("runse"), "old", 0555);
        chmod(dir.Path().c_str(), 0555);
        EXPECT_EQ(CheckReplaceProgram(dir.Path(), dir.File("runse")), ReplaceCheck::Installed);
        chmod(dir.Path().c_str(), 0755);
    }
}

// --- the version check of the start ------------------------------------------------------------------

struct StartCase {
    const char* name;
    bool online;
    const char* version;
    ReplaceCheck replace;
    StartStep step;
    const char* message;
};

class StartDecisionTest : public testing::TestWithParam<StartCase> {};

TEST_P(StartDecisionTest, StepAndText) {
    const StartCase& c = GetParam();
    // DecideAtStart takes the online state, the published version and the replace check, and gives
    // the next step with its message.
    const StartDecision d = DecideAtStart(c.online, c.version, c.replace);
    EXPECT_EQ(d.step, c.step);
    EXPECT_EQ(d.message, c.message);
}

// Offline wins over everything; an empty version, or the running 2.3, shows the start window
// whatever the replace check says; any other version, older ones too, asks to update unless the
// program cannot be replaced, when the message says why.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartDecisionTest,
    testing::Values(
        StartCase{"offline", false, "2.4", ReplaceCheck::Allowed, StartStep::Offline, "您未联网，暂时无法使用此服务。"},
        StartCase{"offline_without_information", false, "", ReplaceCheck::Allowed, StartStep::Offline,
                  "您未联网，暂时无法使用此服务。"},
        StartCase{"no_information", true, "", ReplaceCheck::Allowed, StartStep::ShowStartWindow, ""},
        StartCase{"same_version", true, "2.3", ReplaceCheck::OthersCanChange, StartStep::ShowStartWindow, ""},
        StartCase{"newer", true, "2.4", ReplaceCheck::Allowed, StartStep::AskToUpdate,
                  "软件版本已更新至：2.4，是否更新？"},
        StartCase{"older", true, "2.2", ReplaceCheck::Allowed, StartStep::AskToUpdate,
                  "软件版本已更新至：2.2，是否更新？"},
        StartCase{"installed", true, "2.4", ReplaceCheck::Installed, StartStep::CannotUpdate,
                  "软件版本已更新至：2.4。本程序由系统安装，不能自行更新，请通过系统的软件包更新。"},
        StartCase{"others_can_change", true, "2.4", ReplaceCheck::OthersCanChange, StartStep::CannotUpdate,
                  "软件版本已更新至：2.4。本程序或其所在文件夹可被其他用户改写，为安全起见不能自行更新，"
                  "请先改正其所有者和权限。"}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// --- the countdown -----------------------------------------------------------------------------------

TEST(CountdownTest, ThreeStepsOrStopped) {
    std::vector<std::string> shown;
    int pauses = 0;
    // The second function is the pause; true continues. Always true gives all three texts, three
    // pauses and a true result.
    EXPECT_TRUE(RunCountdown([&](const std::string& t) { shown.push_back(t); }, [&] { return ++pauses > 0; }));
    EXPECT_EQ(shown, (std::vector<std::string>{"更新完毕，等待3秒自动运行新版本……", "更新完毕，等待2秒自动运行新版本……",
                                               "更新完毕，等待1秒自动运行新版本……"}));
    EXPECT_EQ(pauses, 3);
    shown.clear();
    pauses = 0;
    // The pause gives true once, then false, so the countdown stops after its second text and
    // reports false.
    EXPECT_FALSE(RunCountdown([&](const std::string& t) { shown.push_back(t); }, [&] { return ++pauses < 2; }));
    EXPECT_EQ(shown.size(), 2u); // stopped in the second pause: nothing more is shown
    EXPECT_EQ(OwnProcessId(), static_cast<long>(getpid()));
}

// --- the swap ---------------------------------------------------------------------------------------

TEST(SwapScriptTest, WindowsScriptTakesNamesAsArguments) {
    // Only the text of the Windows script is checked here: it waits for the process id given as
    // its first argument, moves the third argument onto the second and starts the second.
    const std::string script = WindowsSwapScript();
    EXPECT_EQ(script.rfind("@echo off\r\n", 0), 0u);
    EXPECT_NE(script.find("PID eq %~1"), std::string::npos); // waits for this process, not a name
    EXPECT_EQ(script.find("Taskkill"), std::string::npos);
    EXPECT_NE(script.find("move /y \"%~3\" \"%~2\""), std::string::npos); // from the staging folder
    EXPECT_NE(script.find("start \"\" \"%~2\""), std::string::npos);      // an empty title, the name quoted
    EXPECT_NE(script.find("rmdir %stage%"), std::string::npos);           // the staging folder, once let go of
    EXPECT_EQ(script.substr(script.size() - 7), " & Exit");               // the last line ends the shell
    // The first line feed comes right after the first CR, so the first line ends with CR LF.
    EXPECT_EQ(script.find('\n', 0), script.find("\r\n") + 1);             // CR LF lines
}

// Runs the POSIX script as the program would: detached, for a process that is still running.
class SwapSandbox : public testing::TestWithParam<const char*> {
protected:
    pid_t StartOldProgram() {
        const pid_t pid = fork();
        if (pid == 0) {
            // The running old program is a 30 s sleep, which the test kills once the script is
            // seen waiting.
            execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }
    static bool WaitFor(const std::function<bool()>& done) {
        // Polls up to 200 × 25 ms, five seconds, and returns the last check so a late success
        // still counts.
        for (int i = 0; i < 200 && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return done();
    }
};

TEST_P(SwapSandbox, WaitsReplacesKeepsTheRunBitStartsAndCleansUp) {
    // The folder name also carries the odd characters, so they appear in every path the script
    // handles.
    TempDir dir(std::string(GetParam()) + "-XXXXXX");
    const std::string program = dir.File(GetParam());
    const std::string marker = dir.File("started");
    // The script writes its own tag into started beside itself, using $0, so the marker shows
    // which version the swap started.
    WriteAll(program, "#!/bin/sh\necho old > \"$(dirname \"$0\")/started\"\n", 0750);
    const std::string stage = MakeStagingFolder(dir.Path());
    ASSERT_FALSE(stage.empty());
    WriteAll(StagedFile(stage), "#!/bin/sh\necho new > \"$(dirname \"$0\")/started\"\n", 0600);
    const pid_t old = StartOldProgram();
    ASSERT_TRUE(StartSwapScript(stage, program, old));
    // The old program still runs, so after 300 ms the file must still be the old one.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(ReadAll(program).find("old"), std::string::npos); // nothing moves while it runs
    // Only once the old process has ended may the script go on.
    kill(old, SIGKILL);
    waitpid(old, nullptr, 0);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(marker); })) << "the new program did not start";
    EXPECT_EQ(ReadAll(marker), "new\n");
    EXPECT_NE(ReadAll(program).find("new"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat(program.c_str(), &info), 0);
    // The staged file was 0600; the installed file has the old file's 0750.
    EXPECT_EQ(info.st_mode & 0777, 0750u); // the old file's permission bits, run bit included
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(stage); })) << "the staging folder stayed";
    EXPECT_FALSE(fs::exists(dir.File(kSwapScriptName)));
    EXPECT_FALSE(fs::exists(dir.File(kDownloadedFileName)));
}

// Each name tests the quoting of one kind of character; the test names come from a list indexed in
// the same order as the values, since the values themselves hold characters a test name cannot.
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
    const std::string stage = MakeStagingFolder(dir.Path());
    // The child exits and is reaped before the script starts, so the script finds no process to
    // wait for.
    const pid_t gone = fork();
    if (gone == 0) {
        _exit(0);
    }
    waitpid(gone, nullptr, 0);
    ASSERT_TRUE(StartSwapScript(stage, program, gone));
    for (int i = 0; i < 200 && fs::exists(stage); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // With no new file staged the folder is still removed and the old program is left as it was.
    EXPECT_FALSE(fs::exists(stage));
    EXPECT_EQ(ReadAll(program), "old");
}

} // namespace
} // namespace runse
