// The login window and the account side of the main window, as a user meets them: real windows
// under the offscreen platform against the stand-in service (a real process on loopback), and a
// loopback test peer where a reply must be malformed. Message boxes are answered through the
// toolkit's seam; the session watch is driven by firing its timer.
//
// Run with RUNSE_TEST_KEYRING=1 inside a D-Bus session with an unlocked keyring to check the
// remembered password; without it the keyring is absent and the password is simply not kept.

#include "account/account_requests.h"
#include "app/program.h"
#include "account/credentials.h"
#include "account/hint_edit.h"
#include "account/keyring.h"
#include "account/login_request.h"
#include "account/login_window.h"
#include "account/member_status.h"
#include "rewrite/main_window.h"
#include "service/digest.h"
#include "service/service_base.h"
#include "shell/controls.h"
#include "shell/look.h"
#include "shell/places.h"
#include "shell/process.h"
#include "shell/session_state.h"
#include "shell/toolkit.h"
#include "gui_support.h"
#include "standin_process.h"
#include "test_peer.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <curl/curl.h>

#include <atomic>

namespace runse {

using test::PeerReply;
using test::StandinProcess;
using test::TestPeer;

namespace {

using test::CountTermination;
using test::g_terminations;
using test::MessageTexts;
using test::SaveShot;

// Keyring tests run only when RUNSE_TEST_KEYRING is exactly 1; unset, or any other value, counts
// as no keyring.
bool KeyringRun() {
    return qEnvironmentVariableIntValue("RUNSE_TEST_KEYRING") == 1;
}

// Pixels of the widget as it paints itself now, over white where it leaves anything transparent.
QImage Rendered(QWidget* w) {
    // grab paints the widget into a pixmap as it looks right now.
    const QImage grabbed = w->grab().toImage();
    // An opaque RGB32 image filled white with the grab drawn over it, so transparent parts read as
    // white and two renderings can be compared pixel by pixel.
    QImage out(grabbed.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.drawImage(0, 0, grabbed);
    return out;
}

// The pixel that differs most from white: for text drawn in one colour, a pixel the glyphs cover
// whole, so it holds the drawing colour itself.
QRgb Inkiest(const QImage& image) {
    // Starting from white with distance -1, an all-white image returns white, and an empty one
    // does too.
    QRgb best = qRgb(255, 255, 255);
    int bestDistance = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // The distance from white is the sum of the three channels' shortfalls: black scores
            // 765 and qRgb(255, 0, 0) scores 510. Since the comparison is strict, the first pixel
            // with the top score is kept.
            const int d = (255 - qRed(p)) + (255 - qGreen(p)) + (255 - qBlue(p));
            if (d > bestDistance) {
                bestDistance = d;
                best = p;
            }
        }
    }
    return best;
}

} // namespace

