// The score of a rewrite (改写率 and the highlighted runs) in its worst cases: 2000 characters
// against 2000 with nothing in common, reversed, every other character changed, and sentence ends
// moved; and the score of a one-million-character file of a batch.

#include "batch/article_split.h"
#include "batch/batch_run.h"
#include "rewrite/changes.h"
#include "service/utf8.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

std::string ToUtf8(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        runse::utf8::AppendUtf8(out, c);
    }
    return out;
}

// Chinese sentences of varied characters (3000 CJK characters, drawn by a fixed generator), a
// sentence end every 20 or so, a line break every fifth sentence.
std::u32string Article(std::size_t length, std::uint32_t seed) {
    std::u32string text;
    int sentences = 0;
    while (text.size() < length) {
        seed = seed * 1664525u + 1013904223u;
        const std::uint32_t r = seed >> 8;
        if (r % 20 == 0) {
            text.push_back(U'。');
            if (++sentences % 5 == 0) {
                text.push_back(U'\n');
            }
        } else if (r % 11 == 0) {
            text.push_back(U'，');
        } else {
            text.push_back(static_cast<char32_t>(0x4E00 + r % 3000));
        }
    }
    text.resize(length);
    return text;
}

struct Pair {
    std::string before;
    std::string after;
};

Pair Case(int which) {
    const std::u32string a = Article(2000, 1);
    std::u32string b;
    switch (which) {
    case 0: // nothing in common: characters from another block
        for (char32_t c : a) {
            b.push_back(c + 0x3000);
        }
        break;
    case 1: // reversed
        b.assign(a.rbegin(), a.rend());
        break;
    case 2: // every other character changed
        b = a;
        for (std::size_t i = 0; i < b.size(); i += 2) {
            b[i] = static_cast<char32_t>(0xAC00 + i % 500);
        }
        break;
    default: // every sentence end moved by a few characters, as many of them
        b = a;
        for (std::size_t i = 0; i + 4 < b.size(); ++i) {
            if (b[i] == U'。') {
                std::swap(b[i], b[i + 3]);
                i += 3;
            }
        }
        break;
    }
    return {ToUtf8(a), ToUtf8(b)};
}

void BM_Score2000(benchmark::State& state) {
    const Pair pair = Case(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(runse::CompareTexts(pair.before, pair.after));
    }
    state.counters["rate %"] = runse::CompareTexts(pair.before, pair.after).rewriteRate;
}
BENCHMARK(BM_Score2000)
    ->ArgName("case")
    ->Arg(0) // nothing in common
    ->Arg(1) // reversed
    ->Arg(2) // every other character changed
    ->Arg(3) // sentence ends moved
    ->Unit(benchmark::kMillisecond);

// A file of a batch: one million characters cut as the batch cuts it, every piece rewritten with
// every third character changed and one sentence end moved per sentence; the score of the file.
void BM_ScoreMillionCharacterFile(benchmark::State& state) {
    const std::u32string article = Article(1000000, 3);
    const runse::ArticlePieces layout = runse::SplitArticle(ToUtf8(article), 2000);
    std::vector<std::string> rewritten;
    for (const std::string& piece : layout.pieces) {
        std::u32string text;
        for (std::size_t i = 0; i < piece.size();) {
            char32_t c = 0;
            const int n =
                runse::utf8::Decode(reinterpret_cast<const unsigned char*>(piece.data()) + i, piece.size() - i, c);
            text.push_back(c);
            i += static_cast<std::size_t>(n);
        }
        for (std::size_t i = 0; i < text.size(); i += 3) {
            if (text[i] >= 0x4E00 && text[i] < 0x9FFF) {
                text[i] = static_cast<char32_t>(0xAC00 + i % 500);
            }
        }
        rewritten.push_back(ToUtf8(text));
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(runse::FileRewriteRate(layout, rewritten));
    }
    state.counters["pieces"] = static_cast<double>(layout.pieces.size());
    state.counters["rate %"] = runse::FileRewriteRate(layout, rewritten);
}
BENCHMARK(BM_ScoreMillionCharacterFile)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
