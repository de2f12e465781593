// The main window against a loopback peer that plays the service: real HTTP, a real window under
// the offscreen platform, message boxes pre-answered through the toolkit's seam.

#include "account/account_requests.h"
#include "rewrite/main_window.h"
#include "rewrite/rewrite_request.h"
#include "service/codec.h"
#include "service/service_base.h"
#include "shell/controls.h"
#include "shell/look.h"
#include "shell/session_state.h"
#include "shell/toolkit.h"
#include "gui_support.h"
#include "test_peer.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <curl/curl.h>

namespace runse {

using test::PeerReply;
using test::TestPeer;

namespace {

// Writes a PNG of the widget only when RUNSE_SCREENSHOT_DIR is set, so ordinary runs leave no
// files behind; mkpath creates the folder and any missing parents before the image is saved under
// the given name.
void SaveShot(QWidget* w, const QString& name) {
    const QString dir = qEnvironmentVariable("RUNSE_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        w->grab().save(dir + QStringLiteral("/") + name + QStringLiteral(".png"));
    }
}

// Builds the piece repeated the given number of times; zero or fewer gives an empty string.
// Repeat("字", 2001) makes an article one character past the limit checked below.
QString Repeat(const QString& piece, int times) {
    QString s;
    for (int i = 0; i < times; ++i) {
        s += piece;
    }
    return s;
}

// Keeps only the text of each message box the toolkit seam recorded, in the order shown, so a test
// can compare the whole sequence at once; style, title and thread are read from ShownMessages
// directly where they matter.
std::vector<QString> MessageTexts() {
    std::vector<QString> texts;
    for (const auto& m : testing::ShownMessages()) {
        texts.push_back(m.text);
    }
    return texts;
}

} // namespace

// Qt Test calls initTestCase once, then init, one test function (once per data row) and cleanup,
// in that order. So every test gets a fresh window, peer and data folder, while the settings
// folder and the application state object live across tests.
class TestMainWindow : public QObject {
    Q_OBJECT
private:
    // Settings persist for the whole run, so a test that stores protected terms clears them again
    // before it ends.
    QTemporaryDir settingsDir;
    // A new peer each test; cleanup drops it after the window. failedRun drops it early so that
    // requests meet a refused connection.
    std::unique_ptr<TestPeer> peer;
    std::unique_ptr<QTemporaryDir> data; // history and draft of the window, per test
    // Deleted in cleanup. When a test lets the window destroy itself, it sets this to nullptr so
    // cleanup does not delete it twice.
    MainWindow* window = nullptr;

    // Looks a child up by its exact object name and type; a wrong name or type yields nullptr,
    // which the callers use unchecked.
    template <class T = QWidget> T* Control(const char* name) { return window->findChild<T*>(QString::fromUtf8(name)); }
    // The three edit boxes as the tests use them: the article being typed, the copy of what was
    // sent, and the service's result.
    RichEdit* Input() { return Control<RichEdit>("超级编辑框1"); }
    RichEdit* Before() { return Control<RichEdit>("超级编辑框2"); }
    RichEdit* After() { return Control<RichEdit>("超级编辑框3"); }
    QString Caption(const char* name) { return Control<QLabel>(name)->text(); }
    // A real mouse click, so a disabled button ignores it; rewriteHeld relies on that while a run
    // is going.
    void Press() { QTest::mouseClick(Control<QPushButton>("按钮1"), Qt::LeftButton); }
    // Every canned answer is JSON with a JSON content type; callers push extra headers such as
    // Set-Cookie onto the returned list.
    static PeerReply Reply(const char* json) {
        PeerReply r = PeerReply::Text(json);
        r.headers = {"Content-Type: application/json; charset=utf-8"};
        return r;
    }

private slots:
    // The config folder must be set before anything reads settings. curl's global setup runs once
    // here, before any worker uses curl. The end-program hook is a no-op so the close button can
    // be counted without ending the test process.
    void initTestCase() {
        // The workspace's settings (the protected terms) go to a folder of this run.
        qputenv("XDG_CONFIG_HOME", settingsDir.path().toUtf8());
        QCoreApplication::setApplicationName(QStringLiteral("runse"));
        curl_global_init(CURL_GLOBAL_DEFAULT);
        ApplyLook(*qApp);
        testing::SetEndProgramHook([] {});
        testing::RecordOpenedUrls(true);
    }

