// Search over a history of 10,000 kept rewrites, each a 2000-character article and its rewritten
// form of the same length (and 20 older ones made for the worst case of a short piece), through the
// history store as the history window calls it (at most 500 lines, newest first).
//
// The texts are drawn from 3,000 Chinese characters with a Zipf law of exponent 0.8 (the most common
// one about 5 % of all characters, as "的" is in Chinese text), full-width punctuation every dozen
// characters or so, and a paragraph break now and then; the rewritten form changes about a third of
// the characters. The history is built once per run through HistoryStore::Add, one transaction per
// rewrite as the program writes it, in a folder on /dev/shm where one exists (no disk flushes while
// building; a search reads the file through the page cache either way).

#include "history/history_store.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kRewrites = 10000;
constexpr int kArticleChars = 2000;
constexpr std::size_t kListLines = 500; // what the history window asks for
constexpr int kWorstCaseRewrites = 20;
constexpr const char* kFloodChar = "龘"; // U+9F98, outside the corpus's characters

std::string Utf8(char32_t c) {
    std::string s;
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
    return s;
}

class Corpus {
public:
    Corpus() : m_random(20240501) {
        // Characters of the basic CJK block in a fixed shuffled order: rank 0 is the most common.
        std::vector<char32_t> all;
        for (char32_t c = 0x4E00; c < 0x4E00 + 6000; ++c) {
            all.push_back(c);
        }
        std::shuffle(all.begin(), all.end(), m_random);
        std::vector<double> weights;
        for (int rank = 0; rank < 3000; ++rank) {
            m_chars.push_back(Utf8(all[static_cast<std::size_t>(rank)]));
            weights.push_back(1.0 / std::pow(rank + 1, 0.8));
        }
        m_pick = std::discrete_distribution<int>(weights.begin(), weights.end());
    }

    std::string Article() {
        std::string text;
        int chars = 0;
        int sinceMark = 0;
        while (chars < kArticleChars) {
            if (sinceMark > 8 && m_random() % 6 == 0) {
                text += (m_random() % 3 == 0) ? "。" : "，";
                sinceMark = 0;
                if (m_random() % 25 == 0 && chars + 2 < kArticleChars) {
                    text += "\r\n";
                    chars += 2;
                }
            } else {
                text += m_chars[static_cast<std::size_t>(m_pick(m_random))];
                ++sinceMark;
            }
            ++chars;
        }
        return text;
    }

    // A third of the characters replaced by others of the same law.
    std::string Rewritten(const std::string& article) {
        std::string out;
        for (std::size_t i = 0; i < article.size();) {
            const auto lead = static_cast<unsigned char>(article[i]);
            const std::size_t n = lead < 0x80 ? 1 : 3;
            if (n == 3 && article.compare(i, 3, "，") != 0 && article.compare(i, 3, "。") != 0 && m_random() % 3 == 0) {
                out += m_chars[static_cast<std::size_t>(m_pick(m_random))];
            } else {
                out.append(article, i, n);
            }
            i += n;
        }
        return out;
    }

    const std::string& CharOfRank(int rank) const { return m_chars[static_cast<std::size_t>(rank)]; }
    // The rank of a character of the corpus, or -1 (punctuation, line breaks).
    int RankOf(const std::string& c) const {
        const auto it = std::find(m_chars.begin(), m_chars.end(), c);
        return it == m_chars.end() ? -1 : static_cast<int>(it - m_chars.begin());
    }

private:
    std::mt19937 m_random;
    std::vector<std::string> m_chars;
    std::discrete_distribution<int> m_pick;
};

struct History {
    fs::path folder;
    std::unique_ptr<runse::HistoryStore> store;
    std::string common1, common2, common3; // the most common character, it and the next, and the third
    std::string rare2;                     // the rarest pair of neighbours of the article in the middle
    std::string middle4, middle8;          // 4 and 8 characters of that article, from its 300th on
};

// The characters of an article (punctuation and line breaks included), one string each.
std::vector<std::string> Characters(const std::string& text) {
    std::vector<std::string> chars;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = static_cast<unsigned char>(text[i]) < 0x80 ? 1 : 3;
        chars.push_back(text.substr(i, n));
        i += n;
    }
    return chars;
}

History* g_built = nullptr;

