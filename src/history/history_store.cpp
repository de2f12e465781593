#include "history/history_store.h"

#include "service/codec.h"

#include <sqlite3.h>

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

// A one- or two-character piece whose sequences occur more often than this is found by a scan
// instead: reading that many index entries costs more than a scan that stops early.
constexpr int kShortPieceEntryCap = 20000;

class Statement {
public:
    Statement(sqlite3* db, const char* sql) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_st, nullptr); }
    ~Statement() { sqlite3_finalize(m_st); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, std::string_view text) {
        if (m_rc == SQLITE_OK) {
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

std::size_t CodePoints(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) {
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return n;
}

// A LIKE pattern that matches the piece anywhere, with "\" escaping the pattern characters.
std::string LikePattern(std::string_view piece) {
    std::string out = "%";
    for (const char c : piece) {
        if (c == '%' || c == '_' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    out.push_back('%');
    return out;
}

// An FTS5 phrase: the piece in double quotes, its own quotes doubled, so that nothing in it is
// read as query syntax.
std::string Phrase(std::string_view piece) {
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

const std::string kLineColumns = "SELECT id, made_at, mode, substr(before, 1, " + std::to_string(kHistoryPreviewChars) +
                                 "), before_count, after_count FROM rewrite ";

} // namespace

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
    const int rc = sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        Fail(rc);
        return;
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, busyMilliseconds);
    // Deleted texts are overwritten in the file, not merely unlinked.
    Exec("PRAGMA secure_delete = ON") &&
        Exec("CREATE TABLE IF NOT EXISTS rewrite(id INTEGER PRIMARY KEY, made_at INTEGER NOT NULL, "
             "mode INTEGER NOT NULL, before TEXT NOT NULL, after TEXT NOT NULL, "
             "before_count INTEGER NOT NULL, after_count INTEGER NOT NULL)") &&
        Exec("CREATE VIRTUAL TABLE IF NOT EXISTS rewrite_text USING fts5(before, after, content='', "
             "tokenize='trigram')") &&
        Exec("CREATE VIRTUAL TABLE temp.rewrite_terms USING fts5vocab(main, rewrite_text, 'instance')");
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

bool HistoryStore::Fail(int code) {
    if (m_trouble != HistoryTrouble::None) {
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

std::int64_t HistoryStore::Add(std::int64_t madeAt, int mode, std::string_view before, std::string_view after) {
    std::lock_guard lock(m_mutex);
    if (m_trouble != HistoryTrouble::None || !Exec("BEGIN IMMEDIATE")) {
        return 0;
    }
    std::int64_t id = 0;
    int rc;
    {
        Statement row(m_db, "INSERT INTO rewrite(made_at, mode, before, after, before_count, after_count) "
                            "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
        row.Bind(1, madeAt)
            .Bind(2, std::int64_t{mode})
            .Bind(3, before)
            .Bind(4, after)
            .Bind(5, static_cast<std::int64_t>(CountChars(before)))
            .Bind(6, static_cast<std::int64_t>(CountChars(after)));
        rc = row.Step();
        if (rc == SQLITE_DONE) {
            id = sqlite3_last_insert_rowid(m_db);
            Statement text(m_db, "INSERT INTO rewrite_text(rowid, before, after) VALUES(?1, ?2, ?3)");
            rc = text.Bind(1, id).Bind(2, Padded(before)).Bind(3, Padded(after)).Step();
        }
    }
    if (rc != SQLITE_DONE) {
        Fail(rc);
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return 0;
    }
    return Exec("COMMIT") ? id : 0;
}

std::string HistoryStore::FoldShortPiece(std::string_view piece) {
    // The index folds letters as its tokenizer does; a piece too short to give a sequence is
    // padded to three characters, run through the same tokenizer, and the padding taken off.
    fts5_api* api = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(m_db, "SELECT fts5(?1)", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(st);
    }
    sqlite3_finalize(st);
    void* userData = nullptr;
    fts5_tokenizer tokenizer{};
    Fts5Tokenizer* instance = nullptr;
    if (api == nullptr || api->xFindTokenizer(api, "trigram", &userData, &tokenizer) != SQLITE_OK ||
        tokenizer.xCreate(userData, nullptr, 0, &instance) != SQLITE_OK) {
        return std::string(piece);
    }
    const std::size_t missing = 3 - CodePoints(piece);
    std::string padded(piece);
    padded.append(missing, '\x01');
    std::string first;
    bool seen = false;
    struct Sink {
        std::string* first;
        bool* seen;
    } sink{&first, &seen};
    tokenizer.xTokenize(instance, &sink, FTS5_TOKENIZE_QUERY, padded.data(), static_cast<int>(padded.size()),
                        [](void* context, int, const char* token, int length, int, int) -> int {
                            auto* s = static_cast<Sink*>(context);
                            if (!*s->seen) {
                                s->first->assign(token, static_cast<std::size_t>(length));
                                *s->seen = true;
                            }
                            return SQLITE_OK;
                        });
    tokenizer.xDelete(instance);
    if (!seen || first.size() < missing || first.substr(first.size() - missing) != std::string(missing, '\x01')) {
        return std::string(piece);
    }
    first.resize(first.size() - missing);
    return first;
}

std::vector<HistoryLine> HistoryStore::Search(std::string_view piece, std::size_t limit, bool* more) {
    std::lock_guard lock(m_mutex);
    std::vector<HistoryLine> lines;
    if (more != nullptr) {
        *more = false;
    }
    if (m_trouble != HistoryTrouble::None || limit == 0) {
        return lines;
    }
    const std::string clean = CleanPiece(piece);
    const auto fetched = static_cast<std::int64_t>(limit) + 1;
    std::string sql = kLineColumns;
    std::string first;
    std::string second;
    if (clean.empty()) {
        sql += "ORDER BY id DESC LIMIT ?3";
    } else if (CodePoints(clean) >= 3) {
        sql += "WHERE id IN (SELECT rowid FROM rewrite_text WHERE rewrite_text MATCH ?1) ORDER BY id DESC LIMIT ?3";
        first = Phrase(clean);
    } else {
        first = FoldShortPiece(clean);
        second = first + "\xF4\x8F\xBF\xBF"; // above every sequence that begins with the piece
        Statement count(m_db, "SELECT count(*) FROM (SELECT 1 FROM temp.rewrite_terms WHERE term >= ?1 AND "
                              "term < ?2 LIMIT ?3)");
        const int rc = count.Bind(1, first).Bind(2, second).Bind(3, std::int64_t{kShortPieceEntryCap}).Step();
        if (rc != SQLITE_ROW) {
            Fail(rc);
            return lines;
        }
        if (count.Int(0) < kShortPieceEntryCap) {
            sql += "WHERE id IN (SELECT doc FROM temp.rewrite_terms WHERE term >= ?1 AND term < ?2) "
                   "ORDER BY id DESC LIMIT ?3";
        } else {
            sql += "WHERE before LIKE ?1 ESCAPE '\\' OR after LIKE ?1 ESCAPE '\\' ORDER BY id DESC LIMIT ?3";
            first = LikePattern(clean);
        }
    }
    Statement query(m_db, sql.c_str());
    if (!first.empty()) {
        query.Bind(1, first);
    }
    if (!second.empty()) {
        query.Bind(2, second);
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
        lines.push_back(
            {query.Int(0), query.Int(1), static_cast<int>(query.Int(2)), query.Text(3), query.Int(4), query.Int(5)});
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        Fail(rc);
        lines.clear();
    }
    return lines;
}

bool HistoryStore::Get(std::int64_t id, HistoryRecord& record) {
    std::lock_guard lock(m_mutex);
    if (m_trouble != HistoryTrouble::None) {
        return false;
    }
    Statement query(m_db, "SELECT id, made_at, mode, before, after, before_count, after_count FROM rewrite "
                          "WHERE id = ?1");
    const int rc = query.Bind(1, id).Step();
    if (rc != SQLITE_ROW) {
        return rc == SQLITE_DONE ? false : Fail(rc);
    }
    record = {query.Int(0), query.Int(1), static_cast<int>(query.Int(2)), query.Text(3), query.Text(4),
              query.Int(5), query.Int(6)};
    return true;
}

bool HistoryStore::Remove(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    if (m_trouble != HistoryTrouble::None || !Exec("BEGIN IMMEDIATE")) {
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
            Statement forget(m_db, "INSERT INTO rewrite_text(rewrite_text, rowid, before, after) "
                                   "VALUES('delete', ?1, ?2, ?3)");
            rc = forget.Bind(1, id).Bind(2, Padded(texts.Text(0))).Bind(3, Padded(texts.Text(1))).Step();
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
    return Exec("COMMIT") && found;
}

bool HistoryStore::RemoveAll() {
    std::lock_guard lock(m_mutex);
    if (m_trouble != HistoryTrouble::None || !Exec("BEGIN IMMEDIATE")) {
        return false;
    }
    if (!Exec("DELETE FROM rewrite") || !Exec("INSERT INTO rewrite_text(rewrite_text) VALUES('delete-all')")) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return Exec("COMMIT") && Exec("VACUUM");
}

std::int64_t HistoryStore::Count() {
    std::lock_guard lock(m_mutex);
    if (m_trouble != HistoryTrouble::None) {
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

std::string HistoryStore::NewestArticle() {
    std::lock_guard lock(m_mutex);
    if (m_trouble != HistoryTrouble::None) {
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