    // Each step has to happen before LoadWindow: the window finds its history and draft under the
    // fresh data folder, and every request goes to this test's loopback peer. Auto-answering keeps
    // modal boxes from blocking. Every test starts as a non-VIP with the single cookie sid=s1.
    void init() {
        data = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", data->path().toUtf8());
        peer = std::make_unique<TestPeer>();
        OverrideServiceBaseForTesting(peer->BaseUrl());
        testing::ClearShownMessages();
        testing::RecordOpenedUrls(true);
        testing::SetAutoAnswer(true);
        State().IsVip = 0;
        State().SessionCookies.Set("sid=s1");
        window = LoadWindow<MainWindow>();
    }

    // Waiting first keeps a worker from reporting into a deleted window. The window goes before
    // the peer, so nothing is still talking to a peer that has stopped.
    void cleanup() {
        // Let every run finish before the next test, so none of them reports into it.
        QVERIFY(test::WaitForRequests());
        delete window;
        window = nullptr;
        peer.reset();
    }

    // An empty article is stopped before any thread or request: nothing goes out, and the status
    // line stays blank.
    void emptyArticleIsRefused() {
        Press();
        QCOMPARE(MessageTexts(), std::vector<QString>{QStringLiteral("亲,内容不能为空的哦！")});
        QCOMPARE(testing::ShownMessages()[0].style, 64);
        QCOMPARE(testing::ShownMessages()[0].title, QStringLiteral("信息："));
        QCOMPARE(Caption("透明标签4"), QString());
        QCOMPARE(testing::RunningThreads(), 0);
        QCOMPARE(peer->RequestCount(), 0u);
    }

    // The boundary pair: 2000 characters is accepted and shown as a number; 2001 is refused and
    // the live count shows a warning instead.
    void articleLength_data() {
        QTest::addColumn<int>("characters");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("liveCount");
        QTest::newRow("2000") << 2000 << true << QStringLiteral("2000");
        QTest::newRow("2001") << 2001 << false << QStringLiteral("超额啦！");
    }
    // The count label stays blank until the first change; setText alone is enough to refresh it.
    void articleLength() {
        QFETCH(int, characters);
        QFETCH(bool, sent);
        QFETCH(QString, liveCount);
        peer->SetDefault(Reply(R"({"code":0,"html":"\u597d"})"));
        QCOMPARE(Caption("透明标签_字数统计"), QString()); // empty until the first change
        Input()->setText(Repeat(QStringLiteral("字"), characters));
        QCOMPARE(Caption("透明标签_字数统计"), liveCount);
        Press();
        // For a sent article the test waits up to ten seconds for the request; otherwise it checks
        // that no thread was started and nothing reached the peer.
        if (sent) {
            QTRY_VERIFY_WITH_TIMEOUT(peer->RequestCount() >= 1u,
                                     10000); // the window thread must keep serving the worker
            QTRY_COMPARE(Caption("透明标签4"), QStringLiteral("转换成功"));
            QVERIFY(MessageTexts().empty());
        } else {
            QCOMPARE(MessageTexts(),
                     std::vector<QString>{QStringLiteral("亲,你输入的文字过多,为保证重写质量请低于2000字！")});
            QCOMPARE(testing::RunningThreads(), 0);
            QCOMPARE(peer->RequestCount(), 0u);
        }
    }

    // Traced: 'a' and 'b' count one each and the line break counts two, giving 4. Clearing the box
    // shows "0", not the blank of a window nothing has been typed into.
    void liveCountCountsLineBreaksAsTwo() {
        QTest::keyClicks(Input(), QStringLiteral("ab"));
        QTest::keyClick(Input(), Qt::Key_Return);
        QCOMPARE(Caption("透明标签_字数统计"), QStringLiteral("4"));
        Input()->setText(QString());
        QCOMPARE(Caption("透明标签_字数统计"), QStringLiteral("0"));
    }

