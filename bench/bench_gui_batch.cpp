// A batch of 100 articles of 2000 characters against the stand-in service (a real process on
// loopback, started by this benchmark), beside bare libcurl requests of the same bytes to the same
// stand-in in the same run. The bare requests are what the stand-in itself takes (plus the least a
// client can do: one libcurl request each); what a batch takes beyond them per article is the
// client's share: reading and decoding the file, cutting and joining, composing the request and
// reading the reply through WebRequest, the atomic write of the output, and, through the window,
// carrying each report to the window thread and showing it.
//
// Each article fits one request, so a batch sends 100 requests, as the bare loop does.

#include "account/account_requests.h"
#include "account/login_request.h"
#include "batch/article_file.h"
#include "batch/batch_run.h"
#include "batch/batch_window.h"
#include "rewrite/rewrite_rules.h"
#include "rewrite/rewrite_request.h"
#include "service/service_base.h"
#include "shell/look.h"
#include "shell/session_state.h"
#include "shell/toolkit.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Each benchmark checks or counts against this number: BM_BatchRun wants a summary of this many
// done, PerArticle multiplies iterations by it, and the window check expects the literal "完成 100
// 个", which must change with it.
constexpr int kArticles = 100;
#ifdef RUNSE_STANDIN_BIN
constexpr const char* kStandinBin = RUNSE_STANDIN_BIN;
#else
constexpr const char* kStandinBin = "";
#endif
constexpr const char* kCaptcha = "4321";

// Owned by main and reached through g_setup; inputs[i] is the file on disk and bodies[i] the
// request body for the same article, in the same order.
struct Setup {
    QTemporaryDir folder;
    QProcess standin;
    std::vector<std::string> inputs;
    std::vector<std::string> bodies;
    std::string error;

    fs::path In() const { return fs::path(folder.path().toStdString()) / "in"; }
    fs::path Out() const { return fs::path(folder.path().toStdString()) / "out"; }
};

Setup* g_setup = nullptr;

// A header "第n篇。" and then the four sentences in turn, starting at n % 4 so articles differ,
// padded with 好. The count adds s.size() / 3 because every character of the sentences is three
// bytes in UTF-8; for n = 7 the header counts 3 + 1 = 4 characters.
std::string Article(int n) {
    static const char* sentences[] = {
        "我们今天一起去公园散步，天气非常好，大家都很开心。",
        "这个方法可以帮助我们提高工作效率，节省很多时间。",
        "随着科技的发展，人们的生活发生了很大的变化。",
        "学习是一件需要长期坚持的事情，不能半途而废。",
    };
    std::string text = "第" + std::to_string(n) + "篇。";
    int chars = 3 + static_cast<int>(std::to_string(n).size());
    for (int i = n; chars + 24 <= 2000; ++i) {
        const std::string s = sentences[i % 4];
        text += s;
        chars += static_cast<int>(s.size() / 3);
    }
    while (chars < 2000) {
        text += "好";
        ++chars;
    }
    return text;
}

bool Prepare(Setup& s) {
    s.standin.setProcessChannelMode(QProcess::MergedChannels);
    s.standin.start(QString::fromUtf8(kStandinBin),
                    {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
                     s.folder.filePath(QStringLiteral("standin.db")), QStringLiteral("--test-captcha"),
                     QString::fromLatin1(kCaptcha), QStringLiteral("--start-points"), QStringLiteral("1000000000"),
                     QStringLiteral("--quiet")});
    static const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));
    QByteArray seen;
    QString base;
    for (int i = 0; i < 100 && base.isEmpty(); ++i) {
        s.standin.waitForReadyRead(100);
        seen += s.standin.readAll();
        const auto match = listening.match(QString::fromUtf8(seen));
        if (match.hasMatch()) {
            base = match.captured(1);
        }
    }
    if (base.isEmpty()) {
        s.error = "the stand-in did not start";
        return false;
    }
    runse::OverrideServiceBaseForTesting(base.toStdString());
    runse::State().RegisterCookies.Set("");
    // Each form is preceded by a captcha fetch on the same cookie jar that the form then sends.
    runse::FetchCaptchaBytes(runse::State().RegisterCookies);
    if (!runse::SendRegistration("bench", "bench1234", "bench@example.com", kCaptcha, runse::State().RegisterCookies)
             .Succeeded) {
        s.error = "registration refused";
        return false;
    }
    runse::FetchCaptchaBytes(runse::State().SessionCookies);
    const runse::LoginOutcome login = runse::SignIn("bench", "bench1234", kCaptcha, runse::State().SessionCookies);
    if (login.result != runse::LoginOutcome::Result::SignedIn) {
        s.error = "sign-in refused";
        return false;
    }
    // Kept for the rewrite address and the isVip argument that both request loops use.
    runse::State().IsVip = login.Level.IsVip;
    fs::create_directories(s.In());
    fs::create_directories(s.Out());
    for (int i = 0; i < kArticles; ++i) {
        const fs::path path = s.In() / ("article-" + std::to_string(i) + ".txt");
        const std::string article = Article(i);
        std::ofstream(path, std::ios::binary) << article;
        s.inputs.push_back(path.string());
        // Composed here, outside any timing, so the bare loop sends ready bytes and the batch
        // alone pays for composing.
        s.bodies.push_back(runse::RewriteRequestBody(article, 0));
    }
    return true;
}

// Runs with timing paused, so every iteration writes its outputs into an empty folder.
void ClearOutputs(const Setup& s) {
    fs::remove_all(s.Out());
    fs::create_directories(s.Out());
}

