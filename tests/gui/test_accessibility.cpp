// Every window from the keyboard and through a screen reader's eyes: the names and labels of the
// controls, Tab through every control in reading order, the keys that act, and the message boxes.
// Real windows under the offscreen platform, a loopback test peer in place of the service.

#include "account/login_request.h"
#include "batch/batch_window.h"
#include "history/history_keeping.h"
#include "history/history_window.h"
#include "account/login_window.h"
#include "rewrite/main_window.h"
#include "service/service_base.h"
#include "shell/controls.h"
#include "shell/look.h"
#include "shell/session_state.h"
#include "shell/toolkit.h"
#include "update/update_window.h"
#include "accessibility.h"
#include "gui_support.h"
#include "test_peer.h"

#include <QBuffer>
#include <QClipboard>
#include <QDialog>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <curl/curl.h>

namespace runse {

using test::PeerReply;
using test::TestPeer;

namespace {

// Counts the peer's recorded requests whose target contains the piece anywhere, so a test can
// compare the count before and after an action. For example, "yanzhengcode" counts each captcha
// fetch.
std::size_t RequestsTo(const TestPeer& peer, const std::string& piece) {
    std::size_t n = 0;
    for (const auto& r : peer.Requests()) {
        n += r.target.find(piece) != std::string::npos ? 1 : 0;
    }
    return n;
}

// Shows the window and waits until it is active, returning whether that happened so callers can
// QVERIFY it. TabWalk and the key clicks below only reach an active window.
bool Activate(QWidget* window) {
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

} // namespace

// A Qt Test object whose private slots are run in turn. initTestCase runs once, and init and
// cleanup wrap every other slot. Each slot therefore starts with a new peer, no recorded messages,
// automatic answers and a member state.
class TestAccessibility : public QObject {
    Q_OBJECT
private:
    // Root for the config and data folders set in initTestCase, so what the windows write lands in
    // a temporary folder that goes with the object.
    QTemporaryDir places;
    // Replaced in each init and reset in cleanup only after every request has ended, so no worker
    // still talks to a peer that is gone.
    std::unique_ptr<TestPeer> peer;