    // Spaces alone pass the emptiness check. Each is sent percent-encoded as %20; Cate=1 comes
    // from the first mode item, and vfcode is sent empty.
    void spacesOnlyAreSent() {
        peer->SetDefault(Reply(R"({"code":0,"html":" "})"));
        Input()->setText(QStringLiteral("   "));
        Press();
        QTRY_VERIFY_WITH_TIMEOUT(peer->RequestCount() >= 1u, 10000); // the window thread must keep serving the worker
        QCOMPARE(peer->Requests()[0].body, std::string("Center=%20%20%20&Cate=1&vfcode="));
    }

    // Keys move the combo: End to the last item, Down to the next, Home to the first. A non-VIP
    // who picks anything past the first item is refused and put back on item 0; a VIP reaches item
    // 2.
    void modeGate_data() {
        QTest::addColumn<int>("isVip");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<int>("item");
        QTest::newRow("ordinary picks V3") << 0 << int(Qt::Key_End) << true << 0;
        QTest::newRow("ordinary picks V2") << 0 << int(Qt::Key_Down) << true << 0;
        QTest::newRow("ordinary stays on V1") << 0 << int(Qt::Key_Home) << false << 0;
        QTest::newRow("vip picks V3") << 1 << int(Qt::Key_End) << false << 2;
    }
    // IsVip is changed after the window has loaded, so the check reads the state at the moment of
    // choosing.
    void modeGate() {
        QFETCH(int, isVip);
        QFETCH(int, key);
        QFETCH(bool, refused);
        QFETCH(int, item);
        State().IsVip = isVip;
        auto* combo = Control<QComboBox>("组合框1");
        QTest::keyClick(combo, static_cast<Qt::Key>(key));
        QCOMPARE(combo->currentIndex(), item);
        QCOMPARE(MessageTexts().size(), refused ? 1u : 0u);
        if (refused) {
            QCOMPARE(MessageTexts()[0], QStringLiteral("你还不是VIP会员，注册会员请使用V1写作"));
            QCOMPARE(combo->currentText(), QStringLiteral("V1正常润色"));
        }
    }

    // Item 2 needs VIP. Enqueue answers just this one request. The running text shows right after
    // the click, before the worker is done. Counts traced: 春天, a space and 来了 make 5, plus 2 for
    // the line break gives 7; 你好 and 世界 make 4, plus 2 gives 6. Item 2 sends Cate=3, one more than
    // the index, as Cate=1 for item 0. The body is percent-encoded UTF-8 with CR LF as %0D%0A; the
    // jar keeps sid=s1 and adds the Set-Cookie from the reply.
    void successfulRunFillsBothBoxes() {
        State().IsVip = 1;
        PeerReply reply = Reply(R"({"code":0,"msg":"ok","text":"\u4f60\u597d\r\n\u4e16\u754c"})");
        reply.headers.push_back("Set-Cookie: seen=1; path=/");
        peer->Enqueue(reply);
        Before()->setText(QStringLiteral("old"));
        Control<QComboBox>("组合框1")->setCurrentIndex(2);
        Input()->setText(QStringLiteral("春天 来了\r\n"));
        Press();
        QCOMPARE(Caption("透明标签4"), QStringLiteral("内容转换中请稍后..."));
        QTRY_COMPARE(Caption("透明标签4"), QStringLiteral("转换成功"));
        QCOMPARE(Before()->text(), QStringLiteral("春天 来了\r\n"));
        QCOMPARE(After()->text(), QStringLiteral("你好\r\n世界"));
        QCOMPARE(Caption("透明标签_之前"), QStringLiteral("7"));
        QCOMPARE(Caption("透明标签_之后"), QStringLiteral("6"));
        const auto request = peer->Requests().at(0);
        QCOMPARE(QString::fromStdString(request.target),
                 QStringLiteral("/zb_users/theme/Tarvo_Ai/data/vip.php?type=cx"));
        QCOMPARE(request.body, std::string("Center=%E6%98%A5%E5%A4%A9%20%E6%9D%A5%E4%BA%86%0D%0A&Cate=3&vfcode="));
        QCOMPARE(request.Header("Cookie"), std::string("sid=s1"));
        QCOMPARE(State().SessionCookies.Text(), std::string("seen=1; sid=s1"));
        QVERIFY(MessageTexts().empty());

        // Editing the article afterwards changes neither box.
        QTest::keyClicks(Input(), QStringLiteral("x"));
        QCOMPARE(Before()->text(), QStringLiteral("春天 来了\r\n"));
        QCOMPARE(After()->text(), QStringLiteral("你好\r\n世界"));
    }