// libcurl write callback; returning size * count tells libcurl all bytes were taken, and any other
// value aborts the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One bare request: the same body, cookies and header lines, no reading beyond collecting bytes.
std::string BarePost(const std::string& url, const std::string& body, const std::string& cookies) {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    const std::string cookieLine = "Cookie: " + cookies;
    // The empty "Expect:" line keeps libcurl from sending Expect: 100-continue and waiting for the
    // reply to it before the body.
    for (const char* line : {cookieLine.c_str(), "Accept: */*", "Referer: x", "Accept-Language: zh-cn",
                             "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)",
                             "Content-Type: application/x-www-form-urlencoded", "Expect:"}) {
        headers = curl_slist_append(headers, line);
    }
    std::string reply;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // The size is given explicitly so libcurl does not look for a terminating zero; POSTFIELDS
    // does not copy, so body must outlive curl_easy_perform.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    // The result is not checked; a failed transfer leaves reply empty.
    curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

// kIsRate divides by elapsed time and kInvert flips it, giving seconds per article: 2 iterations
// of 100 articles in 4 s give 200 / 4 = 50 per second, shown as 0.02 s.
void PerArticle(benchmark::State& state) {
    state.counters["per_article"] = benchmark::Counter(static_cast<double>(state.iterations()) * kArticles,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BareRequests(benchmark::State& state) {
    const Setup& s = *g_setup;
    const std::string url = runse::RewriteAddress(runse::State().IsVip.load());
    const std::string cookies = runse::State().SessionCookies.Text();
    // One untimed request first; a reply without "code":"0" skips the benchmark.
    if (BarePost(url, s.bodies[0], cookies).find("\"code\":\"0\"") == std::string::npos) {
        state.SkipWithError("the stand-in refused the bare request");
        return;
    }
    for (auto _ : state) {
        for (const std::string& body : s.bodies) {
            benchmark::DoNotOptimize(BarePost(url, body, cookies));
        }
    }
    PerArticle(state);
}
BENCHMARK(BM_BareRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BatchRun(benchmark::State& state) {
    const Setup& s = *g_setup;
    std::vector<runse::BatchItem> items;
    for (const std::string& input : s.inputs) {
        items.push_back({input, (s.Out() / runse::OutputFileName(fs::path(input).filename().string())).string(), {}});
    }
    // Read once and captured by value, so the per-piece function does not load the atomic per
    // request.
    const int isVip = runse::State().IsVip.load();
    runse::BatchObserver quiet;
    for (auto _ : state) {
        state.PauseTiming();
        ClearOutputs(s);
        // Each article fits kMaxArticleChars, so the run sends one RewritePiece request per
        // article.
        runse::BatchRun run(
            items,
            [isVip](std::string_view piece) {
                return runse::RewritePiece(piece, 0, isVip, runse::State().SessionCookies);
            },
            runse::kMaxArticleChars);
        struct Count : runse::BatchObserver {
            runse::BatchSummary summary;
            void Finished(const runse::BatchSummary& s) override { summary = s; }
        } observer;
        // Only Run is timed; building the run and the observer is paused like the folder clearing.
        state.ResumeTiming();
        run.Run(observer);
        // Finished stores the summary, and anything short of every article done skips the
        // benchmark.
        if (observer.summary.done != kArticles) {
            state.SkipWithError("not every article was done");
            return;
        }
    }
    PerArticle(state);
}
BENCHMARK(BM_BatchRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BatchWindow(benchmark::State& state) {
    const Setup& s = *g_setup;
    auto* window = runse::LoadWindow<runse::BatchWindow>();
    QStringList inputs;
    for (const std::string& input : s.inputs) {
        inputs << QString::fromStdString(input);
    }
    window->AddInputs(inputs);
    window->SetOutputFolder(QString::fromStdString(s.Out().string()));
    auto* status = window->findChild<QLabel*>(QStringLiteral("标签_状态"));
    for (auto _ : state) {
        state.PauseTiming();
        ClearOutputs(s);
        state.ResumeTiming();
        window->StartBatch();
        // WaitForMoreEvents sleeps until the next event instead of spinning, and the batch's
        // reports reach the window only through this loop.
        while (window->Running()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        if (!status->text().startsWith(QStringLiteral("全部处理完：完成 100 个"))) {
            state.SkipWithError(status->text().toStdString().c_str());
            break;
        }
    }
    // Events are processed until the batch's threads are gone, so the window is not deleted under
    // a running thread.
    while (runse::testing::RunningThreads() > 0) {
        QCoreApplication::processEvents();
    }
    delete window;
    PerArticle(state);
}
BENCHMARK(BM_BatchWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (*kStandinBin == '\0') {
        std::fprintf(stderr, "bench_gui_batch: built without the stand-in service (RUNSE_BUILD_STANDIN=OFF)\n");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // An explicit QT_QPA_PLATFORM is kept; otherwise windows are created offscreen.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QTemporaryDir data; // nothing of the run lands in the user's own folders
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    runse::ApplyLook(app);
    runse::testing::SetAutoAnswer(true);
    // Must precede every curl_easy_init, in BarePost and in the program's own requests.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    Setup setup;
    g_setup = &setup;
    if (!Prepare(setup)) {
        std::fprintf(stderr, "bench_gui_batch: %s\n", setup.error.c_str());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    setup.standin.terminate();
    setup.standin.waitForFinished(5000);
    curl_global_cleanup();
    return 0;
}
