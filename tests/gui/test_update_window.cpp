// The start of the program and the update window, against a loopback peer that plays the service,
// the update server and the connectivity probe: real HTTP, real windows under the offscreen
// platform, message boxes answered through the toolkit's seam.

#include "account/credentials.h"
#include "account/login_window.h"
#include "service/codec.h"
#include "service/service_base.h"
#include "shell/controls.h"
#include "shell/look.h"
#include "shell/process.h"
#include "shell/session_state.h"
#include "shell/toolkit.h"
#include "gui_support.h"
#include "test_keys.h"
#include "test_peer.h"
#include "update/update_info.h"
#include "update/update_logic.h"
#include "update/update_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QDeadlineTimer>
#include <QtTest>

#include <openssl/evp.h>

#include <curl/curl.h>

#include <atomic>
#include <memory>

namespace runse {

using test::PeerReply;
using test::TestPeer;

namespace {

using test::CountTermination;
using test::g_terminations;
using test::MessageTexts;
using test::SaveShot;
using Publisher = test::KeyPair;

} // namespace

class TestUpdateWindow : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestPeer> peer;
    std::unique_ptr<QTemporaryDir> sandbox;
    Publisher publisher;
    std::string program = std::string(30000, 'p'); // the new version's bytes
    std::string info;                              // the update information, UTF-8

    void Publish(const std::string& version, const std::string& signature) {
        info = "润色 更新信息\r\n版本号：【" + version + "】\r\n下载地址：【" + peer->BaseUrl() +
               "/update/runse】\r\n更新内容：【2.4 版本：\r\n1. 更快。\r\n2. 更稳。】\r\n签名：【" + signature +
               "】\r\n";
    }

    PeerReply Answer(const test::RecordedRequest& r) const {
        if (r.target == "/update/info.txt") {
            return PeerReply::Text(Utf8ToLocal(info));
        }
        if (r.target == "/update/runse") {
            PeerReply reply = PeerReply::Text(program);
            reply.delayMs = slowDownload.load();
            return reply;
        }
        return PeerReply::Text("home");
    }

    std::atomic<int> slowDownload{0};

    UpdateWindow* OpenUpdateWindow() {
        State().UpdateInfoText = info;
        return LoadWindow<UpdateWindow>();
    }

    // Loads the start window from inside the event loop, as the program does, and lets its start
    // run to its end: the captcha's answer, then the version check and the rest. Null when the
    // start unloaded the window.
    static LoginWindow* LoadLogin() {
        QPointer<LoginWindow> login;
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [&] {
            login = LoadWindow<LoginWindow>();
            loop.quit();
        });
        loop.exec();
        QDeadlineTimer deadline(20000);
        while (testing::PendingRequests() > 0 && !deadline.hasExpired()) {
            QTest::qWait(5);
        }
        return login.data();
    }

    template <class T = QWidget> static T* Control(QWidget* w, const char* name) {
        return w->findChild<T*>(QString::fromUtf8(name));
    }

