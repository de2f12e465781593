/*
 * Signs in with fixed credentials and opens the main window over the shared session state. The
 * captcha request and SignIn share one cookie jar. Success copies the token and member level into
 * State() and fills two labels.
 */
#include "shell/dev_session.h"

#include "account/login_request.h"
#include "rewrite/main_window.h"
#include "service/service_base.h"
#include "service/web_request.h"
#include "shell/session_state.h"

#include <QLabel>

namespace runse {

bool OpenSignedInMainWindow(const std::string& account, const std::string& password, const std::string& captcha,
                            MainWindow** window) {
    SessionState& state = State();
    // The response is discarded. The request counts only for what it leaves in SessionCookies, the
    // same jar SignIn sends next.
    WebRequest(ServiceBase() + kCaptchaPath, kGet, "", state.SessionCookies);
    const LoginOutcome outcome = SignIn(account, password, captcha, state.SessionCookies);
    const bool signedIn = outcome.result == LoginOutcome::Result::SignedIn;
    if (signedIn) {
        state.CsrfToken = outcome.CsrfToken;
        state.VipExpiry = outcome.Level.Expiry;
        state.IsVip = outcome.Level.IsVip;
    }
    // The window is loaded whether or not sign-in succeeded. After a failed login it still opens,
    // with its two labels left unset.
    MainWindow* w = LoadWindow<MainWindow>();
    if (signedIn) {
        SetProperty(w->findChild<QLabel*>(QStringLiteral("透明标签_用户名")), Prop::Caption,
                    QString::fromStdString(account));
        SetProperty(w->findChild<QLabel*>(QStringLiteral("透明标签_用户组")), Prop::Caption,
                    QString::fromStdString(outcome.Level.Group));
    }
    if (window != nullptr) {
        *window = w;
    }
    return signedIn;
}

} // namespace runse
