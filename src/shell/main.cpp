// Development entry point, until the login window and the start-up sequence exist: signs in to the
// service at ServiceBase with the account given at build time and opens the main window.

#include "service/service_base.h"
#include "shell/dev_session.h"
#include "shell/look.h"
#include "shell/process.h"
#include "shell/session_state.h"
#include "shell/toolkit.h"

#include <QApplication>
#include <QTimer>

#include <curl/curl.h>

#include <cstdio>

namespace {

void OpenSignedIn() {
    if (!runse::OpenSignedInMainWindow(RUNSE_DEV_ACCOUNT, RUNSE_DEV_PASSWORD, RUNSE_DEV_CAPTCHA, nullptr)) {
        std::fprintf(stderr, "runse: not signed in to %s\n", runse::ServiceBase().c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    runse::EnterProgramDirectory();
    runse::RegisterExitCleanup();
    runse::ApplyLook(app);

    // The first window is loaded from inside the event loop, so that every handler, the created
    // events included, runs inside it: a window unloaded by a handler then waits for that handler
    // to return even when the handler opens a message box.
    QTimer::singleShot(0, &OpenSignedIn);
    const int code = app.exec();
    curl_global_cleanup();
    return code;
}
