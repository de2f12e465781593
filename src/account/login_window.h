#pragma once

// The start-up window: a login page and a registration page switched by two picture buttons, the
// captcha pictures of both, the remembered account and password, the login and the registration.

#include "shell/toolkit.h"

#include <functional>
#include <memory>

class QLineEdit;

namespace Ui {
class LoginWindow;
}

namespace runse {

class PictureBox;
class CookieJar;

class LoginWindow final : public ToolkitWindow {
    Q_OBJECT
public:
    LoginWindow();
    ~LoginWindow() override;

    // The start-up sequence: the login captcha, the hints of the login boxes, the version check
    // (which shows the window, or replaces it) and the remembered credentials, in this order.
    void OnCreated() override;

    // Handlers of the window's events (window thread).
    void ShowLoginPage();
    void ShowRegisterPage();
    void RunLogin();
    void RegisterAccount();
    // Fetches a captcha with the jar and shows it in the box; a reply that is no picture leaves
    // the box empty.
    void FetchCaptcha(PictureBox* box, CookieJar& jar);
    void SaveCredentials();
    void RestoreCredentials();

    // The version check of the start-up sequence; until the program has one, it shows the window.
    static void SetVersionCheck(std::function<void(ToolkitWindow*)> check);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::LoginWindow> ui;
    bool m_loginRunning = false;
    bool m_switching = false;
};

// Where Config.ini lies: beside the executable on Windows; in the per-user configuration folder
// elsewhere, since installed programs cannot write beside themselves.
QString ConfigFilePath();

} // namespace runse
