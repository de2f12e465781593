// The history and the draft as a user meets them: the main window and the history window under the
// offscreen platform, rewrites through the stand-in service (a real process on loopback), the
// history file and the draft in a temporary data folder. Message boxes are answered through the
// toolkit's seam; the draft's timer and the session watch are fired, not waited for.

#include "account/account_requests.h"
#include "app/program.h"
#include "account/login_request.h"
#include "history/draft_file.h"
#include "history/history_keeping.h"
#include "history/history_window.h"
#include "rewrite/changes.h"
#include "rewrite/main_window.h"
#include "service/codec.h"
#include "service/service_base.h"
#include "shell/controls.h"
#include "shell/look.h"
#include "shell/process.h"
#include "shell/session_state.h"
#include "shell/places.h"
#include "shell/toolkit.h"
#include "gui_support.h"
#include "standin_process.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <curl/curl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>

namespace runse {

using test::StandinProcess;

namespace {

// Counts the program's requests to end its own process: init sets it to zero before each test, and
// the session-watch row of the draft test expects exactly one.
std::atomic<int> g_terminations{0};
// Given to SetTerminateOwnProcessHookForTesting in initTestCase, so that a request to end the
// process only bumps the count and the test run goes on.
void CountTermination() {
    ++g_terminations;
}

// Saves a picture of the widget only when RUNSE_SCREENSHOT_DIR is set; otherwise it does nothing,
// so shots never change what a test checks. For example, dir "/tmp/s" and name
// "HistoryWindow-search" give "/tmp/s/HistoryWindow-search.png".
void SaveShot(QWidget* w, const QString& name) {
    const QString dir = qEnvironmentVariable("RUNSE_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        // mkpath also creates any missing parent folders, and it succeeds when the folder already
        // exists.
        QDir().mkpath(dir);
        w->grab().save(dir + QStringLiteral("/") + name + QStringLiteral(".png"));
    }
}

// The texts of the message boxes that testing::ShownMessages reports since the last
// ClearShownMessages, in the order it gives them; tests compare the size of this list and index
// into it.
std::vector<QString> MessageTexts() {
    std::vector<QString> texts;
    for (const auto& m : testing::ShownMessages()) {
        texts.push_back(m.text);
    }
    return texts;
}

bool SignInToStandin(const char* account, const char* password) {
    // Cookies left by an earlier sign-in are dropped, so the captcha fetched below starts the
    // conversation that the sign-in continues.
    State().SessionCookies.Set("");
    FetchCaptchaBytes(State().SessionCookies);
    const LoginOutcome outcome = SignIn(account, password, test::kStandinCaptcha, State().SessionCookies);
    if (outcome.result != LoginOutcome::Result::SignedIn) {
        return false;
    }
    State().CsrfToken = outcome.CsrfToken;
    State().IsVip = outcome.Level.IsVip;
    return true;
}

} // namespace

class TestHistoryWindow : public QObject {
    Q_OBJECT
private:
    // XDG_DATA_HOME points here from init on, so each test's history file and draft live in a new
    // folder.
    std::unique_ptr<QTemporaryDir> data;
    std::unique_ptr<StandinProcess> standin;
    // Set by OpenMain; the test does not own it, because cleanup deletes every window through
    // LoadedWindows.
    MainWindow* main = nullptr;

    // findChild searches all descendants, not only direct children, and gives null when no object
    // has that name and type.
    template <class T = QWidget> static T* Find(QWidget* w, const char* name) {
        return w->findChild<T*>(QString::fromUtf8(name));
    }
    RichEdit* Box(const char* name) { return Find<RichEdit>(main, name); }
    QString Caption(const char* name) { return Find<QLabel>(main, name)->text(); }

    // The main window as a login opens it: the history opened, a draft offered.
    void OpenMain() {
        main = OpenMainWindow(QStringLiteral("vipdemo"));
        // Polls with events processed until the history is open at this test's path, or until
        // QTRY's default timeout fails the test.
        QTRY_VERIFY(ProgramHistory() != nullptr &&
                    QString::fromStdString(ProgramHistory()->Path()) == HistoryFilePath());
        // One more pass of the event loop, so work queued while the window opened has run before
        // the test goes on.
        QCoreApplication::processEvents();
    }

