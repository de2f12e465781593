// The program's entry: the application, the exit clean-up and the look; the windows are the
// composition root's (program.cpp).

#include "app/program.h"
#include "shell/look.h"
#include "shell/process.h"
#include "shell/session_state.h"
#include "shell/toolkit.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <curl/curl.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("runse"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/windows/app_icon.svg")));
    curl_global_init(CURL_GLOBAL_DEFAULT);
    runse::EnterProgramDirectory();
    runse::RegisterExitCleanup();
    runse::ApplyLook(app);

    // The first window is loaded from inside the event loop, so that every handler, the created
    // events included, runs inside it: a window unloaded by a handler then waits for that handler
    // to return even when the handler opens a message box.
    QTimer::singleShot(0, [] { runse::StartProgram(); });
    app.exec();
    // The last window is gone. A worker may still be inside a transfer: end the process at once,
    // through the exit clean-up, rather than unwinding under it.
    runse::EndProgram();
    return 0;
}
