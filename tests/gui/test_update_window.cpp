// The start of the program and the update window, against a loopback peer that plays the service,
// the update server and the connectivity probe: real HTTP, real windows under the offscreen
// platform, message boxes answered through the toolkit's seam.

#include "account/credentials.h"
#include "build_config.h"
#include "account/login_window.h"
#include "service/codec.h"
#include "service/service_base.h"
#include "shell/controls.h"
#include "shell/look.h"
#include "shell/process.h"
#include "shell/session_state.h"
#include "shell/toolkit.h"
#include "gui_support.h"
#include "standin_process.h"
#include "test_keys.h"
#include "test_peer.h"
#include "update/plain_get.h"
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
#include <condition_variable>
#include <memory>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace runse {

using test::PeerReply;
using test::TestPeer;

namespace {

using test::CountTermination;
using test::g_terminations;
using test::MessageTexts;
using test::SaveShot;
using Publisher = test::KeyPair;

// Bytes that do not compress to nothing.
std::string ProgramBytes(std::size_t n) {
    std::string bytes(n, '\0');
    std::uint32_t x = 7;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>((x >> 16) % 40);
    }
    return bytes;
}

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
            // A held download waits here, on the peer's thread, until the test lets it go.
            std::unique_lock lock(holdMutex);
            holdChanged.wait(lock, [this] { return !holdDownload; });
            return PeerReply::Text(program);
        }
        return PeerReply::Text("home");
    }

    mutable std::mutex holdMutex;
    mutable std::condition_variable holdChanged;
    bool holdDownload = false;

    void HoldDownload(bool hold) {
        {
            std::lock_guard lock(holdMutex);
            holdDownload = hold;
        }
        holdChanged.notify_all();
    }

    std::size_t DownloadRequests() const {
        std::size_t n = 0;
        for (const auto& r : peer->Requests()) {
            n += r.target == "/update/runse" ? 1 : 0;
        }
        return n;
    }

    // The staging folders in the program's folder.
    QStringList StagingFolders() const {
        return QDir(sandbox->path())
            .entryList(QStringList{QString::fromLatin1(kStagingFolderPrefix) + QStringLiteral("*")},
                       QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Nothing of an update is left beside the program, and it is the old one still.
    void VerifyNothingStaged() {
        QVERIFY2(StagingFolders().isEmpty(), qPrintable(StagingFolders().join(u' ')));
        QVERIFY(!QFile::exists(sandbox->filePath(QString::fromLatin1(kDownloadedFileName))));
        QVERIFY(!QFile::exists(sandbox->filePath(QString::fromLatin1(kSwapScriptName))));
        QFile old(sandbox->filePath(QStringLiteral("runse")));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old program"));
    }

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
        program = std::string(30000, 'p');
        Publish("2.4", publisher.SignRelease(program, "2.4"));
        HoldDownload(false);
        UpdateWindow::SetCountdownStepForTesting(20);
        OverrideUpdateSizeLimitForTesting(build::kUpdateSizeLimit);
        testing::ClearShownMessages();
        testing::SetAutoAnswer(true);
        g_terminations = 0;
        LoginWindow::SetVersionCheck(&CheckVersionAtStart);
    }

    void cleanup() {
        HoldDownload(false);
        QTRY_COMPARE_WITH_TIMEOUT(testing::RunningThreads(), 0, 20000);
        for (ToolkitWindow* w : LoadedWindows()) {
            delete w;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        LoginWindow::SetVersionCheck({});
        OverrideProgramPathForTesting({});
        QFile::setPermissions(sandbox->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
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

    // A program whose file or folder others can change does not update itself: another user could
    // put a program of theirs in its place. The start goes on as when the update is declined.
    void programOthersCanChangeIsNotUpdated_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("world-writable folder") << 0;
        QTest::newRow("group-writable file") << 1;
        QTest::newRow("file of another user") << 2;
    }
    void programOthersCanChangeIsNotUpdated() {
        QFETCH(int, kind);
        const QByteArray folder = QFile::encodeName(sandbox->path());
        const QByteArray file = QFile::encodeName(sandbox->filePath(QStringLiteral("runse")));
        if (kind == 0) {
            QCOMPARE(chmod(folder.constData(), 0777), 0);
        } else if (kind == 1) {
            QCOMPARE(chmod(file.constData(), 0775), 0);
        } else {
            if (geteuid() != 0) {
                QSKIP("needs root to give the program to another user");
            }
            QCOMPARE(chown(file.constData(), 65534, 65534), 0);
        }
        auto* login = LoadLogin();
        QCOMPARE(MessageTexts(),
                 std::vector<QString>{QStringLiteral("软件版本已更新至：2.4。本程序或其所在文件夹可被其他用户改写，"
                                                     "为安全起见不能自行更新，请先改正其所有者和权限。")});
        QCOMPARE(testing::ShownMessages()[0].style, int(kIconInformation));
        QCOMPARE(g_terminations.load(), 1);
        QVERIFY(!login->isVisible());
        QCOMPARE(LoadedWindows().size(), 1u); // no update window
        QCOMPARE(DownloadRequests(), 0u);
        // Nothing was made beside the program to find that out (the settings live in "config").
        QStringList made = QDir(sandbox->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        made.removeAll(QStringLiteral("config"));
        QCOMPARE(made, QStringList{QStringLiteral("runse")});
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
        // The verified download waits in the owner-only staging folder for the swap script, which
        // waits for us; nothing lies beside the program.
        const QStringList stages = StagingFolders();
        QCOMPARE(stages.size(), 1);
        const QString stage = sandbox->filePath(stages[0]);
        QCOMPARE(QFileInfo(stage).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                              QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
        QFile downloaded(stage + QStringLiteral("/") + QString::fromLatin1(kDownloadedFileName));
        QVERIFY(downloaded.open(QIODevice::ReadOnly));
        QCOMPARE(downloaded.readAll().toStdString(), program);
        QVERIFY(QFile::exists(stage + QStringLiteral("/") + QString::fromLatin1(kSwapScriptName)));
        QVERIFY(!QFile::exists(sandbox->filePath(QString::fromLatin1(kDownloadedFileName))));
        QVERIFY(!QFile::exists(sandbox->filePath(QString::fromLatin1(kSwapScriptName))));
        QCOMPARE(DownloadRequests(), 1u);
    }

    void badSignatureNeverSwaps_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("wrong signature") << 0;
        QTest::newRow("no signature") << 1;
        QTest::newRow("signed by someone else") << 2;
        QTest::newRow("signed for another version") << 3;
        QTest::newRow("the bytes alone signed") << 4;
    }
    void badSignatureNeverSwaps() {
        QFETCH(int, kind);
        const Publisher stranger;
        const std::string signatures[] = {publisher.SignRelease("another file", "2.4"), "",
                                          stranger.SignRelease(program, "2.4"), publisher.SignRelease(program, "2.2"),
                                          publisher.Sign(program)};
        Publish("2.4", signatures[kind]);
        UpdateWindow* w = OpenUpdateWindow();
        const int ends = testing::EndProgramCalls();
        QTest::mouseClick(Control<QPushButton>(w, "按钮1"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(testing::EndProgramCalls(), ends + 1, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(testing::RunningThreads(), 0, 5000);
        QCOMPARE(MessageTexts().size(), 1u);
        QVERIFY2(MessageTexts()[0].contains(QStringLiteral("签名")), qPrintable(MessageTexts()[0]));
        QCOMPARE(testing::ShownMessages()[0].style, 0);
        VerifyNothingStaged();
    }

    void downloadErrorEndsWithItsMessage() {
        peer->SetHandler([](const test::RecordedRequest&) { return PeerReply::Text("<html>gone</html>", 404); });
        UpdateWindow* w = OpenUpdateWindow();
        const int ends = testing::EndProgramCalls();
        QTest::mouseClick(Control<QPushButton>(w, "按钮1"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(testing::EndProgramCalls(), ends + 1, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(testing::RunningThreads(), 0, 5000);
        QCOMPARE(MessageTexts(), std::vector<QString>{QStringLiteral("不能打开该URL!")});
        VerifyNothingStaged();
    }

    // While the update server holds the download: closing asks first, Cancel keeps the download going
    // to its end, and 立即更新 pressed again sends nothing more.
    void closingWhileTheDownloadIsHeldAndCancelKeepsIt() {
        HoldDownload(true);
        UpdateWindow* w = OpenUpdateWindow();
        auto* button = Control<QPushButton>(w, "按钮1");
        QTest::mouseClick(button, Qt::LeftButton);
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

        QTest::mouseClick(button, Qt::LeftButton);
        button->click();
        w->StartUpdate(); // however it comes, a second start is nothing
        QTest::qWait(300);
        QCOMPARE(DownloadRequests(), 1u);
        QCOMPARE(testing::RunningThreads(), 1);

        HoldDownload(false); // the download goes on to the check, the countdown and the hand-over
        QTRY_COMPARE_WITH_TIMEOUT(testing::EndProgramCalls(), ends + 1, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(testing::RunningThreads(), 0, 5000);
        QCOMPARE(MessageTexts().size(), 1u);
        QCOMPARE(Control<QLabel>(w, "标签_已完成百分比")->text(), QStringLiteral("更新完毕，等待1秒自动运行新版本……"));
        QCOMPARE(StagingFolders().size(), 1);
        QCOMPARE(DownloadRequests(), 1u);
    }

    // OK while the download is held: the program ends through its end, and the stopped worker, once
    // the server lets go, neither ends it again nor leaves anything behind.
    void closingWhileTheDownloadIsHeldAndOkEnds() {
        HoldDownload(true);
        UpdateWindow* w = OpenUpdateWindow();
        QTest::mouseClick(Control<QPushButton>(w, "按钮1"), Qt::LeftButton);
        QVERIFY(peer->WaitForRequests(1));
        const int ends = testing::EndProgramCalls();

        testing::QueueAnswer(kResultOk); // quit: the download stops and the program ends
        w->close();
        QCOMPARE(MessageTexts(), std::vector<QString>{QStringLiteral("退出后将无法更新完成，是否退出？")});
        QCOMPARE(testing::EndProgramCalls(), ends + 1);
        // The stop reaches the worker while the reply is still held.
        QTRY_COMPARE_WITH_TIMEOUT(testing::RunningThreads(), 0, 15000);
        HoldDownload(false);
        QTest::qWait(300);
        QCOMPARE(testing::EndProgramCalls(), ends + 1); // the stopped worker ended nothing more
        QCOMPARE(MessageTexts().size(), 1u);
        QCOMPARE(DownloadRequests(), 1u);
        VerifyNothingStaged();
    }

    // A download past the size limit ends as a failed read, whether its length was announced (then
    // before the first byte) or not (then once the limit is passed), and nothing is kept.
    void pastTheSizeLimitIsAFailedRead_data() {
        QTest::addColumn<bool>("announced");
        QTest::newRow("announced") << true;
        QTest::newRow("not announced") << false;
    }
    void pastTheSizeLimitIsAFailedRead() {
        QFETCH(bool, announced);
        program = ProgramBytes(200000);
        Publish("2.4", publisher.SignRelease(program, "2.4"));
        peer->SetHandler([this, announced](const test::RecordedRequest& r) {
            if (r.target != "/update/runse") {
                return Answer(r);
            }
            PeerReply reply = PeerReply::Text(program);
            reply.announceLength = announced;
            return reply;
        });
        OverrideUpdateSizeLimitForTesting(100000);
        UpdateWindow* w = OpenUpdateWindow();
        const int ends = testing::EndProgramCalls();
        QTest::mouseClick(Control<QPushButton>(w, "按钮1"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(testing::EndProgramCalls(), ends + 1, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(testing::RunningThreads(), 0, 5000);
        QCOMPARE(MessageTexts(), std::vector<QString>{QStringLiteral("读文件出错!")});
        QCOMPARE(Control<QProgressBar>(w, "进度条1")->value(), 0);
        QCOMPARE(Control<QLabel>(w, "标签_已完成百分比")->text(), QStringLiteral("已完成：0%"));
        // Announced: refused at once, nothing shown; not announced: shown up to the limit, no total.
        QCOMPARE(Control<QLabel>(w, "标签_总大小")->text(),
                 announced ? QStringLiteral("0.00MB") : QStringLiteral("0MB"));
        const QString speed = Control<QLabel>(w, "标签_下载速度")->text();
        QVERIFY2(announced ? speed == QStringLiteral("0 KB/秒") : speed != QStringLiteral("0 KB/秒"),
                 qPrintable(speed));
        VerifyNothingStaged();
    }

    // Closing while the countdown runs asks as well; OK stops the worker in its pause, before any
    // script is written, and what was staged goes.
    void closingDuringTheCountdownStopsBeforeTheSwap() {
        UpdateWindow::SetCountdownStepForTesting(5000);
        UpdateWindow* w = OpenUpdateWindow();
        QTest::mouseClick(Control<QPushButton>(w, "按钮1"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(Control<QLabel>(w, "标签_已完成百分比")->text(),
                                  QStringLiteral("更新完毕，等待3秒自动运行新版本……"), 15000);
        const int ends = testing::EndProgramCalls();
        testing::QueueAnswer(kResultOk);
        w->close();
        QCOMPARE(MessageTexts(), std::vector<QString>{QStringLiteral("退出后将无法更新完成，是否退出？")});
        QCOMPARE(testing::EndProgramCalls(), ends + 1);
        QTRY_COMPARE_WITH_TIMEOUT(testing::RunningThreads(), 0, 2000); // not the 15 s of the countdown
        QCOMPARE(testing::EndProgramCalls(), ends + 1);
        QCOMPARE(Control<QLabel>(w, "标签_已完成百分比")->text(), QStringLiteral("更新完毕，等待3秒自动运行新版本……"));
        VerifyNothingStaged();
    }

    // The update server's faults, from the stand-in's test modes: the texts the labels end with.
    void standinFaultModes_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("gzip") << "gzip";
        QTest::newRow("short") << "short";
        QTest::newRow("cut") << "cut";
        QTest::newRow("chunked") << "chunked";
    }
    void standinFaultModes() {
        QFETCH(QString, mode);
        if (qEnvironmentVariableIsSet("RUNSE_TEST_WITHOUT_STANDIN")) {
            QSKIP("runs without the stand-in process");
        }
        program = ProgramBytes(200000);
        const QString file = sandbox->filePath(QStringLiteral("publish/runse-2.4"));
        QDir().mkpath(sandbox->filePath(QStringLiteral("publish")));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(program.data(), static_cast<qint64>(program.size()));
        out.close();
        test::StandinProcess standin({QStringLiteral("--update-file"), file, QStringLiteral("--update-fault"), mode});
        QVERIFY(!standin.Base().isEmpty());
        info = "版本号：【2.4】\r\n下载地址：【" + standin.Base().toStdString() +
               "/update/runse-2.4】\r\n更新内容：【更快】\r\n签名：【" + publisher.SignRelease(program, "2.4") + "】";
        UpdateWindow* w = OpenUpdateWindow();
        const int ends = testing::EndProgramCalls();
        QTest::mouseClick(Control<QPushButton>(w, "按钮1"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(testing::EndProgramCalls(), ends + 1, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(testing::RunningThreads(), 0, 5000);
        auto* bar = Control<QProgressBar>(w, "进度条1");
        const QString size = Control<QLabel>(w, "标签_总大小")->text();
        if (mode == QStringLiteral("gzip")) {
            // Done and total both count the compressed bytes as they came: the bar ends full, and the
            // size is that of the compressed body, less than the program's 0.19MB.
            QVERIFY(MessageTexts().empty());
            QCOMPARE(bar->value(), 10000);
            QVERIFY2(size.endsWith(QStringLiteral("MB")) && size.chopped(2).toDouble() > 0.0 &&
                         size.chopped(2).toDouble() < 0.19,
                     qPrintable(size));
            QCOMPARE(Control<QLabel>(w, "标签_已完成百分比")->text(),
                     QStringLiteral("更新完毕，等待1秒自动运行新版本……"));
            QCOMPARE(StagingFolders().size(), 1);
        } else if (mode == QStringLiteral("chunked")) {
            // No length announced: the bar and the percent have nothing to go by and stay as they were.
            QVERIFY(MessageTexts().empty());
            QCOMPARE(bar->value(), 0);
            QCOMPARE(size, QStringLiteral("0MB"));
            QCOMPARE(Control<QLabel>(w, "标签_已完成百分比")->text(),
                     QStringLiteral("更新完毕，等待1秒自动运行新版本……"));
            QCOMPARE(StagingFolders().size(), 1);
        } else if (mode == QStringLiteral("cut")) {
            // The address opened, then nothing came: a failed read, and no progress was shown.
            QCOMPARE(MessageTexts(), std::vector<QString>{QStringLiteral("读文件出错!")});
            QCOMPARE(size, QStringLiteral("0.00MB"));
            QCOMPARE(bar->value(), 0);
            QCOMPARE(Control<QLabel>(w, "标签_已完成百分比")->text(), QStringLiteral("已完成：0%"));
            QCOMPARE(Control<QLabel>(w, "标签_下载速度")->text(), QStringLiteral("0 KB/秒"));
            VerifyNothingStaged();
        } else {
            // Cut off halfway through its length: a failed read, and nothing kept.
            QCOMPARE(MessageTexts(), std::vector<QString>{QStringLiteral("读文件出错!")});
            QCOMPARE(size, QStringLiteral("0.19MB"));
            QVERIFY(bar->value() > 0 && bar->value() < 10000);
            const QString percent = Control<QLabel>(w, "标签_已完成百分比")->text();
            QVERIFY2(percent.startsWith(QStringLiteral("已完成：")) && percent != QStringLiteral("已完成：100%"),
                     qPrintable(percent));
            VerifyNothingStaged();
        }
    }
};

} // namespace runse

QTEST_MAIN(runse::TestUpdateWindow)
#include "test_update_window.moc"
