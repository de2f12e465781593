/*
 * Carries out the update's two kinds of transfer over libcurl. PlainGet collects a small body into
 * memory through CollectLimited, capped at 1 MiB. HttpDownload sets up a Download record and hands
 * it to libcurl. TakeBody feeds each received block to Download::Take, which opens the output file
 * on the first block, gathers bytes into pieces of kDownloadPiece and passes each full piece
 * through the BodyDecoder into the file, with progress and stop checks after every piece, while
 * AskStop polls the stop callback as the transfer waits. After curl_easy_perform returns,
 * HttpDownload writes the short last piece, asks whether the decoder finished and maps the outcome
 * to a DownloadResult, removing the file on failure.
 */
#include "update/plain_get.h"

#include "update/body_decoder.h"

#include "shell/session_state.h"

#include "build_config.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace runse {

namespace {

// The PlainGet body cap: 1 << 20 is 1048576 bytes.
constexpr std::size_t kPlainBodyLimit = 1 << 20;
constexpr long kConnectTimeoutMs = 15000;
// A transfer that moves nothing for this long has failed.
constexpr long kStallSeconds = 30;

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using ListPtr = std::unique_ptr<curl_slist, ListDeleter>;

// Settings both transfers share: only http and https, also across up to 10 redirects, and
// connection setup bounded by 15 s. A transfer averaging under 1 byte per second for kStallSeconds
// is aborted by libcurl. HttpDownload adds no overall time limit, so a slow but moving download
// can run as long as it keeps moving. NOSIGNAL keeps libcurl from using signals for its time-outs
// when transfers run off the main thread.
void CommonOptions(CURL* curl, const std::string& url) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
}

// libcurl write callback for PlainGet. Returning 0 instead of n makes libcurl abort with a write
// error, so PlainGet then clears the body. Example: with 1048000 bytes held, a 1000-byte block
// gives 1049000 > 1048576 and is refused.
size_t CollectLimited(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const size_t n = size * count;
    if (body->size() + n > kPlainBodyLimit) {
        return 0; // more than any update information: stop reading
    }
    body->append(data, n);
    return n;
}

// One download in progress: the body goes into the file 10240 wire bytes at a time, decoded.
struct Download {
    // Borrowed from HttpDownload's arguments, which outlive the transfer; the same holds for
    // progress and stop.
    const std::string* path = nullptr;
    const DownloadProgress* progress = nullptr;
    const std::function<bool()>* stop = nullptr;
    // The handle owned by HttpDownload's CurlPtr; Open reads the reply's status and headers
    // through it.
    CURL* curl = nullptr;
    // The largest body allowed, checked against both the wire bytes in done and the decoded bytes.
    std::int64_t limit = 0;
    // Stays -1 until Open has created the file. Take uses it to open the file on the first body
    // block, and HttpDownload uses it to know whether there is a file to flush, close and remove.
    int fd = -1;
    // The first failure seen; it stays Done while all goes well. Callbacks set it before making
    // libcurl abort, so HttpDownload can tell their failures from libcurl's own.
    DownloadResult failure = DownloadResult::Done;
    // The announced Content-Length passed to progress; 0 when it is absent, zero or beyond the
    // int32 range.
    std::int32_t total = 0;
    std::int64_t done = 0;    // body bytes as they came on the wire
    std::int64_t decoded = 0; // bytes written to the file
    // Set when Open succeeds, so elapsed time in progress calls counts from the first body block,
    // not from the request.
    std::chrono::steady_clock::time_point start;
    // Wire bytes not yet handed on; between calls to Take it holds fewer than kDownloadPiece.
    std::vector<char> piece;
    BodyDecoder decoder;

    // Records the result and returns false, so a caller can report and stop in one return
    // statement.
    bool Fail(DownloadResult result) {
        failure = result;
        return false;
    }

