#pragma once

// A request object over one curl easy handle (on Windows, one WinHTTP session): the operations that one web request
// asks of it, in the order it asks them. Headers go out in the order they were set. Certificates and host names are
// always verified against the system's store. HTTP/1.1 only: over HTTP/2 header names arrive in lower case, and the
// reply's "Set-Cookie" lines would be missed. One object belongs to one thread at a time.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace runse {

class HttpRequest {
public:
    // Option numbers understood by SetOption.
    static constexpr int kOptionIgnoredCertificateErrors = 4; // accepted and ignored: certificates stay verified
    static constexpr int kOptionFollowRedirects = 6;

    HttpRequest();
    ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // False when no curl handle could be made; every other call then does nothing.
    bool Valid() const;

    // Time-outs in milliseconds. Resolving and connecting are bounded together by curl's connect
    // time-out (their sum). Once connected, sending and receiving are bounded by
    // max(send, receive), counted from the last byte moved in either direction: a transfer that
    // moves nothing for that long ends, a slow but live one goes on. 0 means no limit.
    void SetTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs);
    // setting 2 selects a named proxy server "host:port"; any other setting removes the proxy.
    void SetProxy(int setting, std::string_view server);
    // Starts a new request: forgets the headers set and the reply of the previous one, keeps the
    // time-outs, proxy and options. Requests are always synchronous.
    bool Open(std::string_view method, std::string_view url, bool async = false);
    void SetOption(int option, long value);
    // Adds a header, or replaces one already set under the same name (case ignored) in its place,
    // with the later spelling of the name. Proxy-Authorization goes to the proxy only.
    bool SetRequestHeader(std::string_view name, std::string_view value);
    // Sends the request with the body and waits for the whole reply. False when no whole reply
    // arrived: refused, dropped, timed out, malformed, too many redirects, or larger than the
    // limits below.
    bool Send(std::string_view body = {});

    const std::string& ResponseBody() const { return m_body; }
    // Moves the body out, leaving this object's empty.
    std::string TakeResponseBody() { return std::move(m_body); }
    // The reply's header lines (without the status line), each ended by CR LF; those of the last
    // response when redirects were followed.
    const std::string& GetAllResponseHeaders() const { return m_headers; }
    // The reply's status code; 0 when no reply arrived.
    int Status() const { return m_status; }

    // The largest reply taken. The service's largest answer is its user-centre page of some tens
    // of kilobytes (a rewrite reply of 2000 escaped characters is about 12 KB), so 8 MiB leaves a
    // wide margin and still keeps a hostile reply from filling memory: a longer body, announced
    // or not, ends the transfer and there is no reply. Header lines of one response are held to
    // 256 KiB (a thousand "Set-Cookie" lines fit many times over).
    static constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;
    static constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

private:
#ifdef _WIN32
    struct HandleDeleter {
        void operator()(void* handle) const;
    };
    bool SendOnce(std::string_view body);
    std::unique_ptr<void, HandleDeleter> m_session;
    std::string m_sessionProxy; // the proxy the session was opened with
    int m_resolveMs = 0;
    int m_connectOnlyMs = 60000;
    int m_sendMs = 30000;
    int m_receiveMs = 30000;
#else
    struct CurlDeleter {
        void operator()(void* handle) const;
    };
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
    static int OnConnected(void* self, char* remoteIp, char* localIp, int remotePort, int localPort);
    int Perform(); // a CURLcode

    std::unique_ptr<void, CurlDeleter> m_curl;
#endif
    int m_connectMs = 60000;
    int m_transferMs = 30000;
    std::string m_proxy;
    bool m_followRedirects = true;
    std::string m_method;
    std::string m_url;
    std::vector<std::pair<std::string, std::string>> m_requestHeaders;
    std::string m_body;
    std::string m_headers;
    int m_status = 0;
    // What the idle clock watches, besides the bytes sent: bytes received (headers and body, also
    // of redirects) plus one for each request about to go out on a connection.
    std::size_t m_activity = 0;
    bool m_connected = false;
    bool m_overLimit = false;
};

// Tests only: verify certificates against the authorities of this PEM file instead of the
// system's store, so a loopback TLS peer with a test authority can be reached. Empty: the
// system's store again. The program never calls it.
void OverrideCertificateAuthoritiesForTesting(std::string pemFile);

} // namespace runse
