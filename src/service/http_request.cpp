#include "service/http_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

namespace runse {

namespace {

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool SameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// curl drops a header given as "Name:" with nothing after it; "Name;" sends it empty.
void Append(Slist& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown != nullptr) {
        list.release();
        list.reset(grown);
    }
}

std::string HeaderLine(const std::string& name, const std::string& value) {
    return value.empty() ? name + ";" : name + ": " + value;
}

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

std::mutex& TestAuthoritiesMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& TestAuthorities() {
    static std::string file;
    return file;
}

std::string CertificateAuthoritiesForTesting() {
    std::lock_guard lock(TestAuthoritiesMutex());
    return TestAuthorities();
}

} // namespace

void HttpRequest::CurlDeleter::operator()(void* handle) const {
    curl_easy_cleanup(static_cast<CURL*>(handle));
}

HttpRequest::HttpRequest() : m_curl(curl_easy_init()) {}

HttpRequest::~HttpRequest() = default;

bool HttpRequest::Valid() const {
    return m_curl != nullptr;
}

void HttpRequest::SetTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) {
    m_connectMs = std::max(0, resolveMs) + std::max(0, connectMs);
    m_transferMs = std::max({0, sendMs, receiveMs});
}

void HttpRequest::SetProxy(int setting, std::string_view server) {
    m_proxy = setting == 2 ? std::string(server) : std::string();
}

bool HttpRequest::Open(std::string_view method, std::string_view url, bool /*async*/) {
    m_method = method;
    m_url = url;
    m_requestHeaders.clear();
    m_body.clear();
    m_headers.clear();
    m_status = 0;
    return Valid();
}

void HttpRequest::SetOption(int option, long value) {
    if (option == kOptionFollowRedirects) {
        m_followRedirects = value != 0;
    }
    // kOptionIgnoredCertificateErrors: credentials and session cookies travel over HTTPS, so no
    // certificate error is ever ignored.
}

bool HttpRequest::SetRequestHeader(std::string_view name, std::string_view value) {
    if (!Valid() || name.empty()) {
        return false;
    }
    for (auto& [n, v] : m_requestHeaders) {
        if (SameName(n, name)) {
            n = name; // the later spelling of the name goes out
            v = value;
            return true;
        }
    }
    m_requestHeaders.emplace_back(name, value);
    return true;
}

std::size_t HttpRequest::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto* request = static_cast<HttpRequest*>(self);
    const std::size_t n = size * count;
    request->m_activity += n;
    if (n > kMaxBodyBytes - request->m_body.size()) {
        request->m_overLimit = true;
        return 0; // ends the transfer: a body this long is no reply of the service
    }
    if (request->m_body.empty()) {
        // Grow once to the announced length (within the limit) rather than by doubling.
        curl_off_t announced = -1;
        curl_easy_getinfo(static_cast<CURL*>(request->m_curl.get()), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced > 0 && static_cast<std::size_t>(announced) <= kMaxBodyBytes) {
            request->m_body.reserve(static_cast<std::size_t>(announced));
        }
    }
    request->m_body.append(data, n);
    return n;
}

int HttpRequest::OnConnected(void* self, char*, char*, int, int) {
    auto* request = static_cast<HttpRequest*>(self);
    request->m_connected = true;
    ++request->m_activity;
    return CURL_PREREQFUNC_OK;
}

std::size_t HttpRequest::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto* request = static_cast<HttpRequest*>(self);
    const std::string_view line(data, size * count);
    request->m_activity += line.size();
    if (line.starts_with("HTTP/")) {
        // A new response begins (a redirect or an interim 1xx): only the last one's headers count.
        request->m_headers.clear();
    } else if (line != "\r\n" && line != "\n") {
        if (line.size() > kMaxHeaderBytes - request->m_headers.size()) {
            request->m_overLimit = true;
            return 0;
        }
        request->m_headers.append(line);
    }
    return size * count;
}