    // Two ways a run fails: the service answers code 1, or nothing is listening at all.
    void failedRun_data() {
        QTest::addColumn<bool>("refusedConnection");
        QTest::newRow("code 1") << false;
        QTest::newRow("refused connection") << true;
    }
    void failedRun() {
        QFETCH(bool, refusedConnection);
        if (refusedConnection) {
            peer.reset(); // nothing listens at ServiceBase any more
        } else {
            peer->SetDefault(Reply(R"({"code":1,"msg":"\u79ef\u5206\u4e0d\u8db3"})"));
        }
        Before()->setText(QStringLiteral("old"));
        After()->setText(QStringLiteral("old"));
        Input()->setText(QStringLiteral("abc"));
        Press();
        // The "0" in this count is the sign that the failure has been handled, so the test polls
        // on it.
        QTRY_COMPARE(Caption("透明标签_之后"), QStringLiteral("0"));
        QCOMPARE(Caption("透明标签_之前"), QStringLiteral("0"));
        QCOMPARE(Before()->text(), QString());
        QCOMPARE(After()->text(), QString());
        const QString host = QString::fromStdString(ServiceHost());
        QVERIFY(host.startsWith(QStringLiteral("127.0.0.1:")));
        QCOMPARE(MessageTexts(), std::vector<QString>{QStringLiteral("伪原创失败，可能是积分不足导致请前往") + host +
                                                      QStringLiteral("充值积分！")});
        QVERIFY(!testing::ShownMessages()[0].onWorker); // modal, on the window thread
        QCOMPARE(testing::OpenedUrls(), std::vector<QString>{QString::fromStdString(ServiceBase())});
        // The status line says the run ended without a result, not that it is still running.
        QCOMPARE(Caption("透明标签4"), QStringLiteral("转换失败，未得到结果"));
    }

    // The peer serves the two requests at once. Each handler call counts itself in and spins until
    // the other has arrived, so neither reply can finish first. The replies set different cookies;
    // the jar has to hold both, along with sid=s1, so one reply's cookie write must not wipe out
    // the other's. The atomic is captured by reference and outlives the handler because
    // WaitForRequests returns first.
    void overlappingRequestsKeepEachOthersCookies() {
        // A rewrite and the daily sign-in on one conversation: both replies are held until both
        // requests have arrived, so the two overlap.
        std::atomic<int> seen{0};
        peer->SetHandler([&](const test::RecordedRequest& r) {
            ++seen;
            while (seen.load() < 2) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            PeerReply reply =
                Reply(r.target == kDailySignInPath ? R"({"code":0,"msg":"ok"})" : R"({"code":0,"html":"x"})");
            reply.headers.push_back(r.target == kDailySignInPath ? "Set-Cookie: second=2" : "Set-Cookie: first=1");
            return reply;
        });
        Input()->setText(QStringLiteral("abc"));
        Press();
        QTest::mouseClick(Control("图形按钮1"), Qt::LeftButton);
        QVERIFY(test::WaitForRequests());
        QCOMPARE(peer->RequestCount(), 2u);
        const std::string jar = State().SessionCookies.Text();
        QVERIFY2(jar.find("first=1") != std::string::npos, jar.c_str());
        QVERIFY2(jar.find("second=2") != std::string::npos, jar.c_str());
        QVERIFY2(jar.find("sid=s1") != std::string::npos, jar.c_str());
        QCOMPARE(Caption("透明标签4"), QStringLiteral("转换成功"));
    }

