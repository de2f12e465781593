#pragma once

// The decisions and texts of the self-update, as plain functions: the progress labels, the check of
// the publisher's signature, the swap script and whether this program may replace itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace runse {

// The texts of one progress report. The bar and the percent need the total size; without one
// (no Content-Length) they stay as they are.
struct ProgressTexts {
    std::string speed;                  // "976.56KB/秒"
    std::optional<int> bar;             // 0..10000 (above when the size was announced too small)
    std::optional<std::string> percent; // "已完成：20%"
    std::string size;                   // "2.86MB"
};
ProgressTexts DownloadProgressTexts(std::int32_t total, std::int64_t done, std::int32_t elapsed, std::int64_t thisRun);

// Rounds half away from zero to `decimals` places and writes at most 13 significant digits
// without trailing zeros ("%.13g").
std::string RoundedText(double value, int decimals);

// True when `signatureBase64` is the Ed25519 signature, by the key `publicKeyBase64` (32 raw bytes
// in base64), of the file's bytes. Any unreadable piece is false.
bool VerifyFileSignature(const std::string& path, std::string_view signatureBase64, std::string_view publicKeyBase64);
// The same over bytes in memory.
bool VerifySignature(std::string_view bytes, std::string_view signatureBase64, std::string_view publicKeyBase64);

// The public key that updates must be signed with, fixed at build time.
std::string UpdatePublicKey();
void OverrideUpdatePublicKeyForTesting(std::string key);

// The swap script for Windows (update1.bat, GBK bytes written by the caller). It takes this
// process's id and the executable's file name as arguments (%1, %2), waits until that process has
// ended (at most about 30 s), replaces the executable by update.exe.tmp with one move, starts the
// new program and deletes itself.
std::string WindowsSwapScript();
// The same steps for /bin/sh: arguments are this process's id, the executable's path and the
// downloaded file's path. The new file takes the old one's permission bits (its run bit) and
// replaces it with one rename, so a failure leaves the old program in place.
std::string PosixSwapScript();

// The names of the swap on this platform, in the program's directory.
inline constexpr const char* kDownloadedFileName = "update.exe.tmp";
#ifdef _WIN32
inline constexpr const char* kSwapScriptName = "update1.bat";
#else
inline constexpr const char* kSwapScriptName = "update1.sh";
#endif

// True when a file can be made in `directory` and the executable there can be replaced: false for
// a program installed by the system's package manager (under /usr) and for places this user cannot
// write.
bool CanReplaceProgram(const std::string& directory, const std::string& executablePath);

// Writes the script beside the program and starts it detached from this process, with its
// arguments. False when it could not be written or started.
bool StartSwapScript(const std::string& directory, const std::string& executablePath, long processId);

} // namespace runse
