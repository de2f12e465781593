#include "store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace runse::standin {

namespace {

// A null handle means sqlite3_open_v2 could not even allocate one, so there is no SQLite message
// to report.
[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
    throw std::runtime_error(what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

// FindOne reads these columns by position 0 to 8, so the order here and its indices must change
// together; ifnull turns a never-set CSRF token into an empty string.
constexpr const char* kAccountColumns =
    "id, username, password_md5, email, points, vip_until, last_signin, ifnull(csrf_token, ''), session_started";

// Creates the file readable by its owner only, or takes an existing one down to that. SQLite
// gives the -wal and -shm files it creates the mode of the database file; ones left from an
// earlier run are taken down as well. A file that is not ours to change keeps its mode.
void MakeOwnerOnly(const std::string& path) {
    // O_CREAT makes a missing file with mode 0600 before SQLite opens it; every failure here is
    // ignored, so a file we cannot change keeps its mode.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    // chmod on a companion file that does not exist simply fails, which is harmless.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        ::chmod((path + suffix).c_str(), 0600);
    }
}

} // namespace

// A prepared statement with bound parameters, finalized when it goes out of scope.
class AccountStore::Statement {
public:
    // A failed prepare throws, so a constructed Statement always holds a valid stmt_.
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
            Fail(db, "cannot prepare a statement");
        }
    }
    // Runs even when a later Bind or Step throws, so no statement is left unfinalized.
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, std::string_view text) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string_view may end before Step
        // runs.
        if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
            SQLITE_OK) {
            Fail(db_, "cannot bind a parameter");
        }
        return *this;
    }
    Statement& Bind(int index, std::int64_t number) {
        if (sqlite3_bind_int64(stmt_, index, number) != SQLITE_OK) {
            Fail(db_, "cannot bind a parameter");
        }
        return *this;
    }
    // Runs one step: true when a row is there, false when the statement is done.
    bool Step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc == SQLITE_DONE) {
            return false;
        }
        // Fail never returns, which is why no return value follows.
        Fail(db_, "a statement failed");
    }
    std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::string Text(int column) const {
        const auto* text = sqlite3_column_text(stmt_, column);
        // A NULL column reads as an empty string; the length comes from sqlite3_column_bytes, so
        // embedded NUL bytes are kept.
        return text == nullptr ? std::string()
                               : std::string(reinterpret_cast<const char*>(text),
                                             static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
    }
    // Counts rows changed by the most recent INSERT, UPDATE or DELETE on the whole connection, so
    // it is only meaningful while mutex_ is held.
    int Changes() const { return sqlite3_changes(db_); }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

AccountStore::AccountStore(const std::string& path) {
    MakeOwnerOnly(path);
    // FULLMUTEX lets SQLite itself serialize use of the one connection in addition to mutex_.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        const std::string message =
            "cannot open the data file " + path + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
        // sqlite3_open_v2 can hand back a handle even when it fails; closing it here avoids
        // leaking it.
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error(message);
    }
    try {
        // Another process holding the write lock makes statements wait up to 5000 ms before
        // failing with SQLITE_BUSY.
        sqlite3_busy_timeout(db_, 5000);
        // WAL with NORMAL sync: a commit does not wait for the disk, the file stays consistent.
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=NORMAL");
        // Taking the write lock before reading user_version means two processes opening a new file
        // at once cannot both create the tables.
        Exec("BEGIN IMMEDIATE");
        std::int64_t version = 0;
        {
            Statement stmt(db_, "PRAGMA user_version");
            if (stmt.Step()) {
                version = stmt.Int(0);
            }
        }
        if (version == 0) {
            Exec("CREATE TABLE accounts ("
                 " id INTEGER PRIMARY KEY,"
                 " username TEXT NOT NULL UNIQUE,"
                 " password_md5 TEXT NOT NULL,"
                 " email TEXT NOT NULL,"
                 " points INTEGER NOT NULL,"
                 " vip_until TEXT NOT NULL DEFAULT '',"
                 " last_signin TEXT NOT NULL DEFAULT '',"
                 " session_token TEXT,"
                 " csrf_token TEXT,"
                 " created TEXT NOT NULL DEFAULT (datetime('now')),"
                 " session_started INTEGER NOT NULL DEFAULT 0)");
            // SQLite treats NULLs as distinct in a unique index, so any number of accounts without
            // a session coexist while two sessions can never share a token.
            Exec("CREATE UNIQUE INDEX accounts_session ON accounts(session_token)");
            Exec("PRAGMA user_version=2");
            createdNow_ = true;
        } else if (version == 1) {
            // Files of the first layout: sessions had no start time; theirs counts as long ago.
            Exec("ALTER TABLE accounts ADD COLUMN session_started INTEGER NOT NULL DEFAULT 0");
            Exec("PRAGMA user_version=2");
        } else if (version != 2) {
            throw std::runtime_error("the data file " + path + " has an unknown layout (version " +
                                     std::to_string(version) + ")");
        }
        Exec("COMMIT");
    } catch (...) {
        // Closing with the transaction still open rolls it back, so a failed upgrade leaves the
        // file as it was.
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

AccountStore::~AccountStore() {
    sqlite3_close(db_);
}

void AccountStore::Exec(const char* sql) {
    Statement stmt(db_, sql);
    while (stmt.Step()) {
    }
}

AccountStore::CreateResult AccountStore::Create(const NewAccount& account) {
    std::lock_guard lock(mutex_);
    Statement stmt(db_, "INSERT INTO accounts (username, password_md5, email, points, vip_until) "
                        "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(username) DO NOTHING");
    stmt.Bind(1, account.username)
        .Bind(2, account.passwordMd5)
        .Bind(3, account.email)
        .Bind(4, account.points)
        .Bind(5, account.vipUntil);
    stmt.Step();
    // Thanks to DO NOTHING a taken name is not an error: it changes zero rows and is reported as
    // Taken.
    return stmt.Changes() == 1 ? CreateResult::Created : CreateResult::Taken;
}

std::optional<Account> AccountStore::FindOne(const char* where, std::string_view key) {
    std::lock_guard lock(mutex_);
    // `where` is pasted into the SQL, so callers pass only fixed conditions; the looked-up value
    // always goes in as the bound parameter ?1.
    Statement stmt(db_, std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE " + where);
    stmt.Bind(1, key);
    if (!stmt.Step()) {
        return std::nullopt;
    }
    Account account;
    account.id = stmt.Int(0);
    account.username = stmt.Text(1);
    account.passwordMd5 = stmt.Text(2);
    account.email = stmt.Text(3);
    account.points = stmt.Int(4);
    account.vipUntil = stmt.Text(5);
    account.lastSignIn = stmt.Text(6);
    account.csrfToken = stmt.Text(7);
    account.sessionStarted = stmt.Int(8);
    return account;
}

std::optional<Account> AccountStore::FindByName(std::string_view username) {
    return FindOne("username = ?1", username);
}

std::optional<Account> AccountStore::FindBySession(std::string_view sessionToken) {
    // An empty cookie never names a session, even if some row had an empty token.
    if (sessionToken.empty()) {
        return std::nullopt;
    }
    return FindOne("session_token = ?1", sessionToken);
}

void AccountStore::StartSession(std::int64_t id, std::string_view sessionToken, std::string_view csrfToken,
                                std::int64_t now) {
    std::lock_guard lock(mutex_);
    // Overwriting session_token makes FindBySession miss the old token, which is how the earlier
    // session ends; a token already used by another account breaks the unique index and throws.
    Statement stmt(db_, "UPDATE accounts SET session_token = ?1, csrf_token = ?2, session_started = ?3 WHERE id = ?4");
    stmt.Bind(1, sessionToken).Bind(2, csrfToken).Bind(3, now).Bind(4, id);
    stmt.Step();
}

std::optional<std::int64_t> AccountStore::SpendPoints(std::int64_t id, std::int64_t cost) {
    std::lock_guard lock(mutex_);
    // Test and subtraction are one statement, so two concurrent spends cannot both pass the check;
    // for example 30 points and cost 50 matches no row and returns nothing, while cost 20 returns
    // 10.
    Statement stmt(db_, "UPDATE accounts SET points = points - ?1 WHERE id = ?2 AND points >= ?1 RETURNING points");
    stmt.Bind(1, cost).Bind(2, id);
    if (!stmt.Step()) {
        return std::nullopt;
    }
    const std::int64_t left = stmt.Int(0);
    // Steps on until SQLITE_DONE so the UPDATE runs to completion before the statement is
    // finalized.
    while (stmt.Step()) {
    }
    return left;
}

std::optional<std::int64_t> AccountStore::SignIn(std::int64_t id, std::string_view today, std::int64_t bonus) {
    std::lock_guard lock(mutex_);
    Statement stmt(db_, "UPDATE accounts SET points = points + ?1, last_signin = ?2 "
                        "WHERE id = ?3 AND last_signin <> ?2 RETURNING points");
    stmt.Bind(1, bonus).Bind(2, today).Bind(3, id);
    if (!stmt.Step()) {
        return std::nullopt;
    }
    const std::int64_t points = stmt.Int(0);
    while (stmt.Step()) {
    }
    return points;
}

void AccountStore::SetPoints(std::int64_t id, std::int64_t points) {
    std::lock_guard lock(mutex_);
    Statement stmt(db_, "UPDATE accounts SET points = ?1 WHERE id = ?2");
    stmt.Bind(1, points).Bind(2, id);
    // An unknown id changes nothing and is not reported.
    stmt.Step();
}

} // namespace runse::standin
