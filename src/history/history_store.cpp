/*
 * Implements HistoryStore on one SQLite connection. The connection holds a rewrite table and two
 * contentless FTS5 indexes over the padded texts. Add feeds all three in one transaction, and
 * Remove tells both indexes the same padded texts before deleting the row. Every public operation
 * takes m_mutex and then calls Usable(), which retries a store left Locked. Each failure goes
 * through Fail, which records only the first lasting trouble. The tokenizer runse_short wraps
 * FTS5's trigram tokenizer so that single characters and pairs can be matched, and Search picks
 * one index or the other by the code-point length of the cleaned piece.
 */
#include "history/history_store.h"

#include "service/codec.h"

#include <sqlite3.h>

#include <ctime>
#include <filesystem>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace runse {

namespace {

// After each indexed text, so that one or two characters at its very end still begin a
// three-character sequence of the index. No search piece holds them: control characters are
// dropped from pieces.
constexpr std::string_view kPadding = "\x01\x01";

// Counts UTF-8 code points as the bytes that are not continuation bytes (10xxxxxx). For example,
// "é" (C3 A9) counts as 1 and "ab" as 2.
std::size_t CodePoints(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) {
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return n;
}

// --- the tokenizer of the index of short pieces --------------------------------------------------
//
// The trigram index matches pieces of three characters or more. For one or two characters a second
// index holds, per rewrite, every character and every pair of neighbours that occur in it (no
// positions: a piece this short is one term). Its terms come from the trigram tokenizer itself, so
// letters are folded exactly as in the trigram index: each sequence gives its first character and
// its first two. A query piece is padded to three characters, folded the same way, and unpadded.

struct TrigramTokenizer {
    // The trigram tokenizer's own user data and function table, as xFindTokenizer hands them back.
    // After registration it belongs to FTS5 and is freed by the destroy callback in
    // RegisterShortPieces.
    void* context = nullptr;
    fts5_tokenizer calls{};
};

// One per table that uses runse_short: the trigram instance it created, plus the shared function
// table. It is handed to FTS5 only as an opaque Fts5Tokenizer pointer.
struct ShortPieces {
    TrigramTokenizer* trigram;
    Fts5Tokenizer* instance;
};

using TokenSink = int (*)(void*, int, const char*, int, int, int);

// Byte length of a UTF-8 character from its lead byte: below 0x80 is 1, 0xF0 and up is 4, 0xE0 and
// up is 3, and anything else is 2.
std::size_t CharBytes(unsigned char lead) {
    return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

// The wrapped trigram instance is created without arguments, so any arguments of the table are not
// passed on. On failure nothing is allocated and the trigram's code is returned.
int ShortPiecesCreate(void* context, const char**, int, Fts5Tokenizer** out) {
    auto* trigram = static_cast<TrigramTokenizer*>(context);
    Fts5Tokenizer* instance = nullptr;
    const int rc = trigram->calls.xCreate(trigram->context, nullptr, 0, &instance);
    if (rc != SQLITE_OK) {
        return rc;
    }
    *out = reinterpret_cast<Fts5Tokenizer*>(new ShortPieces{trigram, instance});
    return SQLITE_OK;
}

// The inner trigram instance is released through the trigram's own xDelete before the wrapper is
// freed.
void ShortPiecesDelete(Fts5Tokenizer* tokenizer) {
    auto* self = reinterpret_cast<ShortPieces*>(tokenizer);
    self->trigram->calls.xDelete(self->instance);
    delete self;
}

// Documents become terms built from each trigram's first character and first two characters. Any
// other call is taken as a query piece: it is padded to three characters, tokenized as a trigram
// query, and its first token has the padding cut off.
int ShortPiecesTokenize(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int length,
                        TokenSink sink) {
    auto* self = reinterpret_cast<ShortPieces*>(tokenizer);
    struct Relay {
        void* context;
        TokenSink sink;
        std::string first; // queries: the first sequence
        bool seen = false;
    } relay{context, sink, {}, false};
    // Tracing "ab" as indexed: "ab\x01\x01" gives the trigrams "ab\x01" and "b\x01\x01". The first
    // emits "a" and "ab"; the second emits only "b", because its second character is padding.
    // Every character and every neighbouring pair is covered.
    if ((flags & FTS5_TOKENIZE_DOCUMENT) != 0) {
        return self->trigram->calls.xTokenize(
            self->instance, &relay, flags, text, length,
            [](void* r, int, const char* token, int size, int start, int end) -> int {
                auto* to = static_cast<Relay*>(r);
                const std::size_t one = CharBytes(static_cast<unsigned char>(token[0]));
                // Skips tokens that begin with padding, and tokens shorter than their own first
                // character, so that nothing reads past `size`.
                if (token[0] == kPadding[0] || one > static_cast<std::size_t>(size)) {
                    return SQLITE_OK;
                }
                int rc = to->sink(to->context, 0, token, static_cast<int>(one), start, end);
                // The pair is emitted only when a second character exists, is not padding, and
                // lies wholly inside the token.
                if (rc == SQLITE_OK && one < static_cast<std::size_t>(size) && token[one] != kPadding[0]) {
                    const std::size_t two = one + CharBytes(static_cast<unsigned char>(token[one]));
                    if (two <= static_cast<std::size_t>(size)) {
                        rc = to->sink(to->context, 0, token, static_cast<int>(two), start, end);
                    }
                }
                return rc;
            });
    }
    const std::string_view piece(text, static_cast<std::size_t>(length));
    const std::size_t chars = CodePoints(piece);
    // Search sends only pieces of one or two code points here. Anything else yields no term, so
    // the query matches no row.
    if (chars == 0 || chars > 2) {
        return SQLITE_OK; // not a piece for this index: it matches nothing here
    }
    // The padding is one byte per missing character, so cutting `missing` bytes removes exactly
    // it. For example, "A" becomes "A\x01\x01"; the trigram tokenizer returns the folded
    // "a\x01\x01", which is cut back to "a".
    const std::size_t missing = 3 - chars;
    std::string padded(piece);
    padded.append(missing, kPadding[0]);
    const int rc = self->trigram->calls.xTokenize(self->instance, &relay, FTS5_TOKENIZE_QUERY, padded.data(),
                                                  static_cast<int>(padded.size()),
                                                  [](void* r, int, const char* token, int size, int, int) -> int {
                                                      auto* to = static_cast<Relay*>(r);
                                                      if (!to->seen) {
                                                          to->first.assign(token, static_cast<std::size_t>(size));
                                                          to->seen = true;
                                                      }
                                                      return SQLITE_OK;
                                                  });
    // A first token no longer than the padding would be empty once cut, so no term is given and
    // the piece matches nothing.
    if (rc != SQLITE_OK || !relay.seen || relay.first.size() <= missing) {
        return rc;
    }
    relay.first.resize(relay.first.size() - missing);
    // The single folded term is reported with offsets spanning the whole piece.
    return sink(context, 0, relay.first.data(), static_cast<int>(relay.first.size()), 0, length);
}

// Registers the tokenizer with the connection; false when FTS5 or its trigram tokenizer is missing.
bool RegisterShortPieces(sqlite3* db) {
    // Binding a pointer of type "fts5_api_ptr" to SELECT fts5(?1) is how FTS5 hands out its API.
    // Without FTS5 the prepare fails and `api` stays null.
    fts5_api* api = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(st);
    }
    sqlite3_finalize(st);
    if (api == nullptr) {
        return false;
    }
    // Owned by the unique_ptr until registration, so the early return frees it; on registration it
    // is released to FTS5, whose destroy callback deletes it.
    auto trigram = std::make_unique<TrigramTokenizer>();
    if (api->xFindTokenizer(api, "trigram", &trigram->context, &trigram->calls) != SQLITE_OK) {
        return false;
    }
    fts5_tokenizer calls{&ShortPiecesCreate, &ShortPiecesDelete, &ShortPiecesTokenize};
    return api->xCreateTokenizer(api, "runse_short", trigram.release(), &calls,
                                 [](void* context) { delete static_cast<TrigramTokenizer*>(context); }) == SQLITE_OK;
}

// Wraps a prepared statement and finalizes it on destruction. The first failing prepare or bind is
// kept in m_rc and returned by Step, so chained Binds need no checks between them.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_st, nullptr); }
    ~Statement() { sqlite3_finalize(m_st); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, std::string_view text) {
        if (m_rc == SQLITE_OK) {
            // SQLITE_TRANSIENT makes SQLite copy the text, so temporaries such as the Padded(...)
            // results in Remove can be bound safely.
            m_rc = sqlite3_bind_text64(m_st, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        return *this;
    }
    Statement& Bind(int index, std::int64_t value) {
        if (m_rc == SQLITE_OK) {
            m_rc = sqlite3_bind_int64(m_st, index, value);
        }
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE, or the error (also a failed prepare or bind).
    int Step() { return m_rc == SQLITE_OK ? sqlite3_step(m_st) : m_rc; }
    // Length comes from column_bytes, so the whole value is copied even past an embedded NUL; a
    // NULL column gives an empty string.
    std::string Text(int column) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_st, column));
        return p == nullptr ? std::string()
                            : std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(m_st, column)));
    }
    std::int64_t Int(int column) const { return sqlite3_column_int64(m_st, column); }

