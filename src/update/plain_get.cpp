#include "update/plain_get.h"

#include "shell/session_state.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace runse {

namespace {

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

size_t CollectLimited(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const size_t n = size * count;
    if (body->size() + n > kPlainBodyLimit) {
        return 0; // more than any update information: stop reading
    }
    body->append(data, n);
    return n;
}

// One download in progress: pieces of the body go into the file 10240 bytes at a time.
struct Download {
    const std::string* path = nullptr;
    const DownloadProgress* progress = nullptr;
    const std::function<bool()>* stop = nullptr;
    CURL* curl = nullptr;
    int fd = -1;
    DownloadResult failure = DownloadResult::Done;
    std::int32_t total = 0;
    std::int64_t done = 0;
    std::chrono::steady_clock::time_point start;
    std::vector<char> piece;

    // The reply is there: an error status fails here, else the file is made.
    bool Open() {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 400 || status < 200) {
            failure = DownloadResult::CannotOpenUrl;
            return false;
        }
        unlink(path->c_str());
        fd = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd < 0) {
            failure = DownloadResult::CannotOpenFile;
            return false;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        total = length > 0 && length <= INT32_MAX ? static_cast<std::int32_t>(length) : 0;
        start = std::chrono::steady_clock::now();
        return true;
    }

    bool WritePiece(const char* data, std::size_t n) {
        std::size_t written = 0;
        while (written < n) {
            const ssize_t w = write(fd, data + written, n - written);
            if (w <= 0) {
                failure = DownloadResult::ReadError;
                return false;
            }
            written += static_cast<std::size_t>(w);
        }
        done += static_cast<std::int64_t>(n);
        auto elapsed = static_cast<std::int32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        if (elapsed == 0) {
            elapsed = 10;
        }
        if (*progress) {
            (*progress)(total, done, elapsed, done);
        }
        if (*stop && (*stop)()) {
            failure = DownloadResult::ReadError;
            return false;
        }
        return true;
    }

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

size_t TakeBody(char* data, size_t size, size_t count, void* user) {
    auto* d = static_cast<Download*>(user);
    return d->Take(data, size * count) ? size * count : 0;
}

} // namespace

PlainReply PlainGet(const std::string& url, bool headOnly) {
    PlainReply reply;
    CurlPtr curl(curl_easy_init());
    if (!curl || url.empty()) {
        return reply;
    }
    CommonOptions(curl.get(), url);
    ListPtr headers(curl_slist_append(nullptr, "Cache-Control: no-cache"));
    curl_slist_append(headers.get(), "Pragma: no-cache");
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 60000L);
    if (headOnly) {
        curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
    }
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &CollectLimited);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    const CURLcode code = curl_easy_perform(curl.get());
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    reply.answered = reply.status > 0;
    if (code != CURLE_OK) {
        reply.body.clear(); // a body cut short is no update information
    }
    return reply;
}

std::string DownloadHeaderBlock() {
    return "Accept: */*\r\n"
           "Accept-Language: zh-cn\r\n"
           "Accept-Encoding: gzip, deflate\r\n"
           "User-Agent: Mozilla/4.0(compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)";
}

std::string DownloadFailureMessage(DownloadResult result) {
    switch (result) {
    case DownloadResult::Done:
        return {};
    case DownloadResult::InternetError:
        return "Internet连接错误!";
    case DownloadResult::CannotOpenUrl:
        return "不能打开该URL!";
    case DownloadResult::CannotOpenFile:
        return "不能打开本地的文件!";
    case DownloadResult::ReadError:
        return "读文件出错!";
    }
    return {};
}

DownloadResult HttpDownload(const std::string& url, const std::string& path, const DownloadProgress& progress,
                            const std::function<bool()>& stop) {
    CurlPtr curl(curl_easy_init());
    if (!curl) {
        return DownloadResult::InternetError;
    }
    if (url.empty()) {
        return DownloadResult::CannotOpenUrl;
    }
    CommonOptions(curl.get(), url);
    ListPtr headers;
    {
        const std::string block = DownloadHeaderBlock();
        std::size_t start = 0;
        while (start <= block.size()) {
            const std::size_t end = block.find("\r\n", start);
            const std::string line = block.substr(start, end == std::string::npos ? std::string::npos : end - start);
            curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
            if (grown == nullptr) {
                return DownloadResult::InternetError;
            }
            headers.release();
            headers.reset(grown);
            if (end == std::string::npos) {
                break;
            }
            start = end + 2;
        }
    }
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    // The block asks for gzip or deflate; curl decodes what comes, so the file is the program itself.
    curl_easy_setopt(curl.get(), CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(curl.get(), CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));

    Download d;
    d.path = &path;
    d.progress = &progress;
    d.stop = &stop;
    d.curl = curl.get();
    d.piece.reserve(kDownloadPiece);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &TakeBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &d);
    const CURLcode code = curl_easy_perform(curl.get());

    DownloadResult result = DownloadResult::Done;
    if (code == CURLE_OK) {
        // An empty body still makes an empty file; the last piece may be short.
        if ((d.fd >= 0 || d.Open()) && !d.piece.empty()) {
            d.WritePiece(d.piece.data(), d.piece.size());
        }
        result = d.failure;
    } else if (d.failure != DownloadResult::Done) {
        result = d.failure;
    } else {
        result = d.fd >= 0 ? DownloadResult::ReadError : DownloadResult::CannotOpenUrl;
    }
    if (d.fd >= 0 && fsync(d.fd) != 0 && result == DownloadResult::Done) {
        result = DownloadResult::ReadError;
    }
    if (d.fd >= 0) {
        close(d.fd);
    }
    if (result != DownloadResult::Done && d.fd >= 0) {
        unlink(path.c_str()); // never leave half a program behind
    }
    return result;
}

} // namespace runse