    // The reply is there: an error status fails here, else the file is made.
    bool Open() {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // Codes 200 to 399 pass. Anything below 200, or 400 and above, counts as the address
        // refusing, before any file is touched.
        if (status >= 400 || status < 200) {
            return Fail(DownloadResult::CannotOpenUrl);
        }
        curl_off_t length = -1;
        // The value stays -1 without a Content-Length, which never exceeds a non-negative limit.
        // Example: with a limit of 50000000, an announced 60000000 fails before any file is made.
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length > limit) {
            return Fail(DownloadResult::ReadError); // announced larger than any program we take
        }
        curl_header* encoding = nullptr;
        // Only the first Content-Encoding header of the last request is read. Without one, the
        // decoder is chosen with an empty name; a name it rejects fails the download.
        const bool encoded = curl_easy_header(curl, "Content-Encoding", 0, CURLH_HEADER, -1, &encoding) == CURLHE_OK;
        if (!decoder.Choose(encoded ? encoding->value : "")) {
            return Fail(DownloadResult::ReadError);
        }
        // Any file already at the path is removed so the exclusive create can succeed. O_EXCL with
        // O_NOFOLLOW then refuses whatever appears there in between, link or file, and the new
        // file gets mode 0600.
        unlink(path->c_str());
        fd = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
        if (fd < 0) {
            return Fail(DownloadResult::CannotOpenFile);
        }
        // Example: a Content-Length of 3000000000 is above INT32_MAX, so progress gets a total of
        // 0, as if none had been announced.
        total = length > 0 && length <= INT32_MAX ? static_cast<std::int32_t>(length) : 0;
        start = std::chrono::steady_clock::now();
        return true;
    }

    // Sink for the decoder's output. The running decoded count is checked before the write, so a
    // chunk that pushes a body past the limit is not written. The loop repeats write until all n
    // bytes are out, because write may take fewer.
    bool WriteDecoded(const char* data, std::size_t n) {
        decoded += static_cast<std::int64_t>(n);
        if (decoded > limit) {
            return Fail(DownloadResult::ReadError);
        }
        std::size_t written = 0;
        while (written < n) {
            const ssize_t w = write(fd, data + written, n - written);
            if (w <= 0) {
                return Fail(DownloadResult::ReadError);
            }
            written += static_cast<std::size_t>(w);
        }
        return true;
    }

    bool WritePiece(const char* data, std::size_t n) {
        // done counts wire bytes, the same unit as total, so progress stays consistent whatever
        // the encoding.
        done += static_cast<std::int64_t>(n);
        if (done > limit) {
            return Fail(DownloadResult::ReadError);
        }
        // The decoder's output goes to WriteDecoded through the lambda; a false from Feed fails
        // the piece.
        if (!decoder.Feed(data, n, [this](const char* d, std::size_t k) { return WriteDecoded(d, k); })) {
            return Fail(DownloadResult::ReadError);
        }
        auto elapsed = static_cast<std::int32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        // A piece finished within the first millisecond would report 0; 10 is reported instead, so
        // a rate computed from elapsed never divides by zero.
        if (elapsed == 0) {
            elapsed = 10;
        }
        // done is passed both as done and as thisRun, because each HttpDownload call starts at
        // byte 0. An empty progress function is skipped.
        if (*progress) {
            (*progress)(total, done, elapsed, done);
        }
        // A true answer fails the download as a read error, and HttpDownload then removes the
        // file.
        if (*stop && (*stop)()) {
            return Fail(DownloadResult::ReadError);
        }
        return true;
    }

    // Example: the first call brings 16384 bytes. Open creates the file, 10240 bytes fill a piece
    // and are written, and 6144 wait in piece for the next call or for HttpDownload's final write.
    bool Take(const char* data, std::size_t n) {
        if (fd < 0 && !Open()) {
            return false;
        }
        while (n > 0) {
            const std::size_t room = kDownloadPiece - piece.size();
            const std::size_t take = n < room ? n : room;
            piece.insert(piece.end(), data, data + take);
            data += take;
            n -= take;
            if (piece.size() == kDownloadPiece) {
                if (!WritePiece(piece.data(), piece.size())) {
                    return false;
                }
                piece.clear();
            }
        }
        return true;
    }
};

// libcurl write callback. Answering 0 instead of size * count makes libcurl abort, and d->failure
// already says why.
size_t TakeBody(char* data, size_t size, size_t count, void* user) {
    auto* d = static_cast<Download*>(user);
    return d->Take(data, size * count) ? size * count : 0;
}

// Asked by the transfer about once a second while it waits, and after every piece: a nonzero
// answer ends it.
int AskStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Set before returning 1, so HttpDownload reports ReadError instead of mapping libcurl's abort
    // code.
    auto* d = static_cast<Download*>(user);
    if (*d->stop && (*d->stop)()) {
        d->failure = DownloadResult::ReadError;
        return 1;
    }
    return 0;
}

} // namespace