    // One row for each thing done while the rewrite is held at the peer.
    void rewriteHeld_data() {
        QTest::addColumn<QString>("meanwhile");
        for (const char* meanwhile : {"close", "unload", "again", "others", "edit"}) {
            QTest::newRow(meanwhile) << QString::fromLatin1(meanwhile);
        }
    }
    // The gate holds only the rewrite request; a sign-in is answered at once. WaitForHeld makes
    // sure the request has reached the peer before the running state is checked. QPointer shows
    // whether the window has destroyed itself.
    void rewriteHeld() {
        QFETCH(QString, meanwhile);
        test::Gate gate;
        peer->SetHandler([&](const test::RecordedRequest& r) {
            if (r.target == kDailySignInPath) {
                return Reply(R"({"code":0,"msg":"ok"})");
            }
            gate.Hold();
            return Reply(R"({"code":0,"html":"\u6539\u5199\u540e"})");
        });
        Input()->setText(QStringLiteral("原来的文章"));
        QPointer<MainWindow> alive(window);
        Press();
        QVERIFY(gate.WaitForHeld(1));
        QVERIFY(window->RewriteRunning());
        QVERIFY(!Control("按钮1")->isEnabled());
        QCOMPARE(Caption("透明标签4"), QStringLiteral("内容转换中请稍后..."));
        SaveShot(window, QStringLiteral("MainWindow-rewrite-held"));
        // Requests the peer should have seen by the end: the held rewrite, plus the sign-in in the
        // "others" row.
        std::size_t expected = 1;
        if (meanwhile == QStringLiteral("close")) {
            window->close();
        } else if (meanwhile == QStringLiteral("unload")) {
            UnloadWindow(window);
        } else if (meanwhile == QStringLiteral("again")) {
            // The disabled button ignores the click, and calling StartRewrite directly must not
            // send a second request either, so the count stays at 1.
            Press();
            window->StartRewrite(); // a press that reached the handler all the same
        } else if (meanwhile == QStringLiteral("others")) {
            // The sign-in goes its own way; a kept rewrite cannot be opened over the running one.
            QTest::mouseClick(Control("图形按钮1"), Qt::LeftButton);
            QTRY_COMPARE(MessageTexts(), std::vector<QString>{QStringLiteral("ok")});
            QVERIFY(!window->ShowRecord("旧的原文", "旧的结果"));
            ++expected;
        } else {
            Input()->setText(QStringLiteral("改过的文章")); // what was sent stays what was sent
        }
        // Closing and unloading must both destroy the window before the reply is released. Its
        // result is then dropped without a message box, and cleanup finds nullptr.
        const bool gone = meanwhile == QStringLiteral("close") || meanwhile == QStringLiteral("unload");
        if (gone) {
            QTRY_VERIFY(alive.isNull());
            window = nullptr;
        }
        gate.Open();
        QVERIFY(test::WaitForRequests());
        QCOMPARE(peer->RequestCount(), expected);
        if (gone) {
            QVERIFY(MessageTexts().empty());
            return;
        }
        // Otherwise the held reply lands: the button comes back, and the sent-text box holds the
        // article as it was at the click, even in the row that edited it meanwhile.
        QVERIFY(!window->RewriteRunning());
        QVERIFY(Control("按钮1")->isEnabled());
        QCOMPARE(Before()->text(), QStringLiteral("原来的文章"));
        QCOMPARE(After()->text(), QStringLiteral("改写后"));
        QCOMPARE(Caption("透明标签4"), QStringLiteral("转换成功"));
    }

    // The 1.5-second delay keeps the run going when the close button is clicked. The program ends
    // at once, without a question and with one thread still running. cleanup then waits for that
    // run before it deletes the window.
    void closeButtonEndsTheProgramDuringARun() {
        PeerReply slow = Reply(R"({"code":0,"html":"x"})");
        slow.delayMs = 1500;
        peer->SetDefault(slow);
        Input()->setText(QStringLiteral("abc"));
        Press();
        QTRY_VERIFY_WITH_TIMEOUT(peer->RequestCount() >= 1u, 10000); // the window thread must keep serving the worker
        const int before = testing::EndProgramCalls();
        QTest::mouseClick(Control("图形按钮3"), Qt::LeftButton);
        QCOMPARE(testing::EndProgramCalls(), before + 1);
        QCOMPARE(testing::RunningThreads(), 1); // the run was still going when the program ended
        QVERIFY(MessageTexts().empty());        // no question was asked
    }

