// What a batch does with a file before and after its requests: cutting the longest file taken
// (16 MB) when it is one line without a break, and reading it.

#include "batch/article_file.h"
#include "batch/article_split.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

// One line of Chinese text filling kMaxArticleFileBytes: no line break, a clause mark every 40
// characters or so and no sentence end (the cut finds a clause mark in each piece), or no mark at
// all (the cut falls at the limit every time).
std::string OneLine(bool marks) {
    std::string text;
    std::uint32_t seed = 1;
    const std::size_t limit = runse::kMaxArticleFileBytes - 3;
    while (text.size() < limit) {
        seed = seed * 1664525u + 1013904223u;
        const std::uint32_t r = seed >> 8;
        const char32_t c = marks && r % 40 == 0 ? U'，' : static_cast<char32_t>(0x4E00 + r % 3000);
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
    return text;
}

void BM_CutSixteenMegabyteLine(benchmark::State& state) {
    const std::string line = OneLine(state.range(0) != 0);
    std::size_t pieces = 0;
    for (auto _ : state) {
        const runse::ArticlePieces layout = runse::SplitArticle(line, 2000);
        pieces = layout.pieces.size();
        benchmark::DoNotOptimize(layout);
    }
    state.counters["pieces"] = static_cast<double>(pieces);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_CutSixteenMegabyteLine)->ArgName("clause_marks")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DecodeSixteenMegabytes(benchmark::State& state) {
    const std::string line = OneLine(true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(runse::DecodeArticle(line));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_DecodeSixteenMegabytes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