private:
    sqlite3_stmt* m_st = nullptr;
    int m_rc = SQLITE_OK;
};

// Must give exactly the bytes that Add indexed, because Remove rebuilds the padded texts with it
// for the contentless indexes.
std::string Padded(std::string_view text) {
    std::string out(text);
    out += kPadding;
    return out;
}

// The piece as searched: control characters dropped, blanks (ASCII and U+3000) at its ends too.
std::string CleanPiece(std::string_view piece) {
    std::string out;
    out.reserve(piece.size());
    for (const char c : piece) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            out.push_back(c);
        }
    }
    constexpr std::string_view kWide = "\u3000";
    for (;;) {
        if (!out.empty() && out.front() == ' ') {
            out.erase(0, 1);
        } else if (out.starts_with(kWide)) {
            out.erase(0, kWide.size());
        } else if (!out.empty() && out.back() == ' ') {
            out.pop_back();
        } else if (out.ends_with(kWide)) {
            out.erase(out.size() - kWide.size());
        } else {
            return out;
        }
    }
}

// An FTS5 phrase: the piece in double quotes, its own quotes doubled, so that nothing in it is
// read as query syntax.
std::string Phrase(std::string_view piece) {
    // For example, a"b becomes "a""b".
    std::string out = "\"";
    for (const char c : piece) {
        out.push_back(c);
        if (c == '"') {
            out.push_back('"');
        }
    }
    out.push_back('"');
    return out;
}