private slots:
    void initTestCase() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        QCoreApplication::setApplicationName(QStringLiteral("runse"));
        ApplyLook(*qApp);
        testing::SetEndProgramHook([] {});
        SetTerminateOwnProcessHookForTesting(&CountTermination);
        UpdateWindow::SetCountdownStepForTesting(20);
        OverrideUpdatePublicKeyForTesting(publisher.publicKey);
    }

    void init() {
        sandbox = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", sandbox->filePath(QStringLiteral("config")).toUtf8());
        // The program "lives" in the sandbox, so an update writes and swaps only there.
        QFile old(sandbox->filePath(QStringLiteral("runse")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old program");
        old.close();
        OverrideProgramPathForTesting(sandbox->filePath(QStringLiteral("runse")).toStdString());
        peer = std::make_unique<TestPeer>();
        peer->SetHandler([this](const test::RecordedRequest& r) { return Answer(r); });
        OverrideServiceBaseForTesting(peer->BaseUrl());
        OverrideUpdateAddressesForTesting(peer->BaseUrl() + "/update/info.txt", peer->BaseUrl() + "/");
        Publish("2.4", publisher.Sign(program));
        slowDownload = 0;
        testing::ClearShownMessages();
        testing::SetAutoAnswer(true);
        g_terminations = 0;
        LoginWindow::SetVersionCheck(&CheckVersionAtStart);
    }

    void cleanup() {
        QTRY_COMPARE_WITH_TIMEOUT(testing::RunningThreads(), 0, 20000);
        for (ToolkitWindow* w : LoadedWindows()) {
            delete w;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        LoginWindow::SetVersionCheck({});
        OverrideProgramPathForTesting({});
        peer.reset();
        sandbox.reset();
    }

    // --- the start --------------------------------------------------------------------------------

    void sameVersionShowsTheLoginWindowAfterCaptchaAndInformation() {
        Publish("2.3", "");
        QFile config(sandbox->filePath(QStringLiteral("config/runse/Config.ini")));
        QDir().mkpath(sandbox->filePath(QStringLiteral("config/runse")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("[User]\r\nusername=" + QByteArray::fromStdString(StoredAccount("demo")) + "\r\n");
        config.close();
        auto* login = LoadLogin();
        QVERIFY(login->isVisible());
        QCOMPARE(Control<QLineEdit>(login, "编辑框1")->text(), QStringLiteral("demo")); // restored last
        QVERIFY(MessageTexts().empty());
        std::vector<std::string> targets;
        for (const auto& r : peer->Requests()) {
            targets.push_back(r.method + " " + r.target);
        }
        QCOMPARE(targets, (std::vector<std::string>{"GET /zb_users/plugin/tarvo_us/function/yanzhengcode.php",
                                                    "GET /update/info.txt", "HEAD /"}));
    }

    void noUpdateInformationIsNoUpdate_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("error page") << 0;
        QTest::newRow("no version field") << 1;
    }
    void noUpdateInformationIsNoUpdate() {
        QFETCH(int, kind);
        if (kind == 0) {
            peer->SetHandler([](const test::RecordedRequest& r) {
                return r.target == "/update/info.txt" ? PeerReply::Text("<html>502 Bad Gateway</html>", 502)
                                                      : PeerReply::Text("home");
            });
        } else {
            info = "下载地址：【http://x/runse】";
        }
        auto* login = LoadLogin();
        QVERIFY(login->isVisible());
        QVERIFY(MessageTexts().empty());
        QCOMPARE(g_terminations.load(), 0);
    }

    void offlineStartSaysSoAndEnds() {
        OverrideUpdateAddressesForTesting("http://127.0.0.1:9/update/info.txt", "http://127.0.0.1:9/");
        const int ends = testing::EndProgramCalls();
        auto* login = LoadLogin();
        QCOMPARE(MessageTexts(), std::vector<QString>{QStringLiteral("您未联网，暂时无法使用此服务。")});
        QCOMPARE(testing::ShownMessages()[0].style, 64);
        QCOMPARE(testing::EndProgramCalls(), ends + 1);
        QVERIFY(!login->isVisible());
    }

    void otherVersionAsksWithItsExactText_data() {
        QTest::addColumn<QString>("version");
        QTest::newRow("newer") << "2.4";
        QTest::newRow("older") << "2.2";
        QTest::newRow("trailing zero") << "2.30";
        QTest::newRow("trailing space") << "2.3 ";
    }
    void otherVersionAsksWithItsExactText() {
        QFETCH(QString, version);
        Publish(version.toStdString(), "");
        testing::QueueAnswer(kResultNo);
        auto* login = LoadLogin();
        QCOMPARE(MessageTexts(),
                 std::vector<QString>{QStringLiteral("软件版本已更新至：") + version + QStringLiteral("，是否更新？")});
        QCOMPARE(testing::ShownMessages()[0].style, int(kYesNo));
        QCOMPARE(g_terminations.load(), 1); // "No" ends the program
        QVERIFY(!login->isVisible());
    }

    void acceptedUpdateLeavesTheUpdateWindowAlone() {
        testing::QueueAnswer(kResultYes);
        auto* login = LoadLogin();
        QPointer<LoginWindow> weak(login);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(weak.isNull());
        QCOMPARE(LoadedWindows().size(), 1u);
        auto* update = qobject_cast<UpdateWindow*>(LoadedWindows()[0]);
        QVERIFY(update != nullptr);
        QVERIFY(update->isVisible());
        QCOMPARE(g_terminations.load(), 0);
    }

    void installedProgramSaysUpdatesComeThroughThePackage() {
        OverrideProgramPathForTesting("/usr/bin/runse");
        auto* login = LoadLogin();
        QCOMPARE(MessageTexts().size(), 1u);
        QVERIFY2(MessageTexts()[0].contains(QStringLiteral("软件包")), qPrintable(MessageTexts()[0]));
        QCOMPARE(g_terminations.load(), 1);
        QVERIFY(!login->isVisible());
    }

    // --- the update window --------------------------------------------------------------------------

    void createdShowsNotesAndVersion() {
        UpdateWindow* w = OpenUpdateWindow();
        QCOMPARE(Control<QLabel>(w, "标签1")->text(), QStringLiteral("当前版本：2.3"));
        QCOMPARE(Control<RichEdit>(w, "超级编辑框1")->text(), QStringLiteral("2.4 版本：\r\n1. 更快。\r\n2. 更稳。"));
        QCOMPARE(w->windowTitle(), QStringLiteral("更新日志"));
        QCOMPARE(w->width(), 374);
        QCOMPARE(GetProperty(w, Prop::Height).toInt(), 251);
        QCOMPARE(w->height(), 220);                   // the progress rows lie below the client area
        QCOMPARE(w->minimumSize(), w->maximumSize()); // a fixed border
        SaveShot(w, QStringLiteral("UpdateWindow-notes"));
    }

    void laterEndsWithoutAQuestion() {
        UpdateWindow* w = OpenUpdateWindow();
        QPointer<UpdateWindow> weak(w);
        QTest::mouseClick(Control<QPushButton>(w, "按钮2"), Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(weak.isNull());
        QVERIFY(MessageTexts().empty());
        QCOMPARE(peer->RequestCount(), 0u); // nothing downloaded
    }

    void updateDownloadsChecksCountsDownAndHandsOver() {
        UpdateWindow* w = OpenUpdateWindow();
        const int ends = testing::EndProgramCalls();
        QTest::mouseClick(Control<QPushButton>(w, "按钮1"), Qt::LeftButton);
        QVERIFY(!w->isEnabled());
        QCOMPARE(w->windowTitle(), QStringLiteral("发现新版本，正在自动更新……"));
        QCOMPARE(GetProperty(w, Prop::Height).toInt(), 294);
        QCOMPARE(w->height(), 263);
        QCOMPARE(w->minimumSize(), w->maximumSize());
        QCOMPARE(State().DownloadUrl, peer->BaseUrl() + "/update/runse");
        QCOMPARE(Control<QProgressBar>(w, "进度条1")->palette().color(QPalette::Highlight), QColor(0, 255, 0));
        QTRY_COMPARE_WITH_TIMEOUT(testing::EndProgramCalls(), ends + 1, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(testing::RunningThreads(), 0, 5000);
        QVERIFY(MessageTexts().empty());
        QCOMPARE(Control<QProgressBar>(w, "进度条1")->value(), 10000);
        QCOMPARE(Control<QLabel>(w, "标签_已完成百分比")->text(), QStringLiteral("更新完毕，等待1秒自动运行新版本……"));
        QVERIFY(!Control<QLabel>(w, "标签_下载速度")->isVisible());
        QCOMPARE(Control<QLabel>(w, "标签_总大小")->text(), QStringLiteral("0.03MB"));
        SaveShot(w, QStringLiteral("UpdateWindow-countdown"));
        // The verified download waits beside the program for the swap script, which waits for us.
        QFile downloaded(sandbox->filePath(QString::fromLatin1(kDownloadedFileName)));
        QVERIFY(downloaded.open(QIODevice::ReadOnly));
        QCOMPARE(downloaded.readAll().toStdString(), program);
        QVERIFY(QFile::exists(sandbox->filePath(QString::fromLatin1(kSwapScriptName))));
    }

    void badSignatureNeverSwaps_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("wrong signature") << 0;
        QTest::newRow("no signature") << 1;
        QTest::newRow("signed by someone else") << 2;
    }
    void badSignatureNeverSwaps() {
        QFETCH(int, kind);
        const Publisher stranger;
        Publish("2.4", kind == 0 ? publisher.Sign("another file") : kind == 1 ? "" : stranger.Sign(program));
        UpdateWindow* w = OpenUpdateWindow();
        const int ends = testing::EndProgramCalls();
        QTest::mouseClick(Control<QPushButton>(w, "按钮1"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(testing::EndProgramCalls(), ends + 1, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(testing::RunningThreads(), 0, 5000);
        QCOMPARE(MessageTexts().size(), 1u);
        QVERIFY2(MessageTexts()[0].contains(QStringLiteral("签名")), qPrintable(MessageTexts()[0]));
        QCOMPARE(testing::ShownMessages()[0].style, 0);
        QVERIFY(!QFile::exists(sandbox->filePath(QString::fromLatin1(kDownloadedFileName))));
        QVERIFY(!QFile::exists(sandbox->filePath(QString::fromLatin1(kSwapScriptName))));
    }

    void downloadErrorEndsWithItsMessage() {
        peer->SetHandler([](const test::RecordedRequest&) { return PeerReply::Text("<html>gone</html>", 404); });
        UpdateWindow* w = OpenUpdateWindow();
        const int ends = testing::EndProgramCalls();
        QTest::mouseClick(Control<QPushButton>(w, "按钮1"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(testing::EndProgramCalls(), ends + 1, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(testing::RunningThreads(), 0, 5000);
        QCOMPARE(MessageTexts(), std::vector<QString>{QStringLiteral("不能打开该URL!")});
        QVERIFY(!QFile::exists(sandbox->filePath(QString::fromLatin1(kDownloadedFileName))));
    }

    void closingDuringTheDownloadAsksFirst() {
        slowDownload = 1500;
        UpdateWindow* w = OpenUpdateWindow();
        QTest::mouseClick(Control<QPushButton>(w, "按钮1"), Qt::LeftButton);
        QVERIFY(peer->WaitForRequests(1));
        const int ends = testing::EndProgramCalls();

        testing::QueueAnswer(kResultCancel); // keep updating
        w->close();
        QCOMPARE(MessageTexts(), std::vector<QString>{QStringLiteral("退出后将无法更新完成，是否退出？")});
        QCOMPARE(testing::ShownMessages()[0].style, 33);
        QCOMPARE(testing::ShownMessages()[0].title, QStringLiteral("询问"));
        QVERIFY(w->isVisible());
        QCOMPARE(testing::EndProgramCalls(), ends);
        QCOMPARE(testing::RunningThreads(), 1);

        testing::QueueAnswer(kResultOk); // quit: the download stops and the program ends
        w->close();
        QCOMPARE(testing::EndProgramCalls(), ends + 1);
        QTRY_COMPARE_WITH_TIMEOUT(testing::RunningThreads(), 0, 15000);
        QCOMPARE(testing::EndProgramCalls(), ends + 1); // the stopped worker ended nothing more
        QVERIFY(!QFile::exists(sandbox->filePath(QString::fromLatin1(kSwapScriptName))));
    }
};

} // namespace runse

QTEST_MAIN(runse::TestUpdateWindow)
#include "test_update_window.moc"
