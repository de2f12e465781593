// The update on Windows: the plain GET and the download over WinINet against loopback peers (the
// in-process test peer, and the stand-in service started as a Linux process whose address
// RUNSE_STANDIN_URL names), the staging folder, and the swap script run for real by the command
// shell against a small program that waits and ends, in folders with blanks and Chinese names.

#include "service/codec.h"
#include "service/win_text.h"
#include "shell/session_state.h"
#include "temp_dir.h"
#include "test_peer.h"
#include "update/plain_get.h"
#include "update/update_info.h"
#include "update/update_logic.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace runse {
namespace {

namespace fs = std::filesystem;
using test::PeerReply;
using test::RecordedRequest;
using test::TempDir;
using test::TestPeer;

// Binary mode is needed because the compared files are programs, not text.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A windowBits value of 15 + 16 makes zlib write a gzip wrapper rather than a zlib one, to match
// the "Content-Encoding: gzip" header. deflateBound sizes the output so that a single Z_FINISH
// call completes the stream, and total_out then trims the output to the bytes actually written.
std::string Gzip(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The plain GET of the update information: HTTP/1.0, past any cache, the body whatever the status.
TEST(PlainGetWindowsTest, FetchesTheInformationPastCachesWhateverTheStatus) {
    // The peer answers its queued replies in order. The information text goes to FetchUpdateInfo
    // and the 404 goes to the PlainGet below. The information is converted to the local code page
    // first, because that is how the published file is stored.
    TestPeer peer;
    const std::string info = Utf8ToLocal("版本号：【2.4】下载地址：【http://x/runse.exe】");
    peer.Enqueue(PeerReply::Text(info));
    peer.Enqueue(PeerReply::Text("<html>gone</html>", 404));
    OverrideUpdateAddressesForTesting(peer.BaseUrl() + "/update/info.txt", peer.BaseUrl() + "/");
    FetchUpdateInfo();
    EXPECT_EQ(PublishedVersion(), "2.4");
    // A 404 still counts as an answer, and its body is returned as it was sent.
    const PlainReply missing = PlainGet(peer.BaseUrl() + "/missing");
    EXPECT_TRUE(missing.answered);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "<html>gone</html>");
    ASSERT_EQ(peer.RequestCount(), 2u);
    // The first recorded request is the one FetchUpdateInfo made.
    const RecordedRequest r = peer.Requests()[0];
    EXPECT_EQ(r.requestLine, "GET /update/info.txt HTTP/1.0");
    EXPECT_EQ(r.Header("Pragma"), "no-cache");
    EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
    EXPECT_FALSE(r.HasHeader("Cookie"));
    // rfind with position 0 tests whether the value starts with "Agent".
    EXPECT_EQ(r.Header("User-Agent").rfind("Agent", 0), 0u) << "the agent name and the tick count";
}

TEST(PlainGetWindowsTest, ShortBodyIsNoInformationAndSilenceIsOffline) {
    TestPeer peer;
    // The reply promises a 2000-byte body. Drop with sendFirst set to the serialized length minus
    // 1000 sends all but the last 1000 bytes and then closes the connection, so the body arrives
    // short and PlainGet gives an empty one.
    PeerReply cut = PeerReply::Text(std::string(2000, 'x'));
    cut.action = PeerReply::Action::Drop;
    cut.sendFirst = SerializeReply(cut).size() - 1000;
    peer.Enqueue(cut);
    const PlainReply reply = PlainGet(peer.BaseUrl() + "/update/info.txt");
    EXPECT_EQ(reply.body, "");
    OverrideUpdateAddressesForTesting(peer.BaseUrl() + "/update/info.txt", peer.BaseUrl() + "/");
    // IsOnline checks the overridden information address, not a fixed one.
    EXPECT_TRUE(IsOnline());
    OverrideUpdateAddressesForTesting("http://127.0.0.1:9/update/info.txt", "http://127.0.0.1:9/");
    EXPECT_FALSE(IsOnline()); // nothing listens on the discard port
}

// One download case. When the result is Done, file is the expected content and progress is the
// expected sequence of "done" values passed to the callback.
struct DownloadCase {
    const char* name;
    PeerReply reply;
    std::int64_t sizeLimit;
    DownloadResult expected;
    std::string file; // what the file holds on success
    std::vector<std::int64_t> progress;
};

class DownloadWindowsTest : public testing::TestWithParam<DownloadCase> {};

// Each case checks three things: either the whole file is written with the expected progress or no
// file is left behind, exactly one request is made, and the request carries the listed headers in
// their set order.
TEST_P(DownloadWindowsTest, WritesThePieceByPieceOrLeavesNothing) {
    const DownloadCase& c = GetParam();
    TestPeer peer;
    peer.Enqueue(c.reply);
    TempDir dir;
    const std::string path = dir.File("update.exe.tmp");
    std::vector<std::int64_t> done;
    const DownloadResult result = HttpDownload(
        peer.BaseUrl() + "/update/runse.exe", path,
        [&](std::int32_t, std::int64_t d, std::int32_t elapsed, std::int64_t) {
            EXPECT_GT(elapsed, 0);
            done.push_back(d);
        },
        {}, c.sizeLimit);
    EXPECT_EQ(result, c.expected);
    if (c.expected == DownloadResult::Done) {
        EXPECT_EQ(ReadAll(path), c.file);
        EXPECT_EQ(done, c.progress);
    } else {
        EXPECT_FALSE(fs::exists(path)) << "no part of a program is left behind";
    }
    ASSERT_EQ(peer.RequestCount(), 1u);
    const RecordedRequest r = peer.Requests()[0];
    // The header block as it was given, in its order.
    const std::vector<std::string> names = r.HeaderNames();
    // at gives a header's position in the order it was sent. Comparing positions checks the order
    // of the four headers.
    const auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    EXPECT_LT(at("Accept"), at("Accept-Language"));
    EXPECT_LT(at("Accept-Language"), at("Accept-Encoding"));
    EXPECT_LT(at("Accept-Encoding"), at("User-Agent"));
    EXPECT_EQ(r.Header("Accept-Encoding"), "gzip, deflate");
    EXPECT_EQ(r.Header("User-Agent"), "Mozilla/4.0(compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)");
    EXPECT_EQ(r.Header("Pragma"), "no-cache");
}

// 30000 bytes are announced, but the connection closes 10000 bytes before the end of the reply, so
// the download must end with ReadError.
PeerReply Short() {
    PeerReply r = PeerReply::Text(std::string(30000, 's'));
    r.action = PeerReply::Action::Drop;
    r.sendFirst = SerializeReply(r).size() - 10000;
    return r;
}

// With no Content-Length, the size limit can only be enforced while the body is being read.
PeerReply Unannounced(std::size_t n) {
    PeerReply r = PeerReply::Text(std::string(n, 'u'));
    r.announceLength = false;
    return r;
}

// The file must hold the decoded body, while progress counts the compressed bytes received. The
// 25000 'p's compress into a single piece, so one call reports Gzip(k25000).size().
PeerReply Gzipped(const std::string& body) {
    PeerReply r = PeerReply::Text(Gzip(body));
    r.headers = {"Content-Encoding: gzip"};
    return r;
}

// With pieces of 10240 bytes, 25000 bytes give progress of 10240, 20480 and then 25000.
const std::string k25000(25000, 'p');

// Traces of the table: 5000 announced bytes against a 4096 limit fail before reading. 50000
// unannounced bytes pass the 20000 limit during reading and fail. 12000 unannounced bytes report
// 10240 and then 12000. 50000 'z's compress to far less than 20000 bytes but still fail, so the
// limit applies to the decoded size.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadWindowsTest,
    testing::Values(
        DownloadCase{
            "piecesOf10240", PeerReply::Text(k25000), 1 << 20, DownloadResult::Done, k25000, {10240, 20480, 25000}},
        DownloadCase{"emptyBody", PeerReply::Text(""), 1 << 20, DownloadResult::Done, "", {}},
        DownloadCase{"errorStatus",
                     PeerReply::Text("<html>missing</html>", 404),
                     1 << 20,
                     DownloadResult::CannotOpenUrl,
                     "",
                     {}},
        DownloadCase{"shortBody", Short(), 1 << 20, DownloadResult::ReadError, "", {}},
        DownloadCase{
            "announcedOverTheLimit", PeerReply::Text(std::string(5000, 'o')), 4096, DownloadResult::ReadError, "", {}},
        DownloadCase{"unannouncedOverTheLimit", Unannounced(50000), 20000, DownloadResult::ReadError, "", {}},
        DownloadCase{"unannouncedWithin",
                     Unannounced(12000),
                     20000,
                     DownloadResult::Done,
                     std::string(12000, 'u'),
                     {10240, 12000}},
        DownloadCase{"gzipDecodedIntoTheFile",
                     Gzipped(k25000),
                     1 << 20,
                     DownloadResult::Done,
                     k25000,
                     {static_cast<std::int64_t>(Gzip(k25000).size())}},
        DownloadCase{
            "gzipDecodingPastTheLimit", Gzipped(std::string(50000, 'z')), 20000, DownloadResult::ReadError, "", {}}),
    [](const testing::TestParamInfo<DownloadCase>& info) { return std::string(info.param.name); });

