// What hostile input costs: JsonField on long blank runs (time against length), how long a request
// to a silent peer waits (configured time-out against observed), and the peak memory of one
// rewrite request by the size of its reply. bench/hostile-figures.sh runs each memory case in a
// process of its own, since a process's peak resident size only grows.

#include "rewrite/rewrite_request.h"
#include "service/extract.h"
#include "service/http_request.h"
#include "service/service_base.h"
#include "service/web_request.h"
#include "test_peer.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

namespace runse {
namespace {

using test::PeerReply;
using test::TestPeer;

// --- JsonField on the values that made a backtracking engine recurse or retry per character ---

void BM_JsonField_LineFeedThenBlanks(benchmark::State& state) {
    const std::string reply =
        "{\"code\":0,\"msg\":\"a\n" + std::string(static_cast<std::size_t>(state.range(0)), ' ') + "\"}";
    for (auto _ : state) {
        benchmark::DoNotOptimize(JsonField(reply, "msg"));
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_JsonField_LineFeedThenBlanks)->RangeMultiplier(8)->Range(1 << 10, 1 << 22)->Complexity(benchmark::oN);

void BM_JsonField_LineFeedsThenTextAndReturn(benchmark::State& state) {
    const std::string reply =
        "{\"code\":0,\"msg\":\"" + std::string(static_cast<std::size_t>(state.range(0)), '\n') + "x\r\"}";
    for (auto _ : state) {
        benchmark::DoNotOptimize(JsonField(reply, "msg"));
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_JsonField_LineFeedsThenTextAndReturn)
    ->RangeMultiplier(8)
    ->Range(1 << 10, 1 << 22)
    ->Complexity(benchmark::oN);

// --- Time-outs: one request to a peer that reads it and never answers ---

// Arguments: time-out in seconds as given to WebRequest (0 = left out, -1 = a lent request object
// with 2 s of its own), and 1 for a POST of a 20 KB body, 0 for a GET. Reported time is the wait.
void BM_StalledPeer(benchmark::State& state) {
    const int timeout = static_cast<int>(state.range(0));
    const bool post = state.range(1) == 1;
    TestPeer peer;
    PeerReply stall;
    stall.action = PeerReply::Action::Stall;
    peer.SetDefault(stall);
    for (auto _ : state) {
        HttpRequest lent;
        WebRequestOptions o;
        o.method = post ? kPost : kGet;
        o.body = post ? std::string(20000, 'a') : std::string();
        o.timeoutSeconds = timeout;
        if (timeout == -1) {
            lent.SetTimeouts(2000, 2000, 2000, 2000);
            o.requestObject = &lent;
        }
        const auto start = std::chrono::steady_clock::now();
        const std::string body = WebRequest(peer.BaseUrl() + "/", o);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!body.empty()) {
            state.SkipWithError("a stalled peer gave a reply");
        }
    }
    state.counters["configured_s"] = timeout == -1 ? 2 : timeout < 1 ? 15 : timeout;
}
BENCHMARK(BM_StalledPeer)
    ->ArgNames({"timeout", "post"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({5, 0})
    ->Args({5, 1})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({-1, 0})
    ->Args({-1, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// --- Peak memory of one rewrite request by the size of its reply ---

std::size_t ResidentBytes() {
    long pages = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::size_t PeakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// Argument: the reply's size in KiB; second argument 1 when the peer announces its length. The
// reply is a rewrite reply, {"code":0,"html":"\u4f60..."}, streamed by the peer (which never
// holds it whole). Counters: the reply's size and the peak resident size above the one before the
// request, both in MiB. Meaningful for the first run of a process only.
void BM_RewriteReplyPeakMemory(benchmark::State& state) {
    const std::size_t replyBytes = static_cast<std::size_t>(state.range(0)) * 1024;
    TestPeer peer;
    OverrideServiceBaseForTesting(peer.BaseUrl());
    PeerReply reply;
    reply.bodyFirst = "{\"code\":0,\"html\":\"";
    reply.bodyLast = "\"}";
    reply.body = "\\u4f60";
    reply.bodyRepeat = (replyBytes - reply.bodyFirst.size() - reply.bodyLast.size()) / reply.body.size();
    reply.announceLength = state.range(1) == 1;
    peer.SetDefault(reply);
    const std::size_t before = ResidentBytes();
    bool succeeded = false;
    for (auto _ : state) {
        CookieJar jar("sid=1");
        succeeded = RewriteArticle("春", 0, 0, jar).Succeeded;
    }
    const double mib = 1024.0 * 1024.0;
    state.counters["reply_MiB"] = static_cast<double>(replyBytes) / mib;
    state.counters["peak_above_start_MiB"] = static_cast<double>(PeakResidentBytes() - before) / mib;
    state.counters["succeeded"] = succeeded ? 1 : 0;
}
BENCHMARK(BM_RewriteReplyPeakMemory)
    ->ArgNames({"KiB", "announced"})
    ->Args({12, 1})
    ->Args({1024, 1})
    ->Args({8 * 1024, 1})
    ->Args({100 * 1024, 1})
    ->Args({100 * 1024, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace runse

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