    // One rewrite through the main window, kept in the history.
    void Rewrite(const QString& article, int mode = 0) {
        // Taken before the press, so the check below shows that exactly one record was added.
        const std::int64_t before = ProgramHistory()->Count();
        Box("超级编辑框1")->setText(article);
        // The combo index is the mode kept with the record: in the first test, indexes 0, 1 and 2
        // show up as V1, V2 and V3 in the strength column.
        Find<QComboBox>(main, "组合框1")->setCurrentIndex(mode);
        QTest::mouseClick(Find(main, "按钮1"), Qt::LeftButton);
        // Waits for the rewrite request and what runs after it; a failure returns from this helper
        // only.
        QVERIFY(test::WaitForRequests());
        QCOMPARE(ProgramHistory()->Count(), before + 1);
        QVERIFY(!Box("超级编辑框3")->text().isEmpty());
    }

    // Presses the history button, then returns the first HistoryWindow among the loaded windows,
    // or null when none is loaded.
    HistoryWindow* OpenHistory() {
        QTest::mouseClick(Find(main, "图形按钮_历史记录"), Qt::LeftButton);
        for (ToolkitWindow* w : LoadedWindows()) {
            if (auto* h = qobject_cast<HistoryWindow*>(w)) {
                return h;
            }
        }
        return nullptr;
    }

    // One column's text for each top-level row, top to bottom. In these tests, column 1 holds the
    // strength, column 2 the counts as "before / after", and column 3 the article, newest first.
    static QStringList Column(QWidget* history, int column) {
        auto* list = Find<QTreeWidget>(history, "列表_历史");
        QStringList cells;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            cells << list->topLevelItem(i)->text(column);
        }
        return cells;
    }

    // The box is cleared first, so an empty piece just empties it and a search again shows every
    // record.
    static void Search(QWidget* history, const QString& piece) {
        auto* box = Find<QLineEdit>(history, "编辑框_搜索");
        box->clear();
        // Typed one character after another, as an input method commits them.
        for (const QChar c : piece) {
            box->insert(QString(c));
        }
    }

private slots:
    void initTestCase() {
        // Once per run, before any request: curl's global setup, the application name, the look,
        // and hooks that stop ending the program or the process from ending the test run.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        QCoreApplication::setApplicationName(QStringLiteral("runse"));
        ApplyLook(*qApp);
        testing::SetEndProgramHook([] {});
        testing::RecordOpenedUrls(true);
        SetTerminateOwnProcessHookForTesting(&CountTermination);
    }

    void init() {
        data = std::make_unique<QTemporaryDir>();
        // Set before anything opens the history or the draft, so their paths fall inside the new
        // folder.
        qputenv("XDG_DATA_HOME", data->path().toUtf8());
        standin = std::make_unique<StandinProcess>();
        QVERIFY(!standin->Base().isEmpty());
        OverrideServiceBaseForTesting(standin->Base().toStdString());
        QVERIFY(SignInToStandin("vipdemo", "vip12345"));
        // Cleared after the sign-in, so only the messages of the test itself are counted;
        // auto-answer then says Yes to each box that has no queued answer.
        testing::ClearShownMessages();
        testing::SetAutoAnswer(true);
        g_terminations = 0;
    }

    void cleanup() {
        QVERIFY(test::WaitForRequests());
        for (ToolkitWindow* w : LoadedWindows()) {
            delete w;
        }
        main = nullptr;
        standin.reset();
    }

    // --- the history ----------------------------------------------------------------------------

