/*
 * Runs a batch of article files through a rewrite service one piece at a time. Each file is read,
 * decoded, has its protected terms swapped for placeholders and is cut by SplitArticle. Each piece
 * then goes through the PieceRewriter, which is tried once more after a pause when no reply
 * arrives. Each rewritten piece of a file of several pieces is appended to a hidden state file
 * beside the output, under a header that hashes the cut text, limit and tag, so a later run
 * resumes from the first piece not kept. Once every piece is back, terms are restored, pieces
 * joined, the output written atomically and the state file removed; Pause and Stop share m_paused
 * and m_stop with the run thread under m_mutex, checked before each request.
 */
#include "batch/batch_run.h"

#include "rewrite/changes.h"
#include "rewrite/protected_terms.h"

#include "batch/article_file.h"
#include "batch/article_split.h"
#include "rewrite/rewrite_request.h"
#include "service/codec.h"
#include "service/extract.h"
#include "service/web_request.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace runse {

namespace {

namespace fs = std::filesystem;

// True when piece occurs anywhere in text; used to sort refusals by words in the service's
// message.
bool Holds(std::string_view text, std::string_view piece) {
    return text.find(piece) != std::string_view::npos;
}

// A path as the file system resolves it, so that one file under two spellings is one key.
std::string PathKey(const std::string& path) {
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(fs::path(path), ec);
    // When resolving fails the path is used as spelled, so two spellings of that file then make
    // two keys.
    return ec ? path : resolved.string();
}

// --- pieces kept beside an output --------------------------------------------------------------

constexpr std::string_view kResumeMagic = "runse-resume 1";

// 64-bit FNV-1a over the bytes; passing an earlier hash as the seed continues it, so Fnv1a(tag,
// Fnv1a(text)) hashes text followed by tag.
std::uint64_t Fnv1a(std::string_view bytes, std::uint64_t hash = 14695981039346656037ull) {
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// Always 16 lowercase, zero-padded hex digits (0x1f gives 000000000000001f); the buffer holds
// those 16 and the terminating null.
std::string Hex16(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// The state file of an output: a short hidden name in its folder, whatever the output's length.
fs::path ResumePath(const std::string& output) {
    const fs::path path(output);
    // Only the file name is hashed; the state file sits in the output's own folder, so same-named
    // outputs in different folders stay apart.
    return path.parent_path() / (".runse-" + Hex16(Fnv1a(path.filename().string())) + ".resume");
}

// The first line of a state file: what the kept pieces were cut from.
std::string ResumeHeader(std::string_view text, std::size_t limit, std::string_view tag) {
    // A change to the cut text, the tag or the limit changes this line, so pieces kept for another
    // text, strength or limit fail the starts_with check in ReadKeptPieces.
    return std::string(kResumeMagic) + " " + Hex16(Fnv1a(tag, Fnv1a(text))) + " " + std::to_string(limit) + "\n";
}

// The pieces kept for this header; none when the file is missing or was made for something else.
// A record cut short (the program ended while appending it) and all after it are left out.
std::vector<std::string> ReadKeptPieces(const fs::path& path, const std::string& header) {
    std::vector<std::string> kept;
    std::string bytes;
    std::string problem;
    // A missing or unreadable file and one whose header differs both give no pieces, so the file
    // starts again from its first piece.
    if (!ReadArticleFile(path.string(), bytes, problem) || !bytes.starts_with(header)) {
        return kept;
    }
    std::size_t at = header.size();
    // Each record is a decimal byte count, a newline, that many bytes and a newline; a piece may
    // itself hold newlines because the count, not a search, finds its end.
    while (at < bytes.size()) {
        const std::size_t lineEnd = bytes.find('\n', at);
        if (lineEnd == std::string::npos) {
            break;
        }
        std::size_t length = 0;
        const auto [end, ec] = std::from_chars(bytes.data() + at, bytes.data() + lineEnd, length);
        // A record is dropped, with all after it, when the count is not all digits, its bytes and
        // closing newline run past the end, or the byte after them is no newline. Sizes are
        // compared by subtraction so a huge count cannot overflow. Example: "5\nhello\n" reads
        // length 5 and needs bytes[lineEnd + 6] to be '\n'.
        if (ec != std::errc() || end != bytes.data() + lineEnd || length > bytes.size() - lineEnd - 1 ||
            bytes.size() - lineEnd - 1 - length < 1 || bytes[lineEnd + 1 + length] != '\n') {
            break;
        }
        kept.push_back(bytes.substr(lineEnd + 1, length));
        // Skips the piece and its closing newline to reach the next record's count.
        at = lineEnd + 1 + length + 1;
    }
    return kept;
}

std::string JoinTerms(const std::vector<std::string>& terms) {
    std::string joined;
    for (const std::string& term : terms) {
        // Separates terms with the enumeration comma 、, with none before the first.
        joined += (joined.empty() ? "" : "、") + term;
    }
    return joined;
}

std::string ResumeRecord(std::string_view piece) {
    return std::to_string(piece.size()) + "\n" + std::string(piece) + "\n";
}

// Adds one rewritten piece to the state file; the first one starts the file afresh. A state that
// cannot be written costs only the resume, never the run.
void KeepPiece(const fs::path& path, const std::string& header, std::string_view piece, bool first) {
    std::string problem;
    // The first kept piece rewrites the whole file atomically, so records left from an older text
    // go along with the old header.
    if (first) {
        WriteFileAtomically(path.string(), header + ResumeRecord(piece), problem);
        return;
    }
    // Later pieces are appended; a failed open or write is not reported, and a record cut short
    // this way is dropped on the next read.
    if (std::FILE* file = std::fopen(path.string().c_str(), "ab")) {
        const std::string record = ResumeRecord(piece);
        std::fwrite(record.data(), 1, record.size(), file);
        std::fclose(file);
    }
}

} // namespace

int PiecePrice(int modeIndex) {
    // Out-of-range modes are clamped: -1 costs 1 and 5 costs 3, as modes 0 and 2 do.
    return std::clamp(modeIndex, 0, 2) + 1;
}

BatchCost CountBatchCost(const std::vector<BatchItem>& items, std::size_t limit, const std::string& resumeTag,
                         const std::vector<std::string>& protectedTerms, bool ignoreCase) {
    BatchCost cost;
    for (const BatchItem& item : items) {
        std::string bytes;
        std::string problem;
        // Files refused at planning, with a complete output, or unreadable add nothing to the
        // cost.
        if (!item.refusal.empty() || IsCompleteOutput(item.output) || !ReadArticleFile(item.input, bytes, problem)) {
            continue;
        }
        DecodedArticle article = DecodeArticle(bytes);
        if (article.encoding == ArticleEncoding::None) {
            continue;
        }
        if (!protectedTerms.empty()) {
            // Cutting the protected text, as RewriteOne does, makes the piece count and the resume
            // header match what the run will see.
            article.text = ProtectTerms(article.text, protectedTerms, ignoreCase).text; // cut as the run cuts it
        }
        const std::size_t pieces = SplitArticle(article.text, limit).pieces.size();
        if (pieces == 0) {
            continue;
        }
        const std::size_t kept =
            ReadKeptPieces(ResumePath(item.output), ResumeHeader(article.text, limit, resumeTag)).size();
        ++cost.files;
        // std::min keeps the subtraction from wrapping when a state file holds more records than
        // the file has pieces. Example: 7 pieces with 3 kept adds 4.
        cost.pieces += pieces - std::min(kept, pieces);
    }
    return cost;
}

// Interleaves the gaps with the pieces on both sides, giving 2n+1 texts each in the same order, so
// PiecesRewriteRate compares piece by piece while the gaps match themselves. rewritten needs at
// least as many texts as layout.pieces.
double FileRewriteRate(const ArticlePieces& layout, const std::vector<std::string>& rewritten) {
    std::vector<std::string> before;
    std::vector<std::string> after;
    for (std::size_t k = 0; k < layout.pieces.size(); ++k) {
        before.push_back(layout.gaps[k]);
        after.push_back(layout.gaps[k]);
        before.push_back(layout.pieces[k]);
        after.push_back(rewritten[k]);
    }
    before.push_back(layout.gaps.back());
    after.push_back(layout.gaps.back());
    return PiecesRewriteRate(before, after);
}

PieceAnswer ReadPieceReply(std::string_view reply, int status, int isVip) {
    PieceAnswer answer;
    const std::string code = JsonField(reply, "code");
    // A reply with no code field counts as no reply whatever its HTTP status; status 0 and any
    // other status differ only in the message.
    if (code.empty()) {
        // Nothing arrived, or something that is no reply of the service (a proxy's error page).
        answer.kind = PieceAnswer::Kind::NoReply;
        answer.message = status == 0 ? "服务没有应答" : "服务的回答无法读取（HTTP " + std::to_string(status) + "）";
        return answer;
    }
    answer.points = JsonField(reply, "points");
    if (code == "0") {
        // A text that is no valid literal would be read as UTF-16LE bytes: mojibake, never written.
        const std::string_view startMarker = isVip == 1 ? "\"text\":\"" : "\"html\":\"";
        if (!UnescapesAsLiteral(TakeBetween(reply, startMarker, "\"}"))) {
            answer.kind = PieceAnswer::Kind::Refused;
            answer.message = "服务的回答已损坏（改写结果不是有效的文本），此文件未写出";
            return answer;
        }
        RewriteOutcome outcome = ReadRewriteReply(reply, {}, isVip);
        if (outcome.AfterText.empty()) {
            answer.kind = PieceAnswer::Kind::Refused;
            answer.message = "服务没有返回改写结果";
            return answer;
        }
        answer.kind = PieceAnswer::Kind::Rewritten;
        answer.text = std::move(outcome.AfterText);
        return answer;
    }
    answer.message = UnescapeUnicode(JsonField(reply, "msg"));
    // The code is looked at first, then words in the message; a message mentioning points (积分) is
    // OutOfPoints before any login word (登录) is checked.
    if (code == "8" || Holds(answer.message, "积分")) {
        answer.kind = PieceAnswer::Kind::OutOfPoints;
    } else if (code == "1" || code == "10" || Holds(answer.message, "登录")) {
        answer.kind = PieceAnswer::Kind::SessionEnded;
    } else {
        answer.kind = PieceAnswer::Kind::Refused;
    }
    if (answer.message.empty()) {
        // An empty msg gets a fallback naming the code, so the row and the summary still have a
        // reason.
        answer.message = "服务拒绝了这段内容（代码 " + code + "）";
    }
    return answer;
}

PieceAnswer RewritePiece(std::string_view piece, int modeIndex, int isVip, CookieJar& sessionCookies) {
    // status starts at 0, which ReadPieceReply reads as no reply; WebRequest writes the HTTP
    // status through options.status.
    int status = 0;
    WebRequestOptions options;
    options.method = kPost;
    options.body = RewriteRequestBody(piece, modeIndex);
    options.cookies = &sessionCookies;
    options.status = &status;
    const std::string reply = WebRequest(RewriteAddress(isVip), options);
    return ReadPieceReply(CheckUtf8(reply), status, isVip);
}

BatchRun::BatchRun(std::vector<BatchItem> items, PieceRewriter rewriter, std::size_t limit)
    : m_items(std::move(items)), m_rewriter(std::move(rewriter)), m_limit(limit) {
    for (const BatchItem& item : m_items) {
        // m_inputKeys points into m_items, which must keep its size after construction; for a
        // duplicate input path emplace keeps the first item.
        m_inputKeys.emplace(PathKey(item.input), &item);
    }
}

void BatchRun::Pause(bool paused) {
    {
        std::lock_guard lock(m_mutex);
        m_paused = paused;
    }
    // The notify follows the flag change made under the lock, so a waiter in MayGoOn rechecks its
    // predicate and sees the new value.
    m_wake.notify_all();
}

void BatchRun::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
}

bool BatchRun::Paused() const {
    std::lock_guard lock(m_mutex);
    return m_paused;
}

bool BatchRun::WaitUnlessStopped(std::chrono::milliseconds pause) {
    std::unique_lock lock(m_mutex);
    // Returns early on Stop; a spurious wake-up with m_stop false just goes on waiting for the
    // rest of the pause.
    m_wake.wait_for(lock, pause, [this] { return m_stop; });
    return !m_stop;
}

bool BatchRun::MayGoOn() {
    std::unique_lock lock(m_mutex);
    // Blocks while paused and not stopped; Stop wakes it even in a pause.
    m_wake.wait(lock, [this] { return m_stop || !m_paused; });
    return !m_stop;
}

void BatchRun::Run(BatchObserver& observer) {
    // What writes cut short in these folders left behind (a killed copy, a power loss).
    std::vector<std::string> folders;
    for (const BatchItem& item : m_items) {
        std::string folder = fs::path(item.output).parent_path().string();
        // Each distinct output folder is cleaned once, before any file is read.
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            RemoveLeftoverTemporaryFiles(folder);
            folders.push_back(std::move(folder));
        }
    }
    BatchSummary summary;
    std::size_t index = 0;
    for (; index < m_items.size(); ++index) {
        if (!MayGoOn()) {
            summary.end = BatchSummary::End::Stopped;
            break;
        }
        observer.FileStarted(index);
        const FileResult result = RewriteOne(m_items[index], index, observer, summary);
        observer.FileFinished(index, result);
        switch (result.status) {
        case FileResult::Status::Done:
            ++summary.done;
            break;
        case FileResult::Status::Skipped:
            ++summary.skipped;
            break;
        case FileResult::Status::Failed:
            ++summary.failed;
            break;
        case FileResult::Status::Unfinished:
            break;
        }
        if (result.status == FileResult::Status::Unfinished) {
            break; // stopped in the middle of this file: it counts as not reached
        }
        // Any other end set inside RewriteOne (points, session, no reply, output) counts that file
        // as failed and ends the run.
        if (summary.end != BatchSummary::End::Completed) {
            ++index; // the file whose request ended the run has failed
            break;
        }
    }
    // Example: 10 files, stopped inside index 3 gives notReached 7; out of points in that same
    // file advances index to 4, giving 6.
    summary.notReached = m_items.size() - index;
    observer.Finished(summary);
}