History& Built() {
    static History h = [] {
        History built;
        const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        built.folder = base / ("runse-bench-history-" + std::to_string(::getpid()));
        fs::create_directories(built.folder);
        built.store = std::make_unique<runse::HistoryStore>((built.folder / "history.db").string());
        Corpus corpus;
        const auto start = std::chrono::steady_clock::now();
        // A short piece at its worst: a character outside the corpus, 2000 times in each text of
        // the 20 oldest rewrites: 80,000 occurrences in fewer rewrites than a list holds, so a
        // search that went by occurrences, or scanned for want of 500 matches, would be slow.
        for (int i = 0; i < kWorstCaseRewrites; ++i) {
            std::string flood;
            for (int k = 0; k < kArticleChars; ++k) {
                flood += kFloodChar;
            }
            built.store->Add(1600000000 + i, 0, flood, flood);
        }
        std::string middle;
        for (int i = 0; i < kRewrites; ++i) {
            const std::string article = corpus.Article();
            if (i == kRewrites / 2) {
                middle = article;
            }
            built.store->Add(1700000000 + i, i % 3, article, corpus.Rewritten(article));
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "history of %d rewrites built in %.1f s, file %.0f MB\n", kRewrites + kWorstCaseRewrites,
                     seconds, static_cast<double>(fs::file_size(built.folder / "history.db")) / 1e6);
        built.common1 = corpus.CharOfRank(0);
        built.common2 = corpus.CharOfRank(0) + corpus.CharOfRank(1);
        built.common3 = built.common2 + corpus.CharOfRank(2);
        const std::vector<std::string> chars = Characters(middle);
        int best = -1;
        for (std::size_t i = 0; i + 1 < chars.size(); ++i) {
            const int a = corpus.RankOf(chars[i]);
            const int b = corpus.RankOf(chars[i + 1]);
            if (a >= 0 && b >= 0 && std::min(a, b) > best) {
                best = std::min(a, b);
                built.rare2 = chars[i] + chars[i + 1];
            }
        }
        // Eight characters in a row without punctuation, from the 300th on.
        for (std::size_t i = 300; i + 8 <= chars.size() && built.middle8.empty(); ++i) {
            bool plain = true;
            for (std::size_t k = i; k < i + 8; ++k) {
                plain = plain && corpus.RankOf(chars[k]) >= 0;
            }
            if (plain) {
                for (std::size_t k = i; k < i + 8; ++k) {
                    built.middle8 += chars[k];
                    if (k < i + 4) {
                        built.middle4 += chars[k];
                    }
                }
            }
        }
        return built;
    }();
    g_built = &h;
    return h;
}

void Search(benchmark::State& state, const std::string& piece) {
    History& h = Built();
    std::size_t lines = 0;
    for (auto _ : state) {
        lines = h.store->Search(piece, kListLines).size();
        benchmark::DoNotOptimize(lines);
    }
    if (h.store->Trouble() != runse::HistoryTrouble::None) {
        state.SkipWithError(h.store->TroubleDetail().c_str());
    }
    state.counters["lines"] = static_cast<double>(lines);
}

void BM_Search_Empty(benchmark::State& s) {
    Search(s, "");
}
void BM_Search_Piece4(benchmark::State& s) {
    Search(s, Built().middle4);
}
void BM_Search_Piece8(benchmark::State& s) {
    Search(s, Built().middle8);
}
void BM_Search_Common3(benchmark::State& s) {
    Search(s, Built().common3);
}
void BM_Search_Absent5(benchmark::State& s) {
    Search(s, "zqxjw");
}
void BM_Search_Common2(benchmark::State& s) {
    Search(s, Built().common2);
}
void BM_Search_Rare2(benchmark::State& s) {
    Search(s, Built().rare2);
}
void BM_Search_Common1(benchmark::State& s) {
    Search(s, Built().common1);
}
void BM_Search_Absent1(benchmark::State& s) {
    Search(s, "z");
}
void BM_Search_ScanAll(benchmark::State& s) {
    Search(s, kFloodChar);
}
BENCHMARK(BM_Search_Empty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search_Piece4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search_Piece8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search_Common3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search_Absent5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search_Common2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search_Rare2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search_Common1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search_Absent1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search_ScanAll)->Unit(benchmark::kMillisecond);

// One rewrite kept as the program keeps it, on the disk of the temporary folder (with its flushes).
void BM_AddOneRewrite(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / ("runse-bench-add-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    {
        runse::HistoryStore store((folder / "history.db").string());
        Corpus corpus;
        const std::string article = corpus.Article();
        const std::string rewritten = corpus.Rewritten(article);
        for (auto _ : state) {
            benchmark::DoNotOptimize(store.Add(1700000000, 0, article, rewritten));
        }
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_AddOneRewrite)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_built != nullptr) {
        g_built->store.reset();
        fs::remove_all(g_built->folder);
    }
    return 0;
}
