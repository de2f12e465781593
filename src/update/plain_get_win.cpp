// The update's transfers on Windows, over WinINet: the plain GET of the update information and of
// the connectivity probe, and the download of the new program, with the same outcomes as over
// curl elsewhere (an error status, a short body and a body past the size limit are failures, and a
// failed download leaves no file).

#include "update/plain_get.h"

#include "service/win_text.h"
#include "update/body_decoder.h"

#include <windows.h>

#include <wininet.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace runse {

namespace {

constexpr std::size_t kPlainBodyLimit = 1 << 20;
constexpr DWORD kConnectTimeoutMs = 15000;
// A read that receives nothing for this long has failed.
constexpr DWORD kStallMs = 30000;

struct InternetHandle {
    HINTERNET handle = nullptr;
    explicit InternetHandle(HINTERNET h) : handle(h) {}
    ~InternetHandle() {
        if (handle != nullptr) {
            InternetCloseHandle(handle);
        }
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
};

// "Agent" and the millisecond tick count as a signed 32-bit number.
std::wstring AgentName() {
    return L"Agent" + std::to_wstring(static_cast<std::int32_t>(GetTickCount()));
}

// The root handle: the system's settings, without automatic proxy discovery unless the system
// says the connection goes through a proxy.
HINTERNET OpenRoot() {
    DWORD state = 0;
    InternetGetConnectedState(&state, 0);
    const DWORD access = (state & INTERNET_CONNECTION_PROXY) != 0 ? INTERNET_OPEN_TYPE_PRECONFIG
                                                                  : INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY;
    HINTERNET root = InternetOpenW(AgentName().c_str(), access, nullptr, nullptr, 0);
    if (root != nullptr) {
        DWORD connect = kConnectTimeoutMs;
        DWORD stall = kStallMs;
        InternetSetOptionW(root, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
        InternetSetOptionW(root, INTERNET_OPTION_RECEIVE_TIMEOUT, &stall, sizeof stall);
        InternetSetOptionW(root, INTERNET_OPTION_SEND_TIMEOUT, &stall, sizeof stall);
    }
    return root;
}

// Reload, no cache write, no-cache; no cookies, no authentication dialogs.
constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                                INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_AUTH;

long StatusOf(HINTERNET request) {
    DWORD status = 0;
    DWORD size = sizeof status;
    DWORD index = 0;
    if (!HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, &index)) {
        return 0;
    }
    return static_cast<long>(status);
}

// A header's value as bytes; false when the reply has none.
bool HeaderOf(HINTERNET request, DWORD query, std::string& value) {
    wchar_t buffer[256] = {};
    DWORD size = sizeof buffer;
    DWORD index = 0;
    if (!HttpQueryInfoW(request, query, buffer, &size, &index)) {
        return false;
    }
    value = win::Narrow(std::wstring_view(buffer, size / sizeof(wchar_t)));
    return true;
}

// Opens `url` with a request of its own (so the method and the version can be chosen) and sends
// it with the header block.
HINTERNET OpenRequest(HINTERNET root, const std::string& url, const wchar_t* method, const wchar_t* version,
                      const std::string& headers, InternetHandle& connection) {
    const std::wstring wideUrl = win::Wide(url);
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!InternetCrackUrlW(wideUrl.c_str(), static_cast<DWORD>(wideUrl.size()), 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
        return nullptr;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty()) {
        target = L"/";
    }
    connection.handle =
        InternetConnectW(root, host.c_str(), parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    if (connection.handle == nullptr) {
        return nullptr;
    }
    const DWORD secure = parts.nScheme == INTERNET_SCHEME_HTTPS ? INTERNET_FLAG_SECURE : 0;
    HINTERNET request = HttpOpenRequestW(connection.handle, method, target.c_str(), version, nullptr, nullptr,
                                         kRequestFlags | secure, 0);
    if (request == nullptr) {
        return nullptr;
    }
    const std::wstring block = win::Wide(headers);
    if (!HttpSendRequestW(request, block.c_str(), static_cast<DWORD>(block.size()), nullptr, 0)) {
        InternetCloseHandle(request);
        return nullptr;
    }
    return request;
}

} // namespace

PlainReply PlainGet(const std::string& url, bool headOnly) {
    PlainReply reply;
    if (url.empty()) {
        return reply;
    }
    InternetHandle root(OpenRoot());
    if (root.handle == nullptr) {
        return reply;
    }
    InternetHandle connection(nullptr);
    InternetHandle request(OpenRequest(root.handle, url, headOnly ? L"HEAD" : L"GET", L"HTTP/1.0",
                                       "Cache-Control: no-cache\r\nPragma: no-cache", connection));
    if (request.handle == nullptr) {
        return reply;
    }
    reply.status = StatusOf(request.handle);
    reply.answered = reply.status > 0;
    if (headOnly) {
        return reply;
    }
    std::string length;
    const bool announced = HeaderOf(request.handle, HTTP_QUERY_CONTENT_LENGTH, length);
    char buffer[8192];
    for (;;) {
        DWORD read = 0;
        if (!InternetReadFile(request.handle, buffer, sizeof buffer, &read)) {
            reply.body.clear(); // a body cut short is no update information
            return reply;
        }
        if (read == 0) {
            break;
        }
        if (reply.body.size() + read > kPlainBodyLimit) {
            reply.body.clear(); // more than any update information: stop reading
            return reply;
        }
        reply.body.append(buffer, read);
    }
    if (announced && std::strtoull(length.c_str(), nullptr, 10) != reply.body.size()) {
        reply.body.clear();
    }
    return reply;
}

DownloadResult HttpDownload(const std::string& url, const std::string& path, const DownloadProgress& progress,
                            const std::function<bool()>& stop, std::int64_t sizeLimit) {
    InternetHandle root(OpenRoot());
    if (root.handle == nullptr) {
        return DownloadResult::InternetError;
    }
    if (url.empty()) {
        return DownloadResult::CannotOpenUrl;
    }
    InternetHandle connection(nullptr);
    InternetHandle request(OpenRequest(root.handle, url, L"GET", L"HTTP/1.1", DownloadHeaderBlock(), connection));
    if (request.handle == nullptr) {
        return DownloadResult::CannotOpenUrl;
    }
    const long status = StatusOf(request.handle);
    if (status < 200 || status >= 400) {
        return DownloadResult::CannotOpenUrl;
    }
    std::string lengthText;
    const bool announced = HeaderOf(request.handle, HTTP_QUERY_CONTENT_LENGTH, lengthText);
    const long long length = announced ? std::strtoll(lengthText.c_str(), nullptr, 10) : -1;
    if (length > sizeLimit) {
        return DownloadResult::ReadError; // announced larger than any program we take
    }
    std::string encoding;
    HeaderOf(request.handle, HTTP_QUERY_CONTENT_ENCODING, encoding);
    BodyDecoder decoder;
    if (!decoder.Choose(encoding)) {
        return DownloadResult::ReadError;
    }

    const std::wstring widePath = win::Wide(path);
    DeleteFileW(widePath.c_str());
    HANDLE file = CreateFileW(widePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return DownloadResult::CannotOpenFile;
    }

    const std::int32_t total = length > 0 && length <= INT32_MAX ? static_cast<std::int32_t>(length) : 0;
    const auto start = std::chrono::steady_clock::now();
    std::int64_t done = 0;
    std::int64_t decoded = 0;
    DownloadResult result = DownloadResult::Done;
    auto write = [&](const char* data, std::size_t n) {
        decoded += static_cast<std::int64_t>(n);
        if (decoded > sizeLimit) {
            return false;
        }
        DWORD written = 0;
        return WriteFile(file, data, static_cast<DWORD>(n), &written, nullptr) && written == n;
    };
    std::vector<char> piece(kDownloadPiece);
    for (;;) {
        // Up to one piece per read; WinINet fills the buffer unless the body ends first.
        DWORD read = 0;
        if (!InternetReadFile(request.handle, piece.data(), static_cast<DWORD>(piece.size()), &read)) {
            result = DownloadResult::ReadError;
            break;
        }
        if (read == 0) {
            break;
        }
        done += read;
        if (done > sizeLimit || !decoder.Feed(piece.data(), read, write)) {
            result = DownloadResult::ReadError;
            break;
        }
        auto elapsed = static_cast<std::int32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        if (elapsed == 0) {
            elapsed = 10;
        }
        if (progress) {
            progress(total, done, elapsed, done);
        }
        if (stop && stop()) {
            result = DownloadResult::ReadError;
            break;
        }
    }
    if (result == DownloadResult::Done && ((length >= 0 && done != length) || !decoder.Complete())) {
        result = DownloadResult::ReadError; // the body, or its encoded stream, stops short
    }
    if (!FlushFileBuffers(file) && result == DownloadResult::Done) {
        result = DownloadResult::ReadError;
    }
    CloseHandle(file);
    if (result != DownloadResult::Done) {
        DeleteFileW(widePath.c_str()); // never leave half a program behind
    }
    return result;
}

} // namespace runse
