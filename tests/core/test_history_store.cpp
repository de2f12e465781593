/*
 * Checks the history store and the draft helpers against real files, each test in a fresh
 * temporary folder that HistoryFolder makes with mkdtemp and removes afterwards. Most tests open a
 * HistoryStore on history.db in that folder, add rewrites, and check what it returns and which
 * trouble it reports. Some open the same file directly through sqlite3 first, either to hold an
 * exclusive lock against the store or to build a table in an earlier layout. Add gives the new
 * rewrite's id, or 0 when the write fails.
 */
#include "history/draft_file.h"
#include "history/history_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

namespace runse {
namespace {

namespace fs = std::filesystem;

class HistoryFolder : public testing::Test {
protected:
    void SetUp() override {
        // A folder of its own for every test (and every row of a table), removed at the end.
        std::string pattern = (fs::temp_directory_path() / "runse-history-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is passed;
        // that buffer then holds the folder's name. A failed ASSERT ends the test before dir is
        // used.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    // remove_all takes the whole folder, including the database and any other files the test or
    // the store left beside it.
    void TearDown() override { fs::remove_all(dir); }
    std::string File() const { return (dir / "history.db").string(); }
    // Reduces result lines to their ids, so a whole result list, order included, is compared in
    // one EXPECT_EQ.
    static std::vector<std::int64_t> Ids(const std::vector<HistoryLine>& lines) {
        std::vector<std::int64_t> ids;
        for (const HistoryLine& line : lines) {
            ids.push_back(line.id);
        }
        return ids;
    }
    fs::path dir;
};

// --- search ----------------------------------------------------------------------------------

struct SearchCase {
    const char* name;
    std::string piece;
    std::vector<std::int64_t> ids; // newest first
};

class HistorySearch : public testing::WithParamInterface<SearchCase>, public HistoryFolder {
protected:
    void SetUp() override {
        HistoryFolder::SetUp();
        // The store is made here, after the base SetUp, because File() needs dir, which only that
        // SetUp sets.
        store = std::make_unique<HistoryStore>(File());
        ASSERT_EQ(store->Trouble(), HistoryTrouble::None) << store->TroubleDetail();
        // The five rewrites must get ids 1 to 5 in the order added. Their times rise with them, so
        // the full list, newest first, reads 5, 4, 3, 2, 1.
        ASSERT_EQ(store->Add(100, 0, "春天来了，花儿开了。", "春季到了，花朵绽放了。"), 1);
        ASSERT_EQ(store->Add(200, 1, "SEO 优化的技巧", "搜索引擎优化的方法 Seo"), 2);
        ASSERT_EQ(store->Add(300, 2, "他说：\"好\"", "100% 完成_任务"), 3);
        ASSERT_EQ(store->Add(400, 0, "结尾是谢谢", "末尾写谢谢"), 4);
        ASSERT_EQ(store->Add(500, 0, "Ωμέγα", "omega"), 5);
    }
    std::unique_ptr<HistoryStore> store;
};

TEST_P(HistorySearch, FindsEveryRewriteHoldingThePiece) {
    EXPECT_EQ(Ids(store->Search(GetParam().piece, 100)), GetParam().ids);
    EXPECT_EQ(store->Trouble(), HistoryTrouble::None) << store->TroubleDetail();
}

using IdList = std::vector<std::int64_t>;

// A piece is found anywhere in either text, with case folded for Latin and Greek letters. Quotes,
// '%', '_', '*' and "AND" are plain text. Blanks at the ends, full-width ones included, and
// control characters are dropped. An empty piece lists every rewrite.
INSTANTIATE_TEST_SUITE_P(Cases, HistorySearch,
                         testing::Values(SearchCase{"empty_lists_all_newest_first", "", IdList{5, 4, 3, 2, 1}},
                                         SearchCase{"three_characters_in_the_article", "花儿开", IdList{1}},
                                         SearchCase{"in_the_rewritten_text", "绽放了", IdList{1}},
                                         SearchCase{"longer_piece_across_punctuation", "来了，花儿", IdList{1}},
                                         SearchCase{"two_characters", "优化", IdList{2}},
                                         SearchCase{"two_characters_at_the_very_end", "谢谢", IdList{4}},
                                         SearchCase{"one_character_at_the_very_end", "谢", IdList{4}},
                                         SearchCase{"one_character_in_both_texts", "了", IdList{1}},
                                         SearchCase{"letters_without_regard_to_case", "seo", IdList{2}},
                                         SearchCase{"two_letters_without_regard_to_case", "sE", IdList{2}},
                                         SearchCase{"two_greek_letters_folded_like_the_index", "ωΜ", IdList{5}},
                                         SearchCase{"quotes_are_text", "\"好\"", IdList{3}},
                                         SearchCase{"percent_is_text", "%", IdList{3}},
                                         SearchCase{"underscore_is_text", "_任", IdList{3}},
                                         SearchCase{"query_words_are_text", "AND", IdList{}},
                                         SearchCase{"star_is_text", "*", IdList{}},
                                         SearchCase{"blanks_at_the_ends_dropped", " 　花儿开　 ", IdList{1}},
                                         SearchCase{"control_characters_dropped", "花\x01儿\x01开", IdList{1}},
                                         SearchCase{"nothing_holds_it", "不存在的词", IdList{}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryFolder, AShortPieceInManyRewritesListsTheNewestUpToTheLimit) {
    HistoryStore store(File());
    // Every other rewrite holds "的" 1500 times.
    const std::string common = [] {
        std::string s;
        for (int i = 0; i < 1500; ++i) {
            s += "我的";
        }
        return s;
    }();
    // Rewrite i gets id i + 1, so the ten with the common text (the even i) are the odd ids 1 to
    // 19.
    for (int i = 0; i < 20; ++i) {
        ASSERT_GT(store.Add(i, 0, i % 2 == 0 ? common : "没有那个字", "改写"), 0);
    }
    bool more = true;
    // more starts true so the test shows Search setting it false when all ten fit the limit of
    // 100. With a limit of 3 it is set true, because seven more match.
    const auto lines = store.Search("的", 100, &more);
    EXPECT_EQ(Ids(lines), (IdList{19, 17, 15, 13, 11, 9, 7, 5, 3, 1}));
    EXPECT_FALSE(more);
    EXPECT_EQ(Ids(store.Search("我的", 3, &more)), (IdList{19, 17, 15}));
    EXPECT_TRUE(more);
    EXPECT_EQ(store.Trouble(), HistoryTrouble::None) << store.TroubleDetail();
}

TEST_F(HistoryFolder, ListLinesCarryTimeStrengthCountsAndTheStartOfTheArticle) {
    HistoryStore store(File());
    std::string article;
    for (int i = 0; i < 100; ++i) {
        article += "字";
    }
    // A hundred characters and a CR LF give 102, and "改写后" gives 3.
    ASSERT_GT(store.Add(1700000000, 2, article + "\r\n", "改写后"), 0);
    const auto lines = store.Search("", 10);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].madeAt, 1700000000);
    EXPECT_EQ(lines[0].mode, 2);
    EXPECT_EQ(lines[0].beforeCount, 102); // CR LF counts two
    EXPECT_EQ(lines[0].afterCount, 3);
    // Each of these characters is three bytes in UTF-8, so a preview of kHistoryPreviewChars
    // characters is three times that many bytes.
    EXPECT_EQ(lines[0].preview, article.substr(0, 3 * kHistoryPreviewChars));

    bool more = true;
    // With one rewrite and a limit of 1, more stays false. It needs a match beyond the limit, not
    // merely a full page.
    EXPECT_EQ(store.Search("", 1, &more).size(), 1u);
    EXPECT_FALSE(more);
}

// --- keeping and removing --------------------------------------------------------------------

TEST_F(HistoryFolder, RewritesSurviveReopeningAndComeBackWhole) {
    {
        // The inner block closes this store before the second one opens the same file, so the
        // rewrite must come back from disk.
        HistoryStore store(File());
        ASSERT_GT(store.Add(10, 1, "原文\r\n第二段", "改写"), 0);
    }
    HistoryStore store(File());
    EXPECT_EQ(store.Count(), 1);
    HistoryRecord record;
    ASSERT_TRUE(store.Get(1, record));
    EXPECT_EQ(record.madeAt, 10);
    EXPECT_EQ(record.mode, 1);
    EXPECT_EQ(record.before, "原文\r\n第二段");
    EXPECT_EQ(record.after, "改写");
    // "原文", the CR LF and "第二段" give 2 + 2 + 3 = 7.
    EXPECT_EQ(record.beforeCount, 7);
    EXPECT_EQ(record.afterCount, 2);
    EXPECT_EQ(store.NewestArticle(), "原文\r\n第二段");
    EXPECT_FALSE(store.Get(2, record));
}

TEST_F(HistoryFolder, RemovedRewritesAreFoundByNoSearch) {
    HistoryStore store(File());
    ASSERT_GT(store.Add(1, 0, "春天来了", "春季到了"), 0);
    ASSERT_GT(store.Add(2, 0, "夏天来了", "夏季到了"), 0);
    ASSERT_TRUE(store.Remove(1));
    EXPECT_FALSE(store.Remove(1)); // no longer there
    // After removal, no piece of rewrite 1 is found, whether from its article or its rewritten
    // text. "来了" still finds rewrite 2, which holds it too.
    for (const char* piece : {"春天来", "春", "春季", "来了"}) {
        EXPECT_EQ(Ids(store.Search(piece, 10)), piece == std::string("来了") ? IdList{2} : IdList{}) << piece;
    }
    HistoryRecord record;
    EXPECT_FALSE(store.Get(1, record));
    EXPECT_EQ(store.NewestArticle(), "夏天来了");
    EXPECT_EQ(store.Trouble(), HistoryTrouble::None) << store.TroubleDetail();
}

TEST_F(HistoryFolder, RemovingAllTakesTheTextsOutOfTheFile) {
    {
        HistoryStore store(File());
        for (int i = 0; i < 50; ++i) {
            ASSERT_GT(store.Add(i, 0, "机密的原文 secret-marker-" + std::to_string(i), "机密的改写"), 0);
        }
        ASSERT_TRUE(store.RemoveAll());
        EXPECT_EQ(store.Count(), 0);
        EXPECT_TRUE(store.Search("", 10).empty());
        EXPECT_TRUE(store.Search("机密", 10).empty());
        ASSERT_GT(store.Add(99, 0, "新的", "新的"), 0); // still usable afterwards
    }
    // The file is read as raw bytes after the store has closed. The marker must be gone from the
    // file itself, not only from what queries return.
    std::ifstream in(File(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("secret-marker"), std::string::npos);
}

TEST_F(HistoryFolder, TheFileIsReadableByItsOwnerOnly) {
    std::ofstream(File()).close();
    ::chmod(File().c_str(), 0644); // an older file, open to others
    // The file already exists before the store opens it, so the store must narrow an existing file
    // to owner read and write, not only set that mode on files it creates.
    HistoryStore store(File());
    ASSERT_GT(store.Add(1, 0, "a", "b"), 0);
    struct stat st {};
    ASSERT_EQ(::stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// --- a file that cannot be used --------------------------------------------------------------

TEST_F(HistoryFolder, ADamagedFileIsReportedAndNothingElseHappens) {
    // 8192 bytes of one repeated value are not a database.
    std::ofstream(File(), std::ios::binary) << std::string(8192, '\x5a');
    HistoryStore store(File());
    EXPECT_EQ(store.Trouble(), HistoryTrouble::Damaged);
    EXPECT_NE(store.TroubleDetail(), "");
    // Every call after the trouble fails with its empty result: 0 from Add, no lines, and a count
    // of 0.
    EXPECT_EQ(store.Add(1, 0, "a", "b"), 0);
    EXPECT_TRUE(store.Search("", 10).empty());
    EXPECT_EQ(store.Count(), 0);
    EXPECT_EQ(store.Trouble(), HistoryTrouble::Damaged); // the first trouble is the one kept
    // The file is left as it was, for whoever wants to look at it.
    EXPECT_EQ(fs::file_size(File()), 8192u);
}

TEST_F(HistoryFolder, AFileLockedByAnotherProgramIsReportedAsLocked) {
    {
        HistoryStore first(File());
        ASSERT_GT(first.Add(1, 0, "a", "b"), 0);
    }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(File().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The second argument is the busy time. Here the lock outlasts it, so opening itself reports
    // Locked, and Add then gives 0.
    HistoryStore store(File(), 50);
    EXPECT_EQ(store.Trouble(), HistoryTrouble::Locked);
    EXPECT_EQ(store.Add(2, 0, "c", "d"), 0);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

// Another copy of the program holds the file for a while: a write waits for it, twice the busy
// time at most, and a lock held longer fails that write only.
struct LockCase {
    const char* name;
    int heldMs;
    bool kept;
};

class HistoryLock : public testing::WithParamInterface<LockCase>, public HistoryFolder {};

TEST_P(HistoryLock, AWriteWaitsForAnotherCopy) {
    // The holds of 100, 600 and 1500 sit around this 400 and its double. A 100 hold ends within
    // the first wait, 600 within the second, and 1500 outlasts both.
    HistoryStore store(File(), 400);
    ASSERT_GT(store.Add(1, 0, "a", "b"), 0);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(File().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The other copy lets go from a second thread while the main thread is waiting inside Add.
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().heldMs));
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    });
    const std::int64_t id = store.Add(2, 0, "c", "d");
    // The holder is joined before other is closed, because the thread still uses that connection.
    holder.join();
    sqlite3_close(other);
    EXPECT_EQ(id > 0, GetParam().kept);
    EXPECT_EQ(store.Trouble(), GetParam().kept ? HistoryTrouble::None : HistoryTrouble::Locked);
    // Either way the history goes on once the other copy lets go.
    EXPECT_GT(store.Add(3, 0, "e", "f"), 0);
    EXPECT_EQ(store.Trouble(), HistoryTrouble::None);
    // A failed write leaves only rewrites 1 and 3, so the count is 2; a kept write leaves all 3.
    EXPECT_EQ(store.Count(), GetParam().kept ? 3 : 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, HistoryLock,
                         testing::Values(LockCase{"shorter_than_the_busy_time", 100, true},
                                         LockCase{"longer_than_the_busy_time_once", 600, true},
                                         LockCase{"longer_than_both_waits", 1500, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryFolder, AFileLockedAtOpeningIsUsableOnceLetGo) {
    {
        HistoryStore first(File());
        ASSERT_GT(first.Add(1, 0, "a", "b"), 0);
    }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(File().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    HistoryStore store(File(), 50);
    EXPECT_EQ(store.Trouble(), HistoryTrouble::Locked);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // A lock met at opening does not leave the store unusable. Once the lock is released, Add
    // succeeds and Count sees both rewrites.
    EXPECT_GT(store.Add(2, 0, "c", "d"), 0);
    EXPECT_EQ(store.Count(), 2);
}

// A damaged file set aside under a dated name; a new history starts where it was.
TEST_F(HistoryFolder, ADamagedFileIsSetAsideAndANewOneStarted) {
    std::ofstream(File(), std::ios::binary) << std::string(8192, '\x5a');
    // SetAside must also remove the journal beside the file. Only the file itself is kept, under
    // its new name.
    std::ofstream(File() + "-journal", std::ios::binary) << "old journal";
    {
        HistoryStore damaged(File());
        ASSERT_EQ(damaged.Trouble(), HistoryTrouble::Damaged);
    }
    std::string problem;
    // SetAside returns the new path, or "" with problem filled in. The time given sets the date in
    // the name.
    const std::string aside = HistoryStore::SetAside(File(), 1800000000, problem);
    ASSERT_NE(aside, "") << problem;
    EXPECT_NE(aside.find("history.damaged-20"), std::string::npos) << aside;
    EXPECT_TRUE(aside.ends_with(".db")) << aside;
    EXPECT_EQ(fs::file_size(aside), 8192u);
    EXPECT_FALSE(fs::exists(File() + "-journal"));
    HistoryStore fresh(File());
    EXPECT_EQ(fresh.Trouble(), HistoryTrouble::None);
    EXPECT_GT(fresh.Add(1, 0, "a", "b"), 0);
    // Set aside twice in one second: the second name differs.
    std::ofstream(dir / "other.db") << "x";
    const std::string first = HistoryStore::SetAside((dir / "other.db").string(), 1800000000, problem);
    std::ofstream(dir / "other.db") << "y";
    const std::string second = HistoryStore::SetAside((dir / "other.db").string(), 1800000000, problem);
    EXPECT_NE(first, second);
    EXPECT_TRUE(fs::exists(first) && fs::exists(second));
}

// Batch rewrites carry their mark; a file of an earlier version gains the column, its rewrites
// unmarked.
TEST_F(HistoryFolder, BatchRewritesAreMarkedAndOldFilesGainTheMark) {
    // The table is built the way an earlier version wrote it, with no batch column, before the
    // store opens the file.
    sqlite3* old = nullptr;
    ASSERT_EQ(sqlite3_open(File().c_str(), &old), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(old,
                           "CREATE TABLE rewrite(id INTEGER PRIMARY KEY, made_at INTEGER NOT NULL, "
                           "mode INTEGER NOT NULL, before TEXT NOT NULL, after TEXT NOT NULL, "
                           "before_count INTEGER NOT NULL, after_count INTEGER NOT NULL);"
                           "INSERT INTO rewrite VALUES(1, 10, 0, '旧的', '旧文', 2, 2);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(old);
    HistoryStore store(File());
    ASSERT_EQ(store.Trouble(), HistoryTrouble::None) << store.TroubleDetail();
    // The fifth argument marks the rewrite as a batch one. The old row must still read back
    // unmarked.
    const std::int64_t batch = store.Add(20, 1, "批量的", "批次的", true);
    ASSERT_GT(batch, 0);
    HistoryRecord record;
    ASSERT_TRUE(store.Get(1, record));
    EXPECT_FALSE(record.batch);
    EXPECT_EQ(record.before, "旧的");
    ASSERT_TRUE(store.Get(batch, record));
    EXPECT_TRUE(record.batch);
    const std::vector<HistoryLine> lines = store.Search("", 10);
    ASSERT_EQ(lines.size(), 2u);
    // Search lists newest first, so the batch rewrite comes before the old one.
    EXPECT_TRUE(lines[0].batch);
    EXPECT_FALSE(lines[1].batch);
}

TEST_F(HistoryFolder, AMissingFolderMakesTheHistoryUnavailable) {
    HistoryStore store((dir / "no-such-folder" / "history.db").string());
    // A missing folder is reported as Unavailable, not Damaged, and Add is refused.
    EXPECT_EQ(store.Trouble(), HistoryTrouble::Unavailable);
    EXPECT_EQ(store.Add(1, 0, "a", "b"), 0);
}

// --- the draft ----------------------------------------------------------------------------------

// Two copies of the program keep their drafts at the same moment: every save succeeds, and the
// draft left is one of them whole, with no temporary file left behind.
TEST_F(HistoryFolder, TwoCopiesSavingTheDraftAtOnceNeitherFails) {
    const std::string draft = (dir / "draft.txt").string();
    const std::string first(100000, 'a');
    // The two texts differ in letter and in length, so a mix of both, or a write cut short,
    // matches neither.
    const std::string second(150000, 'b');
    std::atomic<int> failures{0};
    const auto copy = [&](const std::string& text) {
        for (int i = 0; i < 200; ++i) {
            if (!SaveDraft(draft, text)) {
                ++failures;
            }
        }
    };
    std::thread one(copy, first);
    std::thread two(copy, second);
    one.join();
    two.join();
    EXPECT_EQ(failures, 0);
    const std::string left = LoadDraft(draft);
    EXPECT_TRUE(left == first || left == second);
    // No store is opened in this test, so draft.txt must be the only file in the folder. Any
    // temporary file left behind would make the count more than 1.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) {
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

} // namespace
} // namespace runse