// The column order here is the order Search reads into HistoryLine (columns 0 to 6). substr on
// text counts characters, so the preview is the first 60 characters. The trailing space lets WHERE
// or ORDER BY be appended directly.
const std::string kLineColumns = "SELECT id, made_at, mode, substr(before, 1, " + std::to_string(kHistoryPreviewChars) +
                                 "), before_count, after_count, batch FROM rewrite ";

} // namespace

// The tokenizer must be registered before Setup, because the rewrite_short table names
// runse_short. Any failure leaves m_ready false.
HistoryStore::HistoryStore(std::string path, int busyMilliseconds) : m_path(std::move(path)) {
    std::lock_guard lock(m_mutex);
#ifndef _WIN32
    // Created owner-only before SQLite opens it; SQLite gives its journal the same mode.
    const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    }
    ::chmod(m_path.c_str(), 0600);
#endif
    // On POSIX the file was already created with mode 0600 by open() and narrowed by chmod, so
    // SQLite only opens it. The chmod also narrows an existing file.
    const int rc = sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        Fail(rc);
        return;
    }
    // Extended codes are on, so Fail and ExecWaiting mask with 0xFF to get the primary code.
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, busyMilliseconds);
    if (!RegisterShortPieces(m_db)) {
        // Set directly rather than through Fail. Only Locked is retried by Usable, so a store
        // without FTS5 stays unusable.
        m_trouble = HistoryTrouble::Unavailable;
        m_detail = "SQLite without FTS5 or its trigram tokenizer";
        return;
    }
    Setup();
}

