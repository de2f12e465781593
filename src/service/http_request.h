#pragma once

// A request object over one curl easy handle: the operations that one web request asks of it,
// in the order it asks them. Headers go out in the order they were set. Certificates and host
// names are always verified. One object belongs to one thread at a time.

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
    // time-out (their sum); sending and receiving by a low-speed limit: a transfer that moves no
    // byte for max(send, receive) ends, while a slow but live one goes on. 0 means no limit.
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
    // Sends the request with the body and waits for the whole reply. False when no reply arrived.
    bool Send(std::string_view body = {});

    const std::string& ResponseBody() const { return m_body; }
    // The reply's header lines (without the status line), each ended by CR LF; those of the last
    // response when redirects were followed.
    const std::string& GetAllResponseHeaders() const { return m_headers; }
    // The reply's status code; 0 when no reply arrived.
    int Status() const { return m_status; }

private:
    struct CurlDeleter {
        void operator()(void* handle) const;
    };
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);

    std::unique_ptr<void, CurlDeleter> m_curl;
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
};

} // namespace runse
