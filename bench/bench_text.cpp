// The text layer on the path of one rewrite: counting and encoding a 2000-character article,
// reading the code of the service's reply and decoding its escaped text.

#include "service/codec.h"
#include "service/extract.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// A Chinese article of exactly 2000 UTF-16 code units: sentences with full-width punctuation,
// a few ASCII words and a paragraph break (CR LF) after every fifth sentence.
const std::string& article() {
    static const std::string text = [] {
        const std::string sentences[] = {
            "伪原创工具可以帮助站长快速生成高质量的原创文章，",
            "搜索引擎更喜欢内容丰富、结构清晰的页面。",
            "我们在写作时应当注意段落之间的逻辑关系，",
            "同时保持语言流畅自然，避免重复啰嗦的表达。",
            "使用SEO技巧时也要兼顾读者的阅读体验。",
        };
        std::string out;
        for (std::size_t i = 0; runse::CountChars(out) < 2000; ++i) {
            out += sentences[i % 5];
            if (i % 5 == 4) {
                out += "\r\n";
            }
        }
        // Trim back to exactly 2000 code units, on a character boundary.
        while (runse::CountChars(out) > 2000) {
            std::size_t cut = out.size() - 1;
            while ((static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) {
                --cut;
            }
            out.erase(cut);
        }
        return out;
    }();
    return text;
}

// The article as the service returns it: every non-ASCII character as \uXXXX, CR LF as \r\n.
std::string escape(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            out += b == '\r' ? "\\r" : b == '\n' ? "\\n" : std::string(1, static_cast<char>(b));
            ++i;
            continue;
        }
        // The article holds only three-byte characters beyond ASCII.
        const unsigned cp = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
                            (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", cp);
        out += buffer;
        i += 3;
    }
    return out;
}

const std::string& escapedText() {
    static const std::string text = escape(article());
    return text;
}

const std::string& reply() {
    static const std::string text =
        "{\"code\":0,\"msg\":\"\\u8f6c\\u6362\\u6210\\u529f\",\"html\":\"" + escapedText() + "\"}";
    return text;
}

void BM_CountChars(benchmark::State& state) {
    const std::string& text = article();
    for (auto _ : state) {
        benchmark::DoNotOptimize(runse::CountChars(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetLabel(std::to_string(text.size()) + " bytes in");
}
BENCHMARK(BM_CountChars);

void BM_UrlEncode(benchmark::State& state) {
    const std::string& text = article();
    for (auto _ : state) {
        benchmark::DoNotOptimize(runse::UrlEncode(text, true, true));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetLabel(std::to_string(text.size()) + " bytes in");
}
BENCHMARK(BM_UrlEncode);

void BM_JsonField_Code(benchmark::State& state) {
    const std::string& text = reply();
    if (runse::JsonField(text, "code") != "0") {
        state.SkipWithError("JsonField did not read code 0");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(runse::JsonField(text, "code"));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetLabel(std::to_string(text.size()) + " bytes in");
}
BENCHMARK(BM_JsonField_Code);

void BM_TakeBetween_Html(benchmark::State& state) {
    const std::string& text = reply();
    for (auto _ : state) {
        benchmark::DoNotOptimize(runse::TakeBetween(text, "\"html\":\"", "\"}"));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetLabel(std::to_string(text.size()) + " bytes in");
}
BENCHMARK(BM_TakeBetween_Html);

void BM_UnescapeUnicode(benchmark::State& state) {
    const std::string& text = escapedText();
    if (runse::UnescapeUnicode(text) != article()) {
        state.SkipWithError("UnescapeUnicode did not give the article back");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(runse::UnescapeUnicode(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetLabel(std::to_string(text.size()) + " bytes in");
}
BENCHMARK(BM_UnescapeUnicode);

} // namespace

BENCHMARK_MAIN();