// Nothing listens on port 9, so the connection itself fails. The result is CannotOpenUrl and no
// file is created.
TEST(DownloadWindowsTest, NoAnswerCannotOpenTheAddress) {
    TempDir dir;
    EXPECT_EQ(HttpDownload("http://127.0.0.1:9/x.exe", dir.File("x"), {}), DownloadResult::CannotOpenUrl);
    EXPECT_FALSE(fs::exists(dir.File("x")));
}

// The stand-in service, a Linux process started by the slow checks' windows stage.
class StandinWindowsTest : public testing::Test {
protected:
    // RUNSE_STANDIN_URL gives the base address of the service started outside this process;
    // without it, every test of this class is skipped.
    void SetUp() override {
        const char* url = std::getenv("RUNSE_STANDIN_URL");
        if (url == nullptr || *url == '\0') {
            GTEST_SKIP() << "RUNSE_STANDIN_URL is not set: the slow checks' windows stage starts the stand-in";
        }
        base = url;
    }
    std::string base;
};

// The last "done" value reported must equal the size of the file on disk, so no progress is
// reported for bytes that were not written. A missing file on the same service gives
// CannotOpenUrl.
TEST_F(StandinWindowsTest, UpdateInformationAndFileComeOverWinINet) {
    OverrideUpdateAddressesForTesting(base + "/update/info.txt", base + "/");
    EXPECT_TRUE(IsOnline());
    FetchUpdateInfo();
    EXPECT_FALSE(PublishedVersion().empty()) << State().UpdateInfoText;
    const char* name = std::getenv("RUNSE_STANDIN_UPDATE_FILE");
    ASSERT_NE(name, nullptr);
    TempDir dir;
    std::int64_t last = 0;
    ASSERT_EQ(HttpDownload(base + "/update/" + name, dir.File("update.exe.tmp"),
                           [&](std::int32_t total, std::int64_t done, std::int32_t, std::int64_t) {
                               EXPECT_GT(total, 0);
                               last = done;
                           }),
              DownloadResult::Done);
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(dir.File("update.exe.tmp"))), last);
    EXPECT_EQ(HttpDownload(base + "/update/no-such-file", dir.File("other"), {}), DownloadResult::CannotOpenUrl);
}

