// A WebRequest round trip on loopback beside a bare libcurl request of the same bytes, against
// the same peer in the same run, so the figure shows what the request layer itself costs.

#include "rewrite/rewrite_request.h"
#include "service/web_request.h"
#include "test_peer.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <string>

namespace {

using runse::test::PeerReply;
using runse::test::TestPeer;

// Each character of the sentence is three UTF-8 bytes, 51 bytes for its 17 characters, so 118
// copies make 6018 bytes. Cutting at 6000, a multiple of three, keeps 2000 whole characters.
std::string Article() {
    std::string article;
    const std::string sentence = "今天天气很好，我们一起去公园散步。";
    while (article.size() < 6000) { // 2000 Chinese characters of three bytes
        article += sentence;
    }
    return article.substr(0, 6000);
}

// Both benchmarks share this one peer. The static flag runs the set-up lambda once, on the first
// call, so the default reply is in place before any request reaches the peer.
TestPeer& Peer() {
    static TestPeer peer;
    static const bool ready = [] {
        PeerReply reply = PeerReply::Text(R"({"code":0,"msg":"ok","html":"\u4f60\u597d"})");
        reply.headers = {"Set-Cookie: sid=abc; path=/", "Content-Type: application/json"};
        peer.SetDefault(reply);
        return true;
    }();
    (void)ready;
    return peer;
}

// The libcurl write callback, used for both the body and the headers. Returning the full count
// tells libcurl every byte was taken; any other value makes it abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

void BM_WebRequestRoundTrip(benchmark::State& state) {
    const std::string url = Peer().BaseUrl() + "/zb_users/theme/Tarvo_Ai/data/novip.php?type=cx";
    const std::string body = runse::RewriteRequestBody(Article(), 0);
    runse::CookieJar jar("sid=abc");
    for (auto _ : state) {
        benchmark::DoNotOptimize(runse::WebRequest(url, runse::kPost, body, jar));
    }
}
BENCHMARK(BM_WebRequestRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A fresh easy handle is made and freed each iteration, so connection set-up is inside every timed
// round trip.
void BM_BareCurlRoundTrip(benchmark::State& state) {
    const std::string url = Peer().BaseUrl() + "/zb_users/theme/Tarvo_Ai/data/novip.php?type=cx";
    const std::string body = runse::RewriteRequestBody(Article(), 0);
    for (auto _ : state) {
        CURL* curl = curl_easy_init();
        curl_slist* headers = nullptr;
        // The empty "Expect:" line removes the Expect: 100-continue header that libcurl adds to
        // larger POST bodies, so the request does not wait for an interim reply.
        for (const char* line : {"Cookie: sid=abc", "Accept: */*", "Referer: x", "Accept-Language: zh-cn",
                                 "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)",
                                 "Content-Type: application/x-www-form-urlencoded", "Expect:"}) {
            headers = curl_slist_append(headers, line);
        }
        std::string reply;
        std::string replyHeaders;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // libcurl keeps only the pointer given to POSTFIELDS, so body must outlive
        // curl_easy_perform. The explicit size stops libcurl from measuring the body with strlen.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Collect);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &replyHeaders);
        curl_easy_perform(curl);
        benchmark::DoNotOptimize(reply);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
}
BENCHMARK(BM_BareCurlRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Global libcurl set-up comes before any handle is made in either benchmark. Its clean-up runs
    // only after every benchmark has finished.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