FileResult BatchRun::RewriteOne(const BatchItem& item, std::size_t index, BatchObserver& observer,
                                BatchSummary& summary) {
    FileResult result;
    // Failed is the default, so every early return that does not set a status reports a failure
    // with its message.
    result.status = FileResult::Status::Failed;
    if (!item.refusal.empty()) {
        result.message = item.refusal;
        return result;
    }
    // An output resolving to any input of the batch is refused, not only this file's own.
    if (const auto input = m_inputKeys.find(PathKey(item.output)); input != m_inputKeys.end()) {
        result.message = "输出文件会覆盖输入文件 " + fs::path(input->second->input).filename().string() + "，未处理";
        return result;
    }
    if (IsCompleteOutput(item.output)) {
        result.status = FileResult::Status::Skipped;
        result.message = "已有输出文件";
        return result;
    }
    std::string bytes;
    if (!ReadArticleFile(item.input, bytes, result.message)) {
        return result;
    }
    DecodedArticle article = DecodeArticle(bytes);
    if (article.encoding == ArticleEncoding::None) {
        result.message = article.problem;
        return result;
    }
    result.encoding = EncodingName(article.encoding);
    result.warning = article.warning;
    // Saved now because article.text is moved out below.
    const ArticleEncoding inputEncoding = article.encoding;
    // The terms become placeholders before the cut, so no cut falls inside one.
    ProtectedArticle protection;
    if (!m_terms.empty()) {
        protection = ProtectTerms(article.text, m_terms, m_ignoreCase);
    }
    const ArticlePieces layout = SplitArticle(m_terms.empty() ? article.text : protection.text, m_limit);
    result.beforeText = std::move(article.text);
    result.pieces = layout.pieces.size();
    if (layout.pieces.empty()) {
        result.message = "文件没有内容";
        return result;
    }

    // Pieces rewritten before, by a run that ended in the middle of this file.
    const fs::path resumePath = ResumePath(item.output);
    const std::string resumeHeader =
        ResumeHeader(m_terms.empty() ? result.beforeText : protection.text, m_limit, m_resumeTag);
    std::vector<std::string> rewritten;
    // A single-piece file keeps no state, so none is read; more kept pieces than the file has is a
    // mismatch, and every piece is sent again.
    if (layout.pieces.size() > 1) {
        rewritten = ReadKeptPieces(resumePath, resumeHeader);
    }
    if (rewritten.size() > layout.pieces.size()) {
        rewritten.clear();
    }
    if (!rewritten.empty()) {
        // Reports resumed progress at once, so kept pieces show as done before any request.
        observer.PieceDone(index, rewritten.size(), layout.pieces.size());
    }
    rewritten.reserve(layout.pieces.size());
    while (rewritten.size() < layout.pieces.size()) {
        // The next piece is always the one at rewritten.size(), so a resume goes on from the first
        // piece not kept.
        const std::string& piece = layout.pieces[rewritten.size()];
        // Checked before every request; a stop here leaves the kept pieces on disk for the next
        // run.
        if (!MayGoOn()) {
            summary.end = BatchSummary::End::Stopped;
            result.status = FileResult::Status::Unfinished;
            result.message = "已停止";
            return result;
        }
        PieceAnswer answer = m_rewriter(piece);
        // Only NoReply is retried, once, after m_retryPause; a Stop during the pause skips the
        // retry and the NoReply stands, ending the run as no reply.
        if (answer.kind == PieceAnswer::Kind::NoReply && WaitUnlessStopped(m_retryPause)) {
            answer = m_rewriter(piece); // a blip of the network or the service: once more
        }
        if (!answer.points.empty()) {
            observer.PointsLeft(answer.points);
        }
        if (answer.kind == PieceAnswer::Kind::Rewritten) {
            // A rewrite that lost a protected term becomes a refusal, so only this file fails and
            // the run goes on.
            if (const std::vector<std::string> lost = LostTerms(piece, answer.text, protection); !lost.empty()) {
                answer.kind = PieceAnswer::Kind::Refused;
                answer.message = "锁定词未能原样保留：" + JoinTerms(lost) + "。为免改动，此文件未写出";
            }
        }
        switch (answer.kind) {
        case PieceAnswer::Kind::Rewritten:
            if (layout.pieces.size() > 1) { // a file of one piece is written right after it
                // rewritten.empty() marks the first new piece, which restarts the state file under
                // the current header.
                KeepPiece(resumePath, resumeHeader, answer.text, rewritten.empty());
            }
            rewritten.push_back(std::move(answer.text));
            observer.PieceDone(index, rewritten.size(), layout.pieces.size());
            continue;
        case PieceAnswer::Kind::Refused:
            break;
        case PieceAnswer::Kind::OutOfPoints:
            summary.end = BatchSummary::End::OutOfPoints;
            break;
        case PieceAnswer::Kind::SessionEnded:
            summary.end = BatchSummary::End::SessionEnded;
            break;
        case PieceAnswer::Kind::NoReply:
            summary.end = BatchSummary::End::NoReply;
            break;
        }
        // One failed piece fails the file: nothing of it is written.
        if (summary.end != BatchSummary::End::Completed) {
            // Refused leaves summary.end Completed, so only run-ending kinds copy their message
            // into the summary.
            summary.message = answer.message;
        }
        result.message = std::move(answer.message);
        return result;
    }
    // Both the pieces and their rewrites get their terms back before joining, so the output, the
    // rate and the keeper see real terms while layout stays as cut.
    ArticlePieces restoredLayout = layout;
    if (!m_terms.empty()) {
        for (std::size_t k = 0; k < rewritten.size(); ++k) {
            restoredLayout.pieces[k] = PutTermsBack(layout.pieces[k], protection);
            rewritten[k] = PutTermsBack(rewritten[k], protection);
        }
    }
    result.afterText = JoinArticle(restoredLayout, rewritten);
    std::string written = result.afterText;
    // When the input's encoding cannot hold the result, the UTF-8 text is written instead and a
    // warning is added, joined by ； to any warning from reading.
    if (m_inputEncoding && !EncodeArticle(result.afterText, inputEncoding, written)) {
        written = result.afterText;
        result.warning += std::string(result.warning.empty() ? "" : "；") + "改写结果含有 " +
                          EncodingName(inputEncoding) + " 无法表示的字符，已写成 UTF-8";
    }
    // A failed write ends the whole run and leaves the state file, so the pieces are not requested
    // again next time.
    if (!WriteFileAtomically(item.output, written, result.message)) {
        summary.end = BatchSummary::End::OutputFailed;
        summary.message = result.message;
        return result;
    }
    std::error_code ec;
    // The state file goes only once the output is written; a failed removal is ignored.
    fs::remove(resumePath, ec);
    result.status = FileResult::Status::Done;
    result.rewriteRate = FileRewriteRate(restoredLayout, rewritten);
    if (m_keeper) {
        for (std::size_t k = 0; k < rewritten.size(); ++k) {
            m_keeper(restoredLayout.pieces[k], rewritten[k]);
        }
    }
    return result;
}

} // namespace runse