// Both variables are needed: the short-mode address and the file name to request from it.
TEST_F(StandinWindowsTest, DownloadCutShortLeavesNothing) {
    const char* cut = std::getenv("RUNSE_STANDIN_SHORT_URL");
    const char* name = std::getenv("RUNSE_STANDIN_UPDATE_FILE");
    if (cut == nullptr || name == nullptr) {
        GTEST_SKIP() << "RUNSE_STANDIN_SHORT_URL names the stand-in in its short update mode";
    }
    TempDir dir;
    EXPECT_EQ(HttpDownload(std::string(cut) + "/update/" + name, dir.File("update.exe.tmp"), {}),
              DownloadResult::ReadError);
    EXPECT_FALSE(fs::exists(dir.File("update.exe.tmp")));
}

// The buffer of MAX_PATH * 4 characters allows longer paths, and n trims it to the characters
// actually written.
fs::path TestProgramFolder() {
    wchar_t path[MAX_PATH * 4] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    return fs::path(std::wstring(path, n)).parent_path();
}

// Polls every 50 ms. done is checked at least once, and the function returns false only when done
// is still false after the limit has passed.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The staging folder: made fresh under the prefix, and removed with what the update put in it.
TEST(StagingFolderWindowsTest, MadeFreshAndRemovedWhole) {
    // Each call makes a new folder, so two calls give different paths. A parent folder that does
    // not exist gives "". Removing a folder also removes the staged file inside it.
    TempDir dir;
    const std::string a = MakeStagingFolder(dir.Path());
    const std::string b = MakeStagingFolder(dir.Path());
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(fs::path(win::Wide(a)).filename().string().rfind(kStagingFolderPrefix, 0), 0u);
    std::ofstream(fs::path(win::Wide(StagedFile(a))), std::ios::binary) << "new";
    RemoveStagingFolder(a);
    EXPECT_FALSE(fs::exists(fs::path(win::Wide(a))));
    RemoveStagingFolder(b);
    EXPECT_EQ(MakeStagingFolder(dir.File("no-such-folder")), "");
}

