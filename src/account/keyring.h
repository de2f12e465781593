#pragma once

// The remembered password, kept in the desktop's keyring (Secret Service on Linux, the Credential
// Manager on Windows), never in a file, under the account it belongs to. The keyring's jobs are
// asynchronous and nothing waits for them: each call returns at once and its answer, if anyone
// asked for it, arrives on the window thread. A keyring that does not answer within
// kKeyringTimeoutMs counts as no keyring, and the password is simply not remembered.

#include <QObject>
#include <QString>

#include <functional>

namespace runse {

// Window thread. `done`, when given, runs on the window thread with the answer (false, or an empty
// password, when the keyring refused or did not answer in time), and only while `context` exists.
void StorePassword(const QString& account, const QString& password, QObject* context = nullptr,
                   std::function<void(bool)> done = {});
void LoadPassword(const QString& account, QObject* context, std::function<void(QString)> done);
// Removes the password stored for the account; true when none is stored afterwards as far as the
// keyring says.
void ForgetPassword(const QString& account, QObject* context = nullptr, std::function<void(bool)> done = {});

// How long a keyring call may take before it counts as unanswered.
inline constexpr int kKeyringTimeoutMs = 5000;

} // namespace runse