    void rewritesAreKeptAndFoundAgain() {
        OpenMain();
        const QString a = QStringLiteral("春天来了，我们一起去公园散步，天气非常好。");
        const QString b = QStringLiteral("这个方法可以帮助我们提高工作效率，节省很多时间。");
        // The CRLF in this article is shown as a single space in the history list's article column
        // (checked below).
        const QString c = QStringLiteral("学习是一件需要长期坚持的事情。\r\n最后说一声谢谢");
        Rewrite(a);
        const QString afterA = Box("超级编辑框3")->text();
        Rewrite(b, 1);
        Rewrite(c, 2);
        const QString afterC = Box("超级编辑框3")->text();
        // A QVERIFY that fails inside Rewrite returns only from Rewrite, so the failure is caught
        // here to end this test.
        if (QTest::currentTestFailed()) {
            return;
        }

        // Kept whole: the texts as the boxes showed them, the strength and the counts.
        HistoryRecord newest;
        // The third rewrite kept in a new history is fetched by id 3.
        QVERIFY(ProgramHistory()->Get(3, newest));
        QCOMPARE(QString::fromStdString(newest.before), c);
        QCOMPARE(QString::fromStdString(newest.after), afterC);
        QCOMPARE(newest.mode, 2);
        // The count is QString::size of the article, so the \r and \n of c are counted as two.
        QCOMPARE(newest.beforeCount, static_cast<std::int64_t>(c.size()));
        // Stamped within a minute of now, in seconds since the epoch.
        QVERIFY(std::llabs(newest.madeAt - QDateTime::currentSecsSinceEpoch()) < 60);
        struct stat st {};
        QCOMPARE(::stat(HistoryFilePath().toLocal8Bit().constData(), &st), 0);
        // Only the owner may read or write the history file: permission bits 0600.
        QCOMPARE(st.st_mode & 0777, 0600u);

        HistoryWindow* history = OpenHistory();
        QVERIFY(history != nullptr);
        QVERIFY(history->isVisible());
        // Newest first: mode 2 is shown as V3 and mode 0 as V1.
        QCOMPARE(Column(history, 1), (QStringList{"V3变态润色", "V2中度润色", "V1正常润色"}));
        QCOMPARE(Column(history, 3).at(0), QStringLiteral("学习是一件需要长期坚持的事情。 最后说一声谢谢"));
        // Row 2 is the oldest, article a, with its counts as "before / after", e.g. "21 / 23" when
        // the rewrite is two characters longer.
        QCOMPARE(Column(history, 2).at(2), QStringLiteral("%1 / %2").arg(a.size()).arg(afterA.size()));
        QCOMPARE(Find<QLabel>(history, "标签_状态")->text(), QStringLiteral("共 3 条"));
        // On opening, the newest row is selected and its rewritten text is shown.
        QCOMPARE(Find<RichEdit>(history, "超级编辑框_结果")->text(), afterC); // the newest, selected

        // Each piece is typed into the search box, and the strength column must then list exactly
        // these rows, newest first.
        const struct {
            const char* piece;
            QStringList strengths;
        } searches[] = {
            {"提高工作", {"V2中度润色"}},           // three characters and more: the full-text index
            {"谢谢", {"V3变态润色"}},               // two, at the very end of the article
            {"我们", {"V2中度润色", "V1正常润色"}}, // two, in two articles
            {"春", {"V1正常润色"}},                 // one
            {"不存在的内容", {}},
        };
        for (const auto& s : searches) {
            Search(history, QString::fromUtf8(s.piece));
            QCOMPARE(Column(history, 1), s.strengths);
        }
        // After the last search, which found nothing, the status quotes the piece that was
        // searched for.
        QCOMPARE(Find<QLabel>(history, "标签_状态")->text(), QStringLiteral("没有找到含有“不存在的内容”的记录"));
        // Found by its rewritten text as well.
        Search(history, afterC.left(6));
        QVERIFY(Column(history, 1).contains(QStringLiteral("V3变态润色")));

        Search(history, QStringLiteral("我们"));
        QCOMPARE(Find<QLabel>(history, "标签_状态")->text(), QStringLiteral("找到 2 条"));
        SaveShot(history, QStringLiteral("HistoryWindow-search"));

        // The older one opened back into the main window; what is typed in the input box stays.
        auto* list = Find<QTreeWidget>(history, "列表_历史");
        // The search for 我们 left two rows, b then a, so row 1 is article a and its original text
        // is shown.
        list->setCurrentItem(list->topLevelItem(1));
        QCOMPARE(Find<RichEdit>(history, "超级编辑框_原文")->text(), a);
        // Typed before opening the record, to show that opening leaves the input box as it is.
        Box("超级编辑框1")->setText(QStringLiteral("正在写的新文章"));
        QTest::mouseClick(Find(history, "按钮_打开"), Qt::LeftButton);
        // Opening fills the two lower boxes and the before/after count captions from the record.
        QCOMPARE(Box("超级编辑框2")->text(), a);
        QCOMPARE(Box("超级编辑框3")->text(), afterA);
        QCOMPARE(Caption("透明标签_之前"), QString::number(a.size()));
        QCOMPARE(Caption("透明标签_之后"), QString::number(afterA.size()));
        QCOMPARE(Box("超级编辑框1")->text(), QStringLiteral("正在写的新文章"));
        // With what changed marked and its score, as after the rewrite itself.
        QVERIFY(!Box("超级编辑框3")->highlights().isEmpty());
        // The score caption must equal what RewriteScoreText gives for the same two texts.
        QCOMPARE(Caption("透明标签_改写率"),
                 QString::fromStdString(RewriteScoreText(CompareTexts(a.toStdString(), afterA.toStdString()))));

        // A rewrite made while the window is open shows up in it.
        Search(history, QString());
        Rewrite(QStringLiteral("新的一篇文章，内容很短。"));
        // Polled, because the open window takes the new record in only after the rewrite has been
        // kept.
        QTRY_COMPARE(Column(history, 1).size(), 4);
        // The second press of the button brings the same window forward.
        QCOMPARE(OpenHistory(), history);
        // Nothing in this test showed a message box.
        QVERIFY(MessageTexts().empty());
    }

