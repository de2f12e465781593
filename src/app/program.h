#pragma once

// The program's windows and how they meet: the one place that knows every window. The windows
// report what happened (a login succeeded, a rewrite was shown, the article rested, a kept rewrite
// is to be opened) through signals and hooks, and only this file connects them. main() and the
// scripted tour call StartProgram; the window tests use the pieces to wire windows of their own.

#include <QString>

namespace runse {

class LoginWindow;
class MainWindow;

// Loads the login window with the start's version check and wires it: a login opens the main
// window for the account and unloads the login window. Window thread, inside the event loop.
LoginWindow* StartProgram();

// The login window's wiring: SignedIn opens the main window and unloads the login window.
void WireLoginWindow(LoginWindow* login);

// Loads the main window for the account and wires it: rewrites go into the history, the draft is
// kept when the article rests and before the program ends by itself, the history and batch
// buttons open their windows, the history opens a kept rewrite in this window, the close button
// asks first while a batch runs; once the window is up, the history is opened and a kept draft
// offered back.
MainWindow* OpenMainWindow(const QString& account);

} // namespace runse
