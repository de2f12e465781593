// The request object on Windows, over one WinHTTP session: the same operations and the same
// answers as over curl elsewhere. Each phase has the time-out WinHTTP gives it (resolving,
// connecting, each send and each receive), so a peer that goes silent ends the request after the
// receive time-out. WinHTTP's own cookie handling, authentication and keep-alive are off: the
// cookies are the program's, sent in the headers set, and one request goes over one connection.

#include "service/http_request.h"

#include "service/win_text.h"

#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace runse {

namespace {

bool SameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

struct InternetHandle {
    HINTERNET handle = nullptr;
    explicit InternetHandle(HINTERNET h) : handle(h) {}
    ~InternetHandle() {
        if (handle != nullptr) {
            WinHttpCloseHandle(handle);
        }
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
};

// Header text as WinHTTP hands it over: one UTF-16 unit per byte that came on the wire.
std::string Bytes(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (const wchar_t c : wide) {
        out.push_back(static_cast<char>(c & 0xFF));
    }
    return out;
}

std::wstring Latin1(std::string_view bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return out;
}

std::mutex& TestAuthoritiesMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& TestAuthorities() {
    static std::string file;
    return file;
}

} // namespace

void HttpRequest::HandleDeleter::operator()(void* handle) const {
    WinHttpCloseHandle(static_cast<HINTERNET>(handle));
}

// No agent name: the User-Agent line is the one the caller sets, or none.
HttpRequest::HttpRequest()
    : m_session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)) {
}

HttpRequest::~HttpRequest() = default;

bool HttpRequest::Valid() const {
    return m_session != nullptr;
}

void HttpRequest::SetTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) {
    m_resolveMs = std::max(0, resolveMs);
    m_connectOnlyMs = std::max(0, connectMs);
    m_sendMs = std::max(0, sendMs);
    m_receiveMs = std::max(0, receiveMs);
    m_connectMs = m_resolveMs + m_connectOnlyMs;
    m_transferMs = std::max(m_sendMs, m_receiveMs);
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
    // kOptionIgnoredCertificateErrors: no certificate error is ever ignored.
}

bool HttpRequest::SetRequestHeader(std::string_view name, std::string_view value) {
    if (!Valid() || name.empty()) {
        return false;
    }
    for (auto& [n, v] : m_requestHeaders) {
        if (SameName(n, name)) {
            n = name;
            v = value;
            return true;
        }
    }
    m_requestHeaders.emplace_back(name, value);
    return true;
}

bool HttpRequest::Send(std::string_view body) {
    m_body.clear();
    m_body.shrink_to_fit();
    m_headers.clear();
    m_status = 0;
    if (!Valid() || m_url.empty()) {
        return false;
    }
    if (!SendOnce(body)) {
        // No whole reply arrived: nothing of a partial one is kept.
        m_body.clear();
        m_body.shrink_to_fit();
        m_headers.clear();
        m_status = 0;
        return false;
    }
    return true;
}

