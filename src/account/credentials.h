#pragma once

// The remembered account of Config.ini: how it is scrambled, and how a scrambled value that a
// private-profile line cannot hold whole is stored. The password is never written to the file;
// the windows keep it in the desktop's keyring.

#include <string>
#include <string_view>

namespace runse {

// The shift of the scrambled values in Config.ini, the same for writing and reading (1..255).
int ConfigShift();

// Adds (mode 1) or subtracts (any other mode) `amount` to every byte, modulo 256. Each byte is
// changed by itself, so a double-byte character is two independent bytes.
std::string ShiftBytes(std::string_view bytes, int amount, int mode);

// A value as it goes into a private-profile line, and back. A value that such a line holds whole
// is written as it is, so files written by earlier versions read the same. A value with a zero
// byte, CR or LF, or with a blank, tab or quote at either end, is written between double quotes
// (which the reader drops) with "%", zero, CR and LF as %25, %00, %0D and %0A; plain values never
// begin with a quote, so the two forms cannot be confused.
std::string EncodeProfileValue(std::string_view value);
std::string DecodeProfileValue(std::string_view stored);

// The "username" value for a UTF-8 account: its GBK bytes scrambled and encoded. Empty for an
// empty account and for one that GBK cannot hold whole, which is not remembered at all rather
// than remembered as another account.
std::string StoredAccount(std::string_view account);
// The UTF-8 account of a stored "username" value; empty when there is none.
std::string RestoredAccount(std::string_view stored);

// A legacy "pass" value (a scrambled password, as earlier versions stored it) read back as UTF-8.
std::string RestoredLegacyPassword(std::string_view stored);

// The section and keys of Config.ini. "savedpass" is "1" when the keyring holds the password of
// the account that "username" names; "pass" is always written empty.
inline constexpr const char* kCredentialSection = "User";
inline constexpr const char* kAccountKey = "username";
inline constexpr const char* kPasswordKey = "pass";
inline constexpr const char* kPasswordKeptKey = "savedpass";

// What the start fills in from Config.ini's values (the stored forms, as read from the file).
struct RestorePlan {
    std::string account;              // UTF-8; empty: the account box stays empty
    bool passwordFromKeyring = false; // ask the keyring for the password stored under `account`
    std::string legacyPassword;       // a password an earlier version kept scrambled in the file
};
// Without the file nothing is filled in, whatever the keyring holds: the keyring is asked only when
// the file says the password is remembered and names the account it is kept under.
RestorePlan PlanRestore(bool fileExists, std::string_view storedAccount, std::string_view storedPasswordKept,
                        std::string_view storedPassword);

} // namespace runse
