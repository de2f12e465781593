#include "app/program.h"

#include "account/login_window.h"
#include "batch/batch_window.h"
#include "history/history_keeping.h"
#include "history/history_window.h"
#include "rewrite/main_window.h"
#include "shell/toolkit.h"
#include "update/update_window.h"

#include <QPointer>
#include <QTimer>

namespace runse {

LoginWindow* StartProgram() {
    LoginWindow::SetVersionCheck(&CheckVersionAtStart);
    auto* login = LoadWindow<LoginWindow>();
    WireLoginWindow(login);
    return login;
}

void WireLoginWindow(LoginWindow* login) {
    // The window has greeted the user; it goes once this handler has returned.
    QObject::connect(login, &LoginWindow::SignedIn, login, [login](const QString& account) {
        OpenMainWindow(account);
        UnloadWindow(login);
    });
}

MainWindow* OpenMainWindow(const QString& account) {
    auto* main = LoadWindow<MainWindow>();
    main->ShowAccount(account);
    // Runs on the rewrite's worker: the history takes rewrites from any thread.
    main->SetRewriteKeeper(
        [](int mode, const std::string& before, const std::string& after) { KeepRewrite(mode, before, after); });
    main->SetEndQuestion(&MayStopBatch);
    QObject::connect(main, &MainWindow::ArticleToKeep, main, &KeepDraft);
    SetBatchRewriteKeeper([](int mode, const std::string& before, const std::string& after) {
        KeepRewrite(mode, before, after, true); // marked as a batch's
    });
    QObject::connect(main, &MainWindow::BatchRequested, main, &ShowBatchWindow);
    QObject::connect(main, &MainWindow::HistoryRequested, main, [main] {
        ShowHistoryWindow([window = QPointer<MainWindow>(main)](const std::string& before, const std::string& after) {
            return window != nullptr && window->ShowRecord(before, after);
        });
    });
    // Once the login that opened the window has finished.
    QTimer::singleShot(0, main, [main] {
        OpenProgramHistory();
        OfferDraft([main](const QString& article) { main->PutBackArticle(article); });
    });
    return main;
}

} // namespace runse
