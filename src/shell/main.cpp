// Development entry point: opens the main window against the service at ServiceBase. It gives way
// to the start-up sequence with the login window.

#include "rewrite/main_window.h"
#include "shell/look.h"
#include "shell/process.h"
#include "shell/session_state.h"
#include "shell/toolkit.h"

#include <QApplication>

#include <curl/curl.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false); // the toolkit ends the loop when the last window is destroyed
    curl_global_init(CURL_GLOBAL_DEFAULT);
    runse::EnterProgramDirectory();
    runse::RegisterExitCleanup();
    runse::ApplyLook(app);

    runse::LoadWindow<runse::MainWindow>();
    const int code = app.exec();
    curl_global_cleanup();
    return code;
}