// The && chain stops at the first failing statement, whose Fail has already recorded the trouble.
// Both index tables are contentless (content=''), so they hold no text of their own. rewrite_short
// uses detail='none' and keeps no positions.
void HistoryStore::Setup() {
    // Deleted texts are overwritten in the file, not merely unlinked.
    m_ready =
        Exec("PRAGMA secure_delete = ON") &&
        ExecWaiting("CREATE TABLE IF NOT EXISTS rewrite(id INTEGER PRIMARY KEY, made_at INTEGER NOT NULL, "
                    "mode INTEGER NOT NULL, before TEXT NOT NULL, after TEXT NOT NULL, "
                    "before_count INTEGER NOT NULL, after_count INTEGER NOT NULL, batch INTEGER NOT NULL DEFAULT 0)") &&
        ExecWaiting("CREATE VIRTUAL TABLE IF NOT EXISTS rewrite_text USING fts5(before, after, content='', "
                    "tokenize='trigram')") &&
        ExecWaiting("CREATE VIRTUAL TABLE IF NOT EXISTS rewrite_short USING fts5(before, after, content='', "
                    "detail='none', tokenize='runse_short')");
    if (!m_ready) {
        return;
    }
    // A file of a version before batch rewrites were kept: every rewrite in it is the main window's.
    sqlite3_stmt* probe = nullptr;
    // Preparing the probe fails only when the batch column is missing; in that case the column is
    // added with its default of 0.
    const int rc = sqlite3_prepare_v2(m_db, "SELECT batch FROM rewrite LIMIT 0", -1, &probe, nullptr);
    sqlite3_finalize(probe);
    if (rc != SQLITE_OK) {
        m_ready = ExecWaiting("ALTER TABLE rewrite ADD COLUMN batch INTEGER NOT NULL DEFAULT 0");
    }
}

// A Locked store is cleared and tried again, and Setup is rerun if it never finished. Damaged and
// Unavailable are never cleared, so every later operation returns early.
bool HistoryStore::Usable() {
    if (m_trouble == HistoryTrouble::Locked) {
        m_trouble = HistoryTrouble::None;
        m_detail.clear();
        if (!m_ready) {
            Setup();
        }
    }
    return m_trouble == HistoryTrouble::None;
}

// Static and unlocked; it works on the path alone. The stamp uses local time.
std::string HistoryStore::SetAside(const std::string& path, std::int64_t now, std::string& problem) {
    const std::time_t seconds = static_cast<std::time_t>(now);
    std::tm parts{};
#ifdef _WIN32
    localtime_s(&parts, &seconds);
#else
    localtime_r(&seconds, &parts);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
    const std::filesystem::path from(path);
    std::filesystem::path to;
    std::error_code ec;
    // Tries the bare stamp and then -2 up to -99. For example, if "history.damaged-<stamp>.db"
    // already exists, "history.damaged-<stamp>-2.db" is used.
    for (int n = 1; n < 100; ++n) {
        std::string suffix; // "-2", "-3", ... when set aside more than once in a second
        if (n > 1) {
            suffix = std::to_string(n);
            suffix.insert(suffix.begin(), '-');
        }
        to = from.parent_path() / (from.stem().string() + ".damaged-" + stamp + suffix + from.extension().string());
        if (!std::filesystem::exists(to, ec)) {
            break;
        }
    }
    // When the main rename fails nothing else moves, and the empty return signals the failure.
    // Journal renames come afterwards and their errors are ignored.
    std::filesystem::rename(from, to, ec);
    if (ec) {
        problem = ec.message(); // shown in brackets by the caller
        return {};
    }
    // A journal left beside it belongs to the old file: it goes with it, never onto the new one.
    for (const char* journal : {"-journal", "-wal", "-shm"}) {
        std::error_code ignored;
        if (std::filesystem::exists(path + journal, ignored)) {
            std::filesystem::rename(path + journal, to.string() + journal, ignored);
        }
    }
    return to.string();
}

HistoryStore::~HistoryStore() {
    sqlite3_close_v2(m_db);
}

HistoryTrouble HistoryStore::Trouble() const {
    std::lock_guard lock(m_mutex);
    return m_trouble;
}

std::string HistoryStore::TroubleDetail() const {
    std::lock_guard lock(m_mutex);
    return m_detail;
}

// Recording happens only while the store is still usable, so the first lasting trouble is kept and
// never overwritten. m_detail prefers the connection's own message while it holds an error, and
// otherwise uses the generic text for `code`. That generic text also covers a null m_db.
bool HistoryStore::Fail(int code) {
    if (!Usable()) {
        return false;
    }
    switch (code & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        m_trouble = HistoryTrouble::Damaged;
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        m_trouble = HistoryTrouble::Locked;
        break;
    default:
        m_trouble = HistoryTrouble::Unavailable;
        break;
    }
    m_detail = m_db != nullptr && sqlite3_errcode(m_db) != SQLITE_OK ? sqlite3_errmsg(m_db) : sqlite3_errstr(code);
    return false;
}

