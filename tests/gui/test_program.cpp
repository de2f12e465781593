// The program's wiring as a user meets it: the login window started as the program starts it, the
// main window it opens, and what the main window reaches through the composition root (history,
// batch, draft), against a loopback test peer in place of the service. Message boxes are answered
// through the toolkit's seam.

#include "account/account_requests.h"
#include "account/login_request.h"
#include "account/login_window.h"
#include "app/program.h"
#include "batch/batch_window.h"
#include "history/draft_file.h"
#include "history/history_keeping.h"
#include "history/history_window.h"
#include "rewrite/main_window.h"
#include "service/service_base.h"
#include "shell/controls.h"
#include "shell/look.h"
#include "shell/places.h"
#include "shell/process.h"
#include "shell/session_state.h"
#include "shell/toolkit.h"
#include "update/update_info.h"
#include "gui_support.h"
#include "test_peer.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <curl/curl.h>

namespace runse {

using test::PeerReply;
using test::TestPeer;

namespace {

// The service as far as these tests need it: a login that succeeds, rewrites that answer at once
// unless the gate holds them, no update published.
PeerReply Service(const test::RecordedRequest& r, test::Gate* rewrites) {
    // Each branch answers one request the program sends, matched on the target. Order matters at
    // the end: the data path is matched as a substring, HEAD requests of any target fall to the
    // empty reply, and everything left gets the captcha reply.
    if (r.target == kVerifyPath) {
        PeerReply ok = test::JsonReply(R"({"code":0,"msg":"ok"})");
        // The successful verify carries a session cookie, as a real login reply would, so the
        // program has one to keep after init cleared State().SessionCookies.
        ok.headers.push_back("Set-Cookie: sid=1; path=/");
        return ok;
    }
    if (r.target == kUserCentrePath) {
        // The user centre page is reduced to the script fragment holding the basecrsfcode value.
        return PeerReply::Text("<script>var x={basecrsfcode:'tok'};</script>");
    }
    if (r.target == kMemberLevelPath) {
        // loginReplacesTheLoginWindowByTheMainWindow compares the main window's 透明标签_用户组 label
        // with this levename.
        return test::JsonReply(R"({"code":0,"levename":"\u6ce8\u518c\u4f1a\u5458","utime":""})");
    }
    // With a gate given, Hold blocks this peer thread until the test opens the gate, so the
    // rewrite stays unanswered; RunningBatch relies on that to keep a batch running.
    if (r.target.find("/Tarvo_Ai/data/") != std::string::npos) {
        if (rewrites != nullptr) {
            rewrites->Hold();
        }
        return test::JsonReply(R"({"code":0,"html":"\u6539\u5199\u540e\u7684\u6587\u7ae0"})");
    }
    // An empty reply to the update information publishes no version, so the start goes on to the
    // login window.
    if (r.target == "/update/info.txt" || r.method == "HEAD") {
        return PeerReply::Text("");
    }
    return test::CaptchaReply();
}

} // namespace

// init gives every test a fresh folder, gate and peer. cleanup opens the gate first so held
// rewrites can finish, deletes every loaded window, then drops the peer.
class TestProgram : public QObject {
    Q_OBJECT
private:
    // Holds the XDG config and data folders set in init, so settings, history and draft stay
    // inside one test. RunningBatch also writes its article and output folder here.
    std::unique_ptr<QTemporaryDir> places;
    // Rebuilt in init and reset in cleanup only after the windows are deleted and the requests
    // have settled.
    std::unique_ptr<TestPeer> peer;
    // The handler set in init captures the raw pointer. The peer is reset in cleanup before the
    // next init replaces the gate.
    std::unique_ptr<test::Gate> gate;

    // Finds a descendant by object name given in UTF-8. The default type QWidget is enough for a
    // control that is only clicked.
    template <class T = QWidget> static T* Find(QWidget* w, const char* name) {
        return w->findChild<T*>(QString::fromUtf8(name));
    }