    // Looks a child up by its object name, read as UTF-8 because the names are Chinese. It returns
    // null when no child of that type has the name.
    template <class T = QWidget> static T* Find(QWidget* w, const char* name) {
        return w->findChild<T*>(QString::fromUtf8(name));
    }

private slots:
    // These settings hold for every slot. The XDG folders are set before any window reads them,
    // and curl_global_init runs once before any request goes out.
    void initTestCase() {
        qputenv("XDG_CONFIG_HOME", places.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", places.filePath(QStringLiteral("data")).toUtf8());
        curl_global_init(CURL_GLOBAL_DEFAULT);
        QCoreApplication::setApplicationName(QStringLiteral("runse"));
        ApplyLook(*qApp);
        // An empty hook means that a window ending the program leaves the test process running.
        testing::SetEndProgramHook([] {});
        testing::RecordOpenedUrls(true);
    }

    // Any target containing "/Tarvo_Ai/data/" gets a JSON reply with code 0 and a text. Every
    // other request, captcha fetches included, gets the picture reply from CaptchaReply.
    void init() {
        peer = std::make_unique<TestPeer>();
        peer->SetHandler([](const test::RecordedRequest& r) {
            if (r.target.find("/Tarvo_Ai/data/") != std::string::npos) {
                PeerReply reply = PeerReply::Text(R"({"code":0,"text":"\u6539\u5199\u540e"})"); // as to a VIP member
                reply.headers = {"Content-Type: application/json"};
                return reply;
            }
            return test::CaptchaReply();
        });
        OverrideServiceBaseForTesting(peer->BaseUrl());
        testing::ClearShownMessages();
        // Message boxes are answered without being shown.
        // messageBoxesFitTheirTitleCarryNoIconsAndCloseWithEsc turns this off for its one box and
        // back on.
        testing::SetAutoAnswer(true);
        // VipExpiry keeps escaped slashes as JSON carries them. mainWindowFromTheKeyboard expects
        // them shown as 2027/12/13.
        State().IsVip = 1;
        State().VipExpiry = "2027\\/12\\/13";
    }

    // Waits before deleting, so no continuation runs on a deleted window. It waits again for
    // requests started on closing, and only then drops the peer.
    void cleanup() {
        QVERIFY(test::WaitForRequests());
        for (ToolkitWindow* w : LoadedWindows()) {
            delete w;
        }
        QVERIFY(test::WaitForRequests());
        peer.reset();
    }

    void loginWindowPages() {
        auto* login = LoadWindow<LoginWindow>();
        // Lets any request started by loading the window end before the checks.
        QVERIFY(test::WaitForRequests());
        QVERIFY(Activate(login));
        // The page switch is not the action it leads to.
        QCOMPARE(test::AccessibleName(Find(login, "图形按钮2")), QStringLiteral("切换到注册页"));
        QCOMPARE(test::AccessibleName(Find(login, "图形按钮3")), QStringLiteral("登录"));
        QCOMPARE(test::AccessibleName(Find(login, "图片框1")), QStringLiteral("验证码图片，按空格键换一张"));
        QCOMPARE(test::AccessibleName(Find(login, "编辑框1")), QStringLiteral("账号"));
        QCOMPARE(test::AccessibilityProblems(login), QStringList());
        QCOMPARE(test::MissedByTab(login, Find(login, "编辑框1")).join(QLatin1Char(' ')), QString());
        // Reading order: the account box, then the password and the captcha.
        const std::vector<QWidget*> walk = test::TabWalk(Find(login, "编辑框1"));

        // walk[0] is the account box itself, and the size check guards the indexing of walk[1] to
        // walk[3].
        QVERIFY(walk.size() > 3);
        QCOMPARE(walk[1], Find(login, "编辑框2"));
        QCOMPARE(walk[2], Find(login, "编辑框3"));
        QCOMPARE(walk[3], Find(login, "图片框1"));
        // Focus is put on the picture so the screenshot shows its focus frame.
        Find(login, "图片框1")->setFocus(Qt::TabFocusReason);
        test::SaveShot(login, QStringLiteral("LoginWindow-focus-on-captcha"));

        // The page switch moves the tab widget to index 1. That page gets the same checks,
        // starting from 编辑框4.
        QTest::mouseClick(Find(login, "图形按钮2"), Qt::LeftButton);
        QVERIFY(test::WaitForRequests());
        QCOMPARE(Find<QTabWidget>(login, "高级选择夹1")->currentIndex(), 1);
        QCOMPARE(test::AccessibilityProblems(login), QStringList());
        QCOMPARE(test::MissedByTab(login, Find(login, "编辑框4")), QStringList());
    }

    void captchaPicturesRenewFromTheKeyboard_data() {
        QTest::addColumn<int>("key");
        // The two rows run the same body, once with Space and once with Return.
        QTest::newRow("space") << int(Qt::Key_Space);
        QTest::newRow("enter") << int(Qt::Key_Return);
    }
    void captchaPicturesRenewFromTheKeyboard() {
        QFETCH(int, key);
        auto* login = LoadWindow<LoginWindow>();
        QVERIFY(test::WaitForRequests());
        QVERIFY(Activate(login));
        // Counted just before the key press, since loading the window has already fetched a
        // picture.
        const std::size_t before = RequestsTo(*peer, "yanzhengcode");
        QWidget* picture = Find(login, "图片框1");
        picture->setFocus(Qt::TabFocusReason);
        QTest::keyClick(picture, Qt::Key(key));
        QVERIFY(test::WaitForRequests());
        QCOMPARE(RequestsTo(*peer, "yanzhengcode"), before + 1);
        // A key pressed with Ctrl, or another key, fetches nothing.
        QTest::keyClick(picture, Qt::Key(key), Qt::ControlModifier);
        QTest::keyClick(picture, Qt::Key_A);
        QVERIFY(test::WaitForRequests());
        QCOMPARE(RequestsTo(*peer, "yanzhengcode"), before + 1);
    }

    void mainWindowFromTheKeyboard() {
        auto* main = LoadWindow<MainWindow>();
        QVERIFY(Activate(main));
        QCOMPARE(test::AccessibilityProblems(main), QStringList());
        auto* article = Find<RichEdit>(main, "超级编辑框1");
        QCOMPARE(test::MissedByTab(main, article), QStringList());
        // Tab leaves the article for the next control instead of typing a tab; Ctrl+Tab too.
        article->setFocus(Qt::TabFocusReason);
        QTest::keyClick(article, Qt::Key_Tab);
        QCOMPARE(article->toPlainText(), QString());
        QCOMPARE(QApplication::focusWidget(), Find(main, "按钮_锁定词"));
        article->setFocus(Qt::TabFocusReason);
        QTest::keyClick(article, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(article->toPlainText(), QString());
        QVERIFY(QApplication::focusWidget() != article);

        // Ctrl+Enter rewrites from the article; Ctrl+Shift+C copies the result from anywhere.
        article->setText(QStringLiteral("一篇文章"));
        article->setFocus(Qt::TabFocusReason);
        QTest::keyClick(article, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(test::WaitForRequests());
        QCOMPARE(RequestsTo(*peer, "/Tarvo_Ai/data/"), 1u);
        QCOMPARE(article->text(), QStringLiteral("一篇文章")); // no line break typed
        QCOMPARE(Find<RichEdit>(main, "超级编辑框3")->text(), QStringLiteral("改写后"));
        // Cleared first, so the comparison proves the shortcut wrote the clipboard. The key is
        // sent to 组合框1 to show that it works away from the editors.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(Find(main, "组合框1"), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("改写后"));

        // The member line is a date, whole within the window.
        auto* expiry = Find<TransparentLabel>(main, "透明标签_到期时间");
        // The backslashes of VipExpiry are gone from the shown line. The next two checks require
        // the label to lie inside the window and to be wide enough for its whole text.
        QCOMPARE(expiry->text(), QStringLiteral("VIP会员到期时间：2027/12/13"));
        QVERIFY(main->rect().contains(expiry->geometry()));
        QVERIFY(expiry->fontMetrics().horizontalAdvance(expiry->text()) <= expiry->width());
        Find(main, "按钮1")->setFocus(Qt::TabFocusReason);
        test::SaveShot(main, QStringLiteral("MainWindow-keyboard-focus"));
    }

    void termsEditorFromTheKeyboard() {
        auto* main = LoadWindow<MainWindow>();
        QStringList problems;
        QStringList missed;
        // The hook receives the terms dialog. The zero-delay timer, with the dialog as its
        // context, runs the checks once the dialog is up. The test relies on EditProtectedTerms
        // returning only after Esc closes the dialog, by which time problems and missed are
        // filled.
        MainWindow::s_termsEditorHook = [&](QDialog* dialog) {
            // Looked at once it is up; Esc then closes it without saving.
            QTimer::singleShot(0, dialog, [&, dialog] {
                QVERIFY(QTest::qWaitForWindowActive(dialog));
                problems = test::AccessibilityProblems(dialog);
                missed = test::MissedByTab(dialog, Find(dialog, "锁定词编辑框"));
                Find<QPlainTextEdit>(dialog, "锁定词编辑框")->setPlainText(QStringLiteral("不保存"));
                QTest::keyClick(dialog, Qt::Key_Escape);
            });
        };
        main->EditProtectedTerms();
        // Cleared so that later slots open the editor without the hook.
        MainWindow::s_termsEditorHook = nullptr;
        QCOMPARE(problems, QStringList());
        QCOMPARE(missed.join(QLatin1Char(' ')), QString());
        // Text was typed and Esc pressed, so an empty list shows that nothing was saved.
        QVERIFY(main->ProtectedTerms().empty());
    }

    void updateWindowFromTheKeyboard() {
        auto* update = LoadWindow<UpdateWindow>();
        QVERIFY(Activate(update));
        QCOMPARE(test::AccessibilityProblems(update), QStringList());
        QCOMPARE(test::MissedByTab(update, Find(update, "按钮2")), QStringList());
        // 稍后更新 looks off while it is off.
        auto* later = Find<QPushButton>(update, "按钮2");
        // The picture of the enabled button is compared with the disabled one, and any pixel
        // difference passes.
        const QImage on = later->grab().toImage();
        later->setEnabled(false);
        QVERIFY(later->grab().toImage() != on);
        test::SaveShot(update, QStringLiteral("UpdateWindow-later-disabled"));
    }

    void historyAndBatchWindowsFromTheKeyboard_data() {
        QTest::addColumn<QString>("which");
        QTest::newRow("history") << QStringLiteral("history");
        QTest::newRow("batch") << QStringLiteral("batch");
    }
    void historyAndBatchWindowsFromTheKeyboard() {
        QFETCH(QString, which);
        // QPointer turns null when the window is deleted, which is how the Esc check below sees
        // the window go.
        QPointer<ToolkitWindow> window;
        QWidget* first = nullptr;
        if (which == QStringLiteral("history")) {
            OpenProgramHistory();
            // The callback given to the history window returns true for any pair of strings.
            auto* history = LoadWindow<HistoryWindow>([](const std::string&, const std::string&) { return true; });
            first = Find(history, "编辑框_搜索");
            window = history;
        } else {
            auto* batch = LoadWindow<BatchWindow>();
            first = Find(batch, "按钮_添加文件");
            window = batch;
        }
        QVERIFY(Activate(window));
        QCOMPARE(test::AccessibilityProblems(window), QStringList());
        QCOMPARE(test::MissedByTab(window, first).join(QLatin1Char(' ')), QString());
        // Esc closes it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        // Deferred deletions are flushed, so a window closed with deleteLater is gone before the
        // check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(window.isNull());
    }

    void messageBoxesFitTheirTitleCarryNoIconsAndCloseWithEsc() {
        // A real box must appear. ShowMessage waits in the box's own loop, so a 20 ms timer finds
        // the visible box, records its measures and presses Esc.
        testing::SetAutoAnswer(false);
        int titleWidth = 0;
        int boxWidth = 0;
        // Starts at -1, so a box that was never seen fails the icon check.
        int icons = -1;
        QTimer look;
        connect(&look, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
                    look.stop();
                    titleWidth = box->fontMetrics().horizontalAdvance(box->windowTitle());
                    boxWidth = box->width();
                    icons = 0;
                    for (QAbstractButton* button : box->buttons()) {
                        icons += button->icon().isNull() ? 0 : 1;
                    }
                    test::SaveShot(box, QStringLiteral("MessageBox-short"));
                    QTest::keyClick(box, Qt::Key_Escape);
                }
            }
        });
        look.start(20);
        const int answer = ShowMessage(QStringLiteral("好"), kIconInformation);
        testing::SetAutoAnswer(true);
        QCOMPARE(answer, int(kResultOk)); // Esc answers as the only button does
        QCOMPARE(icons, 0);
        // The box must be at least 100 pixels wider than the text of its title, and the message
        // shows both figures.
        QVERIFY2(boxWidth >= titleWidth + 100, qPrintable(QStringLiteral("%1 / %2").arg(boxWidth).arg(titleWidth)));
    }
};

} // namespace runse

// QTEST_MAIN builds the application the widgets need and runs every private slot, with init and
// cleanup around each.
QTEST_MAIN(runse::TestAccessibility)
#include "test_accessibility.moc"