    // Both the top-bar control and the link open the service base URL, each recorded once. The
    // window is shown so that the minimize button acts on a visible window.
    void minimizeAndLinks() {
        window->show();
        QTest::mouseClick(Control("图形按钮4"), Qt::LeftButton);
        QTest::mouseClick(Control("透明标签2"), Qt::LeftButton);
        const QString base = QString::fromStdString(ServiceBase());
        QCOMPARE(testing::OpenedUrls(), (std::vector<QString>{base, base}));
        QTest::mouseClick(Control("图形按钮2"), Qt::LeftButton);
        QCOMPARE(GetProperty(window, Prop::WindowState).toInt(), 2);
    }

    // The press starts on the link, the move and release happen over the window 60,80 from the
    // link's corner. The window must not move, and the link still opens once.
    void linkPressDoesNotDragTheWindow() {
        window->show();
        const QPoint before = window->pos();
        auto* link = Control("透明标签2");
        QTest::mousePress(link, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseMove(window, link->geometry().topLeft() + QPoint(60, 80));
        QTest::mouseRelease(window, Qt::LeftButton, {}, link->geometry().topLeft() + QPoint(60, 80));
        QCOMPARE(window->pos(), before);
        QCOMPARE(testing::OpenedUrls().size(), 1u);
    }

    // For each top-bar button, the button's rectangle is grabbed from the window before and after
    // a synthetic enter event. The images must differ, yet the corner pixels (0,0) and (width−1,1)
    // must not. The leave event takes the hover away again before the next button.
    void hoverShadesOnlyThePillOfATopBarButton() {
        window->show();
        for (const char* name : {"图形按钮1", "图形按钮2", "图形按钮3", "图形按钮4"}) {
            auto* button = Control<PictureButton>(name);
            const QRect r = button->geometry();
            const QImage plain = window->grab(r).toImage();
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(button->mapToGlobal(QPoint(5, 5))));
            QApplication::sendEvent(button, &enter);
            const QImage hovered = window->grab(r).toImage();
            QVERIFY2(plain != hovered, name); // the pill is shaded
            // The corners lie outside the pill: they show the bar behind, unshaded.
            QCOMPARE(hovered.pixel(0, 0), plain.pixel(0, 0));
            QCOMPARE(hovered.pixel(r.width() - 1, 1), plain.pixel(r.width() - 1, 1));
            if (QString::fromUtf8(name) == QStringLiteral("图形按钮1")) {
                SaveShot(window, QStringLiteral("MainWindow-hover-signin"));
            }
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(button, &leave);
        }
    }

    // At the label's own font the warning is wider than the label. FittingFont must return a font
    // at which the text fits the width, with a pixel size of at least 8.
    void overLimitCountShowsWhole() {
        auto* count = Control<TransparentLabel>("透明标签_字数统计");
        Input()->setText(Repeat(QStringLiteral("字"), 2001));
        QCOMPARE(count->text(), QStringLiteral("超额啦！"));
        QVERIFY(QFontMetrics(count->font()).horizontalAdvance(count->text()) > count->width()); // would be cut
        const QFont fitting = TransparentLabel::FittingFont(count->font(), count->text(), count->width());
        QVERIFY(QFontMetrics(fitting).horizontalAdvance(count->text()) <= count->width());
        QVERIFY(QFontInfo(fitting).pixelSize() >= 8);
        window->show();
        SaveShot(window, QStringLiteral("MainWindow-over-limit"));
    }

    // --- the workspace ---------------------------------------------------------------------------

