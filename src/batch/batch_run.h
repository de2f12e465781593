#pragma once

// Batch rewriting: a list of article files rewritten one request at a time into UTF-8 outputs
// beside each other in an output folder. The run is plain C++ on a worker thread; what it does is
// reported to an observer, and a pause or stop asked from any thread takes effect between two
// requests.

#include "service/cookies.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace runse {

// What one rewrite request of a batch came back with.
struct PieceAnswer {
    enum class Kind {
        Rewritten,    // code 0 and a rewritten text
        Refused,      // the service refused this text; the next file may still go
        OutOfPoints,  // too few points: no further request can succeed
        SessionEnded, // the login expired or was used elsewhere
        NoReply,      // nothing arrived (network down, time-out, not a reply of the service)
    };
    Kind kind = Kind::NoReply;
    std::string text;    // the rewritten text (Rewritten)
    std::string message; // the service's "msg", unescaped, as the client reads it (cut at a comma)
    std::string points;  // the points left, when the reply says ("points"); else empty
};

// Reads a rewrite reply of the endpoint for `isVip`. `status` is the HTTP status, 0 when no reply
// arrived. A refusal is told apart by its code and message: code 8 or a message about points is
// OutOfPoints; code 1 or 10, or a message about the login, is SessionEnded.
PieceAnswer ReadPieceReply(std::string_view reply, int status, int isVip);

// Sends one piece as the main window sends an article (same body, endpoint and cookies) and reads
// the reply. Blocking.
PieceAnswer RewritePiece(std::string_view piece, int modeIndex, int isVip, CookieJar& sessionCookies);

struct ArticlePieces;

// 改写率 of a file that went in pieces: each piece against what the service made of it (one text
// per piece in `rewritten`), the text between the pieces common to both. A whole-text comparison
// of a long file would cost its length squared.
double FileRewriteRate(const ArticlePieces& layout, const std::vector<std::string>& rewritten);

// The points one request of the strength `modeIndex` (0, 1, 2) costs: 1, 2, 3, as the service's
// replies tell in their "cost".
int PiecePrice(int modeIndex);

struct BatchItem {
    std::string input;   // path of the article file
    std::string output;  // path of its output (PlanOutputs)
    std::string refusal; // why its output cannot be made (PlanOutputs): failed before any request
};

// What a batch will send: the files that will be read and the requests they take, counting neither
// a file with a finished output nor the pieces a file interrupted before keeps beside its output.
struct BatchCost {
    std::size_t files = 0;
    std::size_t pieces = 0;
};
BatchCost CountBatchCost(const std::vector<BatchItem>& items, std::size_t limit, const std::string& resumeTag = {},
                         const std::vector<std::string>& protectedTerms = {}, bool ignoreCase = false);

// The outcome of one file.
struct FileResult {
    enum class Status { Done, Skipped, Failed, Unfinished };
    Status status = Status::Unfinished;
    std::string message;     // why it failed or was skipped
    std::string encoding;    // "UTF-8", "UTF-8 BOM", "GBK", "UTF-16 LE", "UTF-16 BE"; empty when not read
    std::string warning;     // what the user should know of a file done or read (bad bytes, ...)
    std::string beforeText;  // the article as read (UTF-8), when it was read
    std::string afterText;   // the joined rewritten article (Done)
    std::size_t pieces = 0;  // pieces it was cut into
    double rewriteRate = -1; // 改写率 of the whole article in percent (Done), computed on the run's thread
};

struct BatchSummary {
    // An output that cannot be written (a full disk, a folder taken away) ends the run too: every
    // file after it would cost its points and be lost the same way.
    enum class End { Completed, Stopped, OutOfPoints, SessionEnded, NoReply, OutputFailed };
    End end = End::Completed;
    std::string message; // the reason behind an end other than Completed or Stopped
    std::size_t done = 0;
    std::size_t skipped = 0;
    std::size_t failed = 0;
    std::size_t notReached = 0; // files the run ended before (or in the middle of)
};

// Called on the run's own thread, in this order for each file: FileStarted, PieceDone per piece,
// FileFinished; Finished once at the end.
class BatchObserver {
public:
    virtual ~BatchObserver() = default;
    virtual void FileStarted(std::size_t /*index*/) {}
    virtual void PieceDone(std::size_t /*index*/, std::size_t /*done*/, std::size_t /*pieces*/) {}
    virtual void FileFinished(std::size_t /*index*/, const FileResult& /*result*/) {}
    virtual void PointsLeft(const std::string& /*points*/) {}
    virtual void Finished(const BatchSummary& /*summary*/) {}
};

using PieceRewriter = std::function<PieceAnswer(std::string_view piece)>;

class BatchRun {
public:
    // `limit` is the most characters one request may carry (the service's 2000).
    BatchRun(std::vector<BatchItem> items, PieceRewriter rewriter, std::size_t limit);

    // Pieces already rewritten of a file of several are kept beside the output in a small hidden state file
    // (".runse-<16 hex digits>.resume", appended to after every piece, removed once the output is
    // written), so a file interrupted in the middle (stopped, refused, out of points, no reply, the
    // program ended) goes on from its first unfinished piece when it is started again. The kept
    // pieces count only for the same text cut the same way, and for the same `tag` (say, the
    // strength); set it before Run.
    void SetResumeTag(std::string tag) { m_resumeTag = std::move(tag); }
    // Terms every piece keeps as it is (the main window's 锁定词): sent as placeholders, put back
    // after; a piece whose rewrite loses one fails its file. Set before Run.
    void SetProtectedTerms(std::vector<std::string> terms, bool ignoreCase = false) {
        m_terms = std::move(terms);
        m_ignoreCase = ignoreCase;
    }
    // Called on the run's thread once a file is written, with each of its pieces and its rewrite
    // (terms put back), so that they are kept in the history. Set before Run.
    using Keeper = std::function<void(const std::string& before, const std::string& after)>;
    void SetKeeper(Keeper keeper) { m_keeper = std::move(keeper); }
    // Writes each output in its input's encoding instead of UTF-8 (a character the encoding cannot
    // hold makes that output UTF-8 with a warning). Set before Run.
    void SetWriteInInputEncoding(bool on) { m_inputEncoding = on; }
    // How long a request with no reply waits before it is tried once more (the run ends if it
    // fails again). Set before Run.
    void SetRetryPause(std::chrono::milliseconds pause) { m_retryPause = pause; }

    // Runs every file in order; returns when all are through or the run has ended. Call once.
    void Run(BatchObserver& observer);

    // Any thread. A pause holds the run before its next request; a stop ends it there (the file
    // in the middle stays unwritten). Stopping also ends a pause.
    void Pause(bool paused);
    void Stop();
    bool Paused() const;

private:
    // Waits while paused; false when the run is to stop.
    bool MayGoOn();
    // Waits `pause` unless the run is stopped meanwhile; false when it is.
    bool WaitUnlessStopped(std::chrono::milliseconds pause);
    FileResult RewriteOne(const BatchItem& item, std::size_t index, BatchObserver& observer, BatchSummary& summary);

    std::vector<BatchItem> m_items;
    std::unordered_map<std::string, const BatchItem*> m_inputKeys; // every input, by its resolved path
    PieceRewriter m_rewriter;
    std::size_t m_limit;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_paused = false;
    bool m_stop = false;
    std::string m_resumeTag;
    std::vector<std::string> m_terms;
    bool m_ignoreCase = false;
    bool m_inputEncoding = false;
    Keeper m_keeper;
    std::chrono::milliseconds m_retryPause{3000};
};

} // namespace runse