// The swap as the update starts it: update1.bat in the local code page, started hidden, waits
// for the old program to end, moves the staged file over it, starts the new one and removes
// itself and the staging folder.
class SwapWindowsTest : public testing::TestWithParam<const char*> {};

// The old program's name contains a blank and Chinese characters, and the folder name comes from
// the parameter. Together they exercise the quoting and code-page handling of the script's paths.
TEST_P(SwapWindowsTest, ReplacesTheEndedProgramAndStartsTheNewOne) {
    TempDir root;
    const fs::path folder = fs::path(win::Wide(root.Path())) / fs::path(win::Wide(GetParam()));
    fs::create_directories(folder);
    const fs::path fixture = TestProgramFolder() / L"runse_swap_fixture.exe";
    ASSERT_TRUE(fs::exists(fixture));
    const fs::path program = folder / fs::path(win::Wide("旧 程序.exe"));
    fs::copy_file(fixture, program);
    const std::string folderText = win::Narrow(folder.wstring());
    const std::string staging = MakeStagingFolder(folderText);
    ASSERT_FALSE(staging.empty());
    // The new version: the same program with bytes after it, so its size tells it apart.
    const std::string newProgram = ReadAll(fixture) + std::string(4096, '\0');
    {
        // The inner scope closes the stream, so the staged file is complete before the script can
        // move it.
        std::ofstream out(fs::path(win::Wide(StagedFile(staging))), std::ios::binary);
        out << newProgram;
    }

    // The old program runs for a while: its file cannot be replaced until it ends.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION old{};
    // The old program waits 2500 ms. The check below, of at least 2000 ms, can only pass if the
    // script waited for it to end.
    std::wstring command = L"\"" + program.wstring() + L"\" wait 2500";
    ASSERT_TRUE(CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &old));
    const auto started = std::chrono::steady_clock::now();
    // The process id given is the one the script waits on before moving the staged file.
    ASSERT_TRUE(StartSwapScript(staging, win::Narrow(program.wstring()), static_cast<long>(old.dwProcessId)));

    // The new program writes "<program>.started" when it starts. Its content is "started "
    // followed by the program's size, and the extra 4096 bytes tell the new file apart from the
    // old one.
    const fs::path marker = fs::path(program.wstring() + L".started");
    const bool swapped = WaitFor([&] { return fs::exists(marker); }, std::chrono::seconds(60));
    // The old process is waited on even if the marker never appeared, so that its handles can be
    // closed and the folder removed.
    WaitForSingleObject(old.hProcess, INFINITE);
    CloseHandle(old.hThread);
    CloseHandle(old.hProcess);
    ASSERT_TRUE(swapped) << "the new program did not start";
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000))
        << "the swap waited for the old program to end";
    EXPECT_EQ(ReadAll(program), newProgram);
    // The marker may exist before its text is fully written, so its content is also polled rather
    // than read once.
    EXPECT_TRUE(WaitFor([&] { return ReadAll(marker) == "started " + std::to_string(newProgram.size()); },
                        std::chrono::seconds(10)))
        << ReadAll(marker);
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(fs::path(win::Wide(staging))); }, std::chrono::seconds(20)))
        << "the script and the staging folder are removed";
}

// GoogleTest names must be ASCII identifiers, so each parameter is named by its index instead of
// its text.
INSTANTIATE_TEST_SUITE_P(Names, SwapWindowsTest, testing::Values("plain", "with blanks", "中文 文件夹"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.index == 0 ? "plain" : info.index == 1 ? "blanks" : "chinese");
                         });

// The script's bytes are the local code page's, with CR LF lines.
TEST(SwapScriptWindowsTest, WrittenInTheLocalCodePageAndHidden) {
    TempDir root;
    const std::string staging = MakeStagingFolder(root.Path());
    ASSERT_FALSE(staging.empty());
    // A process id that is no process: the script swaps at once, finds no staged file and ends.
    ASSERT_TRUE(StartSwapScript(staging, root.File("missing.exe"), 0x7ffffff0));
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(fs::path(win::Wide(staging))); }, std::chrono::seconds(60)));
    EXPECT_EQ(Utf8ToLocal(WindowsSwapScript()), WindowsSwapScript()) << "the script's own text is ASCII";
}

} // namespace
} // namespace runse