bool HttpRequest::SendOnce(std::string_view body) {
    if (m_proxy != m_sessionProxy) {
        // The proxy is given when the session is opened: the one setting every WinHTTP honours.
        const std::wstring proxy = win::Wide(m_proxy);
        HINTERNET reopened =
            proxy.empty()
                ? WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)
                : WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(), WINHTTP_NO_PROXY_BYPASS, 0);
        if (reopened == nullptr) {
            return false;
        }
        m_session.reset(reopened);
        m_sessionProxy = m_proxy;
    }
    HINTERNET session = static_cast<HINTERNET>(m_session.get());
    // 0 means no limit for the caller; WinHTTP reads 0 as "no time-out" too, except for resolving,
    // where it is the system's default.
    WinHttpSetTimeouts(session, m_resolveMs, m_connectOnlyMs, m_sendMs, m_receiveMs);
    const std::wstring url = win::Wide(m_url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
        return false;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty()) {
        target = L"/";
    }

    InternetHandle connection(WinHttpConnect(session, host.c_str(), parts.nPort, 0));
    if (connection.handle == nullptr) {
        return false;
    }
    const std::wstring method = win::Wide(m_method.empty() ? "GET" : m_method);
    const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    // HTTP/1.1 (the default version); no accepted types, so no Accept line unless one is set.
    InternetHandle request(WinHttpOpenRequest(connection.handle, method.c_str(), target.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (request.handle == nullptr) {
        return false;
    }
    DWORD off = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION | WINHTTP_DISABLE_KEEP_ALIVE;
    if (!m_followRedirects) {
        off |= WINHTTP_DISABLE_REDIRECTS;
    }
    WinHttpSetOption(request.handle, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
    DWORD redirects = 10;
    WinHttpSetOption(request.handle, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
    // Only from https to https or http to http, as elsewhere no other scheme is followed.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(request.handle, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    // The wait for the reply's head has a time-out of its own (90 s unless set): the receive one.
    DWORD headWait = static_cast<DWORD>(m_receiveMs);
    WinHttpSetOption(request.handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headWait, sizeof headWait);
    DWORD headerLimit = static_cast<DWORD>(kMaxHeaderBytes);
    WinHttpSetOption(request.handle, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &headerLimit, sizeof headerLimit);

    // Headers in the order they were set, each added on its own.
    for (const auto& [name, value] : m_requestHeaders) {
        const std::wstring line = Latin1(name) + L": " + Latin1(value);
        if (!WinHttpAddRequestHeaders(request.handle, line.c_str(), static_cast<DWORD>(line.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
            return false;
        }
    }

    // GET sends a body only when one is given; POST and PUT always carry one (perhaps empty).
    const bool withBody = !body.empty() || m_method == "POST" || m_method == "PUT";
    const DWORD length = withBody ? static_cast<DWORD>(body.size()) : 0;
    if (!WinHttpSendRequest(request.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            withBody && !body.empty() ? const_cast<char*>(body.data()) : WINHTTP_NO_REQUEST_DATA,
                            length, length, 0) ||
        !WinHttpReceiveResponse(request.handle, nullptr)) {
        return false;
    }

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) ||
        status == 0) {
        return false;
    }
    DWORD headerBytes = 0;
    WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                        &headerBytes, WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(headerBytes / sizeof(wchar_t) + 1, L'\0');
    if (headerBytes > 0 &&
        WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                            &headerBytes, WINHTTP_NO_HEADER_INDEX)) {
        raw.resize(headerBytes / sizeof(wchar_t));
        // Without the status line and the blank line that ends the block.
        std::string block = Bytes(raw);
        const auto firstBreak = block.find("\r\n");
        block = firstBreak == std::string::npos ? std::string() : block.substr(firstBreak + 2);
        while (block.ends_with("\r\n\r\n")) {
            block.resize(block.size() - 2);
        }
        if (block == "\r\n") {
            block.clear();
        }
        if (block.size() > kMaxHeaderBytes) {
            return false;
        }
        m_headers = std::move(block);
    }

    // An announced length over the limit is refused before any of the body is read.
    unsigned long long announced = ~0ULL; // none
    wchar_t lengthText[32] = {};
    DWORD lengthSize = sizeof lengthText;
    if (WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, lengthText,
                            &lengthSize, WINHTTP_NO_HEADER_INDEX)) {
        announced = wcstoull(lengthText, nullptr, 10);
        if (announced > kMaxBodyBytes) {
            return false;
        }
        m_body.reserve(static_cast<std::size_t>(announced));
    }
    if (m_method != "HEAD") {
        char buffer[16384];
        for (;;) {
            // Asks what is there first and reads no more than that.
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(request.handle, &available)) {
                return false;
            }
            if (available == 0) {
                break;
            }
            DWORD read = 0;
            if (!WinHttpReadData(request.handle, buffer, std::min<DWORD>(available, sizeof buffer), &read)) {
                return false; // broken off, timed out, or shorter than announced
            }
            if (read == 0) {
                break;
            }
            if (read > kMaxBodyBytes - m_body.size()) {
                return false; // a body this long is no reply of the service
            }
            m_body.append(buffer, read);
        }
    }
    if (m_method != "HEAD" && announced != ~0ULL && m_body.size() != announced) {
        return false; // the connection ended before the announced body did
    }
    m_status = static_cast<int>(status);
    return true;
}

void OverrideCertificateAuthoritiesForTesting(std::string pemFile) {
    // WinHTTP verifies against the system's store only; the file is kept for the tests to see but
    // reaches no request on Windows.
    std::lock_guard lock(TestAuthoritiesMutex());
    TestAuthorities() = std::move(pemFile);
}

} // namespace runse