// An empty url or a handle that cannot be made returns the default reply: not answered, status 0
// and no body.
PlainReply PlainGet(const std::string& url, bool headOnly) {
    PlainReply reply;
    CurlPtr curl(curl_easy_init());
    if (!curl || url.empty()) {
        return reply;
    }
    CommonOptions(curl.get(), url);
    // These headers ask caches not to serve a stored copy. The list must live until the transfer
    // ends, which ListPtr ensures by freeing it at return.
    ListPtr headers(curl_slist_append(nullptr, "Cache-Control: no-cache"));
    curl_slist_append(headers.get(), "Pragma: no-cache");
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    // The whole GET, body included, is bounded by 60 s, on top of the shared connect and stall
    // limits.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 60000L);
    if (headOnly) {
        curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
    }
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &CollectLimited);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    const CURLcode code = curl_easy_perform(curl.get());
    // Read even after a failure: a status line that arrived before the transfer broke still counts
    // as an answer, which is all IsOnline asks.
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    reply.answered = reply.status > 0;
    if (code != CURLE_OK) {
        reply.body.clear(); // a body cut short is no update information
    }
    return reply;
}

DownloadResult HttpDownload(const std::string& url, const std::string& path, const DownloadProgress& progress,
                            const std::function<bool()>& stop, std::int64_t sizeLimit) {
    CurlPtr curl(curl_easy_init());
    if (!curl) {
        return DownloadResult::InternetError;
    }
    // Checked after the handle is made, so an empty url reports CannotOpenUrl, not InternetError.
    if (url.empty()) {
        return DownloadResult::CannotOpenUrl;
    }
    CommonOptions(curl.get(), url);
    ListPtr headers;
    {
        const std::string block = DownloadHeaderBlock();
        std::size_t start = 0;
        // Example: for a block "A\r\nB", "A" is appended and start moves past the CR LF. find then
        // gives npos, "B" is appended and the loop ends.
        while (start <= block.size()) {
            const std::size_t end = block.find("\r\n", start);
            const std::string line = block.substr(start, end == std::string::npos ? std::string::npos : end - start);
            curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
            if (grown == nullptr) {
                return DownloadResult::InternetError;
            }
            // curl_slist_append returns the list head, a new one on the first call. Release
            // followed by reset moves ownership to that head without freeing the nodes already
            // linked into it.
            headers.release();
            headers.reset(grown);
            if (end == std::string::npos) {
                break;
            }
            start = end + 2;
        }
    }
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    // The block asks for gzip or deflate. The body comes as it is on the wire, so that progress counts
    // what arrives; the download decodes it into the file itself.
    curl_easy_setopt(curl.get(), CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));

    // d lives on this stack frame for the whole of curl_easy_perform, so the raw pointers handed
    // to the callbacks stay valid.
    Download d;
    d.path = &path;
    d.progress = &progress;
    d.stop = &stop;
    d.curl = curl.get();
    d.limit = sizeLimit;
    d.piece.reserve(kDownloadPiece);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &TakeBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &d);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &AskStop);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &d);
    // Without this, libcurl never calls AskStop.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = curl_easy_perform(curl.get());

    DownloadResult result = DownloadResult::Done;
    if (code == CURLE_OK) {
        // An empty body still makes an empty file; the last piece may be short.
        if ((d.fd >= 0 || d.Open()) && !d.piece.empty()) {
            // The return value is not needed: a failure stays in d.failure, which decides the
            // result below.
            d.WritePiece(d.piece.data(), d.piece.size());
        }
        // Complete is asked only when nothing has failed yet, so an earlier, more specific failure
        // is kept.
        if (d.failure == DownloadResult::Done && !d.decoder.Complete()) {
            d.failure = DownloadResult::ReadError; // the encoded stream stops short
        }
        result = d.failure;
    } else if (d.failure != DownloadResult::Done) {
        result = d.failure;
    } else {
        // Once the address has answered with success, whatever ends the body early, before its first
        // byte or after, is a failed read.
        long status = 0;
        // Example: a refused connection leaves status 0 and no file, giving CannotOpenUrl; a 200
        // reply whose body breaks off gives ReadError.
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        result =
            d.fd >= 0 || (status >= 200 && status < 300) ? DownloadResult::ReadError : DownloadResult::CannotOpenUrl;
    }
    // A failure to flush changes the result only when it was Done, so an earlier failure keeps its
    // own result.
    if (d.fd >= 0 && fsync(d.fd) != 0 && result == DownloadResult::Done) {
        result = DownloadResult::ReadError;
    }
    if (d.fd >= 0) {
        close(d.fd);
    }
    // Only a file this call created is removed, and fd >= 0 marks that.
    if (result != DownloadResult::Done && d.fd >= 0) {
        unlink(path.c_str()); // never leave half a program behind
    }
    return result;
}

} // namespace runse