    // Signs in as a user would. It waits for the start's requests before typing, and after the
    // click waits for the login requests before looking up the main window. It returns null when
    // either wait fails.
    MainWindow* SignedInMain() {
        LoginWindow* login = StartProgram();
        if (!test::WaitForRequests()) {
            return nullptr;
        }
        Find<QLineEdit>(login, "编辑框1")->setText(QStringLiteral("demo"));
        Find<QLineEdit>(login, "编辑框2")->setText(QStringLiteral("demo1234"));
        Find<QLineEdit>(login, "编辑框3")->setText(QStringLiteral("1"));
        // 图形按钮3 sends the login. The login window is replaced, so it is not used after this click.
        QTest::mouseClick(Find(login, "图形按钮3"), Qt::LeftButton);
        return test::WaitForRequests() ? test::LoadedWindow<MainWindow>() : nullptr;
    }

    // A batch of one article whose rewrite the gate holds: the batch is running until it opens.
    BatchWindow* RunningBatch(MainWindow* main) {
        // The batch window opens from the main window's button, and the test then drives it
        // through its methods rather than its controls.
        QTest::mouseClick(Find(main, "图形按钮_批量润色"), Qt::LeftButton);
        auto* batch = test::LoadedWindow<BatchWindow>();
        if (batch == nullptr) {
            return nullptr;
        }
        // Writing the input file here keeps its bytes known and removes it with the temporary
        // folder.
        const QString article = places->filePath(QStringLiteral("文章.txt"));
        QFile file(article);
        if (!file.open(QIODevice::WriteOnly)) {
            return nullptr;
        }
        file.write("一篇要批量润色的文章。");
        file.close();
        // The output folder is made before it is handed to the batch.
        QDir().mkpath(places->filePath(QStringLiteral("out")));
        batch->AddInputs({article});
        batch->SetOutputFolder(places->filePath(QStringLiteral("out")));
        batch->StartBatch();
        // Returns the window only once the gate holds the single rewrite and BatchRunning still
        // reports a run. Otherwise it returns null, so the caller's QVERIFY fails.
        return gate->WaitForHeld(1) && BatchRunning() ? batch : nullptr;
    }

private slots:
    // curl_global_init runs once, before any test makes a request.
    void initTestCase() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        QCoreApplication::setApplicationName(QStringLiteral("runse"));
        ApplyLook(*qApp);
        // Ending the program becomes a no-op, so the program's quit paths do not end the test run.
        // lastWindowClosedDuringItsRequestEndsTheLoop clears this hook for a while.
        testing::SetEndProgramHook([] {});
        // Terminations of the program's own process are counted in test::g_terminations instead of
        // taking effect.
        SetTerminateOwnProcessHookForTesting(&test::CountTermination);
        testing::RecordOpenedUrls(true);
    }

