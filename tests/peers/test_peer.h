#pragma once

// A loopback HTTP peer for tests. It records the raw bytes of every request (request line,
// header lines in the order they came, body) and answers each with a scripted reply: a status,
// raw header lines (sent exactly as given, repeated or lower-case names included) and a body.
// It can also misbehave as a hostile server would: stall (read the request and never answer, or
// stop in the middle of the reply), drop the connection (at once or in the middle of the
// reply), send any raw bytes as its answer, or stream a body of any length without holding it.
// It speaks plain HTTP, or HTTPS with a given certificate, offering HTTP/2 before HTTP/1.1 as
// a server that prefers HTTP/2 does. Each connection is served on its own thread, one request
// per connection.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace runse::test {

struct PeerReply {
    // Answer: send the whole reply, then close. Stall: send the first `sendFirst` bytes of the
    // reply (none by default), then hold the connection open, silent, until the peer is
    // destroyed. Drop: send the first `sendFirst` bytes, then close.
    enum class Action { Answer, Stall, Drop };
    int status = 200;
    std::vector<std::string> headers; // raw lines without CR LF, e.g. "Set-Cookie: a=1; path=/"
    std::string body;
    Action action = Action::Answer;
    int delayMs = 0;            // wait this long before answering
    std::size_t sendFirst = 0;  // for Stall and Drop
    std::string raw;            // when not empty, sent instead of the status line, headers and body
    std::size_t bodyRepeat = 1; // the body goes out this many times, streamed, never held whole
    std::string bodyFirst;      // sent once before the repeated body
    std::string bodyLast;       // sent once after it
    bool announceLength = true; // false: no Content-Length; the body ends when the connection does
    int pauseMs = 0;            // a pause before each repetition of the body

    static PeerReply Text(std::string body, int status = 200) {
        PeerReply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
};

struct RecordedRequest {
    std::string protocol;    // over HTTPS the protocol agreed by ALPN ("h2", "http/1.1") or empty
    std::string raw;         // every byte received
    std::string requestLine; // e.g. "POST /x HTTP/1.1"
    std::string method;
    std::string target;                   // path and query as sent
    std::vector<std::string> headerLines; // in order, without CR LF
    std::string body;

    // Value of the first header with this name (case ignored), trimmed; empty when missing.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
    // Header names in the order they were sent.
    std::vector<std::string> HeaderNames() const;
};

// HTTPS: the certificate chain and key (PEM files) that the peer presents.
struct PeerTls {
    std::string certificateFile;
    std::string keyFile;
};

class TestPeer {
public:
    TestPeer();
    explicit TestPeer(const PeerTls& tls);
    ~TestPeer();
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    int Port() const { return m_port; }
    std::string BaseUrl() const {
        return (m_tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port);
    }
    // False when the HTTPS context could not be made from the files given.
    bool Valid() const { return m_listenFd >= 0 && (!m_tlsWanted || m_tls != nullptr); }
    // Bytes of replies sent so far, over all connections.
    std::size_t BytesSent() const { return m_bytesSent; }

    // Replies are taken from the queue in order; when it is empty the handler (if set) answers,
    // else the default reply.
    void Enqueue(PeerReply reply);
    void SetDefault(PeerReply reply);
    void SetHandler(std::function<PeerReply(const RecordedRequest&)> handler);

    std::vector<RecordedRequest> Requests() const;
    std::size_t RequestCount() const;
    // Waits until at least n requests were received; false after the time-out.
    bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    struct Connection;
    void Listen();
    void AcceptLoop();
    void Serve(int fd);
    void Answer(Connection& connection, const PeerReply& reply);
    bool SendBody(const std::function<bool(std::string_view)>& send, const PeerReply& reply);
    PeerReply NextReply(const RecordedRequest& request);

    int m_listenFd = -1;
    int m_port = 0;
    bool m_tlsWanted = false;
    std::shared_ptr<void> m_tls; // the OpenSSL context, when serving HTTPS
    std::atomic<std::size_t> m_bytesSent{0};
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<PeerReply> m_queue;
    PeerReply m_default;
    std::function<PeerReply(const RecordedRequest&)> m_handler;
    std::vector<RecordedRequest> m_requests;
    std::vector<int> m_openFds;
    int m_activeWorkers = 0;
};

// Bytes of a PeerReply as they go on the wire (status line, header lines, Content-Length unless
// given or not announced, "Connection: close", bodyFirst, the body `bodyRepeat` times, bodyLast),
// or `raw`.
std::string SerializeReply(const PeerReply& reply);

} // namespace runse::test
