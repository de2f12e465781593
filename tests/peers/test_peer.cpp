/*
 * Runs the loopback test peer declared in test_peer.h. Listen binds a loopback socket on a port
 * the system picks and starts AcceptLoop, which gives each accepted connection its own detached
 * thread running Serve. Serve does the TLS handshake when a context exists, reads until the head
 * and any Content-Length body are in, records the request, takes a reply from NextReply and writes
 * it through Answer and SendBody within a byte budget. The queue, handler, default reply, records,
 * open sockets and worker count are shared under m_mutex, and m_changed wakes waiters on new
 * requests, finished workers and shutdown. The destructor first stops accepting, then shuts open
 * sockets and waits for every worker to leave.
 */
#include "test_peer.h"

#ifdef _WIN32
// Windows sockets. Without OpenSSL there, the peer speaks plain HTTP only: a peer made with
// certificates is not Valid().
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstring>

#ifdef _WIN32
// These OpenSSL functions do nothing so the shared code builds on Windows; there connection.ssl is
// only ever null, so the plain-socket branches run.
struct SSL;
namespace {
using socklen_t = int;
constexpr int SHUT_RDWR = SD_BOTH;
// Windows sends raise no SIGPIPE, so no flag is needed.
constexpr int MSG_NOSIGNAL = 0;
int SSL_pending(SSL*) {
    return 0;
}
int SSL_read(SSL*, char*, int) {
    return -1;
}
int SSL_write(SSL*, const char*, int) {
    return -1;
}
void SSL_free(SSL*) {}
int poll(pollfd* fds, unsigned long n, int timeoutMs) {
    return WSAPoll(fds, n, timeoutMs);
}
// Sockets are kept as int throughout, so they are cast back to SOCKET here.
int close(int fd) {
    return closesocket(static_cast<SOCKET>(fd));
}
// Winsock is started once for the test program's life.
void StartSockets() {
    // A function-local static runs its initializer once, even with several peers made on different
    // threads.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}
} // namespace
#else
namespace {
// POSIX sockets need no start-up.
void StartSockets() {}
} // namespace
#endif

namespace runse::test {

namespace {

std::string Lower(std::string s) {
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Trims only spaces and tabs; "  a b\t" gives "a b", and an all-blank string gives an empty one.
std::string TrimCopy(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) {
        return {};
    }
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Codes not listed still get a phrase, so any status gives a well-formed status line.
const char* ReasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// The first header line with this name (case ignored), or null.
const std::string* FindHeader(const std::vector<std::string>& lines, const std::string& name) {
    const std::string wanted = Lower(name);
    for (const std::string& line : lines) {
        const auto colon = line.find(':');
        // Lines without a colon are skipped, and the name is trimmed and lowered first, so "
        // content-LENGTH : 5" matches "Content-Length".
        if (colon != std::string::npos && Lower(TrimCopy(line.substr(0, colon))) == wanted) {
            return &line;
        }
    }
    return nullptr;
}

// The status line and header lines of a reply, with the blank line that ends them.
std::string ReplyHead(const PeerReply& reply) {
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + ReasonPhrase(reply.status) + "\r\n";
    bool hasLength = false;
    for (const std::string& line : reply.headers) {
        // A given Content-Length line is spotted only when it starts the line, with any case.
        hasLength = hasLength || Lower(line).rfind("content-length:", 0) == 0;
        out += line + "\r\n";
    }
    if (!hasLength && reply.announceLength) {
        // For bodyFirst "ab", body "xyz" repeated 3 times and bodyLast "!", the length is 2 + 9 +
        // 1 = 12.
        const std::size_t length =
            reply.bodyFirst.size() + reply.body.size() * reply.bodyRepeat + reply.bodyLast.size();
        out += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    // Connection: close is always added because each connection carries one request and one reply.
    out += "Connection: close\r\n\r\n";
    return out;
}

#ifndef _WIN32
// ALPN on the server side: HTTP/2 when the client offers it, else HTTP/1.1.
int SelectProtocol(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* offered,
                   unsigned int offeredLength, void*) {
    // ALPN names in wire form, each preceded by its length; SSL_select_next_proto takes the first
    // of these that the client also offers, and no overlap fails the handshake.
    static const unsigned char preferred[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    unsigned char* chosen = nullptr;
    if (SSL_select_next_proto(&chosen, outLength, preferred, sizeof preferred, offered, offeredLength) !=
        OPENSSL_NPN_NEGOTIATED) {
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}
#endif

} // namespace

std::string RecordedRequest::Header(const std::string& name) const {
    const std::string* line = FindHeader(headerLines, name);
    // A header given with an empty value reads the same as a missing one; HasHeader tells them
    // apart.
    return line != nullptr ? TrimCopy(line->substr(line->find(':') + 1)) : std::string();
}

bool RecordedRequest::HasHeader(const std::string& name) const {
    return FindHeader(headerLines, name) != nullptr;
}

std::vector<std::string> RecordedRequest::HeaderNames() const {
    std::vector<std::string> names;
    for (const std::string& line : headerLines) {
        // A line without a colon gives the whole trimmed line as its name.
        names.push_back(TrimCopy(line.substr(0, line.find(':'))));
    }
    return names;
}

// Unlike Answer, this builds the whole reply in memory, so it suits small bodies; raw wins over
// every other field.
std::string SerializeReply(const PeerReply& reply) {
    if (!reply.raw.empty()) {
        return reply.raw;
    }
    std::string out = ReplyHead(reply) + reply.bodyFirst;
    for (std::size_t i = 0; i < reply.bodyRepeat; ++i) {
        out += reply.body;
    }
    return out + reply.bodyLast;
}

// One accepted connection, plain or TLS.
struct TestPeer::Connection {
    // Serve owns and closes the socket; the destructor frees only the TLS session.
    int fd = -1;
    SSL* ssl = nullptr;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (ssl != nullptr) {
            SSL_free(ssl);
        }
    }

    // Waits up to 100 ms for bytes: >0 bytes read, 0 nothing yet, <0 closed or failed.
    ssize_t Receive(char* buffer, std::size_t size) {
        // OpenSSL may already hold decrypted bytes that poll cannot see, so polling is skipped
        // then.
        if (ssl == nullptr || SSL_pending(ssl) == 0) {
            pollfd p{};
            p.fd = fd;
            p.events = POLLIN;
            // The 100 ms limit lets Serve recheck m_stopping; a poll error also counts as nothing
            // yet.
            if (::poll(&p, 1, 100) <= 0) {
                return 0;
            }
        }
        if (ssl == nullptr) {
            const ssize_t n = ::recv(fd, buffer, static_cast<int>(size), 0);
            // An orderly close (0) becomes -1 so that 0 only ever means nothing arrived yet.
            return n == 0 ? -1 : n;
        }
        const int n = SSL_read(ssl, buffer, static_cast<int>(size));
        return n > 0 ? n : -1;
    }

    // Loops over partial writes, each capped at 1 MiB so the count fits an int; any zero or failed
    // write ends it with false.
    bool Send(std::string_view bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const std::size_t left = bytes.size() - sent;
            ssize_t n = 0;
            if (ssl == nullptr) {
                n = ::send(fd, bytes.data() + sent, static_cast<int>(std::min<std::size_t>(left, 1 << 20)),
                           MSG_NOSIGNAL);
            } else {
                n = SSL_write(ssl, bytes.data() + sent, static_cast<int>(std::min<std::size_t>(left, 1 << 20)));
            }
            if (n <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
};

TestPeer::TestPeer() {
    Listen();
}

// m_tlsWanted is set even when the context fails, so Valid reports the failure while the peer
// still serves plain HTTP.
TestPeer::TestPeer([[maybe_unused]] const PeerTls& tls) : m_tlsWanted(true) {
#ifndef _WIN32
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context != nullptr && SSL_CTX_use_certificate_chain_file(context, tls.certificateFile.c_str()) == 1 &&
        SSL_CTX_use_PrivateKey_file(context, tls.keyFile.c_str(), SSL_FILETYPE_PEM) == 1) {
        SSL_CTX_set_alpn_select_cb(context, &SelectProtocol, nullptr);
        // Held as shared_ptr<void> with its own deleter, so the header needs no OpenSSL types.
        m_tls.reset(context, [](void* c) { SSL_CTX_free(static_cast<SSL_CTX*>(c)); });
    } else if (context != nullptr) {
        SSL_CTX_free(context);
    }
#endif
    Listen();
}

void TestPeer::Listen() {
    StartSockets();
    // A failed socket leaves -1, which Valid reports.
    m_listenFd = static_cast<int>(::socket(AF_INET, SOCK_STREAM, 0));
#ifndef _WIN32
    // On Windows SO_REUSEADDR would let another socket take the same port.
    int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, read back by getsockname below.
    addr.sin_port = 0;
    ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(m_listenFd, 64);
    socklen_t len = sizeof addr;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // Started last, once the socket and port are set, because AcceptLoop reads them.
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

TestPeer::~TestPeer() {
    // Set before closing the listen socket so AcceptLoop treats the failed accept as the end, not
    // a retry.
    m_stopping = true;
    ::shutdown(m_listenFd, SHUT_RDWR);
    ::close(m_listenFd);
    // Joined before the open sockets are shut, so no new connection joins the list afterwards.
    m_acceptThread.join();
    {
        std::lock_guard lock(m_mutex);
        for (int fd : m_openFds) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    // Shutting the sockets wakes blocked reads and sends; this wakes workers waiting out a delay,
    // a pause or a stall.
    m_changed.notify_all();
    // Connection threads are detached; wait until the last one has left.
    std::unique_lock lock(m_mutex);
    // Detached workers still use this object, so it must outlive all of them.
    m_changed.wait(lock, [&] { return m_activeWorkers == 0; });
}

void TestPeer::Enqueue(PeerReply reply) {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(reply));
}

void TestPeer::SetDefault(PeerReply reply) {
    std::lock_guard lock(m_mutex);
    m_default = std::move(reply);
}

void TestPeer::SetHandler(std::function<PeerReply(const RecordedRequest&)> handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

std::vector<RecordedRequest> TestPeer::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t TestPeer::RequestCount() const {
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

bool TestPeer::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // The predicate covers requests already recorded and spurious wake-ups; Serve notifies after
    // each new record.
    return m_changed.wait_for(lock, timeout, [&] { return m_requests.size() >= n; });
}

void TestPeer::AcceptLoop() {
    while (!m_stopping) {
        const int fd = static_cast<int>(::accept(m_listenFd, nullptr, nullptr));
        // Accept fails once the destructor closes the listen socket; other failures are retried.
        if (fd < 0) {
            if (m_stopping) {
                return;
            }
            continue;
        }
        std::lock_guard lock(m_mutex);
        m_openFds.push_back(fd);
        // Counted under the lock before the thread starts, so the destructor cannot see zero while
        // a worker is about to begin.
        ++m_activeWorkers;
        std::thread([this, fd] { Serve(fd); }).detach();
    }
}

PeerReply TestPeer::NextReply(const RecordedRequest& request) {
    std::function<PeerReply(const RecordedRequest&)> handler;
    {
        std::lock_guard lock(m_mutex);
        if (!m_queue.empty()) {
            PeerReply r = std::move(m_queue.front());
            m_queue.pop_front();
            return r;
        }
        if (!m_handler) {
            // A copy of the default, so one default answers any number of requests.
            return m_default;
        }
        // The handler is copied and called without the lock, so it may call Enqueue, Requests or
        // SetDefault itself.
        handler = m_handler;
    }
    return handler(request);
}

void TestPeer::Serve(int fd) {
    Connection connection;
    connection.fd = fd;
#ifdef _WIN32
    // Under wine a send blocked on a full buffer is not woken by the socket's shutdown: a client
    // that stopped reading (a refused reply) ends the send after two seconds without progress.
    DWORD sendTimeout = 2000;
    ::setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&sendTimeout),
                 sizeof sendTimeout);
#endif
    RecordedRequest request;
    bool ready = true;
#ifndef _WIN32
    if (m_tls) {
        connection.ssl = SSL_new(static_cast<SSL_CTX*>(m_tls.get()));
        // A failed handshake leaves ready false: nothing is recorded and the socket is closed.
        ready = connection.ssl != nullptr && SSL_set_fd(connection.ssl, fd) == 1 && SSL_accept(connection.ssl) == 1;
        if (ready) {
            const unsigned char* protocol = nullptr;
            unsigned int length = 0;
            SSL_get0_alpn_selected(connection.ssl, &protocol, &length);
            if (protocol != nullptr) {
                request.protocol.assign(reinterpret_cast<const char*>(protocol), length);
            }
        }
    }
#endif

    std::string& raw = request.raw;
    char buffer[16384];
    std::size_t headerEnd = std::string::npos;
    std::size_t contentLength = 0;
    bool complete = false;
    // Ends on a complete request, a closed or failed connection, or shutdown.
    while (ready && !m_stopping) {
        const ssize_t n = connection.Receive(buffer, sizeof buffer);
        if (n == 0) {
            continue;
        }
        if (n < 0) {
            break;
        }
        raw.append(buffer, static_cast<std::size_t>(n));
        // The head is parsed once, when the blank line that ends it first arrives.
        if (headerEnd == std::string::npos) {
            headerEnd = raw.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                // Parse the head once it is complete.
                std::size_t pos = 0;
                bool first = true;
                while (pos < headerEnd) {
                    std::size_t eol = raw.find("\r\n", pos);
                    if (eol == std::string::npos || eol > headerEnd) {
                        eol = headerEnd;
                    }
                    const std::string line = raw.substr(pos, eol - pos);
                    if (first) {
                        request.requestLine = line;
                        first = false;
                    } else {
                        request.headerLines.push_back(line);
                    }
                    // Skips the CR LF; on the last line pos passes headerEnd and the loop ends.
                    pos = eol + 2;
                }
                // "GET /a?b=1 HTTP/1.1" gives method "GET" and target "/a?b=1".
                const auto sp1 = request.requestLine.find(' ');
                const auto sp2 = request.requestLine.find(' ', sp1 + 1);
                request.method = request.requestLine.substr(0, sp1);
                request.target = request.requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
                const std::string length = request.Header("Content-Length");
                // Without Content-Length the body is taken as empty; chunked bodies are not
                // decoded.
                contentLength = length.empty() ? 0 : std::stoul(length);
            }
        }
        // The 4 skips the blank line: with headerEnd 40 and length 5, 49 bytes are needed, and
        // bytes past them are ignored.
        if (headerEnd != std::string::npos && raw.size() >= headerEnd + 4 + contentLength) {
            request.body = raw.substr(headerEnd + 4, contentLength);
            complete = true;
            break;
        }
    }

    if (complete) {
        {
            std::lock_guard lock(m_mutex);
            // Recorded before a reply is chosen, so WaitForRequests sees the request even when the
            // reply stalls or is delayed.
            m_requests.push_back(request);
        }
        m_changed.notify_all();
        const PeerReply reply = NextReply(request);
        if (reply.delayMs > 0) {
            std::unique_lock lock(m_mutex);
            // The delay ends early when the peer is being destroyed.
            m_changed.wait_for(lock, std::chrono::milliseconds(reply.delayMs), [&] { return m_stopping.load(); });
        }
        Answer(connection, reply);
        if (reply.action == PeerReply::Action::Stall) {
            std::unique_lock lock(m_mutex);
            // The socket stays open and silent until the destructor signals shutdown.
            m_changed.wait(lock, [&] { return m_stopping.load(); });
        } else if (connection.ssl != nullptr) {
#ifndef _WIN32
            // Sends the TLS close notice so the client sees a clean end, also after Drop.
            SSL_shutdown(connection.ssl);
#endif
        }
    }
    {
        std::lock_guard lock(m_mutex);
        // Removed before closing, so the destructor never shuts a socket number the system has
        // handed out again.
        m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    std::lock_guard lock(m_mutex);
    // Counted down last, after the close, so the destructor returns only once this worker is done
    // with the socket.
    --m_activeWorkers;
    m_changed.notify_all();
}

// Sends the reply, or for Stall and Drop its first `sendFirst` bytes. A body repeated many times
// goes out in pieces of about a megabyte, so the peer never holds it whole; sending stops when
// the client has gone.
void TestPeer::Answer(Connection& connection, const PeerReply& reply) {
    // Unlimited for Answer; for Stall and Drop one budget covers head and body together: with
    // sendFirst 10 and a 60-byte head, 10 bytes go out and the rest is skipped.
    std::size_t budget = reply.action == PeerReply::Action::Answer ? std::string::npos : reply.sendFirst;
    // Sends what the budget allows of `bytes`; false when not all of it went out.
    std::function<bool(std::string_view)> send = [&](std::string_view bytes) {
        const std::size_t n = std::min(bytes.size(), budget);
        if (n == 0 || m_stopping || !connection.Send(bytes.substr(0, n))) {
            // Sending nothing counts as success only for an empty piece, so an empty bodyFirst
            // does not stop the reply.
            return bytes.empty();
        }
        // Counts only bytes that went out.
        m_bytesSent += n;
        if (budget != std::string::npos) {
            budget -= n;
        }
        return n == bytes.size();
    };
    if (!reply.raw.empty()) {
        send(reply.raw);
        return;
    }
    // Stops at the first piece not sent in full, whether the budget ran out or the client left.
    if (!send(ReplyHead(reply)) || !send(reply.bodyFirst) || !SendBody(send, reply)) {
        return;
    }
    send(reply.bodyLast);
}

// The repeated body, piece by piece; false when sending stopped.
bool TestPeer::SendBody(const std::function<bool(std::string_view)>& send, const PeerReply& reply) {
    if (reply.body.empty()) {
        return true;
    }
    if (reply.pauseMs > 0) {
        // With a pause, each repetition goes out alone after its wait, and shutdown cancels the
        // rest.
        for (std::size_t i = 0; i < reply.bodyRepeat; ++i) {
            {
                std::unique_lock lock(m_mutex);
                if (m_changed.wait_for(lock, std::chrono::milliseconds(reply.pauseMs),
                                       [&] { return m_stopping.load(); })) {
                    return false;
                }
            }
            if (!send(reply.body)) {
                return false;
            }
        }
        return true;
    }
    std::string piece = reply.body;
    std::size_t perPiece = 1;
    // The body is doubled until it reaches 1 MiB or another doubling would exceed bodyRepeat: a
    // 300000-byte body with bodyRepeat 5 grows to 1200000 bytes holding 4 copies.
    while (piece.size() < (1u << 20) && perPiece * 2 <= reply.bodyRepeat) {
        piece += piece;
        perPiece *= 2;
    }
    std::size_t left = reply.bodyRepeat;
    for (; left >= perPiece; left -= perPiece) {
        if (!send(piece)) {
            return false;
        }
    }
    // The remainder, fewer than perPiece copies, goes out one copy at a time; in the example above
    // one copy follows the large piece.
    for (; left > 0; --left) {
        if (!send(reply.body)) {
            return false;
        }
    }
    return true;
}

} // namespace runse::test
