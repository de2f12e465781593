// The scripted tour: drives the program's windows against the service at ServiceBase without a
// display (Qt's offscreen platform) and writes a screenshot of every step.
//   runse-tour [OUTPUT_DIR [SERVICE_BASE [ACCOUNT PASSWORD CAPTCHA]]]
//   runse-tour OUTPUT_DIR SERVICE_BASE --update PROGRAM   (an update of the program file PROGRAM)

#include "account/login_window.h"
#include "app/program.h"
#include "rewrite/main_window.h"
#include "service/service_base.h"
#include "shell/controls.h"
#include "shell/look.h"
#include "shell/process.h"
#include "shell/session_state.h"
#include "shell/toolkit.h"
#include "update/update_info.h"
#include "update/update_window.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <curl/curl.h>

#include <cstdio>

namespace {

const char* kArticle = "春天来了，公园里的花都开了。我们一家人决定在周末去郊外踏青，呼吸新鲜的空气。\r\n"
                       "早上八点，我们从家里出发。路上的风景非常美丽，田野里是一片片金黄的油菜花，"
                       "远处的山坡上开满了粉红的桃花。孩子们高兴地唱着歌，爸爸一边开车一边给我们讲故事。\r\n"
                       "到了目的地以后，我们找了一块平坦的草地，铺上野餐垫，拿出准备好的水果和点心。"
                       "大家一起放风筝、做游戏，度过了一个非常愉快的上午。这次出游让我明白，"
                       "只要用心去发现，生活中处处都有美好的事物。";

QString g_dir;
int g_step = 0;

void Shot(QWidget* window, const char* name) {
    const QString file = QStringLiteral("%1/%2-%3.png").arg(g_dir).arg(++g_step, 2, 10, QLatin1Char('0')).arg(name);
    window->grab().save(file);
    std::printf("tour: %s\n", file.toLocal8Bit().constData());
}

QString Caption(QWidget* window, const char* name) {
    return window->findChild<QLabel*>(QString::fromUtf8(name))->text();
}

// The tour plays the user: between its steps it lets the program's event loop run, as the time a
// user takes to look does.
void Pause(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool WaitFor(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < milliseconds) {
        Pause(20);
    }
    return done();
}

template <class T> T* Find(QWidget* window, const char* name) {
    return window->findChild<T*>(QString::fromUtf8(name));
}

runse::MainWindow* OpenedMainWindow() {
    for (runse::ToolkitWindow* w : runse::LoadedWindows()) {
        if (auto* main = qobject_cast<runse::MainWindow*>(w)) {
            return main;
        }
    }
    return nullptr;
}

// Rewrites the article once in the mode given; the message of a refused mode is recorded.
bool RewriteIn(runse::MainWindow* window, int item, const char* shot) {
    using namespace runse;
    auto* mode = window->findChild<QComboBox*>(QStringLiteral("组合框1"));
    mode->setCurrentIndex(item);
    window->ModeGate(item); // as a user's choice in the list
    SetProperty(window->findChild<QObject*>(QStringLiteral("透明标签4")), Prop::Caption, QString());
    window->findChild<QPushButton*>(QStringLiteral("按钮1"))->click();
    WaitFor([&] { return !window->RewriteRunning(); }, 20000);
    const bool rewritten = Caption(window, "透明标签4") == QStringLiteral("转换成功");
    Shot(window, rewritten ? shot : "rewrite-failed");
    std::printf("tour: mode %s, before %s characters, after %s characters\n", mode->currentText().toUtf8().constData(),
                Caption(window, "透明标签_之前").toUtf8().constData(),
                Caption(window, "透明标签_之后").toUtf8().constData());
    return rewritten;
}

void PrintMessages() {
    for (const auto& message : runse::testing::ShownMessages()) {
        std::printf("tour: message shown: %s\n", message.text.toUtf8().constData());
    }
    runse::testing::ClearShownMessages();
}

// Signs in through the login window, rewrites the article at every strength the account may use
// (an ordinary member is refused the stronger ones), and signs in for the day.
int RunTour(const std::string& account, const std::string& password, const std::string& captcha) {
    using namespace runse;
    QPointer<LoginWindow> login = StartProgram();
    // The captcha of the start is on its way; the login waits for it, as a user reading it would.
    WaitFor([&] { return !login->RequestRunning(); }, 20000);
    Shot(login, "login-window");
    Find<QLineEdit>(login, "编辑框1")->setText(QString::fromStdString(account));
    Find<QLineEdit>(login, "编辑框2")->setText(QString::fromStdString(password));
    Find<QLineEdit>(login, "编辑框3")->setText(QString::fromStdString(captcha));
    Find<QAbstractButton>(login, "选择框_记住账号")->click();
    Shot(login, "login-filled");
    Find<QAbstractButton>(login, "图形按钮3")->click();
    WaitFor([&] { return OpenedMainWindow() != nullptr || login.isNull() || !login->RequestRunning(); }, 20000);
    MainWindow* window = OpenedMainWindow();
    if (window == nullptr) {
        std::printf("tour: could not sign in as %s\n", account.c_str());
        PrintMessages();
        Shot(login, "not-signed-in");
        return 1;
    }
    std::printf("tour: signed in as %s (%s)\n", account.c_str(),
                Caption(window, "透明标签_用户组").toUtf8().constData());
    PrintMessages();
    Shot(window, "signed-in");

    window->findChild<RichEdit*>(QStringLiteral("超级编辑框1"))->setText(QString::fromUtf8(kArticle));
    Shot(window, "article");
    const bool vip = State().IsVip.load() == 1;
    bool rewritten = RewriteIn(window, 0, "rewritten-V1");
    if (vip) {
        rewritten = RewriteIn(window, 1, "rewritten-V2") && rewritten;
        rewritten = RewriteIn(window, 2, "rewritten-V3") && rewritten;
    } else {
        // The stronger modes are refused: the list goes back to V1 and the run is in V1.
        auto* mode = window->findChild<QComboBox*>(QStringLiteral("组合框1"));
        mode->setCurrentIndex(2);
        window->ModeGate(2);
        std::printf("tour: asked for V3, mode now %s\n", mode->currentText().toUtf8().constData());
    }
    PrintMessages();

    auto* signIn = window->findChild<QAbstractButton*>(QStringLiteral("图形按钮1"));
    signIn->click();
    WaitFor([&] { return signIn->isEnabled(); }, 20000);
    std::printf("tour: daily sign-in\n");
    PrintMessages();
    Shot(window, "signed-in-today");
    return rewritten ? 0 : 1;
}

// A start that finds another version published: the question is answered yes, the update window
// downloads the signed file, counts down and hands over to the swap script, which replaces the
// program at `programPath` once this process has ended.
int RunUpdateTour() {
    using namespace runse;
    UpdateWindow::SetCountdownStepForTesting(300);
    StartProgram();
    // The start asks for a captcha first; the version check follows its answer.
    UpdateWindow* update = nullptr;
    WaitFor(
        [&] {
            for (ToolkitWindow* w : LoadedWindows()) {
                update = update != nullptr ? update : qobject_cast<UpdateWindow*>(w);
            }
            return update != nullptr || testing::PendingRequests() == 0;
        },
        20000);
    PrintMessages();
    if (update == nullptr) {
        std::printf("tour: no update was offered\n");
        return 1;
    }
    Shot(update, "update-offered");
    const int ends = testing::EndProgramCalls();
    update->findChild<QPushButton*>(QStringLiteral("按钮1"))->click();
    Shot(update, "update-started");
    const bool counting =
        WaitFor([&] { return Caption(update, "标签_已完成百分比").startsWith(QStringLiteral("更新完毕")); }, 20000);
    Shot(update, counting ? "update-countdown" : "update-failed");
    const bool handedOver = WaitFor([&] { return testing::EndProgramCalls() > ends; }, 20000);
    PrintMessages();
    std::printf("tour: update %s\n", counting && handedOver ? "handed over to the swap script" : "failed");
    return counting && handedOver ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The tour's remembered account, history and draft lie beside its screenshots, never in the
    // user's own folders.
    const QByteArray out = argc > 1 ? QByteArray(argv[1]) : QByteArray("tour-screenshots");
    qputenv("XDG_CONFIG_HOME", out + "/config");
    qputenv("XDG_DATA_HOME", out + "/data");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("runse"));
    curl_global_init(CURL_GLOBAL_DEFAULT);
    runse::ApplyLook(app);
    // Nobody is there to answer message boxes or look at a browser: both are recorded.
    runse::testing::SetAutoAnswer(true);
    runse::testing::RecordOpenedUrls(true);
    runse::testing::SetEndProgramHook([] {});

    g_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("tour-screenshots");
    QDir().mkpath(g_dir);
    if (argc > 2) {
        runse::OverrideServiceBaseForTesting(argv[2]);
        runse::OverrideUpdateAddressesForTesting(std::string(argv[2]) + "/update/info.txt", std::string(argv[2]) + "/");
    }
    const bool updateTour = argc > 4 && std::string(argv[3]) == "--update";
    if (updateTour) {
        runse::OverrideProgramPathForTesting(argv[4]);
    }
    const std::string account = argc > 5 ? argv[3] : "vipdemo";
    const std::string password = argc > 5 ? argv[4] : "vip12345";
    const std::string captcha = argc > 5 ? argv[5] : "1234";

    int result = 1;
    QTimer::singleShot(0, [&] {
        result = updateTour ? RunUpdateTour() : RunTour(account, password, captcha);
        QCoreApplication::exit(0);
    });
    app.exec();
    curl_global_cleanup();
    return result;
}