    void init() {
        places = std::make_unique<QTemporaryDir>();
        // The folders are set before anything reads settings, so no earlier test's config, history
        // or draft is seen.
        qputenv("XDG_CONFIG_HOME", places->filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", places->filePath(QStringLiteral("data")).toUtf8());
        gate = std::make_unique<test::Gate>();
        peer = std::make_unique<TestPeer>();
        // Every request goes through Service with this test's gate.
        peer->SetHandler([gate = gate.get()](const test::RecordedRequest& r) { return Service(r, gate); });
        // The service and the update addresses both point at the loopback peer.
        OverrideServiceBaseForTesting(peer->BaseUrl());
        OverrideUpdateAddressesForTesting(peer->BaseUrl() + "/update/info.txt", peer->BaseUrl() + "/");
        // State() outlives each test, so the session cookie and the VIP flag are reset by hand.
        State().SessionCookies.Set("");
        State().IsVip = 0;
        testing::ClearShownMessages();
        // With auto answer on, a box that has no queued answer is answered without blocking.
        testing::SetAutoAnswer(true);
        test::g_terminations = 0;
    }

    void cleanup() {
        // Opening the gate comes first. A rewrite still held would keep its request unfinished,
        // and the wait below would fail.
        gate->Open();
        QVERIFY(test::WaitForRequests());
        for (ToolkitWindow* w : LoadedWindows()) {
            delete w;
        }
        // Deleting windows may end or start requests, so the wait runs again before the peer is
        // dropped.
        QVERIFY(test::WaitForRequests());
        peer.reset();
    }

    void loginReplacesTheLoginWindowByTheMainWindow() {
        MainWindow* main = SignedInMain();
        QVERIFY(main != nullptr);
        // Only the main window is loaded: the login window has gone.
        QCOMPARE(LoadedWindows().size(), 1u);
        QVERIFY(test::LoadedWindow<LoginWindow>() == nullptr);
        QCOMPARE(Find<QLabel>(main, "透明标签_用户名")->text(), QStringLiteral("demo"));
        QCOMPARE(Find<QLabel>(main, "透明标签_用户组")->text(), QStringLiteral("注册会员"));
        // The welcome is the only box shown during sign-in.
        QCOMPARE(test::MessageTexts(), std::vector<QString>{QStringLiteral("【注册会员】demo,欢迎您回来！")});
        // After sign-in, focus lies in the input box 超级编辑框1.
        QCOMPARE(main->focusWidget(), Find<QWidget>(main, "超级编辑框1"));
    }

    void rewriteGoesIntoTheHistoryAndOpensBackFromIt() {
        // With the gate open, the rewrite is answered at once, so the wait after the click covers
        // the whole round trip.
        gate->Open();
        MainWindow* main = SignedInMain();
        QVERIFY(main != nullptr);
        Find<RichEdit>(main, "超级编辑框1")->setText(QStringLiteral("原来的文章"));
        // 按钮1 sends the article in 超级编辑框1 to be rewritten.
        QTest::mouseClick(Find(main, "按钮1"), Qt::LeftButton);
        QVERIFY(test::WaitForRequests());
        // The history is reached through the composition root and now holds exactly the one
        // record.
        QVERIFY(ProgramHistory() != nullptr);
        QCOMPARE(ProgramHistory()->Count(), 1);

        // Another article in the boxes; the kept rewrite opened from the history replaces it there.
        main->ShowRecord("别的原文", "别的结果");
        // The history window is opened by its button on the main window.
        QTest::mouseClick(Find(main, "图形按钮_历史记录"), Qt::LeftButton);
        auto* history = test::LoadedWindow<HistoryWindow>();
        QVERIFY(history != nullptr);
        auto* list = Find<QTreeWidget>(history, "列表_历史");
        // This is polled because the list may fill after the window has loaded.
        QTRY_COMPARE(list->topLevelItemCount(), 1);
        list->setCurrentItem(list->topLevelItem(0));
        QTest::mouseClick(Find(history, "按钮_打开"), Qt::LeftButton);
        // The record opened from the history replaces what ShowRecord put in boxes 2 and 3: the
        // sent article and the peer's rewrite reply.
        QCOMPARE(Find<RichEdit>(main, "超级编辑框2")->text(), QStringLiteral("原来的文章"));
        QCOMPARE(Find<RichEdit>(main, "超级编辑框3")->text(), QStringLiteral("改写后的文章"));
    }

    void draftIsKeptWhenTheArticleRestsAndOfferedAtTheNextLogin() {
        MainWindow* main = SignedInMain();
        QVERIFY(main != nullptr);
        // The draft timer is found by its object name, 草稿计时.
        auto* rest = main->findChild<QTimer*>(QStringLiteral("草稿计时"));
        rest->setInterval(0); // the quiet time after typing, without waiting for it
        Find<RichEdit>(main, "超级编辑框1")->insertPlainText(QStringLiteral("没写完")); // as an input method commits it
        // Polled until the draft file, read through LoadDraft, holds the typed text.
        QTRY_COMPARE(QString::fromStdString(LoadDraft(DraftFilePath().toStdString())), QStringLiteral("没写完"));

        // Deleting the main window ends this session without asking anything. The draft file stays
        // in the config folder.
        delete main;
        testing::ClearShownMessages();
        testing::QueueAnswer(kResultNo); // the welcome
        // Queued answers are taken in the order boxes are shown: No to the welcome, then Yes to
        // the draft offer.
        testing::QueueAnswer(kResultYes);
        main = SignedInMain();
        QVERIFY(main != nullptr);
        // Accepting the offer puts the kept draft back in the input box.
        QTRY_COMPARE(Find<RichEdit>(main, "超级编辑框1")->text(), QStringLiteral("没写完"));
    }

    void quittingWhileABatchRunsAsksFirst_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("yes");
        // There are three ways to quit and two answers to each, six rows in all.
        for (const char* how : {"close button", "title bar", "batch window"}) {
            QTest::addRow("%s, answered no", how) << QString::fromLatin1(how) << false;
            QTest::addRow("%s, answered yes", how) << QString::fromLatin1(how) << true;
        }
    }
    void quittingWhileABatchRunsAsksFirst() {
        QFETCH(QString, how);
        QFETCH(bool, yes);
        MainWindow* main = SignedInMain();
        QVERIFY(main != nullptr);
        BatchWindow* batch = RunningBatch(main);
        QVERIFY(batch != nullptr);
        // QPointer turns null on deletion, so these show which window was destroyed by the chosen
        // path.
        QPointer<MainWindow> mainAlive(main);
        QPointer<BatchWindow> batchAlive(batch);
        testing::ClearShownMessages();
        const int ends = testing::EndProgramCalls();
        // Exactly one answer is queued, for the single question every path must ask.
        testing::QueueAnswer(yes ? kResultYes : kResultNo);
        if (how == QStringLiteral("close button")) {
            QTest::mouseClick(Find(main, "图形按钮3"), Qt::LeftButton);
        } else if (how == QStringLiteral("title bar")) {
            main->close();
        } else {
            batch->close();
        }
        QCOMPARE(test::MessageTexts().size(), 1u);
        // The question uses the Yes/No buttons with the question icon.
        QCOMPARE(testing::ShownMessages()[0].style, kYesNo | kIconQuestion);
        // Closed windows may be deleted later, so deferred deletes are delivered before the
        // QPointers are checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!yes) {
            // Nothing stopped: both windows and the run go on.
            QCOMPARE(testing::EndProgramCalls(), ends);
            QVERIFY(!mainAlive.isNull());
            QVERIFY(!batchAlive.isNull());
            QVERIFY(BatchRunning());
            return;
        }
        // A Yes ends something different on each path. The close button calls the end-program
        // hook, a no-op here, once. The title bar destroys the main window. Closing the batch
        // window removes only that window.
        if (how == QStringLiteral("close button")) {
            QCOMPARE(testing::EndProgramCalls(), ends + 1);
        } else if (how == QStringLiteral("title bar")) {
            QVERIFY(mainAlive.isNull());
        } else {
            QVERIFY(batchAlive.isNull());
            QVERIFY(!mainAlive.isNull());
        }
    }

    void batchHeldTakesOnePressAndEndsWithItsWindow() {
        MainWindow* main = SignedInMain();
        QVERIFY(main != nullptr);
        BatchWindow* batch = RunningBatch(main);
        QVERIFY(batch != nullptr);
        QPointer<BatchWindow> alive(batch);
        // Counts the rewrite requests the peer has recorded, which is the number of articles
        // actually sent.
        const auto rewrites = [this] {
            std::size_t n = 0;
            for (const auto& r : peer->Requests()) {
                n += r.target.find("/Tarvo_Ai/data/") != std::string::npos ? 1 : 0;
            }
            return n;
        };
        // A second start, by the button or reaching the handler all the same, starts nothing.
        QTest::mouseClick(Find(batch, "按钮_开始"), Qt::LeftButton);
        // StartBatch is called directly, as well as through 按钮_开始, so a guard in the button alone
        // would not pass.
        batch->StartBatch();
        QCOMPARE(rewrites(), 1u);
        // Closed (answered yes) while its request is held: the run ends with the window.
        testing::QueueAnswer(kResultYes);
        // The queued Yes answers the quit question, and the run ends with the window while its
        // reply is still held.
        batch->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(alive.isNull());
        testing::ClearShownMessages();
        // The held reply now goes out to a run that has already ended.
        gate->Open();
        QTRY_VERIFY(!BatchRunning());
        // Waits up to ten seconds for the batch's worker thread to finish.
        QTRY_COMPARE_WITH_TIMEOUT(testing::RunningThreads(), 0, 10000);
        // Still one rewrite: the ended run sent no further article.
        QCOMPARE(rewrites(), 1u);
        QVERIFY(test::MessageTexts().empty());            // the end reached no window
        QCOMPARE(test::LoadedWindow<MainWindow>(), main); // the main window goes on
    }

    void closingWithoutABatchAsksNothing() {
        MainWindow* main = SignedInMain();
        QVERIFY(main != nullptr);
        testing::ClearShownMessages();
        const int ends = testing::EndProgramCalls();
        // With no batch running, the close button ends the program at once: the hook is called one
        // more time and no box is shown.
        QTest::mouseClick(Find(main, "图形按钮3"), Qt::LeftButton);
        QCOMPARE(testing::EndProgramCalls(), ends + 1);
        QVERIFY(test::MessageTexts().empty());
    }

    void lastWindowClosedDuringItsRequestEndsTheLoop() {
        // The program's own ending: with the last window gone the event loop ends with 0, even
        // while that window's request is still held by the service.
        testing::SetEndProgramHook({});
        // Starts as the program does, so the login window is the only loaded window.
        LoginWindow* login = StartProgram();
        QVERIFY(test::WaitForRequests());
        test::Gate held;
        // The handler captures the local gate by reference. Only the verify request is held;
        // Service gets no gate, so rewrites would not be held.
        peer->SetHandler([&](const test::RecordedRequest& r) {
            if (r.target == kVerifyPath) {
                held.Hold();
            }
            return Service(r, nullptr);
        });
        // Only 编辑框3 is filled before the click.
        Find<QLineEdit>(login, "编辑框3")->setText(QStringLiteral("1"));
        QTest::mouseClick(Find(login, "图形按钮3"), Qt::LeftButton);
        // From here on the verify reply waits on the peer thread.
        QVERIFY(held.WaitForHeld(1));
        // The close is posted so that it runs inside the exec below, as in the program.
        QTimer::singleShot(0, login, [login] { login->close(); });
        QTimer::singleShot(10000, [] { QCoreApplication::exit(7); }); // a guard: the loop did not end
        // The program's own ending leaves exec with 0. The guard's 7 would mean the loop kept
        // running.
        QCOMPARE(QCoreApplication::exec(), 0);
        // The no-op hook is restored before anything else can end the program.
        testing::SetEndProgramHook([] {});
        QVERIFY(LoadedWindows().empty());
        // The held login is let go after its window is gone. Its reply must open no window and
        // show no box.
        held.Open();
        QVERIFY(test::WaitForRequests());
        QVERIFY(test::MessageTexts().empty());
        QVERIFY(LoadedWindows().empty()); // the login that went on opened nothing
    }
};

} // namespace runse

// QTEST_MAIN makes the application and runs each private slot in turn, with init before and
// cleanup after each test.
QTEST_MAIN(runse::TestProgram)
#include "test_program.moc"
