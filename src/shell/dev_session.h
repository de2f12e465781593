#pragma once

// Until the login window and the start-up sequence exist: sign in with a known account (the
// stand-in service in its test mode fixes the captcha) and open the main window.

#include <string>

namespace runse {

class MainWindow;

// Fetches a captcha for the session jar, signs in, fills the shared state and loads the main
// window, with the account and member group shown. When the sign-in fails the window opens
// without a session and false is returned.
bool OpenSignedInMainWindow(const std::string& account, const std::string& password, const std::string& captcha,
                            MainWindow** window);

} // namespace runse