class TestLoginWindow : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> config;
    std::unique_ptr<QTemporaryDir> data; // the main window's history and draft
    std::unique_ptr<StandinProcess> standin;
    std::unique_ptr<TestPeer> peer;
    // Set to null whenever a login, a close or an unload has removed the window, so that no test
    // reaches a deleted one.
    LoginWindow* window = nullptr;

    // Looks up a descendant of the login window by object name, or gives null.
    template <class T = QWidget> T* Control(const char* name) { return window->findChild<T*>(QString::fromUtf8(name)); }
    QLineEdit* Edit(const char* name) { return Control<QLineEdit>(name); }
    QAbstractButton* Check(const char* name) { return Control<QAbstractButton>(name); }
    PictureButton* Switch(const char* name) { return Control<PictureButton>(name); }
    // The config file read as Latin-1, or an empty string when it cannot be opened, e.g. when
    // nothing has written it yet; tests look for its CRLF line ends.
    QString ConfigText() {
        QFile file(ConfigFilePath());
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
    }

    // Boxes 编辑框1, 2 and 3 take the account, the password and the captcha.
    void Fill(const QString& account, const QString& password, const QString& captcha) {
        Edit("编辑框1")->setText(account);
        Edit("编辑框2")->setText(password);
        Edit("编辑框3")->setText(captcha);
    }

    // The main window once a login has replaced the login window.
    MainWindow* OpenedMain() {
        // The first MainWindow among the loaded windows, or null when a login has not opened one.
        for (ToolkitWindow* w : LoadedWindows()) {
            if (auto* main = qobject_cast<MainWindow*>(w)) {
                return main;
            }
        }
        return nullptr;
    }

    // Lets the requests on their way end and the windows that were unloaded go.
    static void Settle() { QVERIFY(test::WaitForRequests()); }

    // Points the program at a test peer instead of the stand-in, with a fresh login window.
    void UsePeer() {
        peer = std::make_unique<TestPeer>();
        // The default reply is a captcha that sets cookie cap=0, so the window's start and later
        // captcha fetches get a picture until a test sets a handler.
        peer->SetDefault(test::CaptchaReply("cap=0"));
        OverrideServiceBaseForTesting(peer->BaseUrl());
        ReloadWindow();
    }

    // A login window as the program loads it, once the captcha of its start is in.
    void ReloadWindow() {
        // Deleting null does nothing the first time. Both jars are then emptied, so the new
        // window's start begins a conversation of its own.
        delete window;
        State().SessionCookies.Set("");
        State().RegisterCookies.Set("");
        window = LoadWindow<LoginWindow>();
        WireLoginWindow(window);
        // The start's captcha request has ended before the test looks at the window.
        Settle();
    }

    // The keyring's answers, waited for as the window's continuations are.
    QString KeptPassword(const QString& account) {
        bool answered = false;
        QString password;
        // The answer comes through a callback with this object as its context, so events have to
        // run for it to arrive.
        LoadPassword(account, this, [&](const QString& p) {
            password = p;
            answered = true;
        });
        // The keyring call is bounded: the answer, or the empty one, comes within its time.
        QDeadlineTimer deadline(kKeyringTimeoutMs * 2);
        while (!answered && !deadline.hasExpired()) {
            QTest::qWait(5);
        }
        return answered ? password : QStringLiteral("(no answer)");
    }
    void ForgetKeptPassword(const QString& account) {
        bool answered = false;
        ForgetPassword(account, this, [&](bool) { answered = true; });
        // Waits for the callback, whatever its result, for up to twice the keyring timeout.
        QTRY_VERIFY_WITH_TIMEOUT(answered, kKeyringTimeoutMs * 2);
    }

    MainWindow* SignInThroughWindow(const char* account, const char* password) {
        Fill(QString::fromUtf8(account), QString::fromUtf8(password), QString::fromLatin1(test::kStandinCaptcha));
        QPointer<LoginWindow> login(window);
        QTest::mouseClick(Control("图形按钮3"), Qt::LeftButton);
        test::WaitForRequests();
        MainWindow* main = OpenedMain();
        if (main != nullptr) {
            window = nullptr; // unloaded by the login
        }
        return main;
    }

    // What starts each request of the login window.
    void Press(const QString& which) {
        // Maps each start name of the request-held rows to the press that sends that request; a
        // name it does not know presses nothing.
        if (which == QStringLiteral("captcha")) {
            QTest::mouseClick(Control("图片框1"), Qt::LeftButton);
        } else if (which == QStringLiteral("registerCaptcha")) {
            QTest::mouseClick(Control("图片框5"), Qt::LeftButton);
        } else if (which == QStringLiteral("switch")) {
            QTest::mouseClick(Switch("图形按钮2"), Qt::LeftButton);
        } else if (which == QStringLiteral("login")) {
            QTest::mouseClick(Control("图形按钮3"), Qt::LeftButton);
        } else if (which == QStringLiteral("enter")) {
            QTest::keyClick(Edit("编辑框3"), Qt::Key_Return);
        } else if (which == QStringLiteral("register")) {
            QTest::mouseClick(Control("图形按钮4"), Qt::LeftButton);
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
        SetTerminateOwnProcessHookForTesting(&CountTermination);
    }

    void init() {
        config = std::make_unique<QTemporaryDir>();
        // Both folders are set before any window reads the config or opens the history and the
        // draft.
        qputenv("XDG_CONFIG_HOME", config->path().toUtf8());
        data = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", data->path().toUtf8());
        if (qEnvironmentVariableIsSet("RUNSE_TEST_WITHOUT_STANDIN")) {
            // The tests that bring a peer of their own, run where no child process can be started
            // (ThreadSanitizer stops at the fork of one); nothing listens here.
            OverrideServiceBaseForTesting("http://127.0.0.1:9");
        } else {
            standin = std::make_unique<StandinProcess>();
            QVERIFY(!standin->Base().isEmpty());
            OverrideServiceBaseForTesting(standin->Base().toStdString());
        }
        testing::ClearShownMessages();
        testing::SetAutoAnswer(true);
        testing::RecordOpenedUrls(true);
        // The token, the VIP expiry and the flag of an earlier login are cleared, so a test sees
        // only its own.
        g_terminations = 0;
        State().CsrfToken.clear();
        State().VipExpiry.clear();
        State().IsVip = 0;
        if (KeyringRun()) {
            // A password kept by an earlier run would otherwise fill the password box of the new
            // window.
            ForgetKeptPassword(QStringLiteral("vipdemo"));
        }
        window = nullptr;
        // window is set to null first, so ReloadWindow does not delete a window that cleanup
        // already deleted.
        ReloadWindow();
    }

    void cleanup() {
        Settle();
        for (ToolkitWindow* w : LoadedWindows()) {
            delete w;
        }
        window = nullptr;
        Settle();
        peer.reset();
        standin.reset();
    }

    // --- the start-up of the window -------------------------------------------------------

    void startShowsCaptchaHintsAndEmptyBoxes() {
        QVERIFY(window->isVisible());
        // The start fetched a readable captcha, and its cookies are in the session jar.
        QVERIFY(Control<PictureBox>("图片框1")->picture().IsReadable());
        QVERIFY(!State().SessionCookies.Text().empty()); // the captcha's conversation
        // The registration jar stays empty until the first switch to the registration page.
        QCOMPARE(State().RegisterCookies.Text(), std::string());
        QCOMPARE(Edit("编辑框1")->placeholderText(), QStringLiteral("请输入账号"));
        QCOMPARE(Edit("编辑框2")->placeholderText(), QStringLiteral("请输入密码"));
        QCOMPARE(Edit("编辑框3")->placeholderText(), QStringLiteral("请输入验证码"));
        for (const char* box : {"编辑框4", "编辑框5", "编辑框6", "编辑框7"}) {
            QVERIFY2(!HintEdit(Edit(box)), box); // not before the first switch to the page
        }
        for (const char* box : {"编辑框1", "编辑框2", "编辑框3"}) {
            // GetText gives an empty string while the hint shows.
            QCOMPARE(GetText(Edit(box)), QString()); // the hint is never the text
        }
        QVERIFY(!Check("选择框_记住账号")->isChecked());
        QVERIFY(!Check("选择框_记住密码")->isChecked());
        // The first key pressed goes to the account box, never to the close button.
        QCOMPARE(window->focusWidget(), Edit("编辑框1"));
        // The window opens at a fixed place and size.
        QCOMPARE(window->pos(), QPoint(50, 50));
        QCOMPARE(window->size(), QSize(300, 469));
        SaveShot(window, QStringLiteral("LoginWindow-empty"));
    }

    void hintColourIsExactlyTheOneGiven_data() {
        QTest::addColumn<QRgb>("colour");
        QTest::newRow("grey, as the start installed it") << kHintGrey;
        QTest::newRow("red, installed before the box was first shown") << qRgb(255, 0, 0);
    }
    void hintColourIsExactlyTheOneGiven() {
        QFETCH(QRgb, colour);
        // The look's style sheet applies when a box is first shown, after the hint was installed.
        std::unique_ptr<QLineEdit> own;
        QLineEdit* box = Edit("编辑框1");
        // The grey row checks the window's own account box as the start set it up; the red row
        // uses a separate box whose hint was installed before the box was first shown.
        if (colour != kHintGrey) {
            own = std::make_unique<QLineEdit>();
            own->resize(192, 24);
            own->setFrame(false);
            own->setPalette(box->palette()); // black text, as the window's boxes
            InstallHint(window, own.get(), QStringLiteral("请输入账号"), colour, true);
            own->show();
            box = own.get();
        }
        // The text cursor of a focused box is drawn at the far left: look right of it.
        auto ink = [box] { return QColor(Inkiest(Rendered(box).copy(6, 0, box->width() - 6, box->height()))); };
        QCOMPARE(ink(), QColor(colour));
        box->setFocus();
        QCOMPARE(ink(), QColor(colour)); // also with the focus
        box->setText(QStringLiteral("demo"));
        QCOMPARE(ink(), QColor(Qt::black)); // typed text, no hint
        box->clear();
        QCOMPARE(ink(), QColor(colour)); // back once empty
    }

    void passwordBoxesMaskWithStarsAndShowTheHintPlain() {
        for (const char* name : {"编辑框2", "编辑框5"}) {
            QLineEdit* box = Edit(name);
            QCOMPARE(box->echoMode(), QLineEdit::Password);
            // The style masks password boxes with '*'.
            QCOMPARE(box->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, box), int('*'));
        }
        // The hint of the password box paints exactly as the same hint in an ordinary box.
        QLineEdit* password = Edit("编辑框2");
        // A plain box in the same parent, 200 pixels lower, with the same frame, palette and hint
        // in its default colour; the two renderings must match pixel for pixel, so the password
        // box draws its hint unmasked.
        QLineEdit plain(password->parentWidget());
        plain.setGeometry(password->geometry().translated(0, 200));
        plain.setFrame(false);
        plain.setPalette(password->palette());
        InstallHint(window, &plain, QStringLiteral("请输入密码"));
        plain.show();
        QCOMPARE(Rendered(password), Rendered(&plain));
        password->setText(QStringLiteral("ab"));
        // Two typed characters are shown as two stars.
        QCOMPARE(password->displayText(), QStringLiteral("**"));
    }

    void secondInstallRenewsTextAndColourOnly() {
        QLineEdit* box = Edit("编辑框4");
        // InstallHint gives 1 for a box each time; the second call, with false as its last
        // argument, replaces the text, and its colour is not used, so the hint is grey.
        QVERIFY(InstallHint(window, box, QStringLiteral("first"), qRgb(255, 0, 0), true) == 1);
        QVERIFY(InstallHint(window, box, QStringLiteral("second"), qRgb(0, 0, 255), false) == 1);
        QCOMPARE(box->placeholderText(), QStringLiteral("second"));
        QCOMPARE(box->palette().color(QPalette::PlaceholderText), QColor(kHintGrey)); // without colour: grey
        // A null box gives 0.
        QCOMPARE(InstallHint(window, nullptr, QStringLiteral("x")), 0);
    }

    void pressOnADrawnFieldPutsTheCursorInItsBox() {
        // Left of the box, on the field's icon, and on its border below the box.
        auto* page = Control<PictureBox>("图片框3");
        QLineEdit* account = Edit("编辑框1");
        // At x 18 and 10 pixels below the account box's top: a press on the page picture there
        // puts the focus in the account box.
        QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(18, account->y() + 10));
        QVERIFY(account->hasFocus());
        QLineEdit* password = Edit("编辑框2");
        // 2 pixels right of the password box and 26 pixels below its top, on the drawn border,
        // focuses the password box.
        QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(password->geometry().right() + 2, password->y() + 26));
        QVERIFY(password->hasFocus());
    }

    // --- pages, captchas, check boxes -------------------------------------------------------

    void pageSwitchesSwapTheirLooks() {
        // The disabled pictures and the login jar are recorded before switching; neither may
        // change.
        const Picture loginInactive = Switch("图形按钮1")->disabledPicture();
        const Picture registerInactive = Switch("图形按钮2")->disabledPicture();
        const std::string loginJar = State().SessionCookies.Text();

        QTest::mouseClick(Switch("图形按钮2"), Qt::LeftButton);
        // The switch fetches the registration captcha, so its request is settled before the
        // checks.
        Settle();
        QCOMPARE(Control<QTabWidget>("高级选择夹1")->currentIndex(), 1);
        QCOMPARE(Switch("图形按钮2")->normalPicture().Path(), QStringLiteral(":/windows/switch_register_active.svg"));
        QCOMPARE(Switch("图形按钮1")->normalPicture(), loginInactive);
        QVERIFY(Control<PictureBox>("图片框5")->picture().IsReadable());
        QVERIFY(!State().RegisterCookies.Text().empty());
        // The registration captcha leaves the login jar as it was.
        QCOMPARE(State().SessionCookies.Text(), loginJar);
        QCOMPARE(Edit("编辑框6")->placeholderText(), QStringLiteral("请输入邮箱"));
        SaveShot(window, QStringLiteral("LoginWindow-register"));

        QTest::mouseClick(Switch("图形按钮1"), Qt::LeftButton);
        QCOMPARE(Control<QTabWidget>("高级选择夹1")->currentIndex(), 0);
        QCOMPARE(Switch("图形按钮1")->normalPicture().Path(), QStringLiteral(":/windows/switch_login_active.svg"));
        QCOMPARE(Switch("图形按钮2")->normalPicture(), registerInactive);
        // The disabled-state pictures never change.
        QCOMPARE(Switch("图形按钮1")->disabledPicture(), loginInactive);
        QCOMPARE(Switch("图形按钮2")->disabledPicture(), registerInactive);
    }

    void eachCaptchaPressRenewsItsOwnConversation() {
        UsePeer();
        std::atomic<int> n{0};
        // Each captcha reply sets a new cookie, cap=1, cap=2 and so on, so each jar shows which
        // reply reached it.
        peer->SetHandler(
            [&](const test::RecordedRequest&) { return test::CaptchaReply("cap=" + std::to_string(++n)); });
        // Jars given different starting cookies, so the two can be told apart.
        State().SessionCookies.Set("login=1");
        State().RegisterCookies.Set("reg=1");
        QTest::mouseClick(Control("图片框1"), Qt::LeftButton);
        Settle();
        // The press on 图片框1 added its reply's cookie to the session jar only.
        QCOMPARE(State().SessionCookies.Text(), std::string("cap=1; login=1"));
        QCOMPARE(State().RegisterCookies.Text(), std::string("reg=1"));
        QTest::mouseClick(Control("图片框5"), Qt::LeftButton);
        Settle();
        // The press on 图片框5 added cap=2 to the registration jar only.
        QCOMPARE(State().RegisterCookies.Text(), std::string("cap=2; reg=1"));
        QCOMPARE(State().SessionCookies.Text(), std::string("cap=1; login=1"));
        // Two switches to the registration page fetch two captchas, with the registration jar.
        window->ShowRegisterPage();
        Settle();
        window->ShowRegisterPage();
        Settle();
        const auto requests = peer->Requests();
        // Five captcha GETs: the window's start (cap=0, before the handler was set), cap=1, cap=2,
        // and the two switches' cap=3 and cap=4.
        QCOMPARE(requests.size(), 5u); // the window's own start, two presses, two switches
        for (const auto& r : requests) {
            QCOMPARE(QString::fromStdString(r.target), QString::fromLatin1(kCaptchaPath));
            QCOMPARE(QString::fromStdString(r.method), QStringLiteral("GET"));
        }
        // The first switch's reply, cap=3, replaced cap=2 in the registration jar, and the second
        // switch sent that jar.
        QCOMPARE(requests[4].Header("Cookie"), std::string("cap=3; reg=1"));
    }

    void captchaThatIsNoPictureLeavesTheBoxEmpty_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("html page") << 0;
        QTest::newRow("empty reply") << 1;
        QTest::newRow("no reply") << 2;
    }
    void captchaThatIsNoPictureLeavesTheBoxEmpty() {
        QFETCH(int, kind);
        UsePeer();
        // The start's picture was readable, so an empty box afterwards comes from the press.
        QVERIFY(Control<PictureBox>("图片框1")->picture().IsReadable());
        // Row 0 is an HTML page with status 500, row 1 an empty body, row 2 a dropped connection;
        // each empties the picture and shows no message.
        PeerReply reply = PeerReply::Text("<html><body>500 Internal Server Error</body></html>", 500);
        if (kind == 1) {
            reply = PeerReply::Text("");
        } else if (kind == 2) {
            reply.action = PeerReply::Action::Drop;
        }
        peer->SetDefault(reply);
        QTest::mouseClick(Control("图片框1"), Qt::LeftButton);
        Settle();
        QVERIFY(Control<PictureBox>("图片框1")->picture().IsEmpty());
        QVERIFY(MessageTexts().empty());
    }

    void checkBoxesAreCoupled_data() {
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<bool>("account");
        QTest::addColumn<bool>("password");
        // Checking the password box checks the account box too; unchecking the account box also
        // unchecks the password box; unchecking the password box leaves the account box checked.
        QTest::newRow("password checks account") << QStringList{"密码"} << true << true;
        QTest::newRow("account alone") << QStringList{"账号"} << true << false;
        QTest::newRow("unchecking account unchecks password") << QStringList{"密码", "账号"} << false << false;
        QTest::newRow("unchecking password keeps account") << QStringList{"密码", "密码"} << true << false;
    }
    void checkBoxesAreCoupled() {
        QFETCH(QStringList, clicks);
        QFETCH(bool, account);
        QFETCH(bool, password);
        for (const QString& which : clicks) {
            // The clicks are made in the order the row lists them.
            QTest::mouseClick(which == QStringLiteral("账号") ? Check("选择框_记住账号") : Check("选择框_记住密码"),
                              Qt::LeftButton);
        }
        QCOMPARE(Check("选择框_记住账号")->isChecked(), account);
        QCOMPARE(Check("选择框_记住密码")->isChecked(), password);
    }

    void closeButtonEndsTheProgram() {
        const int before = testing::EndProgramCalls();
        // The close button calls the end-program hook once and shows no message.
        QTest::mouseClick(Control("图形按钮12"), Qt::LeftButton);
        QCOMPARE(testing::EndProgramCalls(), before + 1);
        QVERIFY(MessageTexts().empty());
    }

    // --- login --------------------------------------------------------------------------------

    void loginOpensTheMainWindow_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("group");
        QTest::addColumn<bool>("vip");
        QTest::newRow("vip") << "vipdemo"
                             << "vip12345"
                             << "VIP会员" << true;
        QTest::newRow("ordinary") << "demo"
                                  << "demo1234"
                                  << "注册会员" << false;
    }
    void loginOpensTheMainWindow() {
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(QString, group);
        QFETCH(bool, vip);
        // Remember-account is checked, so the login writes the config file checked at the end.
        QTest::mouseClick(Check("选择框_记住账号"), Qt::LeftButton);
        Fill(account, password, QString::fromLatin1(test::kStandinCaptcha));
        SaveShot(window, QStringLiteral("LoginWindow-filled-") + QString::fromLatin1(QTest::currentDataTag()));
        QTest::mouseClick(Control("图形按钮3"), Qt::LeftButton);
        QPointer<LoginWindow> login(window);
        // window is set to null before Settle, since the login replaces it; the QPointer shows
        // whether it was deleted.
        window = nullptr;
        Settle();

        // For example, 【VIP会员】vipdemo,欢迎您回来！ for the vip row.
        QCOMPARE(MessageTexts(), std::vector<QString>{QStringLiteral("【") + group + QStringLiteral("】") + account +
                                                      QStringLiteral(",欢迎您回来！")});
        MainWindow* main = OpenedMain();
        QVERIFY(main != nullptr);
        QVERIFY(login.isNull()); // replaced by the main window
        // The main window is the only window still loaded.
        QCOMPARE(LoadedWindows().size(), 1u);
        QCOMPARE(State().IsVip.load(), vip ? 1 : 0);
        QVERIFY(!State().CsrfToken.empty());
        auto caption = [&](const char* name) { return main->findChild<QLabel*>(QString::fromUtf8(name))->text(); };
        QCOMPARE(caption("透明标签_用户名"), account);
        QCOMPARE(caption("透明标签_用户组"), group);
        auto* expiry = main->findChild<QLabel*>(QStringLiteral("透明标签_到期时间"));
        // The expiry line is shown only for a VIP.
        QCOMPARE(expiry->isVisible(), vip);
        if (vip) {
            // Shown as a date: the reply's JSON escapes decoded, what the login read kept as it came.
            QCOMPARE(expiry->text(),
                     QStringLiteral("VIP会员到期时间：") + QString::fromStdString(DecodedJsonText(State().VipExpiry)));
            // State keeps the reply's text with its \/ escapes, while the label shows
            // DecodedJsonText of it, with no backslash left.
            QVERIFY(!expiry->text().contains(QLatin1Char('\\')));
            QVERIFY(QString::fromStdString(State().VipExpiry).contains(QStringLiteral("\\/")));
            SaveShot(main, QStringLiteral("MainWindow-member-line"));
        }
        // The account is remembered, scrambled; the password field of the file stays empty.
        const QString ini = ConfigText();
        // The file's text is printed if the check fails.
        QVERIFY2(ini.contains(QStringLiteral("username=")), qPrintable(ini));
        // The password field is written empty, with CRLF line ends, and the account does not
        // appear as typed.
        QVERIFY(ini.contains(QStringLiteral("\r\npass=\r\n")));
        QVERIFY(!ini.contains(account));
        SaveShot(main, QStringLiteral("MainWindow-signed-in-") + QString::fromLatin1(QTest::currentDataTag()));
    }

    void refusedLoginKeepsEverything_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("captcha");
        QTest::addColumn<QString>("message");
        // The service's message is cut at its first ASCII comma, as every reply field is.
        QTest::newRow("wrong captcha") << "demo"
                                       << "demo1234"
                                       << "0000"
                                       << "验证码错误";
        QTest::newRow("wrong password") << "demo"
                                        << "nope" << test::kStandinCaptcha << "密码错误";
        QTest::newRow("unknown account") << "nobody"
                                         << "x" << test::kStandinCaptcha << "账号不存在";
    }
    void refusedLoginKeepsEverything() {
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(QString, captcha);
        QFETCH(QString, message);
        // Remember-password is checked, yet a refused login writes no config file (checked at the
        // end).
        QTest::mouseClick(Check("选择框_记住密码"), Qt::LeftButton);
        Fill(account, password, captcha);
        QTest::mouseClick(Control("图形按钮3"), Qt::LeftButton);
        Settle();
        // The service's message is the only message.
        QCOMPARE(MessageTexts(), std::vector<QString>{message});
        QVERIFY(OpenedMain() == nullptr);
        QVERIFY(window->isVisible());
        QCOMPARE(Edit("编辑框1")->text(), account);
        QCOMPARE(Edit("编辑框2")->text(), password);
        QCOMPARE(Edit("编辑框3")->text(), captcha);
        // A refused login fetches a new captcha by itself.
        QVERIFY(Control<PictureBox>("图片框1")->picture().IsReadable()); // a new one, the old one is spent
        QVERIFY(!QFile::exists(ConfigFilePath()));
        QVERIFY(State().CsrfToken.empty());
    }

    void aRefusedLoginRenewsTheCaptcha() {
        // The service checks a captcha once. After a refusal the window fetches a new picture by
        // itself, so the next try with the answer typed again is taken.
        UsePeer();
        std::atomic<int> captchas{0};
        std::atomic<int> spent{-1};
        // Captcha requests bump captchas and reply cap=N. A verify stores the current captcha
        // number in spent: seeing the same number twice gets the reply marked spent, a new one the
        // other reply.
        peer->SetHandler([&](const test::RecordedRequest& r) {
            if (r.target == kVerifyPath) {
                const int shown = captchas.load();
                // Traced: after the reload captchas is 1; the first verify swaps spent from -1 to
                // 1; the refusal fetches captcha 2; the second verify swaps 1 for 2, so neither is
                // taken as spent.
                if (spent.exchange(shown) == shown) {
                    return test::JsonReply(R"({"code":1,"msg":"\u9a8c\u8bc1\u7801\u9519\u8bef"})"); // spent
                }
                return test::JsonReply(R"({"code":1,"msg":"\u5bc6\u7801\u9519\u8bef"})");
            }
            return test::CaptchaReply("cap=" + std::to_string(++captchas));
        });
        ReloadWindow();
        const int atStart = captchas.load();
        Fill(QStringLiteral("demo"), QStringLiteral("x"), QStringLiteral("1"));
        QTest::mouseClick(Control("图形按钮3"), Qt::LeftButton);
        Settle();
        QCOMPARE(captchas.load(), atStart + 1);
        // The new captcha's cookie replaced the old one in the session jar instead of being added
        // beside it.
        QCOMPARE(State().SessionCookies.Text(), "cap=" + std::to_string(atStart + 1));
        QTest::mouseClick(Control("图形按钮3"), Qt::LeftButton);
        Settle();
        // Both refusals were for the password, never for a spent captcha.
        QCOMPARE(MessageTexts(), (std::vector<QString>{QStringLiteral("密码错误"), QStringLiteral("密码错误")}));
    }

    void enterInTheCaptchaBoxLogsIn() {
        Fill(QStringLiteral("demo"), QStringLiteral("demo1234"), QString());
        // Enter in the password box sends nothing.
        QTest::keyClick(Edit("编辑框2"), Qt::Key_Return); // Enter elsewhere means nothing
        QVERIFY(MessageTexts().empty());
        // Typed as key events, then Enter in the captcha box logs in.
        QTest::keyClicks(Edit("编辑框3"), QString::fromLatin1(test::kStandinCaptcha));
        QTest::keyClick(Edit("编辑框3"), Qt::Key_Return);
        Settle();
        QVERIFY(OpenedMain() != nullptr);
        // The login unloaded the login window.
        window = nullptr;
    }

    void loginWithoutTokenEndsTheProgram() {
        UsePeer();
        // Verify is accepted with a session cookie, but the user-centre page has no token; the
        // program asks to end its process, with no message, no main window and no config file.
        peer->SetHandler([](const test::RecordedRequest& r) {
            if (r.target == kVerifyPath) {
                PeerReply ok = test::JsonReply(R"({"code":0,"msg":"ok"})");
                ok.headers.push_back("Set-Cookie: sid=1; path=/");
                return ok;
            }
            if (r.target == kUserCentrePath) {
                return PeerReply::Text("<html>no token here</html>");
            }
            return test::CaptchaReply("cap=1");
        });
        Fill(QStringLiteral("demo"), QStringLiteral("x"), QStringLiteral("1"));
        QTest::mouseClick(Control("图形按钮3"), Qt::LeftButton);
        Settle();
        QCOMPARE(g_terminations.load(), 1);
        QVERIFY(MessageTexts().empty());
        QVERIFY(OpenedMain() == nullptr);
        QVERIFY(!QFile::exists(ConfigFilePath()));
    }

    void loginWithoutAnyReplyShowsAnEmptyMessage() {
        UsePeer();
        peer->SetHandler([](const test::RecordedRequest& r) {
            // Verify gets a dropped connection; the login then shows one message with empty text.
            PeerReply drop;
            drop.action = PeerReply::Action::Drop;
            return r.target == kVerifyPath ? drop : test::CaptchaReply("cap=1");
        });
        Fill(QStringLiteral("demo"), QStringLiteral("x"), QStringLiteral("1"));
        QTest::mouseClick(Control("图形按钮3"), Qt::LeftButton);
        Settle();
        QCOMPARE(MessageTexts(), std::vector<QString>{QString()});
        QVERIFY(OpenedMain() == nullptr);
    }

    void serviceTextsAreShownAsPlainText() {
        UsePeer();
        peer->SetHandler([](const test::RecordedRequest& r) {
            // The refusal's message carries HTML markup, which has to reach the box as literal
            // text.
            return r.target == kVerifyPath
                       ? test::JsonReply(R"({"code":1,"msg":"<a href='x'>\u70b9\u6211</a><img src=x>"})")
                       : test::CaptchaReply("cap=1");
        });
        // This box is answered by hand, so that the box itself can be looked at.
        testing::SetAutoAnswer(false);
        QString shownFormat;
        QTimer look; // until the box is there: the login's request runs first
        // Every 20 ms, looks among the top-level widgets for a visible QMessageBox, records its
        // text format, saves a shot, stops, and accepts the box.
        connect(&look, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
                    shownFormat = box->textFormat() == Qt::PlainText ? QStringLiteral("plain") : QStringLiteral("rich");
                    SaveShot(box, QStringLiteral("MessageBox-plain-text"));
                    look.stop();
                    box->accept();
                }
            }
        });
        look.start(20);
        QTest::mouseClick(Control("图形按钮3"), Qt::LeftButton);
        Settle();
        testing::SetAutoAnswer(true);
        QCOMPARE(shownFormat, QStringLiteral("plain"));
        // The text shown keeps its tags as characters.
        QCOMPARE(MessageTexts(), std::vector<QString>{QStringLiteral("<a href='x'>点我</a><img src=x>")});
        // Every label of the login window is plain text too.
        for (auto* label : window->findChildren<QLabel*>()) {
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
    }

    // --- a request the service holds while the user goes on --------------------------------------

    void requestHeldInTheLoginWindow_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("meanwhile");
        // Six starts times four actions give 24 rows, tagged like "login, then close".
        for (const char* start : {"captcha", "registerCaptcha", "switch", "login", "enter", "register"}) {
            for (const char* meanwhile : {"close", "unload", "again", "others"}) {
                QTest::addRow("%s, then %s", start, meanwhile)
                    << QString::fromLatin1(start) << QString::fromLatin1(meanwhile);
            }
        }
    }
    void requestHeldInTheLoginWindow() {
        QFETCH(QString, start);
        QFETCH(QString, meanwhile);
        UsePeer();
        // Every field filled, so each press passes the window's own checks and would send.
        Fill(QStringLiteral("demo"), QStringLiteral("x"), QStringLiteral("1"));
        for (const char* box : {"编辑框4", "编辑框5", "编辑框6", "编辑框7"}) {
            Edit(box)->setText(QStringLiteral("x"));
        }
        test::Gate gate;
        // Every request waits at the gate until Open; verify is refused for the password,
        // registration is refused as taken, and the rest get a captcha.
        peer->SetHandler([&](const test::RecordedRequest& r) {
            gate.Hold();
            if (r.target == kVerifyPath) {
                return test::JsonReply(R"({"code":1,"msg":"\u5bc6\u7801\u9519\u8bef"})");
            }
            if (r.target == kRegisterPath) {
                return test::JsonReply(R"({"code":1,"msg":"\u8be5\u8d26\u53f7\u5df2\u88ab\u6ce8\u518c"})");
            }
            return test::CaptchaReply("cap=9");
        });
        const std::size_t before = peer->RequestCount();
        QPointer<LoginWindow> login(window);
        Press(start);
        // Waits until the first request is held at the gate.
        QVERIFY(gate.WaitForHeld(1));
        // While it is held, the window reports a request running and the login button is disabled.
        QVERIFY(window->RequestRunning());
        QVERIFY(!Control("图形按钮3")->isEnabled());
        SaveShot(window, QStringLiteral("LoginWindow-request-held"));
        // close and unload remove the window, again repeats the same press, and others presses
        // every start; nothing of the last two may be sent.
        if (meanwhile == QStringLiteral("close")) {
            window->close();
        } else if (meanwhile == QStringLiteral("unload")) {
            UnloadWindow(window);
        } else if (meanwhile == QStringLiteral("again")) {
            Press(start);
        } else {
            for (const char* other : {"captcha", "registerCaptcha", "switch", "login", "enter", "register"}) {
                Press(QString::fromLatin1(other));
            }
        }
        const bool gone = meanwhile == QStringLiteral("close") || meanwhile == QStringLiteral("unload");
        if (gone) {
            // The window is gone while its request is still held.
            QTRY_VERIFY(login.isNull()); // gone while its request is still held
            window = nullptr;
        }
        gate.Open();
        Settle();

        // Nothing else was sent, but for the new captcha a refused login fetches.
        const bool refusedLogin = !gone && (start == QStringLiteral("login") || start == QStringLiteral("enter"));
        QCOMPARE(peer->RequestCount(), before + 1 + (refusedLogin ? 1 : 0));
        QCOMPARE(g_terminations.load(), 0);
        QVERIFY(OpenedMain() == nullptr);
        if (gone) {
            // The answer reached no window, so no message box.
            QVERIFY(MessageTexts().empty()); // the answer reached no window
            return;
        }
        // With the answer in, the request flag is clear and all four request controls are enabled
        // again.
        QVERIFY(!window->RequestRunning());
        for (const char* control : {"图片框1", "图片框5", "图形按钮3", "图形按钮4"}) {
            QVERIFY2(Control(control)->isEnabled(), control);
        }
        std::vector<QString> answer;
        if (start == QStringLiteral("login") || start == QStringLiteral("enter")) {
            answer = {QStringLiteral("密码错误")};
        } else if (start == QStringLiteral("register")) {
            answer = {QStringLiteral("该账号已被注册")};
        }
        QCOMPARE(MessageTexts(), answer);
        // Only a switch ends on the registration page.
        QCOMPARE(Control<QTabWidget>("高级选择夹1")->currentIndex(), start == QStringLiteral("switch") ? 1 : 0);
    }

    void loginAcceptedAfterItsWindowClosedOpensNothing() {
        // The service accepts the login only after the user has closed the window.
        UsePeer();
        test::Gate gate;
        // Verify waits at the gate and is then accepted; the user centre has a token, and the
        // member level reply makes a VIP.
        peer->SetHandler([&](const test::RecordedRequest& r) {
            if (r.target == kVerifyPath) {
                gate.Hold();
                PeerReply ok = test::JsonReply(R"({"code":0,"msg":"ok"})");
                ok.headers.push_back("Set-Cookie: sid=1; path=/");
                return ok;
            }
            if (r.target == kUserCentrePath) {
                return PeerReply::Text("<script>var x={basecrsfcode:'tok'};</script>");
            }
            if (r.target == kMemberLevelPath) {
                return test::JsonReply(R"({"code":0,"levename":"VIP\u4f1a\u5458","utime":"2030-01-01"})");
            }
            return test::CaptchaReply("cap=1");
        });
        QTest::mouseClick(Check("选择框_记住账号"), Qt::LeftButton);
        Fill(QStringLiteral("demo"), QStringLiteral("x"), QStringLiteral("1"));
        QPointer<LoginWindow> login(window);
        QTest::mouseClick(Control("图形按钮3"), Qt::LeftButton);
        QVERIFY(gate.WaitForHeld(1));
        window->close();
        QTRY_VERIFY(login.isNull());
        window = nullptr;
        gate.Open();
        Settle();
        QVERIFY(peer->WaitForRequests(4)); // the login went on to its end on the worker
        // No window is loaded and no message was shown; although remember-account was checked, no
        // config file was written.
        QVERIFY(LoadedWindows().empty());
        QVERIFY(MessageTexts().empty());
        QVERIFY(!QFile::exists(ConfigFilePath()));
    }

    void registrationSendsTheValuesThatWereChecked() {
        UsePeer();
        // The switch fetches the registration captcha, whose cap=0 cookie goes into the
        // registration jar.
        window->ShowRegisterPage();
        Settle();
        test::Gate gate;
        peer->SetHandler([&](const test::RecordedRequest& r) {
            gate.Hold();
            return r.target == kRegisterPath ? test::JsonReply(R"({"code":0,"msg":"ok"})") : test::CaptchaReply("c=1");
        });
        // Values typed, then cleared while the request is held at the gate.
        Edit("编辑框4")->setText(QStringLiteral("abc"));
        Edit("编辑框5")->setText(QStringLiteral("pw"));
        Edit("编辑框6")->setText(QStringLiteral("a@b.cn"));
        Edit("编辑框7")->setText(QStringLiteral("12"));
        QTest::mouseClick(Control("图形按钮4"), Qt::LeftButton);
        for (const char* box : {"编辑框4", "编辑框5", "编辑框6", "编辑框7"}) {
            Edit(box)->clear(); // emptied while the request is on its way
        }
        gate.Open();
        Settle();
        const auto requests = peer->Requests();
        // The body has the values as they were when checked, form-encoded: @ as %40, and the
        // password sent twice.
        QCOMPARE(requests.back().body, std::string("username=abc&password=pw&passwords=pw&email=a%40b.cn&vercode=12"));
        QCOMPARE(requests.back().Header("Cookie"), std::string("cap=0")); // the jar of the registration captcha
        QCOMPARE(MessageTexts(), std::vector<QString>{QStringLiteral("ok")});
    }

    // The account side of the main window: the daily sign-in and the session watch, held.
    void requestHeldInTheMainWindow_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("meanwhile");
        for (const char* start : {"signIn", "watch"}) {
            for (const char* meanwhile : {"close", "unload", "again", "others"}) {
                QTest::addRow("%s, then %s", start, meanwhile)
                    << QString::fromLatin1(start) << QString::fromLatin1(meanwhile);
            }
        }
    }
    void requestHeldInTheMainWindow() {
        QFETCH(QString, start);
        QFETCH(QString, meanwhile);
        UsePeer();
        test::Gate gate;
        // Captchas are answered at once and all else waits at the gate; the sign-in is answered as
        // a success, while the watch gets a page without a code, which means the login has ended.
        peer->SetHandler([&](const test::RecordedRequest& r) {
            if (r.target == kCaptchaPath) {
                return test::CaptchaReply("c=1");
            }
            gate.Hold();
            // The watch is told the login has ended; the sign-in is answered.
            return r.target == kDailySignInPath ? test::JsonReply(R"({"code":0,"msg":"\u7b7e\u5230\u6210\u529f"})")
                                                : PeerReply::Text("<html>please sign in</html>");
        });
        // Opened directly for account demo, without going through the login window; the QPointer
        // tells whether the window is deleted.
        QPointer<MainWindow> main(OpenMainWindow(QStringLiteral("demo")));
        Settle();
        // 图形按钮1 is the daily sign-in; 时钟1 is the session watch, which fire() runs at once.
        auto* button = main->findChild<QAbstractButton*>(QStringLiteral("图形按钮1"));
        auto* timer = main->findChild<Timer*>(QStringLiteral("时钟1"));
        const auto press = [&](const QString& which) {
            if (which == QStringLiteral("signIn")) {
                QTest::mouseClick(button, Qt::LeftButton);
            } else {
                timer->fire();
            }
        };
        const std::size_t before = peer->RequestCount();
        press(start);
        QVERIFY(gate.WaitForHeld(1));
        if (start == QStringLiteral("signIn")) {
            // The sign-in button stays disabled while its request is held.
            QVERIFY(!button->isEnabled());
        }
        if (meanwhile == QStringLiteral("close")) {
            main->close();
        } else if (meanwhile == QStringLiteral("unload")) {
            UnloadWindow(main);
        } else if (meanwhile == QStringLiteral("again")) {
            press(start);
        }
        const bool gone = meanwhile == QStringLiteral("close") || meanwhile == QStringLiteral("unload");
        if (gone) {
            QTRY_VERIFY(main.isNull());
        }
        if (meanwhile == QStringLiteral("others")) {
            // The other request of the window goes its own way, on its own conversation turn.
            press(start == QStringLiteral("signIn") ? QStringLiteral("watch") : QStringLiteral("signIn"));
            QVERIFY(gate.WaitForHeld(2));
        }
        gate.Open();
        Settle();
        const std::size_t sent = peer->RequestCount() - before;
        // again sends nothing more, so only others adds a second request.
        QCOMPARE(sent, meanwhile == QStringLiteral("others") ? 2u : 1u);
        if (gone) {
            QVERIFY(MessageTexts().empty());
            QCOMPARE(g_terminations.load(), 0);
            return;
        }
        // The watch's answer ends the login once; each request answered adds one message. "watch,
        // then again" gives one message, "signIn, then others" two.
        const bool watched = start == QStringLiteral("watch") || meanwhile == QStringLiteral("others");
        const bool signedIn = start == QStringLiteral("signIn") || meanwhile == QStringLiteral("others");
        QCOMPARE(g_terminations.load(), watched ? 1 : 0);
        QCOMPARE(MessageTexts().size(), std::size_t(watched) + std::size_t(signedIn));
        // The sign-in button is enabled again after the answers.
        QVERIFY(button->isEnabled());
    }

    // --- remembered credentials -------------------------------------------------------------

    void rememberedAccountComesBackAtTheNextStart() {
        // Remember-account is checked, and the login is then signed in, the windows deleted and
        // the login window reloaded: the account box comes back filled and checked, the password
        // box empty and unchecked.
        QTest::mouseClick(Check("选择框_记住账号"), Qt::LeftButton);
        QVERIFY(SignInThroughWindow("demo", "demo1234") != nullptr);
        for (ToolkitWindow* w : LoadedWindows()) {
            delete w;
        }
        window = nullptr;
        ReloadWindow();
        QCOMPARE(Edit("编辑框1")->text(), QStringLiteral("demo"));
        QVERIFY(Check("选择框_记住账号")->isChecked());
        QCOMPARE(Edit("编辑框2")->text(), QString());
        QVERIFY(!Check("选择框_记住密码")->isChecked());
        SaveShot(window, QStringLiteral("LoginWindow-restored"));
    }

    void uncheckedAccountIsWrittenEmpty() {
        QFile file(ConfigFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // An earlier file names zzz; logging in with remember-account unchecked rewrites every
        // field empty.
        file.write("[User]\r\nusername=zzz\r\n");
        file.close();
        QVERIFY(SignInThroughWindow("demo", "demo1234") != nullptr);
        // Exactly these four CRLF lines.
        QCOMPARE(ConfigText(), QStringLiteral("[User]\r\nusername=\r\npass=\r\nsavedpass=\r\n"));
    }

    void legacyFileWithOnlyAPasswordChecksOnlyThatBox() {
        // Earlier versions kept the password scrambled in the file.
        QFile file(ConfigFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // StoredAccount scrambles the password as earlier versions kept it in the file.
        const std::string scrambled = StoredAccount("old-pass");
        file.write(("[User]\r\nusername=\r\npass=" + scrambled + "\r\n").c_str());
        file.close();
        // Reloaded so the new window reads the file: the password box is filled and checked, the
        // account box empty and unchecked.
        ReloadWindow();
        QCOMPARE(Edit("编辑框1")->text(), QString());
        QVERIFY(!Check("选择框_记住账号")->isChecked());
        QCOMPARE(Edit("编辑框2")->text(), QStringLiteral("old-pass"));
        QVERIFY(Check("选择框_记住密码")->isChecked());
        // The next login takes the password out of the file.
        Edit("编辑框2")->setText(QStringLiteral("demo1234"));
        QVERIFY(SignInThroughWindow("demo", "demo1234") != nullptr);
        // Logging in leaves the pass field empty.
        QVERIFY(ConfigText().contains(QStringLiteral("\r\npass=\r\n")));
    }

    void passwordIsKeptInTheKeyringOnly() {
        if (!KeyringRun()) {
            QSKIP("needs a keyring: run inside a D-Bus session with RUNSE_TEST_KEYRING=1");
        }
        const QString password = QStringLiteral("vip12345");
        QTest::mouseClick(Check("选择框_记住密码"), Qt::LeftButton);
        QVERIFY(SignInThroughWindow("vipdemo", "vip12345") != nullptr);
        QCOMPARE(KeptPassword(QStringLiteral("vipdemo")), password);
        // The file holds the password in no form: as typed, scrambled, digested or encoded.
        QFile file(ConfigFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Five forms are looked for in the file: as typed, scrambled, digested, MD5 hex and
        // Base64.
        for (const std::string& form :
             std::vector<std::string>{"vip12345", StoredAccount("vip12345"), PasswordDigest("vip12345"),
                                      Md5Hex("vip12345"), Base64Encode("vip12345")}) {
            QVERIFY2(!bytes.contains(QByteArray::fromStdString(form)), form.c_str());
        }
        // The next start fills both boxes.
        for (ToolkitWindow* w : LoadedWindows()) {
            delete w;
        }
        window = nullptr;
        ReloadWindow();
        // The keyring's answer fills the password box asynchronously, within kKeyringTimeoutMs.
        QTRY_COMPARE_WITH_TIMEOUT(Edit("编辑框2")->text(), password, kKeyringTimeoutMs);
        QVERIFY(Check("选择框_记住密码")->isChecked());
        QVERIFY(Check("选择框_记住账号")->isChecked());
        // Unchecking it and logging in removes the secret.
        QTest::mouseClick(Check("选择框_记住密码"), Qt::LeftButton);
        QVERIFY(SignInThroughWindow("vipdemo", "vip12345") != nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(KeptPassword(QStringLiteral("vipdemo")), QString(), kKeyringTimeoutMs);
    }

    void withoutConfigTheKeyringIsNotAsked() {
        if (!KeyringRun()) {
            QSKIP("needs a keyring: run inside a D-Bus session with RUNSE_TEST_KEYRING=1");
        }
        bool stored = false;
        // A password is kept for vipdemo first, so that an unwanted request from the window would
        // find something.
        StorePassword(QStringLiteral("vipdemo"), QStringLiteral("vip12345"), this, [&](bool ok) { stored = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(stored, kKeyringTimeoutMs);
        struct Case {
            const char* name;
            QByteArray file; // empty: no Config.ini at all
        };
        // Three cases where the window must not ask the keyring, each starting with the file
        // removed.
        const Case cases[] = {
            {"no file", {}},
            {"the file does not say the password is kept",
             "[User]\r\nusername=" + QByteArray::fromStdString(StoredAccount("vipdemo")) + "\r\npass=\r\n"},
            {"the file names another account",
             "[User]\r\nusername=" + QByteArray::fromStdString(StoredAccount("demo")) + "\r\npass=\r\nsavedpass=1\r\n"},
        };
        for (const Case& c : cases) {
            QFile::remove(ConfigFilePath());
            // An empty file field means no config file is written.
            if (!c.file.isEmpty()) {
                QFile file(ConfigFilePath());
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(c.file);
            }
            ReloadWindow();
            // The keyring answers its jobs in the order they were started: had the window asked,
            // its answer would be in before this one.
            QCOMPARE(KeptPassword(QStringLiteral("vipdemo")), QStringLiteral("vip12345"));
            QCoreApplication::processEvents();
            QVERIFY2(Edit("编辑框2")->text().isEmpty(), c.name);
            QVERIFY2(!Check("选择框_记住密码")->isChecked(), c.name);
            // The account box is filled only when a file exists: vipdemo from the second case,
            // demo from the third.
            QCOMPARE(Edit("编辑框1")->text().isEmpty(), c.file.isEmpty());
        }
        ForgetKeptPassword(QStringLiteral("vipdemo"));
    }

    void withoutKeyringTheLoginStillSucceeds() {
        if (KeyringRun()) {
            QSKIP("runs where no keyring answers");
        }
        QTest::mouseClick(Check("选择框_记住密码"), Qt::LeftButton);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(SignInThroughWindow("demo", "demo1234") != nullptr);
        // The login took under three keyring timeouts.
        QVERIFY(clock.elapsed() < kKeyringTimeoutMs * 3); // the login waited for no keyring call
        QCOMPARE(KeptPassword(QStringLiteral("demo")), QString());
        const QString ini = ConfigText();
        QVERIFY(ini.contains(QStringLiteral("\r\npass=\r\n")));
        // The account is still remembered though the password could not be kept.
        QVERIFY(!ini.contains(QStringLiteral("username=\r\n"))); // the account is still remembered
    }

    // --- registration ---------------------------------------------------------------------------

    void registrationChecksTheFieldsInOrder_data() {
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("message");
        // The message names the first empty field in the order checked: "password empty" leaves
        // the email empty too, but gets the password message.
        QTest::newRow("all empty") << QStringList{"", "", "", ""} << "请输入您要注册的账号。";
        QTest::newRow("only captcha empty") << QStringList{"a", "b", "c", ""} << "请输入验证码信息。";
        QTest::newRow("password empty") << QStringList{"a", "", "", "d"} << "请输入您注册账号的密码。";
    }
    void registrationChecksTheFieldsInOrder() {
        QFETCH(QStringList, fields);
        QFETCH(QString, message);
        UsePeer();
        window->ShowRegisterPage();
        Settle();
        const std::size_t before = peer->RequestCount();
        const char* boxes[] = {"编辑框4", "编辑框5", "编辑框6", "编辑框7"};
        for (int i = 0; i < 4; ++i) {
            Edit(boxes[i])->setText(fields[i]);
        }
        QTest::mouseClick(Control("图形按钮4"), Qt::LeftButton);
        // Only the field message is shown; nothing is pending or sent.
        QCOMPARE(MessageTexts(), std::vector<QString>{message});
        QCOMPARE(testing::PendingRequests(), 0);
        QCOMPARE(peer->RequestCount(), before);
    }

    void registrationThenLoginWithTheNewAccount() {
        window->ShowRegisterPage();
        Settle();
        Edit("编辑框4")->setText(QStringLiteral("新用户_01"));
        // A password with & and = exercises the form encoding; the login with it below must
        // succeed.
        Edit("编辑框5")->setText(QStringLiteral("pass&word=1"));
        Edit("编辑框6")->setText(QStringLiteral("new.user@example.com"));
        Edit("编辑框7")->setText(QString::fromLatin1(test::kStandinCaptcha));
        QTest::mouseClick(Control("图形按钮4"), Qt::LeftButton);
        Settle();
        QCOMPARE(MessageTexts(),
                 std::vector<QString>{QStringLiteral("注册成功")}); // "注册成功,请登录" cut at its comma
        QVERIFY(!testing::ShownMessages()[0].onWorker);             // modal, on the window thread
        // The window returns to the login page.
        QCOMPARE(Control<QTabWidget>("高级选择夹1")->currentIndex(), 0);
        // Only the page changed: the switches still show the registration look, the fields keep their texts.
        QCOMPARE(Switch("图形按钮2")->normalPicture().Path(), QStringLiteral(":/windows/switch_register_active.svg"));
        QCOMPARE(Edit("编辑框4")->text(), QStringLiteral("新用户_01"));
        // The login account box is not filled from the registration.
        QCOMPARE(Edit("编辑框1")->text(), QString());

        testing::ClearShownMessages();
        QVERIFY(SignInThroughWindow("新用户_01", "pass&word=1") != nullptr);
        QCOMPARE(MessageTexts(), std::vector<QString>{QStringLiteral("【注册会员】新用户_01,欢迎您回来！")});
    }

    void refusedRegistrationKeepsThePage() {
        window->ShowRegisterPage();
        Settle();
        Edit("编辑框4")->setText(QStringLiteral("demo")); // taken
        Edit("编辑框5")->setText(QStringLiteral("secret99"));
        Edit("编辑框6")->setText(QStringLiteral("d@example.com"));
        Edit("编辑框7")->setText(QString::fromLatin1(test::kStandinCaptcha));
        QTest::mouseClick(Control("图形按钮4"), Qt::LeftButton);
        Settle();
        QCOMPARE(MessageTexts(), std::vector<QString>{QStringLiteral("该账号已被注册")});
        // A refused registration stays on the registration page.
        QCOMPARE(Control<QTabWidget>("高级选择夹1")->currentIndex(), 1);
    }

    // --- the account side of the main window ---------------------------------------------------

    void sessionWatch() {
        MainWindow* main = SignInThroughWindow("demo", "demo1234");
        QVERIFY(main != nullptr);
        auto* timer = main->findChild<Timer*>(QStringLiteral("时钟1"));
        QVERIFY(timer->isRunning());
        // The first poll is due one 60000 ms period after the window opened; fire() runs a poll at
        // once.
        QCOMPARE(timer->period(), 60000); // the first poll one period after the window opened
        testing::ClearShownMessages();

        timer->fire(); // the login holds
        Settle();
        // A poll while the login holds shows nothing and keeps the timer running.
        QVERIFY(MessageTexts().empty());
        QVERIFY(timer->isRunning());

        // A poll that gets no reply at all is skipped: the network may be down for a moment.
        const std::string base = ServiceBase();
        // Nothing listens on port 9, so the poll gets no reply; the real base is put back
        // afterwards.
        OverrideServiceBaseForTesting("http://127.0.0.1:9");
        timer->fire();
        Settle();
        QVERIFY(MessageTexts().empty());
        QVERIFY(timer->isRunning());
        QCOMPARE(g_terminations.load(), 0);
        OverrideServiceBaseForTesting(base);

        // Signing in elsewhere ends this login.
        CookieJar elsewhere;
        FetchCaptchaBytes(elsewhere);
        // A jar of its own, so this sign-in replaces the session without touching the test's
        // cookies.
        QCOMPARE(SignIn("demo", "demo1234", test::kStandinCaptcha, elsewhere).result, LoginOutcome::Result::SignedIn);
        timer->fire();
        Settle();
        QCOMPARE(MessageTexts(), std::vector<QString>{QStringLiteral("你的登录已到期，或已在其它地方登录")});
        QVERIFY(!timer->isRunning());
        // The watch stops its timer, sets the period to 0, and asks once for the process to end.
        QCOMPARE(timer->period(), 0);
        QCOMPARE(g_terminations.load(), 1);
    }

    void expiredLoginEndsThroughTheWatch() {
        standin =
            std::make_unique<StandinProcess>(QStringList{QStringLiteral("--session-lifetime"), QStringLiteral("1")});
        OverrideServiceBaseForTesting(standin->Base().toStdString());
        ReloadWindow();
        MainWindow* main = SignInThroughWindow("demo", "demo1234");
        QVERIFY(main != nullptr);
        testing::ClearShownMessages();
        auto* timer = main->findChild<Timer*>(QStringLiteral("时钟1"));
        // The login lasts a second: a tick after that finds it ended.
        QElapsedTimer clock;
        clock.start();
        // Fires every 100 ms until the watch stops its timer, for up to 10 seconds.
        while (timer->isRunning() && clock.elapsed() < 10000) {
            timer->fire();
            QTest::qWait(100);
        }
        QCOMPARE(g_terminations.load(), 1);
        QCOMPARE(MessageTexts(), std::vector<QString>{QStringLiteral("你的登录已到期，或已在其它地方登录")});
        QVERIFY(!timer->isRunning());
    }

    void sessionWatchEndsOnAReplyWithoutCode() {
        UsePeer();
        // A token with & checks that it is percent-encoded in the poll's query, as %26.
        State().CsrfToken = "t&k";
        peer->SetHandler([](const test::RecordedRequest& r) {
            return r.method == "GET" && r.target.rfind("/zb_users/plugin/tarvo_us/json/Get.php", 0) == 0
                       ? PeerReply::Text("<html>please sign in</html>")
                       : test::CaptchaReply("c=1");
        });
        // Loaded directly; no login precedes this poll.
        MainWindow* main = LoadWindow<MainWindow>();
        main->findChild<Timer*>(QStringLiteral("时钟1"))->fire();
        Settle();
        QCOMPARE(QString::fromStdString(peer->Requests().back().target),
                 QStringLiteral("/zb_users/plugin/tarvo_us/json/Get.php?type=UserNav&csrfToken=t%26k"));
        QCOMPARE(MessageTexts(), std::vector<QString>{QStringLiteral("你的登录已到期，或已在其它地方登录")});
        QCOMPARE(g_terminations.load(), 1);
    }

    void dailySignInTwice() {
        MainWindow* main = SignInThroughWindow("demo", "demo1234");
        QVERIFY(main != nullptr);
        testing::ClearShownMessages();
        auto* button = main->findChild<QAbstractButton*>(QStringLiteral("图形按钮1"));
        // The second press on the same day gets the already-signed-in message; the group caption
        // stays 注册会员.
        QTest::mouseClick(button, Qt::LeftButton);
        Settle();
        QTest::mouseClick(button, Qt::LeftButton);
        Settle();
        const auto texts = MessageTexts();
        QCOMPARE(texts.size(), 2u);
        QVERIFY2(texts[0].startsWith(QStringLiteral("签到成功")), qPrintable(texts[0]));
        QCOMPARE(texts[1], QStringLiteral("今天已经签到过了"));
        QCOMPARE(main->findChild<QLabel*>(QStringLiteral("透明标签_用户组"))->text(), QStringLiteral("注册会员"));
    }

    void longAccountNameIsElidedBeforeTheSignInButton() {
        // State set as a VIP login leaves it, before the main window loads.
        State().IsVip = 1;
        State().VipExpiry = "2099-12-31";
        auto* main = LoadWindow<MainWindow>();
        auto* name = main->findChild<TransparentLabel*>(QStringLiteral("透明标签_用户名"));
        const QString longName = QStringLiteral("一个非常非常长的账号名称_abcdefg");
        // SetProperty sets the caption; GetProperty gives the whole text back.
        SetProperty(name, Prop::Caption, longName);
        QCOMPARE(GetProperty(name, Prop::Caption).toString(), longName); // the text itself is whole
        // Nothing of the name is drawn from where the sign-in button begins.
        const int buttonX = main->findChild<QWidget*>(QStringLiteral("图形按钮1"))->x();
        // From the sign-in button's left edge to the label's bottom right.
        const QRect beyond(QPoint(buttonX, name->y()), name->geometry().bottomRight());
        const QImage withName = Rendered(main).copy(beyond);
        SetProperty(name, Prop::Caption, QString());
        // The pixels there are the same with the long name and with no name, so nothing of the
        // name is drawn past the button's start.
        QCOMPARE(withName, Rendered(main).copy(beyond));
        SetProperty(name, Prop::Caption, longName);
        // Painted once more before the tooltip, which holds the whole name, is read.
        Rendered(name);
        QCOMPARE(name->toolTip(), longName);
        SaveShot(main, QStringLiteral("MainWindow-long-name"));
    }
};

} // namespace runse

// QTEST_MAIN creates the application and runs every private slot; the moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(runse::TestLoginWindow)
#include "test_login_window.moc"
