// The check of a downloaded update: the file streamed through SHA-256 and the Ed25519 check of the
// signed message, on a 200 MiB file. Run it under /usr/bin/time -v for the peak memory: the file
// is never held, so the process stays at a few megabytes whatever the file's size. The second
// benchmark reads the file whole first, for comparison.

#include "test_keys.h"
#include "update/update_logic.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr std::size_t kFileSize = std::size_t{200} << 20;

// A 200 MiB file of varied bytes, written in pieces, removed at the end of the run.
const std::string& UpdateFile() {
    static const std::string path = [] {
        std::string p = "/tmp/runse-bench-update-" + std::to_string(getpid());
        std::ofstream out(p, std::ios::binary);
        std::vector<char> piece(1 << 20);
        std::uint32_t x = 1;
        for (std::size_t done = 0; done < kFileSize; done += piece.size()) {
            for (char& c : piece) {
                x = x * 1664525u + 1013904223u;
                c = static_cast<char>(x >> 24);
            }
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        }
        return p;
    }();
    static const struct Remove {
        ~Remove() { std::remove(path.c_str()); }
    } remove;
    return path;
}

const runse::test::KeyPair& Keys() {
    static const runse::test::KeyPair keys;
    return keys;
}

void BM_VerifyUpdateFile200MiB(benchmark::State& state) {
    const std::string& path = UpdateFile();
    const std::string signature = Keys().Sign(runse::UpdateSignedMessage("2.4", runse::FileSha256Hex(path)));
    for (auto _ : state) {
        if (!runse::VerifyUpdateFile(path, "2.4", signature, Keys().publicKey)) {
            state.SkipWithError("the signature did not verify");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_VerifyUpdateFile200MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same check after reading the whole file into memory, as a signature over the file's bytes
// would need.
void BM_VerifyWholeFileInMemory200MiB(benchmark::State& state) {
    const std::string& path = UpdateFile();
    std::string whole;
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        whole = content.str();
    }
    const std::string signature = Keys().Sign(whole);
    whole.clear();
    whole.shrink_to_fit();
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        if (!runse::VerifySignature(content.str(), signature, Keys().publicKey)) {
            state.SkipWithError("the signature did not verify");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_VerifyWholeFileInMemory200MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