bool HistoryStore::Exec(const char* sql) {
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK || Fail(rc);
}

bool HistoryStore::ExecWaiting(const char* sql) {
    int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    // The busy handler has already waited busyMilliseconds inside the first exec. The second exec
    // waits again, so a lock is endured for up to twice that time. SQLITE_LOCKED is not retried.
    if ((rc & 0xFF) == SQLITE_BUSY) {
        rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); // the busy handler waits once more
    }
    return rc == SQLITE_OK || Fail(rc);
}

std::int64_t HistoryStore::Add(std::int64_t madeAt, int mode, std::string_view before, std::string_view after,
                               bool batch) {
    std::lock_guard lock(m_mutex);
    // BEGIN IMMEDIATE takes the write lock at the start, so a busy file fails here rather than
    // part-way through the inserts.
    if (!Usable() || !ExecWaiting("BEGIN IMMEDIATE")) {
        return 0;
    }
    std::int64_t id = 0;
    int rc;
    {
        Statement row(m_db, "INSERT INTO rewrite(made_at, mode, before, after, before_count, after_count, batch) "
                            "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        row.Bind(1, madeAt)
            .Bind(2, std::int64_t{mode})
            .Bind(3, before)
            .Bind(4, after)
            .Bind(5, static_cast<std::int64_t>(CountChars(before)))
            .Bind(6, static_cast<std::int64_t>(CountChars(after)))
            .Bind(7, std::int64_t{batch ? 1 : 0});
        rc = row.Step();
        if (rc == SQLITE_DONE) {
            id = sqlite3_last_insert_rowid(m_db);
            const std::string paddedBefore = Padded(before);
            const std::string paddedAfter = Padded(after);
            // Both indexes get the new row's id as their rowid and the padded texts, which Remove
            // must later repeat exactly.
            for (const char* index : {"INSERT INTO rewrite_text(rowid, before, after) VALUES(?1, ?2, ?3)",
                                      "INSERT INTO rewrite_short(rowid, before, after) VALUES(?1, ?2, ?3)"}) {
                Statement text(m_db, index);
                rc = text.Bind(1, id).Bind(2, paddedBefore).Bind(3, paddedAfter).Step();
                if (rc != SQLITE_DONE) {
                    break;
                }
            }
        }
    }
    // Any failed step rolls back the row and both index entries together, so the table and the
    // indexes never disagree. The inner block has already finalized the statements.
    if (rc != SQLITE_DONE) {
        Fail(rc);
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return 0;
    }
    if (!ExecWaiting("COMMIT")) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return 0;
    }
    return id;
}

// Fetches limit+1 rows; the extra row only sets `more`. For example, with limit 50 the 51st row
// sets *more and the loop stops. ?2 is never used: the same ?3 bounds both the index subquery and
// the outer query.
std::vector<HistoryLine> HistoryStore::Search(std::string_view piece, std::size_t limit, bool* more) {
    std::lock_guard lock(m_mutex);
    std::vector<HistoryLine> lines;
    if (more != nullptr) {
        *more = false;
    }
    if (!Usable() || limit == 0) {
        return lines;
    }
    const std::string clean = CleanPiece(piece);
    const auto fetched = static_cast<std::int64_t>(limit) + 1;
    std::string sql = kLineColumns;
    if (clean.empty()) {
        sql += "ORDER BY id DESC LIMIT ?3";
    } else {
        // The newest matches only: the index is read from the newest rewrite down and stops there.
        const char* index = CodePoints(clean) >= 3 ? "rewrite_text" : "rewrite_short";
        sql += std::string("WHERE id IN (SELECT rowid FROM ") + index + " WHERE " + index +
               " MATCH ?1 ORDER BY rowid DESC LIMIT ?3) ORDER BY id DESC LIMIT ?3";
    }
    Statement query(m_db, sql.c_str());
    if (!clean.empty()) {
        query.Bind(1, Phrase(clean));
    }
    query.Bind(3, fetched);
    int rc;
    while ((rc = query.Step()) == SQLITE_ROW) {
        if (lines.size() == limit) {
            if (more != nullptr) {
                *more = true;
            }
            break;
        }
        lines.push_back({query.Int(0), query.Int(1), static_cast<int>(query.Int(2)), query.Text(3), query.Int(4),
                         query.Int(5), query.Int(6) != 0});
    }
    // An error part-way through discards the rows already read, so a failed search always gives an
    // empty list.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        Fail(rc);
        lines.clear();
    }
    return lines;
}

