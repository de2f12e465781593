#pragma once

// The decisions and texts of the self-update, as plain functions: the progress labels, the check of
// the publisher's signature, the swap script and whether this program may replace itself.

#include <cstdint>
#include <functional>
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

// What the publisher signs: a fixed label, the published version (the text of the "版本号" field,
// UTF-8) and the SHA-256 of the file in lower-case hex, one per line with no line break after the
// last: "runse-update\n2.4\n<64 hex digits>". A signature of the file alone, or of the same file
// under another version, does not verify.
std::string UpdateSignedMessage(std::string_view version, std::string_view sha256Hex);
inline constexpr const char* kUpdateSignatureLabel = "runse-update";

// The SHA-256 of a file in lower-case hex, read in pieces so the file is never held whole; empty
// when the file cannot be read (a symbolic link is not followed).
std::string FileSha256Hex(const std::string& path);

// True when `signatureBase64` is the Ed25519 signature, by the key `publicKeyBase64` (32 raw bytes
// in base64), of the bytes. Any unreadable piece is false.
bool VerifySignature(std::string_view bytes, std::string_view signatureBase64, std::string_view publicKeyBase64);
// True when the signature covers UpdateSignedMessage(version, the file's SHA-256).
bool VerifyUpdateFile(const std::string& path, std::string_view version, std::string_view signatureBase64,
                      std::string_view publicKeyBase64);

// The public key that updates must be signed with, fixed at build time.
std::string UpdatePublicKey();
void OverrideUpdatePublicKeyForTesting(std::string key);

// The swap script for Windows (update1.bat, GBK bytes written by the caller). It takes this
// process's id, the executable's path and the staged file's path as arguments (%1, %2, %3), waits
// until that process has ended (at most about 30 s), replaces the executable by the staged file with
// one move, starts the new program and deletes itself and the staging folder.
std::string WindowsSwapScript();
// The same steps for /bin/sh: arguments are this process's id, the executable's path and the
// staging folder. The staged file takes the old one's permission bits (its run bit) and replaces
// it with one rename, so a failure leaves the old program in place. The script removes itself, the
// staged file if it is still there and the staging folder.
std::string PosixSwapScript();

// The names of the swap on this platform, inside the staging folder.
inline constexpr const char* kDownloadedFileName = "update.exe.tmp";
#ifdef _WIN32
inline constexpr const char* kSwapScriptName = "update1.bat";
#else
inline constexpr const char* kSwapScriptName = "update1.sh";
#endif
// Staging folders are made in the program's folder under this name and a random suffix.
inline constexpr const char* kStagingFolderPrefix = ".runse-update-";

// Makes a new staging folder in `directory` that only this user can enter: created fresh (never one
// that was there), mode 0700, then checked to be a real folder owned by this user with that mode.
// Nothing outside it can change a file in it between the check of the signature and the swap.
// Empty on failure.
std::string MakeStagingFolder(const std::string& directory);
// The download's place in a staging folder.
std::string StagedFile(const std::string& stagingFolder);
// Removes the files an update puts in the folder, and the folder.
void RemoveStagingFolder(const std::string& stagingFolder);

// Whether this program may replace itself.
enum class ReplaceCheck {
    Allowed,
    Installed,       // under /usr (the package manager's), or a place this user cannot write
    OthersCanChange, // the file or folder is writable by a group or by others (a folder without the
                     // sticky bit), or owned by a user other than this one and root
};
// Decided from the file's and the folder's owner and mode bits (stat), and the mount: no file is
// made.
ReplaceCheck CheckReplaceProgram(const std::string& directory, const std::string& executablePath);

// The version check of the start, decided from what was fetched.
enum class StartStep {
    Offline,         // message, then the program ends
    ShowStartWindow, // no update information, or this version: the start window shows
    CannotUpdate,    // message, then the start goes on as when the update is declined
    AskToUpdate,     // the question; yes loads the update window, no goes on as declined
};
struct StartDecision {
    StartStep step = StartStep::ShowStartWindow;
    std::string message; // the message or question shown, empty when none
};
StartDecision DecideAtStart(bool online, const std::string& publishedVersion, ReplaceCheck replace);

// The steps after the download, on the download worker.

// Checks the staged file against the published version and signature with the build's key; on
// failure removes the file and the staging folder.
bool VerifyStagedUpdate(const std::string& stagingFolder, std::string_view version, std::string_view signatureBase64);
inline constexpr const char* kBadSignatureMessage = "下载的文件没有发布者的有效签名，已删除，程序未作更新。";

// "更新完毕，等待3秒自动运行新版本……" for 3.
std::string CountdownText(int second);
// Shows the texts for 3, 2 and 1 second, calling `pause` after each; `pause` waits and returns false
// when the countdown is to stop. True when it ran to its end.
bool RunCountdown(const std::function<void(const std::string&)>& show, const std::function<bool()>& pause);

// This process's id.
long OwnProcessId();

// Writes the script into the staging folder and starts it detached from this process, with its
// arguments. False when it could not be written or started.
bool StartSwapScript(const std::string& stagingFolder, const std::string& executablePath, long processId);
// The same for this process; when the script cannot be started the staging folder is removed.
bool StartSwap(const std::string& stagingFolder, const std::string& executablePath);

} // namespace runse
