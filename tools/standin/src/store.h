#pragma once

// The accounts of the stand-in, kept in one SQLite file so that they survive a restart.
// Every statement is prepared with bound parameters. One connection serves all threads,
// guarded by a mutex; changes that must not race (points, the daily sign-in, a new
// session) are single conditional UPDATE statements.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace runse::standin {

struct Account {
    std::int64_t id = 0;
    std::string username;
    std::string passwordMd5; // lowercase hex MD5 of the password's GBK bytes
    std::string email;
    std::int64_t points = 0;
    std::string vipUntil;            // "YYYY-MM-DD", or empty for an ordinary member
    std::string lastSignIn;          // "YYYY-MM-DD" of the last daily sign-in, or empty
    std::string csrfToken;           // token of the current session, or empty
    std::int64_t sessionStarted = 0; // seconds since the epoch when the current session began

    // A member is VIP while the expiry date has not passed.
    bool IsVip(std::string_view today) const { return !vipUntil.empty() && vipUntil >= today; }
};

struct NewAccount {
    std::string username;
    std::string passwordMd5;
    std::string email;
    std::int64_t points = 0;
    std::string vipUntil;
};

class AccountStore {
public:
    // Opens or creates the file. It holds session tokens, so the file and the journal files
    // beside it (-wal, -shm) are readable by their owner only. Throws std::runtime_error when it
    // cannot open the file.
    explicit AccountStore(const std::string& path);
    ~AccountStore();
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    // True when this open created the tables (a first start).
    bool CreatedNow() const { return createdNow_; }

    enum class CreateResult { Created, Taken };
    CreateResult Create(const NewAccount& account);

    std::optional<Account> FindByName(std::string_view username);
    std::optional<Account> FindBySession(std::string_view sessionToken);

    // Starts a new session for the account at `now` (seconds since the epoch); the session it had
    // before ends.
    void StartSession(std::int64_t id, std::string_view sessionToken, std::string_view csrfToken, std::int64_t now);

    // Takes `cost` points when the account has that many; the points left, or nothing.
    std::optional<std::int64_t> SpendPoints(std::int64_t id, std::int64_t cost);

    // Adds `bonus` points unless the account already signed in on `today`; the new points,
    // or nothing when it had.
    std::optional<std::int64_t> SignIn(std::int64_t id, std::string_view today, std::int64_t bonus);

    // Sets the points of an account (load driver and tests).
    void SetPoints(std::int64_t id, std::int64_t points);

private:
    class Statement;
    std::optional<Account> FindOne(const char* sql, std::string_view key);
    void Exec(const char* sql);

    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    bool createdNow_ = false;
};

} // namespace runse::standin