    void rewriteShowsWhatChangedAndItsScore() {
        // The highlight is QPoint(start, length): 希 sits at index 2 of 我们希望…, one character long,
        // giving QPoint(2, 1). The count traced: six characters, 2 for the break and two more make
        // 10.
        State().IsVip = 1;
        peer->SetDefault(Reply(R"({"code":0,"text":"\u6211\u4eec\u76fc\u671b\u8d28\u91cf\r\n\u66f4\u597d"})"));
        Input()->setText(QStringLiteral("我们希望质量\r\n更好"));
        Press();
        QTRY_COMPARE(Caption("透明标签4"), QStringLiteral("转换成功"));
        // 希 became 盼: marked in both boxes, in document positions; the text itself is plain.
        QCOMPARE(After()->highlights(), QVariantList{QPoint(2, 1)});
        QCOMPARE(Before()->highlights(), QVariantList{QPoint(2, 1)});
        QCOMPARE(After()->text(), QStringLiteral("我们盼望质量\r\n更好"));
        QCOMPARE(Caption("透明标签_之后"), QStringLiteral("10"));
        QCOMPARE(Caption("透明标签_改写率"), QStringLiteral("改写率 11% · 最长未改 6 字"));
        window->show();
        SaveShot(window, QStringLiteral("MainWindow-highlighted"));
        // Editing a box takes its marks away: they belong to the text they were made for.
        QTest::keyClicks(After(), QStringLiteral("x"));
        QTRY_COMPARE(After()->highlights(), QVariantList{});
        QCOMPARE(Before()->highlights(), QVariantList{QPoint(2, 1)});
        // A new run replaces the texts: the old marks go, the new ones stay.
        Press();
        QTRY_COMPARE(Caption("透明标签4"), QStringLiteral("转换成功"));
        // Lets queued updates to the marks run before they are checked after the second run.
        QCoreApplication::processEvents();
        QCOMPARE(After()->highlights(), QVariantList{QPoint(2, 1)});
    }

    // The box holds CR LF, but the clipboard gets only LF on this platform, as plain text with no
    // HTML even though a mark is set.
    void copyGivesThePlainTextWithThisPlatformsLineBreaks() {
        After()->setText(QStringLiteral("第一行\r\n第二行"));
        After()->setHighlights({QPoint(0, 2)});
        QTest::mouseClick(Control("按钮_复制"), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("第一行\n第二行"));
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->hasHtml(), false);
        QCOMPARE(Caption("透明标签4"), QStringLiteral("已复制到剪贴板"));
    }

    // The hook gets the dialog before it runs. The accept is queued with a zero timer, so it fires
    // once the dialog's own loop is running. Resetting the hook lets later openings behave
    // normally. "润色宝\nX-1\n" yields two terms, so the trailing empty line is dropped, and the
    // button shows the count.
    void protectedTermsAreKeptAndComeBack() {
        State().IsVip = 1;
        MainWindow::s_termsEditorHook = [](QDialog* dialog) {
            dialog->findChild<QPlainTextEdit*>(QStringLiteral("锁定词编辑框"))
                ->setPlainText(QStringLiteral("润色宝\nX-1\n"));
            SaveShot(dialog, QStringLiteral("ProtectedTerms-editor"));
            QTimer::singleShot(0, dialog, &QDialog::accept);
        };
        QTest::mouseClick(Control("按钮_锁定词"), Qt::LeftButton);
        MainWindow::s_termsEditorHook = nullptr;
        QCOMPARE(window->ProtectedTerms(), (std::vector<std::string>{"润色宝", "X-1"}));
        QCOMPARE(Control<QPushButton>("按钮_锁定词")->text(), QStringLiteral("锁定词（2）"));
        // Kept between runs: a new window reads them back.
        {
            // A second window reads the terms back from the settings folder shared by the whole
            // run.
            MainWindow second;
            QCOMPARE(second.ProtectedTerms(), (std::vector<std::string>{"润色宝", "X-1"}));
        }

        // The service rewrites around the placeholders and hands them back.
        peer->SetHandler([](const test::RecordedRequest& r) {
            // The answer is code 0 only if neither term's UTF-8 percent-encoding nor X-1 appears
            // in the body. The reply swaps the two placeholders, and the window puts each term
            // back where its placeholder landed.
            const std::string body = r.body;
            const bool protectedOut =
                body.find("%E6%B6%A6%E8%89%B2%E5%AE%9D") == std::string::npos && body.find("X-1") == std::string::npos;
            // U+E000 and U+E001, the placeholders of the two terms in order of appearance.
            return Reply(protectedOut ? R"({"code":0,"text":"\ue001\u7684\ue000\u5f88\u68d2"})"
                                      : R"({"code":1,"text":""})");
        });
        Input()->setText(QStringLiteral("润色宝和X-1都很好"));
        Press();
        QTRY_COMPARE(Caption("透明标签4"), QStringLiteral("转换成功"));
        QCOMPARE(After()->text(), QStringLiteral("X-1的润色宝很棒"));
        QVERIFY(MessageTexts().empty());

        // A placeholder that does not come back: the user hears which term, and sees no altered text.
        peer->SetDefault(Reply(R"({"code":0,"text":"\ue000\u5f88\u68d2"})"));
        peer->SetHandler({});
        Press();
        QTRY_COMPARE(Caption("透明标签4"), QStringLiteral("锁定词未保留，结果未显示"));
        QCOMPARE(After()->text(), QString());
        QCOMPARE(MessageTexts(),
                 std::vector<QString>{QStringLiteral("锁定词未能原样保留：X-1。为免改动，本次结果未显示。")});

        // Clearing the terms keeps them out of later tests, which share the settings folder; the
        // button loses its count.
        MainWindow::s_termsEditorHook = [](QDialog* dialog) {
            dialog->findChild<QPlainTextEdit*>(QStringLiteral("锁定词编辑框"))->clear();
            QTimer::singleShot(0, dialog, &QDialog::accept);
        };
        QTest::mouseClick(Control("按钮_锁定词"), Qt::LeftButton);
        MainWindow::s_termsEditorHook = nullptr;
        QCOMPARE(Control<QPushButton>("按钮_锁定词")->text(), QStringLiteral("锁定词"));
    }

