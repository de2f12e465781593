#pragma once

// A loopback HTTP peer for tests. It records the raw bytes of every request (request line,
// header lines in the order they came, body) and answers each with a scripted reply: a status,
// raw header lines (sent exactly as given, repeated or lower-case names included) and a body.
// It can also stall (read the request and never answer) or drop the connection. Each
// connection is served on its own thread, one request per connection.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace runse::test {

struct PeerReply {
    enum class Action { Answer, Stall, Drop };
    int status = 200;
    std::vector<std::string> headers; // raw lines without CR LF, e.g. "Set-Cookie: a=1; path=/"
    std::string body;
    Action action = Action::Answer;
    int delayMs = 0; // wait this long before answering

    static PeerReply Text(std::string body, int status = 200) {
        PeerReply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
};

struct RecordedRequest {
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

class TestPeer {
public:
    TestPeer();
    ~TestPeer();
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    int Port() const { return m_port; }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }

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
    void AcceptLoop();
    void Serve(int fd);
    PeerReply NextReply(const RecordedRequest& request);

    int m_listenFd = -1;
    int m_port = 0;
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
// given, "Connection: close", body).
std::string SerializeReply(const PeerReply& reply);

} // namespace runse::test
