#pragma once

// The update's own transfers, apart from the service's requests: a plain GET of the update
// information and of the connectivity probe, and the download of the new program into a file.

#include <cstdint>
#include <functional>
#include <string>

namespace runse {

struct PlainReply {
    bool answered = false; // a status line arrived
    long status = 0;
    std::string body;
};

// A plain HTTP/1.0 GET (or HEAD) that bypasses caches: no cookies, no referrer, no compression.
// The body is kept whatever the status; at most 1 MiB of it (the update information is a few
// hundred bytes). Blocking, bounded by its time-outs.
PlainReply PlainGet(const std::string& url, bool headOnly = false);

// The largest download of the new program, in bytes; a build setting. Tests lower it.
std::int64_t UpdateSizeLimit();
void OverrideUpdateSizeLimitForTesting(std::int64_t bytes);

enum class DownloadResult {
    Done,
    InternetError, // the transfer could not be set up at all
    CannotOpenUrl, // no answer, a refusal, or an error status
    CannotOpenFile,
    ReadError, // the transfer broke off, or the body was shorter than announced
};

// The message shown for a failed download ("不能打开该URL!" and the like); empty for Done.
std::string DownloadFailureMessage(DownloadResult result);

// After every piece: total (the reply's Content-Length, 0 when absent), bytes done, milliseconds
// since reading began (never 0: a measured 0 is 10) and bytes received by this download. Total and
// done count the body as it arrives on the wire, before any content encoding is undone, so both
// are in the same unit whatever the encoding.
using DownloadProgress =
    std::function<void(std::int32_t total, std::int64_t done, std::int32_t elapsed, std::int64_t thisRun)>;

// Downloads `url` into a new file at `path`, created exclusively and readable by its owner only
// (a file already there is removed first), in pieces of 10240 bytes as they arrive, with a progress
// call after each. A gzip or deflate body is decoded into the file, so the file holds the program
// itself. Once the address has answered with a success status, a body that ends early (also before
// its first byte) is a read error; so is a body, on the wire or decoded, larger than `sizeLimit`.
// On any failure the file is removed. Blocking; callable from any thread. `stop` is asked while the
// transfer waits and between pieces; true ends the download as a read error.
DownloadResult HttpDownload(const std::string& url, const std::string& path, const DownloadProgress& progress,
                            const std::function<bool()>& stop = {}, std::int64_t sizeLimit = UpdateSizeLimit());

// The request header block of the download, lines joined by CR LF.
std::string DownloadHeaderBlock();

inline constexpr std::size_t kDownloadPiece = 10240;

} // namespace runse
