#pragma once

// The local history of rewrites: one SQLite file of the user's, every successful rewrite kept with
// its time, strength, texts and counts, and found again by any piece of its text.
//
// Search: a piece of three characters or more goes through a full-text index of the texts'
// three-character sequences (FTS5, trigram tokenizer), so any substring is found without a scan.
// One or two characters are too short for that index to match; a second index holds, for each
// rewrite, the characters and pairs of neighbouring characters it contains (each text is indexed
// with two padding characters after it, so the end of a text has its sequences too). Either index
// is read from the newest rewrite down and stops when the list is full. Letters match without
// regard to case, folded alike in both.
//
// Threads: every member may be called from any thread (a long one, such as RemoveAll, from a
// worker); one lock serialises them.
// Failures: nothing raises. A file locked by another copy of the program is waited for (the busy
// time, and once more after it); an operation that still finds it locked fails, Trouble() says
// Locked, and the next operation tries again. Any other failure (a damaged file, a full disk)
// leaves the store unusable: Trouble() then says what happened and every later operation does
// nothing and yields empty results. A damaged file can be set aside (SetAside) and a new one
// started.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace runse {

struct HistoryRecord {
    std::int64_t id = 0;
    std::int64_t madeAt = 0; // seconds since 1970-01-01 UTC
    int mode = 0;            // mode index 0, 1, 2
    std::string before;
    std::string after;
    std::int64_t beforeCount = 0; // CountChars of the texts
    std::int64_t afterCount = 0;
    bool batch = false; // made by a batch run (a piece of a file), not in the main window
};

// One line of the history list.
struct HistoryLine {
    std::int64_t id = 0;
    std::int64_t madeAt = 0;
    int mode = 0;
    std::string preview; // the first kHistoryPreviewChars characters of the article
    std::int64_t beforeCount = 0;
    std::int64_t afterCount = 0;
    bool batch = false;
};

inline constexpr int kHistoryPreviewChars = 60;

enum class HistoryTrouble {
    None,
    Damaged,     // not a database, or a damaged one
    Locked,      // another program held the file past the waits (the next operation tries again)
    Unavailable, // anything else: no such folder, no permission, disk full, no full-text support
};

class HistoryStore {
public:
    // Opens the file, creating it (readable and writable by its owner only) and its tables when
    // new; a file of an earlier version gains the columns added since. An existing file is made
    // owner-only too. Waits up to `busyMilliseconds` for a lock, twice.
    explicit HistoryStore(std::string path, int busyMilliseconds = 2000);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    const std::string& Path() const { return m_path; }
    HistoryTrouble Trouble() const;
    std::string TroubleDetail() const; // SQLite's own words for it

    // Keeps one rewrite, in one transaction. Its id, or 0 on failure.
    std::int64_t Add(std::int64_t madeAt, int mode, std::string_view before, std::string_view after,
                     bool batch = false);

    // Rewrites whose article or rewritten text contains `piece` (after white space at its ends is
    // dropped; an empty piece matches all), newest first, at most `limit`. `more` (optional) tells
    // whether further ones match.
    std::vector<HistoryLine> Search(std::string_view piece, std::size_t limit, bool* more = nullptr);

    // The whole rewrite; false when there is none with this id.
    bool Get(std::int64_t id, HistoryRecord& record);
    bool Remove(std::int64_t id);
    // Removes every rewrite and gives the space back, so the texts leave the file.
    bool RemoveAll();
    std::int64_t Count();
    // The article of the newest rewrite, or empty.
    std::string NewestArticle();

    // Renames the history file at `path` (and its journal) out of the way, with the time `now`
    // (seconds since 1970) in its new name: "history.db" -> "history.damaged-20261213-061500.db",
    // so a new file can be started at `path`. Close every store of the file first. The new name,
    // or empty with the reason in `problem`.
    static std::string SetAside(const std::string& path, std::int64_t now, std::string& problem);

private:
    bool Fail(int code); // records the trouble of an SQLite result code; always false
    bool Exec(const char* sql);
    // Exec, tried once more when another program held the file past the busy time.
    bool ExecWaiting(const char* sql);
    // Creates or brings up to date the tables; on a lock, tried again by the next operation.
    void Setup();
    // At the start of every operation: a lock found before is tried again. False when unusable.
    bool Usable();

    std::string m_path;
    mutable std::mutex m_mutex;
    sqlite3* m_db = nullptr;
    HistoryTrouble m_trouble = HistoryTrouble::None;
    bool m_ready = false; // the tables are there
    std::string m_detail;
};

} // namespace runse