    void removeOneThenAll() {
        OpenMain();
        Rewrite(QStringLiteral("第一篇文章的内容。"));
        Rewrite(QStringLiteral("第二篇文章的内容。"));
        HistoryWindow* history = OpenHistory();
        QCOMPARE(Column(history, 3), (QStringList{"第二篇文章的内容。", "第一篇文章的内容。"}));
        // The newest row is the selected one, so the delete button removes the second article.
        QTest::mouseClick(Find(history, "按钮_删除"), Qt::LeftButton);
        QCOMPARE(Column(history, 3), QStringList{"第一篇文章的内容。"});
        QCOMPARE(ProgramHistory()->Count(), 1);

        // The confirmation is answered No: the history keeps its one record.
        testing::QueueAnswer(kResultNo);
        QTest::mouseClick(Find(history, "按钮_全部删除"), Qt::LeftButton);
        QCOMPARE(ProgramHistory()->Count(), 1);
        QCOMPARE(MessageTexts().back(), QStringLiteral("确定删除全部 1 条历史记录吗？删除后无法恢复。"));

        // No answer is queued this time, so auto-answer says Yes.
        QTest::mouseClick(Find(history, "按钮_全部删除"), Qt::LeftButton); // answered Yes
        // Removing all runs on a worker (see removeAllRunsOffTheWindowThread), so the test waits
        // until it is over.
        QTRY_VERIFY(!history->Removing());
        QCOMPARE(ProgramHistory()->Count(), 0);
        QVERIFY(Column(history, 0).isEmpty());
        QCOMPARE(Find<QLabel>(history, "标签_状态")->text(),
                 QStringLiteral("还没有历史记录：每次润色成功后都会保存在这里"));
        // With no rows, delete and open are disabled and the original-text box is empty.
        QVERIFY(!Find(history, "按钮_删除")->isEnabled());
        QVERIFY(!Find(history, "按钮_打开")->isEnabled());
        QCOMPARE(Find<RichEdit>(history, "超级编辑框_原文")->text(), QString());
    }