    // With the box ticked, both article spellings of acme go out as placeholders. The result puts
    // back each occurrence as the article spelled it.
    void protectedTermsMayIgnoreCase() {
        State().IsVip = 1;
        MainWindow::s_termsEditorHook = [](QDialog* dialog) {
            dialog->findChild<QPlainTextEdit*>(QStringLiteral("锁定词编辑框"))->setPlainText(QStringLiteral("acme"));
            dialog->findChild<QCheckBox*>(QStringLiteral("锁定词不区分大小写"))->setChecked(true);
            QTimer::singleShot(0, dialog, &QDialog::accept);
        };
        QTest::mouseClick(Control("按钮_锁定词"), Qt::LeftButton);
        MainWindow::s_termsEditorHook = nullptr;
        // The article's own spellings go out as placeholders and come back as it wrote them.
        peer->SetHandler([](const test::RecordedRequest& r) {
            const bool protectedOut =
                r.body.find("ACME") == std::string::npos && r.body.find("Acme") == std::string::npos;
            return Reply(protectedOut ? R"({"code":0,"text":"和"})" : R"({"code":1,"text":""})");
        });
        Input()->setText(QStringLiteral("ACME和Acme"));
        Press();
        QTRY_COMPARE(Caption("透明标签4"), QStringLiteral("转换成功"));
        QCOMPARE(After()->text(), QStringLiteral("Acme和ACME"));

        // Checks that the tick was stored, then clears the term and unticks the box, so later
        // tests start without them.
        MainWindow::s_termsEditorHook = [](QDialog* dialog) {
            QVERIFY(dialog->findChild<QCheckBox*>(QStringLiteral("锁定词不区分大小写"))->isChecked()); // kept
            dialog->findChild<QPlainTextEdit*>(QStringLiteral("锁定词编辑框"))->clear();
            dialog->findChild<QCheckBox*>(QStringLiteral("锁定词不区分大小写"))->setChecked(false);
            QTimer::singleShot(0, dialog, &QDialog::accept);
        };
        QTest::mouseClick(Control("按钮_锁定词"), Qt::LeftButton);
        MainWindow::s_termsEditorHook = nullptr;
    }

    // The link starts at the colour value 255. Firing the timer directly, without waiting for it,
    // must produce more than one colour over five ticks.
    void linkRecolouredByItsTimer() {
        auto* link = Control<TransparentLabel>("透明标签2");
        QCOMPARE(link->textColor(), 255);
        QSet<int> colours;
        for (int i = 0; i < 5; ++i) {
            Control<Timer>("时钟2")->fire();
            colours.insert(link->textColor());
        }
        QVERIFY(colours.size() > 1);
    }
};

} // namespace runse

// QTEST_MAIN creates the application and runs the private slots. The moc include is needed because
// this Q_OBJECT class is declared in the .cpp.
QTEST_MAIN(runse::TestMainWindow)
#include "test_main_window.moc"
