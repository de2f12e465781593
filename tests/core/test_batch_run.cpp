/*
 * Tests the batch rewrite: how a service reply becomes a PieceAnswer, the request RewritePiece
 * sends to a local test peer, and whole runs of BatchRun over real files in a fresh temporary
 * folder. In most runs the rewriter wraps each piece in brackets, so each output shows what was
 * sent and where it went back. The RecordingObserver keeps every callback in order together with
 * the per-file results and the summary. Its hooks let a test stop or pause a run from inside it.
 * The runs cover failures that end one file or the whole run, the retry of a silent request, stop
 * and pause, and resuming a file from pieces kept beside its output. They also cover protected
 * terms, the hand-over of rewrites and writing in the input's encoding.
 */
#include "batch/article_file.h"
#include "batch/batch_run.h"
#include "rewrite/protected_terms.h"
#include "service/codec.h"
#include "service/service_base.h"
#include "test_peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <stdlib.h>
#include <unistd.h>

namespace runse {
namespace {

namespace fs = std::filesystem;
using Kind = PieceAnswer::Kind;
using Status = FileResult::Status;

// --- reading a reply -------------------------------------------------------------------------

struct ReplyCase {
    // A reply row: the body, the HTTP status and the isVip flag passed to the reader, then the
    // kind, text, message and points expected.
    const char* name;
    const char* reply;
    int status;
    int isVip;
    Kind kind;
    const char* text;
    const char* message;
    const char* points;
};

class PieceReplyTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(PieceReplyTest, KindTextMessageAndPoints) {
    const ReplyCase& c = GetParam();
    const PieceAnswer answer = ReadPieceReply(c.reply, c.status, c.isVip);
    EXPECT_EQ(answer.kind, c.kind);
    EXPECT_EQ(answer.text, c.text);
    EXPECT_EQ(answer.message, c.message);
    EXPECT_EQ(answer.points, c.points);
}

// With code "0" an ordinary user's text is read from "html" and a VIP's from "text". A success
// without the field for its flag is Refused, but its points are still reported. Points may arrive
// as a number or a string. Code "8" means out of points, and with code "3" the message alone tells
// it. Codes "1" and "10" end the session, and an empty msg is replaced by a message naming the
// code. A text that is no valid literal refuses the piece. Status 0, or a body that is not JSON,
// gives NoReply, with the HTTP status in the message when one arrived.
INSTANTIATE_TEST_SUITE_P(
    Cases, PieceReplyTest,
    testing::Values(
        ReplyCase{"ordinary_html", R"({"code":"0","msg":"ok","cost":1,"points":99,"html":"\u6625\r\n\u5929"})", 200, 0,
                  Kind::Rewritten, "春\r\n天", "", "99"},
        ReplyCase{"vip_text", R"({"code":"0","points":"5","text":"\u6625"})", 200, 1, Kind::Rewritten, "春", "", "5"},
        ReplyCase{"success_without_text", R"({"code":"0","points":7,"text":"x"})", 200, 0, Kind::Refused, "",
                  "服务没有返回改写结果", "7"},
        ReplyCase{"too_few_points", R"({"code":"8","msg":"\u79ef\u5206\u4e0d\u8db3,\u672c\u6b21"})", 200, 0,
                  Kind::OutOfPoints, "", "积分不足", ""},
        ReplyCase{"points_told_by_the_message_only", R"({"code":"3","msg":"\u79ef\u5206\u4e0d\u591f"})", 200, 0,
                  Kind::OutOfPoints, "", "积分不够", ""},
        ReplyCase{"not_signed_in", R"({"code":"1","msg":"\u8bf7\u5148\u767b\u5f55"})", 200, 0, Kind::SessionEnded, "",
                  "请先登录", ""},
        ReplyCase{"token_invalid", R"({"code":"10","msg":""})", 200, 0, Kind::SessionEnded, "",
                  "服务拒绝了这段内容（代码 10）", ""},
        ReplyCase{"too_long", R"({"code":"2","msg":"\u5185\u5bb9\u4e0d\u80fd\u8d85\u8fc72000\u5b57"})", 200, 0,
                  Kind::Refused, "", "内容不能超过2000字", ""},
        ReplyCase{"vip_only", R"({"code":"7","msg":"V2\u4ec5\u9650VIP"})", 200, 0, Kind::Refused, "", "V2仅限VIP", ""},
        // A text that is no valid literal (cut in an escape, a raw line break) is damaged: read any
        // other way it is mojibake, so the file fails instead of being written.
        ReplyCase{"escape_cut_short", R"({"code":"0","points":4,"html":"\u6625\x4"})", 200, 0, Kind::Refused, "",
                  "服务的回答已损坏（改写结果不是有效的文本），此文件未写出", "4"},
        ReplyCase{"raw_line_break", "{\"code\":\"0\",\"html\":\"\\u6625\n\\u5929\"}", 200, 0, Kind::Refused, "",
                  "服务的回答已损坏（改写结果不是有效的文本），此文件未写出", ""},
        ReplyCase{"nothing_arrived", "", 0, 0, Kind::NoReply, "", "服务没有应答", ""},
        ReplyCase{"error_page_of_a_proxy", "<html>Bad Gateway</html>", 502, 0, Kind::NoReply, "",
                  "服务的回答无法读取（HTTP 502）", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The peer answers one queued reply that also sets a cookie. The piece is percent-encoded in
// Center, the second argument 2 goes out as Cate=3, and vfcode is sent empty. The jar's existing
// cookie goes out in the Cookie header, and afterwards the jar holds both that cookie and the one
// the reply set.
TEST(RewritePiece, SendsWhatTheMainWindowSendsAndKeepsTheCookies) {
    test::TestPeer peer;
    OverrideServiceBaseForTesting(peer.BaseUrl());
    test::PeerReply reply = test::PeerReply::Text(R"({"code":"0","points":3,"text":"\u597d"})");
    reply.headers = {"Set-Cookie: seen=1; path=/"};
    peer.Enqueue(reply);
    CookieJar jar("sid=s1");
    const PieceAnswer answer = RewritePiece("春 天", 2, 1, jar);
    EXPECT_EQ(answer.kind, Kind::Rewritten);
    EXPECT_EQ(answer.text, "好");
    ASSERT_EQ(peer.RequestCount(), 1u);
    const auto request = peer.Requests()[0];
    EXPECT_EQ(request.target, "/zb_users/theme/Tarvo_Ai/data/vip.php?type=cx");
    EXPECT_EQ(request.body, "Center=%E6%98%A5%20%E5%A4%A9&Cate=3&vfcode=");
    EXPECT_EQ(request.Header("Cookie"), "sid=s1");
    EXPECT_EQ(jar.Text(), "seen=1; sid=s1");
}

// --- runs over real files, with a rewriter that marks what it was given ----------------------

class RecordingObserver : public BatchObserver {
public:
    // Runs on the thread that calls Run, so the hooks below act from inside the run.
    void FileStarted(std::size_t index) override { events.push_back("start " + std::to_string(index)); }
    void PieceDone(std::size_t index, std::size_t done, std::size_t pieces) override {
        events.push_back("piece " + std::to_string(index) + " " + std::to_string(done) + "/" + std::to_string(pieces));
        if (onPiece) {
            onPiece(index, done);
        }
    }
    void FileFinished(std::size_t index, const FileResult& result) override {
        results.push_back(result);
        events.push_back("finish " + std::to_string(index));
        if (onFinish) {
            onFinish(index);
        }
    }
    // Keeps only the latest points, so a test sees what the last rewritten piece reported.
    void PointsLeft(const std::string& points) override { lastPoints = points; }
    void Finished(const BatchSummary& s) override { summary = s; }

    std::vector<std::string> events;
    std::vector<FileResult> results;
    std::string lastPoints;
    BatchSummary summary;
    std::function<void(std::size_t, std::size_t)> onPiece;
    std::function<void(std::size_t)> onFinish;
};

class BatchFolder : public testing::Test {
protected:
    void SetUp() override {
        // A folder of its own for every test (and every row of a table), removed at the end.
        std::string pattern = (fs::temp_directory_path() / "runse-batch-XXXXXX").string();
        // mkdtemp replaces the X's in place and creates the folder, so the path is read back from
        // pattern; if it fails, ASSERT ends SetUp and the test does not run.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        fs::create_directories(dir / "in");
        fs::create_directories(dir / "out");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes the input's bytes and pairs the input with the output name OutputFileName gives in
    // the out folder, with no refusal.
    BatchItem Item(const std::string& name, const std::string& bytes) {
        const fs::path input = dir / "in" / name;
        std::ofstream(input, std::ios::binary) << bytes;
        return {input.string(), (dir / "out" / OutputFileName(name)).string(), {}};
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Brackets each piece; answers the n-th call (from 1) and the `failures` - 1 after it with
    // `failure` when set.
    PieceRewriter Rewriter(int failAt = 0, PieceAnswer failure = {}, int failures = 1) {
        // calls counts from 1, so with failAt 2 and failures 2, calls 2 and 3 get the failure.
        // Other calls get the piece in brackets and points of 100 minus the call number: two
        // successful calls leave "98".
        return [this, failAt, failure, failures](std::string_view piece) {
            ++calls;
            pieces.emplace_back(piece);
            if (failAt > 0 && calls >= failAt && calls < failAt + failures) {
                return failure;
            }
            PieceAnswer a;
            a.kind = Kind::Rewritten;
            a.text = "[" + std::string(piece) + "]";
            a.points = std::to_string(100 - calls);
            return a;
        };
    }
    fs::path dir;
    // Atomic because the pause test runs the rewriter on a worker thread while the test thread
    // resets and reads it.
    std::atomic<int> calls{0};
    std::vector<std::string> pieces;
};

// e.txt's output exists and holds something before the run, so that file is skipped and its output
// is left as it was.
TEST_F(BatchFolder, EachFileGetsItsOutcome) {
    std::ofstream(dir / "out" / "e.润色.txt") << "done before";
    const std::vector<BatchItem> items = {
        Item("a.txt", "春天\r\n\r\n来了"),
        Item("b.txt", Utf8ToLocal("夏天")),
        Item("c.txt", std::string("\x89PNG\r\n\x1a\n\0\0", 10)),
        Item("d.txt", " \r\n　"),
        Item("e.txt", "秋天"),
    };
    // One file of each outcome: UTF-8 and GBK done, PNG-like bytes not text, white space only
    // empty, e.txt skipped. Only the two done files reach the rewriter.
    BatchRun run(items, Rewriter(), 2000);
    RecordingObserver observer;
    run.Run(observer);

    ASSERT_EQ(observer.results.size(), 5u);
    EXPECT_EQ(observer.results[0].status, Status::Done);
    EXPECT_EQ(observer.results[0].encoding, "UTF-8");
    EXPECT_EQ(Read(items[0].output), "[春天\r\n\r\n来了]");
    EXPECT_EQ(observer.results[1].status, Status::Done);
    EXPECT_EQ(observer.results[1].encoding, "GBK");
    EXPECT_EQ(Read(items[1].output), "[夏天]"); // UTF-8 out, whatever came in
    EXPECT_EQ(observer.results[2].status, Status::Failed);
    EXPECT_EQ(observer.results[2].message, "不是文本文件");
    EXPECT_EQ(observer.results[3].status, Status::Failed);
    EXPECT_EQ(observer.results[3].message, "文件没有内容");
    EXPECT_EQ(observer.results[4].status, Status::Skipped);
    EXPECT_EQ(Read(items[4].output), "done before");
    EXPECT_FALSE(fs::exists(items[2].output));
    EXPECT_FALSE(fs::exists(items[3].output));

    EXPECT_EQ(calls, 2);
    EXPECT_EQ(observer.lastPoints, "98");
    EXPECT_EQ(observer.summary.end, BatchSummary::End::Completed);
    EXPECT_EQ(observer.summary.done, 2u);
    EXPECT_EQ(observer.summary.failed, 2u);
    EXPECT_EQ(observer.summary.skipped, 1u);
    EXPECT_EQ(observer.summary.notReached, 0u);
    // Nothing but the outputs in the output folder: no temporary file left.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "out")) {
        ++files;
    }
    // Three entries: the two outputs written and the one that was there before.
    EXPECT_EQ(files, 3u);
}

// Each paragraph has 2 indent characters, 35 × 10 sentence characters and 2 line feeds, 354 in
// all. Ten of them make 3540 characters, more than 2000, so there are two pieces.
TEST_F(BatchFolder, ALongArticleGoesInPiecesAndComesBackWithItsLineBreaks) {
    std::string article;
    for (int paragraph = 0; paragraph < 10; ++paragraph) {
        article += "　　";
        for (int sentence = 0; sentence < 35; ++sentence) {
            article += "春天来了，花儿开了。";
        }
        article += "\n\n";
    }
    ASSERT_EQ(CountChars(article), 10u * (2 + 350 + 2));
    const auto items = std::vector<BatchItem>{Item("long.txt", article)};
    BatchRun run(items, Rewriter(), 2000);
    RecordingObserver observer;
    run.Run(observer);

    ASSERT_EQ(observer.results.at(0).status, Status::Done);
    EXPECT_EQ(pieces.size(), 2u); // five paragraphs of 354 characters and their breaks fit in one
    // Finds each piece in the article in order, brackets it and keeps what lies between. The
    // output must match, so the gaps go back untouched.
    std::string expected;
    std::size_t at = 0;
    for (const std::string& piece : pieces) {
        EXPECT_LE(CountChars(piece), 2000u);
        const std::size_t found = article.find(piece, at);
        ASSERT_NE(found, std::string::npos);
        expected += article.substr(at, found - at) + "[" + piece + "]";
        at = found + piece.size();
    }
    expected += article.substr(at);
    EXPECT_EQ(Read(items[0].output), expected);
    EXPECT_EQ(observer.events, (std::vector<std::string>{"start 0", "piece 0 1/2", "piece 0 2/2", "finish 0"}));
}

// Two lines of 1500 characters cannot share a piece (1500 + 2 + 1500 > 2000), so a.txt needs two
// requests and the second is refused. A refusal fails only its file: b.txt is still done and the
// run completes.
TEST_F(BatchFolder, ARefusedPieceFailsItsFileWithoutOutputAndTheNextFileGoesOn) {
    std::string two;
    for (int i = 0; i < 2; ++i) {
        two += std::string(1500, 'x') + "\r\n";
    }
    PieceAnswer refusal;
    refusal.kind = Kind::Refused;
    refusal.message = "内容不能超过2000字";
    const auto items = std::vector<BatchItem>{Item("a.txt", two), Item("b.txt", "好")};
    BatchRun run(items, Rewriter(2, refusal), 2000);
    RecordingObserver observer;
    run.Run(observer);
    EXPECT_EQ(observer.results.at(0).status, Status::Failed);
    EXPECT_EQ(observer.results.at(0).message, "内容不能超过2000字");
    EXPECT_FALSE(fs::exists(items[0].output)); // its first piece was rewritten, but nothing is written
    EXPECT_EQ(observer.results.at(1).status, Status::Done);
    EXPECT_EQ(observer.summary.end, BatchSummary::End::Completed);
}

struct EndCase {
    const char* name;
    Kind kind;
    BatchSummary::End end;
};

class BatchEnd : public testing::WithParamInterface<EndCase>, public BatchFolder {};

TEST_P(BatchEnd, TheRunStopsAndWhatIsDoneStaysDone) {
    PieceAnswer answer;
    answer.kind = GetParam().kind;
    answer.message = "服务的话";
    const auto items =
        std::vector<BatchItem>{Item("a.txt", "一"), Item("b.txt", "二"), Item("c.txt", "三"), Item("d.txt", "四")};
    // A request with no reply is tried once more before the run ends: it fails twice here.
    BatchRun run(items, Rewriter(2, answer, GetParam().kind == Kind::NoReply ? 2 : 1), 2000);
    // Shortens the wait before the retry of a silent request so the NoReply row stays quick.
    run.SetRetryPause(std::chrono::milliseconds(1));
    RecordingObserver observer;
    run.Run(observer);
    EXPECT_EQ(observer.summary.end, GetParam().end);
    EXPECT_EQ(observer.summary.message, "服务的话");
    EXPECT_EQ(observer.summary.done, 1u);
    EXPECT_EQ(observer.summary.failed, 1u);
    EXPECT_EQ(observer.summary.notReached, 2u);
    // NoReply makes three calls: a.txt, b.txt, then b.txt's retry, which fails too.
    EXPECT_EQ(calls, GetParam().kind == Kind::NoReply ? 3 : 2);
    EXPECT_EQ(Read(items[0].output), "[一]");
    EXPECT_FALSE(fs::exists(items[1].output));
    EXPECT_EQ(observer.results.at(1).message, "服务的话");

    // Started again, the finished file is skipped and the rest are done.
    calls = 0;
    // A fresh run over the same items with a rewriter that never fails. a.txt is skipped because
    // its output exists, and b, c and d take one request each.
    BatchRun again(items, Rewriter(), 2000);
    RecordingObserver second;
    again.Run(second);
    EXPECT_EQ(second.summary.skipped, 1u);
    EXPECT_EQ(second.summary.done, 3u);
    EXPECT_EQ(calls, 3);
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchEnd,
                         testing::Values(EndCase{"out_of_points", Kind::OutOfPoints, BatchSummary::End::OutOfPoints},
                                         EndCase{"session_ended", Kind::SessionEnded, BatchSummary::End::SessionEnded},
                                         EndCase{"no_reply", Kind::NoReply, BatchSummary::End::NoReply}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a file interrupted in the middle goes on where it was -----------------------------------

struct ResumeCase {
    const char* name;
    Kind kind;      // what the third request gets (Rewritten: the run is stopped after it instead)
    int failures;   // how many requests in a row get it
    int firstCalls; // requests of the first run
};

class BatchResume : public testing::WithParamInterface<ResumeCase>, public BatchFolder {};

// Five lines of 1500 characters make five pieces. The rows differ in what the third request gets:
// a refusal, no points or two silences keep pieces one and two, while a stop after the third piece
// keeps three. The first run writes no output. The second run asks only for the pieces not kept,
// starting with the first one missing.
TEST_P(BatchResume, PiecesPaidForAreNotAskedForAgain) {
    std::string article;
    for (char c = 'a'; c <= 'e'; ++c) {
        article += std::string(1500, c) + "\r\n";
    }
    const auto items = std::vector<BatchItem>{Item("five.txt", article)};
    PieceAnswer answer;
    answer.kind = GetParam().kind;
    answer.message = "服务的话";
    BatchRun first(items, Rewriter(3, answer, GetParam().failures), 2000);
    first.SetRetryPause(std::chrono::milliseconds(1));
    RecordingObserver observer;
    observer.onPiece = [&](std::size_t, std::size_t done) {
        // Stopping from inside the third PieceDone keeps that piece and sends no fourth request,
        // so the stopped row makes three calls.
        if (GetParam().kind == Kind::Rewritten && done == 3) {
            first.Stop();
        }
    };
    first.Run(observer);
    EXPECT_EQ(calls, GetParam().firstCalls);
    EXPECT_FALSE(fs::exists(items[0].output));
    const std::size_t kept = GetParam().kind == Kind::Rewritten ? 3 : 2;

    calls = 0;
    pieces.clear();
    BatchRun again(items, Rewriter(), 2000);
    RecordingObserver second;
    again.Run(second);
    ASSERT_EQ(second.results.at(0).status, Status::Done);
    EXPECT_EQ(static_cast<std::size_t>(calls), 5 - kept); // only the pieces not rewritten before
    EXPECT_EQ(pieces.front(), std::string(1500, static_cast<char>('a' + kept)));
    std::string expected;
    for (char c = 'a'; c <= 'e'; ++c) {
        expected += "[" + std::string(1500, c) + "]\r\n";
    }
    // Every line is bracketed, those from the first run as well, so the kept rewrites are used in
    // place.
    EXPECT_EQ(Read(items[0].output), expected);
    // The state kept beside the output is gone with the file done.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
        names.push_back(entry.path().filename().string());
    }
    // The state kept beside the output is gone once the file is done, so only the output remains.
    EXPECT_EQ(names, std::vector<std::string>{"five.润色.txt"});
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchResume,
                         testing::Values(ResumeCase{"stopped", Kind::Rewritten, 0, 3},
                                         ResumeCase{"refused", Kind::Refused, 1, 3},
                                         ResumeCase{"out_of_points", Kind::OutOfPoints, 1, 3},
                                         ResumeCase{"no_reply_twice", Kind::NoReply, 2, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first call gets no reply and its retry succeeds, so a.txt takes two calls and b.txt one; the
// run completes.
TEST_F(BatchFolder, ARequestWithNoReplyIsTriedOnceMore) {
    PieceAnswer silence;
    silence.kind = Kind::NoReply;
    const auto items = std::vector<BatchItem>{Item("a.txt", "一"), Item("b.txt", "二")};
    BatchRun run(items, Rewriter(1, silence), 2000);
    run.SetRetryPause(std::chrono::milliseconds(1));
    RecordingObserver observer;
    run.Run(observer);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(observer.summary.end, BatchSummary::End::Completed);
    EXPECT_EQ(observer.summary.done, 2u);
    EXPECT_EQ(Read(items[0].output), "[一]");
}

// The first run rewrites piece one and is refused on piece two, so piece one is kept. Then the
// input's first line changes. The second run asks for both pieces again, including the unchanged
// second one, so kept pieces are used only for the same input.
TEST_F(BatchFolder, KeptPiecesOfAnInputChangedSinceAreNotUsed) {
    const std::string article = std::string(1500, 'a') + "\n" + std::string(1500, 'b');
    auto items = std::vector<BatchItem>{Item("a.txt", article)};
    PieceAnswer refusal;
    refusal.kind = Kind::Refused;
    BatchRun first(items, Rewriter(2, refusal), 2000);
    RecordingObserver observer;
    first.Run(observer);
    ASSERT_EQ(calls, 2);

    items = {Item("a.txt", std::string(1500, 'c') + "\n" + std::string(1500, 'b'))};
    calls = 0;
    BatchRun again(items, Rewriter(), 2000);
    RecordingObserver second;
    again.Run(second);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(Read(items[0].output), "[" + std::string(1500, 'c') + "]\n[" + std::string(1500, 'b') + "]");
}

// two.txt needs two pieces and one.txt one. done.txt, whose output exists, and empty.txt, which is
// only blanks, add nothing: 3 pieces in 2 files.
TEST_F(BatchFolder, TheCostIsCountedBeforeTheStart) {
    std::ofstream(dir / "out" / "done.润色.txt") << "done before";
    const auto items = std::vector<BatchItem>{Item("two.txt", std::string(1500, 'a') + "\n" + std::string(1500, 'b')),
                                              Item("one.txt", "一"), Item("done.txt", "三"), Item("empty.txt", "  ")};
    const BatchCost cost = CountBatchCost(items, 2000);
    EXPECT_EQ(cost.pieces, 3u);
    EXPECT_EQ(cost.files, 2u);
    EXPECT_EQ(PiecePrice(0), 1);
    EXPECT_EQ(PiecePrice(2), 3);
}

// The protected terms go out as placeholders in every piece and come back; a piece that loses one
// fails its file, as the main window refuses such a rewrite. The rewrites of a file written are
// handed on to be kept in the history.
TEST_F(BatchFolder, ProtectedTermsAreKeptAndEveryRewriteIsHandedOn) {
    // Each line of a.txt is over 1500 characters, so the term falls in two pieces. The rewriter
    // replaces the term's words by "?", and on its third call, b.txt's only piece, it drops the
    // placeholder.
    const std::string article = std::string(1500, 'x') + "华为Mate\n" + std::string(1500, 'y') + "华为Mate";
    const auto items = std::vector<BatchItem>{Item("a.txt", article), Item("b.txt", "华为Mate好")};
    std::vector<std::string> sent;
    int call = 0;
    BatchRun run(
        items,
        [&](std::string_view piece) {
            sent.emplace_back(piece);
            PieceAnswer answer;
            answer.kind = Kind::Rewritten;
            answer.text = std::string(piece);
            // The service rewrites what it knows: every letter a, and the term's own words.
            for (const std::string word : {"华为", "Mate"}) {
                for (std::size_t at = answer.text.find(word); at != std::string::npos; at = answer.text.find(word)) {
                    answer.text.replace(at, word.size(), "?");
                }
            }
            if (++call == 3) {
                answer.text = "好"; // the placeholder lost
            }
            return answer;
        },
        2000);
    run.SetProtectedTerms({"华为Mate"});
    std::vector<std::pair<std::string, std::string>> handedOn;
    run.SetKeeper([&](const std::string& before, const std::string& after) { handedOn.emplace_back(before, after); });
    RecordingObserver observer;
    run.Run(observer);
    // Three requests were sent and none holds the term's first word, so the term went out as a
    // placeholder.
    ASSERT_EQ(sent.size(), 3u);
    for (const std::string& piece : sent) {
        EXPECT_EQ(piece.find("华为"), std::string::npos) << piece;
    }
    EXPECT_EQ(observer.results.at(0).status, Status::Done);
    // The placeholders came back in both pieces, so a.txt's output equals the article.
    EXPECT_EQ(Read(items[0].output), article);
    EXPECT_EQ(observer.results.at(1).status, Status::Failed);
    EXPECT_EQ(observer.results.at(1).message, "锁定词未能原样保留：华为Mate。为免改动，此文件未写出");
    EXPECT_FALSE(fs::exists(items[1].output));
    // Piece by piece, as the main window keeps one request's article and rewrite.
    const std::string first = std::string(1500, 'x') + "华为Mate";
    const std::string second = std::string(1500, 'y') + "华为Mate";
    // Only a.txt's two pieces are handed on, with the term restored on both sides; the failed
    // b.txt hands nothing on.
    EXPECT_EQ(handedOn, (std::vector<std::pair<std::string, std::string>>{{first, first}, {second, second}}));
}

// Outputs in the input's encoding when asked: each as it came, a text GBK cannot hold in UTF-8
// with a warning; a few bad bytes go through with a warning in the file's result.
TEST_F(BatchFolder, OutputsInTheInputsEncodingWhenAsked) {
    // A UTF-16 little-endian BOM followed by two characters.
    const std::string utf16 = std::string("\xFF\xFE\x25\x66\x29\x59", 6); // 春天
    const auto items = std::vector<BatchItem>{Item("gbk.txt", Utf8ToLocal("一时")), Item("utf16.txt", utf16),
                                              Item("bom.txt", "\xEF\xBB\xBF好"), Item("emoji.txt", Utf8ToLocal("好")),
                                              Item("stray.txt", "春天来了，花儿开了。\x80天气很好，我们去公园。")};
    BatchRun run(
        items,
        [&](std::string_view piece) {
            PieceAnswer answer;
            answer.kind = Kind::Rewritten;
            // The && stops pieces other than "好" from counting. bom.txt's "好" takes calls from 0
            // to 1, so emoji.txt's "好" is the second and gets an emoji that GBK cannot hold.
            answer.text = piece == "好" && calls++ == 1 ? "好😀" : std::string(piece);
            return answer;
        },
        2000);
    run.SetWriteInInputEncoding(true);
    RecordingObserver observer;
    run.Run(observer);
    // The GBK, UTF-16 and BOM inputs come back byte for byte in their own encoding.
    EXPECT_EQ(Read(items[0].output), Utf8ToLocal("一时"));
    EXPECT_EQ(Read(items[1].output), utf16);
    EXPECT_EQ(Read(items[2].output), "\xEF\xBB\xBF好");
    // emoji.txt came in as GBK but its rewrite holds a character GBK cannot hold, so the output is
    // UTF-8 with a warning.
    EXPECT_EQ(Read(items[3].output), "好😀");
    EXPECT_EQ(observer.results.at(3).warning, "改写结果含有 GBK 无法表示的字符，已写成 UTF-8");
    EXPECT_EQ(observer.results.at(4).status, Status::Done);
    EXPECT_EQ(observer.results.at(4).warning, "有 1 处无法识别的字节，已显示为 �");
    for (const FileResult& result : observer.results) {
        EXPECT_EQ(result.status, Status::Done) << result.message;
    }
}

// A 250-character stem plus the 11-byte marker and extension makes 261 bytes, past the limit.
// PlanOutputs refuses it, and the run reports that refusal without a request, so only b.txt's
// piece is sent.
TEST_F(BatchFolder, AFileWhoseOutputCannotBeMadeIsRefusedBeforeAnyRequest) {
    const std::string longName(250, 'x');
    auto items = std::vector<BatchItem>{Item(longName + ".txt", "一"), Item("b.txt", "二")};
    std::vector<std::string> inputs = {items[0].input, items[1].input};
    const OutputPlan plan = PlanOutputs(inputs, (dir / "out").string());
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i].output = plan.outputs[i];
        items[i].refusal = plan.refusals[i];
    }
    BatchRun run(items, Rewriter(), 2000);
    RecordingObserver observer;
    run.Run(observer);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(pieces, std::vector<std::string>{"二"});
    EXPECT_EQ(observer.results.at(0).status, Status::Failed);
    EXPECT_EQ(observer.results.at(0).message, plan.refusals[0]);
    EXPECT_EQ(observer.results.at(1).status, Status::Done);
}

// The stop comes in a.txt's first PieceDone, so the second piece is never requested. a.txt is
// Unfinished and unwritten, and notReached counts it as well as b.txt.
TEST_F(BatchFolder, AStopInTheMiddleOfAFileLeavesItUnwritten) {
    std::string two = std::string(1500, 'x') + "\r\n" + std::string(1500, 'y');
    const auto items = std::vector<BatchItem>{Item("a.txt", two), Item("b.txt", "二")};
    BatchRun run(items, Rewriter(), 2000);
    RecordingObserver observer;
    observer.onPiece = [&](std::size_t, std::size_t done) {
        if (done == 1) {
            run.Stop();
        }
    };
    run.Run(observer);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(observer.results.at(0).status, Status::Unfinished);
    EXPECT_FALSE(fs::exists(items[0].output));
    EXPECT_EQ(observer.summary.end, BatchSummary::End::Stopped);
    EXPECT_EQ(observer.summary.notReached, 2u);
}

// The run goes on a worker thread. After file 0, the hook pauses it and then raises the flag, so
// Paused() is already true when the test thread sees the flag. A resumed run makes all three calls
// and completes; a stopped one makes one and leaves two not reached.
TEST_F(BatchFolder, APauseHoldsTheNextRequestUntilResumedOrStopped) {
    const auto items = std::vector<BatchItem>{Item("a.txt", "一"), Item("b.txt", "二"), Item("c.txt", "三")};
    for (const bool resume : {true, false}) {
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        calls = 0;
        BatchRun run(items, Rewriter(), 2000);
        RecordingObserver observer;
        std::atomic<bool> paused{false};
        observer.onFinish = [&](std::size_t index) {
            if (index == 0) {
                run.Pause(true);
                paused = true;
            }
        };
        std::thread worker([&] { run.Run(observer); });
        // Spins until the run is paused inside file 0's FileFinished.
        while (!paused) {
            std::this_thread::yield();
        }
        EXPECT_TRUE(run.Paused());
        if (resume) {
            run.Pause(false);
        } else {
            run.Stop();
        }
        worker.join();
        EXPECT_EQ(calls, resume ? 3 : 1);
        EXPECT_EQ(observer.summary.end, resume ? BatchSummary::End::Completed : BatchSummary::End::Stopped);
        EXPECT_EQ(observer.summary.notReached, resume ? 0u : 2u);
    }
}

// Removing the out folder after a.txt makes b.txt's write fail after its request. b.txt fails with
// the write's reason, and the run ends OutputFailed with that same message. c.txt is never asked
// for, so calls stays at 2.
TEST_F(BatchFolder, AnOutputThatCannotBeWrittenEndsTheRun) {
    const auto items = std::vector<BatchItem>{Item("a.txt", "一"), Item("b.txt", "二"), Item("c.txt", "三")};
    BatchRun run(items, Rewriter(), 2000);
    RecordingObserver observer;
    observer.onFinish = [&](std::size_t index) {
        if (index == 0) {
            fs::remove_all(dir / "out"); // the output folder taken away in the middle of the run
        }
    };
    run.Run(observer);
    EXPECT_EQ(observer.results.at(0).status, Status::Done);
    EXPECT_EQ(observer.results.at(1).status, Status::Failed);
    EXPECT_NE(observer.results.at(1).message, "");
    EXPECT_EQ(observer.summary.end, BatchSummary::End::OutputFailed);
    EXPECT_EQ(observer.summary.message, observer.results.at(1).message);
    EXPECT_EQ(observer.summary.notReached, 1u);
    EXPECT_EQ(calls, 2); // the third file's points are not spent
}

// The input is removed before the run: its file fails saying it does not exist, and the next file
// is still done.
TEST_F(BatchFolder, AFileGoneBeforeItsTurnFailsWithAReason) {
    const auto items = std::vector<BatchItem>{Item("a.txt", "一"), Item("b.txt", "二")};
    fs::remove(items[0].input);
    BatchRun run(items, Rewriter(), 2000);
    RecordingObserver observer;
    run.Run(observer);
    EXPECT_EQ(observer.results.at(0).status, Status::Failed);
    EXPECT_EQ(observer.results.at(0).message, "文件不存在");
    EXPECT_EQ(observer.results.at(1).status, Status::Done);
}

TEST_F(BatchFolder, AnOutputIsNeverWrittenOverAnInput) {
    // "a.txt" would be written to "a.润色.txt", which is itself one of the inputs.
    const BatchItem first = Item("a.txt", "一");
    const BatchItem second = Item("a.润色.txt", "原本就叫这个名字");
    // The first item's output is set by hand to the second item's input, without PlanOutputs. The
    // run refuses that file, leaves the second input unchanged and then rewrites the second file
    // normally.
    const std::vector<BatchItem> items = {{first.input, second.input, {}}, second};
    BatchRun run(items, Rewriter(), 2000);
    RecordingObserver observer;
    run.Run(observer);
    EXPECT_EQ(observer.results.at(0).status, Status::Failed);
    EXPECT_NE(observer.results.at(0).message.find("覆盖输入文件"), std::string::npos);
    EXPECT_EQ(Read(second.input), "原本就叫这个名字");
    EXPECT_EQ(observer.results.at(1).status, Status::Done);
}

} // namespace
} // namespace runse