bool HistoryStore::Get(std::int64_t id, HistoryRecord& record) {
    std::lock_guard lock(m_mutex);
    if (!Usable()) {
        return false;
    }
    Statement query(m_db, "SELECT id, made_at, mode, before, after, before_count, after_count, batch FROM rewrite "
                          "WHERE id = ?1");
    const int rc = query.Bind(1, id).Step();
    if (rc != SQLITE_ROW) {
        // A missing id gives false without recording any trouble; only a real error reaches Fail.
        return rc == SQLITE_DONE ? false : Fail(rc);
    }
    record = {query.Int(0),  query.Int(1),     static_cast<int>(query.Int(2)),
              query.Text(3), query.Text(4),    query.Int(5),
              query.Int(6),  query.Int(7) != 0};
    return true;
}

bool HistoryStore::Remove(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    if (!Usable() || !ExecWaiting("BEGIN IMMEDIATE")) {
        return false;
    }
    int rc;
    bool found = false;
    {
        // A contentless index forgets a row only when told the very texts it indexed.
        Statement texts(m_db, "SELECT before, after FROM rewrite WHERE id = ?1");
        rc = texts.Bind(1, id).Step();
        if (rc == SQLITE_ROW) {
            found = true;
            for (const char* index : {"INSERT INTO rewrite_text(rewrite_text, rowid, before, after) "
                                      "VALUES('delete', ?1, ?2, ?3)",
                                      "INSERT INTO rewrite_short(rewrite_short, rowid, before, after) "
                                      "VALUES('delete', ?1, ?2, ?3)"}) {
                Statement forget(m_db, index);
                // Padded(...) must reproduce the indexed bytes exactly; a mismatch would remove
                // the wrong terms from the contentless index.
                rc = forget.Bind(1, id).Bind(2, Padded(texts.Text(0))).Bind(3, Padded(texts.Text(1))).Step();
                if (rc != SQLITE_DONE) {
                    break;
                }
            }
            if (rc == SQLITE_DONE) {
                Statement remove(m_db, "DELETE FROM rewrite WHERE id = ?1");
                rc = remove.Bind(1, id).Step();
            }
        }
    }
    if (rc != SQLITE_DONE) {
        Fail(rc);
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    if (!ExecWaiting("COMMIT")) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return found;
}

// 'delete-all' is the contentless table's command for emptying it. VACUUM runs after COMMIT, so
// the result reports the VACUUM even though the rows are already gone.
bool HistoryStore::RemoveAll() {
    std::lock_guard lock(m_mutex);
    if (!Usable() || !ExecWaiting("BEGIN IMMEDIATE")) {
        return false;
    }
    if (!Exec("DELETE FROM rewrite") || !Exec("INSERT INTO rewrite_text(rewrite_text) VALUES('delete-all')") ||
        !Exec("INSERT INTO rewrite_short(rewrite_short) VALUES('delete-all')")) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    if (!ExecWaiting("COMMIT")) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return ExecWaiting("VACUUM");
}

// 0 is returned both for an empty history and on failure; Trouble() tells the two apart.
std::int64_t HistoryStore::Count() {
    std::lock_guard lock(m_mutex);
    if (!Usable()) {
        return 0;
    }
    Statement query(m_db, "SELECT count(*) FROM rewrite");
    const int rc = query.Step();
    if (rc != SQLITE_ROW) {
        Fail(rc);
        return 0;
    }
    return query.Int(0);
}

// The newest rewrite is the row with the highest id.
std::string HistoryStore::NewestArticle() {
    std::lock_guard lock(m_mutex);
    if (!Usable()) {
        return {};
    }
    Statement query(m_db, "SELECT before FROM rewrite ORDER BY id DESC LIMIT 1");
    const int rc = query.Step();
    if (rc == SQLITE_ROW) {
        return query.Text(0);
    }
    if (rc != SQLITE_DONE) {
        Fail(rc);
    }
    return {};
}

} // namespace runse