    void unusableHistoryIsSaidOnceAndTheProgramGoesOn_data() {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("message");
        // damaged_kept: a damaged file the user chooses not to set aside; locked: a file that
        // another connection holds locked.
        QTest::newRow("damaged_kept") << false << QStringLiteral("历史记录文件已损坏，本次运行不再保存历史记录。");
        QTest::newRow("locked") << true
                                << QStringLiteral(
                                       "历史记录文件正被其他程序占用，暂时无法保存历史记录；它空出来后会继续保存。");
    }
    void unusableHistoryIsSaidOnceAndTheProgramGoesOn() {
        QFETCH(bool, locked);
        QFETCH(QString, message);
        sqlite3* other = nullptr;
        if (locked) {
            { HistoryStore earlier(HistoryFilePath().toStdString()); }
            QCOMPARE(sqlite3_open(HistoryFilePath().toUtf8().constData(), &other), SQLITE_OK);
            // Holds SQLite's exclusive lock on the file until the ROLLBACK at the end of the test.
            QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        } else {
            QFile file(HistoryFilePath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            // 4096 'x' bytes do not begin with SQLite's file header, so opening the file reports
            // it as damaged.
            file.write(QByteArray(4096, 'x'));
            // The first message asks whether to set the damaged file aside; No keeps it where it
            // is.
            testing::QueueAnswer(kResultNo); // the damaged file is not set aside
        }
        OpenMain();
        // The damaged row shows the question and then the notice, the locked row only the notice,
        // so the notice is at index asked.
        const std::size_t asked = locked ? 0 : 1;
        QTRY_COMPARE(MessageTexts().size(), asked + 1);
        // The notice ends with a newline and the path of the history file.
        QCOMPARE(MessageTexts()[asked], message + QStringLiteral("\n文件：") + HistoryFilePath());

        // The rewrite works as ever, and nothing more is said.
        Box("超级编辑框1")->setText(QStringLiteral("历史记录坏了也照样能润色。"));
        QTest::mouseClick(Find(main, "按钮1"), Qt::LeftButton);
        // The caption changes to 转换成功 once the rewrite is done; allowed up to 20 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(Caption("透明标签4"), QStringLiteral("转换成功"), 20000);
        QVERIFY(test::WaitForRequests());
        QVERIFY(!Box("超级编辑框3")->text().isEmpty());
        // Rewriting without a usable history shows no further message.
        QCOMPARE(MessageTexts().size(), asked + 1);

        HistoryWindow* history = OpenHistory();
        // The history window's status names the cause; search and remove-all are disabled, and no
        // message is added.
        QVERIFY(Find<QLabel>(history, "标签_状态")
                    ->text()
                    .contains(locked ? QStringLiteral("占用") : QStringLiteral("损坏")));
        QVERIFY(!Find(history, "编辑框_搜索")->isEnabled());
        QVERIFY(!Find(history, "按钮_全部删除")->isEnabled());
        QCOMPARE(MessageTexts().size(), asked + 1);
        // Only the locked row ends the lock. Rewrite then checks that the count grows by one
        // again, with no new message.
        if (other != nullptr) {
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(other);
            // Let go by the other copy: the next rewrite is kept again.
            Rewrite(QStringLiteral("占用结束后的润色。"));
            QCOMPARE(MessageTexts().size(), asked + 1);
        }
    }

    // A damaged history file is set aside under a dated name when the user agrees, and a new
    // history starts at once.
    void damagedHistorySetAsideAndStartedAgain() {
        {
            QFile file(HistoryFilePath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, 'x'));
        }
        // Auto-answer says Yes to setting the file aside, and a second message then reports its
        // new name.
        OpenMain(); // answered Yes
        QTRY_COMPARE(MessageTexts().size(), 2u);
        QVERIFY(MessageTexts()[0].startsWith(QStringLiteral("历史记录文件已损坏，无法使用")));
        QVERIFY(MessageTexts()[1].startsWith(QStringLiteral("损坏的历史记录已改名留存为")));
        const QStringList aside = QDir(QFileInfo(HistoryFilePath()).absolutePath())
                                      .entryList({QStringLiteral("history.damaged-*.db")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QFile old(QFileInfo(HistoryFilePath()).absolutePath() + QStringLiteral("/") + aside[0]);
        QVERIFY(old.open(QIODevice::ReadOnly));
        // The file set aside keeps the damaged bytes unchanged.
        QCOMPARE(old.readAll(), QByteArray(4096, 'x'));
        // The new history is usable at once, which the rewrite below confirms by adding one record
        // without a message.
        QCOMPARE(ProgramHistory()->Trouble(), HistoryTrouble::None);
        Rewrite(QStringLiteral("新的历史记录里的第一篇。"));
        QCOMPARE(MessageTexts().size(), 2u);
    }

    // 全部删除 runs on a worker: while another copy holds the file, the window thread goes on and
    // says what is under way; once let go, the list is empty.
    void removeAllRunsOffTheWindowThread() {
        OpenMain();
        Rewrite(QStringLiteral("第一篇文章的内容。"));
        HistoryWindow* history = OpenHistory();
        QCOMPARE(Column(history, 3).size(), 1);
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(HistoryFilePath().toUtf8().constData(), &other), SQLITE_OK);
        // Another copy in the middle of keeping a rewrite: it reads along, but no one else writes.
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        QTest::mouseClick(Find(history, "按钮_全部删除"), Qt::LeftButton); // answered Yes
        // Still removing right after the click returns, so the window thread did not wait for the
        // blocked delete.
        QVERIFY(history->Removing());
        QCOMPARE(Find<QLabel>(history, "标签_状态")->text(), QStringLiteral("正在删除全部历史记录…"));
        QVERIFY(!Find(history, "按钮_全部删除")->isEnabled());
        // The button is disabled, so this click starts nothing, and the only message is the first
        // confirmation.
        QTest::mouseClick(Find(history, "按钮_全部删除"), Qt::LeftButton); // taken no further
        QCOMPARE(MessageTexts().size(), 1u);
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        // Once the lock is released, the removal has to finish within 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!history->Removing(), 10000);
        QVERIFY(Column(history, 0).isEmpty());
        QCOMPARE(ProgramHistory()->Count(), 0);
        QCOMPARE(Find<QLabel>(history, "标签_状态")->text(),
                 QStringLiteral("还没有历史记录：每次润色成功后都会保存在这里"));
    }

    // --- the draft --------------------------------------------------------------------------------

    void draftKeptWhenTheProgramEndsAndOfferedAtTheNextSignIn_data() {
        QTest::addColumn<bool>("sessionWatch");
        QTest::newRow("close button") << false;
        QTest::newRow("session watch") << true;
    }
    void draftKeptWhenTheProgramEndsAndOfferedAtTheNextSignIn() {
        // close button: the end-program hook is called once; session watch: another sign-in of the
        // same account, then one poll, which asks for the process to end. Either way the draft
        // must be on disk afterwards.
        QFETCH(bool, sessionWatch);
        OpenMain();
        const QString text = QStringLiteral("一篇还没写完的文章\r\n第二段也没写完");
        Box("超级编辑框1")->setText(text);
        if (sessionWatch) {
            // The same account signed in on another computer; the next poll finds the session gone.
            CookieJar other;
            FetchCaptchaBytes(other);
            QVERIFY(SignIn("vipdemo", "vip12345", test::kStandinCaptcha, other).result ==
                    LoginOutcome::Result::SignedIn);
            Find<Timer>(main, "时钟1")->fire();
            QVERIFY(test::WaitForRequests());
            QCOMPARE(g_terminations.load(), 1);
        } else {
            const int ends = testing::EndProgramCalls();
            QTest::mouseClick(Find(main, "图形按钮3"), Qt::LeftButton);
            QCOMPARE(testing::EndProgramCalls(), ends + 1);
        }
        // The draft holds the text exactly, CRLF included.
        QCOMPARE(QString::fromStdString(LoadDraft(DraftFilePath().toStdString())), text);
        struct stat st {};
        QCOMPARE(::stat(DraftFilePath().toLocal8Bit().constData(), &st), 0);
        // Only the owner may read or write the draft file: permission bits 0600.
        QCOMPARE(st.st_mode & 0777, 0600u);

        // The next sign-in opens a new main window, which offers the draft back.
        delete main;
        testing::ClearShownMessages();
        QVERIFY(SignInToStandin("vipdemo", "vip12345"));
        OpenMain();
        QTRY_COMPARE(MessageTexts().size(), 1u);
        // The count in the offer is text.size(), which counts the \r and \n too.
        QCOMPARE(MessageTexts()[0],
                 QStringLiteral("上次退出时输入框里还有一篇文章（%1字），已保存为草稿。\n要把它放回输入框吗？")
                     .arg(text.size()));
        // A Yes/No box with a question icon; auto-answer says Yes, so the text goes back into the
        // input box and the count caption shows its length.
        QCOMPARE(testing::ShownMessages()[0].style, kYesNo | kIconQuestion);
        QCOMPARE(Box("超级编辑框1")->text(), text);
        QCOMPARE(Caption("透明标签_字数统计"), QString::number(text.size()));
    }

    void declinedDraftIsDropped() {
        // A draft already on disk when the window opens; answering No leaves the box empty and
        // removes the draft file.
        QVERIFY(SaveDraft(DraftFilePath().toStdString(), "不要了的草稿"));
        testing::QueueAnswer(kResultNo);
        OpenMain();
        QTRY_COMPARE(MessageTexts().size(), 1u);
        QCOMPARE(Box("超级编辑框1")->text(), QString());
        QVERIFY(!QFile::exists(DraftFilePath()));
    }

    void noDraftForAnEmptyBoxOrARewrittenArticle_data() {
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("empty box") << false;
        QTest::newRow("rewritten article") << true;
    }
    void noDraftForAnEmptyBoxOrARewrittenArticle() {
        QFETCH(bool, rewritten);
        QVERIFY(SaveDraft(DraftFilePath().toStdString(), "上一次的草稿"));
        // Yes puts the old draft into the input box first; then either the box is emptied or its
        // text is rewritten and kept in the history, and closing writes no draft in either case.
        testing::QueueAnswer(kResultYes);
        OpenMain();
        QTRY_COMPARE(MessageTexts().size(), 1u);
        if (rewritten) {
            Rewrite(QStringLiteral("这篇已经润色过了，历史记录里有。"));
        } else {
            Box("超级编辑框1")->setText(QString());
        }
        QTest::mouseClick(Find(main, "图形按钮3"), Qt::LeftButton);
        QVERIFY(!QFile::exists(DraftFilePath()));
    }

    void draftKeptWhileTyping() {
        OpenMain();
        // The timer that keeps the draft after typing stops; it must exist and have a positive
        // interval.
        auto* keep = main->findChild<QTimer*>(QStringLiteral("草稿计时"));
        QVERIFY(keep != nullptr);
        QVERIFY(keep->interval() > 0);
        // An interval of 0 makes it fire on the next pass of the event loop after typing.
        keep->setInterval(0); // the quiet time after typing, without waiting for it
        // Real key events, so the box reacts as it does to typing and starts the timer.
        QTest::keyClicks(Box("超级编辑框1"), QStringLiteral("abc"));
        QTRY_COMPARE(QString::fromStdString(LoadDraft(DraftFilePath().toStdString())), QStringLiteral("abc"));
    }

    // --- where the buttons are --------------------------------------------------------------------

    void topBarButtonsSitWhereTheWindowHasNoControl() {
        OpenMain();
        // For each of the two buttons: present, visible, inside the window, and covering no
        // visible direct child.
        const QStringList ours = {QStringLiteral("图形按钮_历史记录"), QStringLiteral("图形按钮_批量润色")};
        for (const QString& name : ours) {
            auto* button = main->findChild<PictureButton*>(name);
            QVERIFY(button != nullptr);
            QVERIFY(button->isVisible());
            QVERIFY(main->rect().contains(button->geometry()));
            // The tooltip is the name without its first five characters: "图形按钮_历史记录" gives "历史记录".
            QCOMPARE(button->toolTip(), name.mid(5));
            for (QWidget* other : main->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
                // Hidden children and Timer controls are left out of the overlap check.
                if (other != button && !other->isHidden() && !qobject_cast<Timer*>(other)) {
                    QVERIFY2(!other->geometry().intersects(button->geometry()),
                             qPrintable(name + QStringLiteral(" covers ") + other->objectName()));
                }
            }
        }
        // Shown only so that the screenshot has something to grab.
        main->show();
        SaveShot(main, QStringLiteral("MainWindow-history-batch-buttons"));
    }
};

} // namespace runse

// QTEST_MAIN creates the application and runs every private slot; the moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(runse::TestHistoryWindow)
#include "test_history_window.moc"