bool HttpRequest::Send(std::string_view body) {
    if (!Valid() || m_url.empty()) {
        return false;
    }
    CURL* curl = static_cast<CURL*>(m_curl.get());
    curl_easy_reset(curl);
    m_body.clear();
    m_body.shrink_to_fit();
    m_headers.clear();
    m_status = 0;
    m_activity = 0;
    m_connected = false;
    m_overLimit = false;

    curl_easy_setopt(curl, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string testAuthorities = CertificateAuthoritiesForTesting();
    if (!testAuthorities.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, testAuthorities.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, m_followRedirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_connectMs));
    // An announced length over the limit is refused before any of the body is read.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
    if (!m_proxy.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXY, m_proxy.c_str());
    } else {
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    }

    // Method and body. GET sends a body only when one is given; POST and PUT always carry one.
    const bool withBody = !body.empty() || m_method == "POST" || m_method == "PUT";
    if (withBody) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    }
    if (m_method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (m_method == "GET" && !withBody) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (m_method != "POST") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, m_method.c_str());
    }

    // Headers in the order they were set. curl's own Accept, Content-Type and Expect lines are
    // suppressed unless the caller set them, so nothing goes out that was not asked for.
    Slist headers;
    Slist proxyHeaders;
    bool hasAccept = false;
    bool hasContentType = false;
    for (const auto& [name, value] : m_requestHeaders) {
        if (SameName(name, "Proxy-Authorization")) {
            Append(proxyHeaders, HeaderLine(name, value));
            continue;
        }
        hasAccept = hasAccept || SameName(name, "Accept");
        hasContentType = hasContentType || SameName(name, "Content-Type");
        Append(headers, HeaderLine(name, value));
    }
    if (!hasAccept) {
        Append(headers, "Accept:");
    }
    if (!hasContentType) {
        Append(headers, "Content-Type:");
    }
    Append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    if (proxyHeaders) {
        curl_easy_setopt(curl, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
        curl_easy_setopt(curl, CURLOPT_PROXYHEADER, proxyHeaders.get());
    }

    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpRequest::OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HttpRequest::OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &HttpRequest::OnConnected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, this);

    const auto result = static_cast<CURLcode>(Perform());
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK || status == 0 || m_overLimit) {
        // No whole reply arrived: nothing of a partial one is kept.
        m_body.clear();
        m_body.shrink_to_fit();
        m_headers.clear();
        m_status = 0;
        return false;
    }
    m_status = static_cast<int>(status);
    return true;
}

// Drives the transfer itself rather than through curl_easy_perform, whose only idle limit is a
// low-speed check that averages over several seconds, so that a request body sent just before
// the peer went silent keeps it from firing for seconds more. Here the idle clock restarts at
// every byte moved and whenever a request is about to go out on a connection (the first one and
// each redirect's); before the first, only curl's connect time-out applies.
int HttpRequest::Perform() {
    CURL* curl = static_cast<CURL*>(m_curl.get());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), curl) != CURLM_OK) {
        return CURLE_OUT_OF_MEMORY;
    }

    using Clock = std::chrono::steady_clock;
    const auto idleLimit = std::chrono::milliseconds(m_transferMs);
    auto lastMoved = Clock::now();
    curl_off_t seenUp = 0;
    std::size_t seenActivity = 0;

    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
        if (running == 0) {
            int left = 0;
            result = CURLE_RECV_ERROR;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
                if (message->msg == CURLMSG_DONE) {
                    result = message->data.result;
                }
            }
            break;
        }

        curl_off_t up = 0;
        curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &up);
        const auto now = Clock::now();
        if (up != seenUp || m_activity != seenActivity) {
            seenUp = up;
            seenActivity = m_activity;
            lastMoved = now;
        }
        const bool idleClockRuns = m_connected && m_transferMs > 0;
        if (idleClockRuns && now - lastMoved >= idleLimit) {
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }

        // Sleep until the socket wakes us, curl's own next timer, or the idle limit.
        long wait = 1000;
        long curlWait = -1;
        curl_multi_timeout(multi.get(), &curlWait);
        if (curlWait >= 0) {
            wait = std::min(wait, curlWait);
        }
        if (idleClockRuns) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(lastMoved + idleLimit - now).count();
            wait = std::min(wait, static_cast<long>(std::max<decltype(left)>(left, 0)));
        }
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait), nullptr);
    }
    curl_multi_remove_handle(multi.get(), curl);
    return result;
}

void OverrideCertificateAuthoritiesForTesting(std::string pemFile) {
    std::lock_guard lock(TestAuthoritiesMutex());
    TestAuthorities() = std::move(pemFile);
}

} // namespace runse
