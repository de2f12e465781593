#pragma once

// The remembered password, kept in the desktop's keyring (Secret Service on Linux, the Credential
// Manager on Windows), never in a file. Every call waits a bounded time: a keyring that does not
// answer is treated as no keyring, and the password is simply not remembered.

#include <QString>

namespace runse {

// Window thread only: each call runs a local event loop until the keyring answers or the time is up.
bool StorePassword(const QString& password);
// The stored password; empty when none is stored or no keyring answered.
QString LoadPassword();
// Removes the stored password; true when none is stored afterwards as far as the keyring says.
bool ForgetPassword();

// How long a keyring call may take before it counts as unanswered.
inline constexpr int kKeyringTimeoutMs = 5000;

} // namespace runse
