#pragma once

// The start-up window: a login page and a registration page switched by two picture buttons, the
// captcha pictures of both, the remembered account and password, the login and the registration.
// It knows no other window: a login that succeeds is reported through SignedIn.

#include "shell/toolkit.h"

#include <functional>
#include <memory>
#include <string>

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

    // Handlers of the window's events (window thread). Each request runs on a worker and goes on
    // in a continuation that runs only while the window exists. One request at a time: while one
    // runs, the presses that would start another are not taken.
    void ShowLoginPage();
    void ShowRegisterPage();
    void RunLogin();
    void RegisterAccount();
    // Fetches a captcha with the jar and shows it in the box; a reply that is no picture leaves
    // the box empty. `then` runs after the picture is in place.
    void FetchCaptcha(PictureBox* box, CookieJar& jar, std::function<void()> then = {});
    // Writes Config.ini and the keyring for the account and password that signed in.
    void SaveCredentials(const std::string& account, const std::string& password);
    void RestoreCredentials();

    // True while a request of this window runs.
    bool RequestRunning() const { return m_requestRunning; }

    // The version check of the start-up sequence; until the program has one, it shows the window.
    static void SetVersionCheck(std::function<void(ToolkitWindow*)> check);

signals:
    // A login succeeded and the welcome was shown: the program opens the main window for the
    // account and unloads this one.
    void SignedIn(const QString& account);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Marks a request of the window as running or over: the controls that start a request take no
    // press meanwhile.
    void SetRequestRunning(bool running);

    std::unique_ptr<Ui::LoginWindow> ui;
    bool m_requestRunning = false;
};

} // namespace runse
