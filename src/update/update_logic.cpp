/*
 * Makes the decisions and does the file work for installing a downloaded update. DecideAtStart
 * turns connectivity, the published version and CheckReplaceProgram's verdict into the first step
 * shown. MakeStagingFolder makes a private folder, and StagedFile names where the new program sits
 * inside it. VerifyStagedUpdate checks an Ed25519 signature over the version and the file's
 * SHA-256. StartSwap writes a swap script into the folder and launches it detached with this
 * process's id, so the script replaces the program once this process has ended; a failed
 * verification or launch removes the staging folder.
 */
#include "update/update_logic.h"

#include "build_config.h"
#include "service/digest.h"
#include "service/codec.h"
#include "update/update_info.h"

#ifdef RUNSE_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#ifdef _WIN32
#include "service/win_text.h"

#include <windows.h>

#include <bcrypt.h>
#include <sddl.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the swap script runs with this process's environment.
extern char** environ;
#endif

namespace runse {

namespace {

// A function-local static from the build setting; OverrideUpdatePublicKeyForTesting assigns
// through this reference.
std::string& PublicKey() {
    static std::string key = build::kUpdatePublicKey;
    return key;
}

} // namespace

std::string RoundedText(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    double scaled = value * scale;
    // Rounds half away from zero; the 1e-12 nudge lifts values that binary floating point lands
    // just under a half. Example: RoundedText(2.345, 2) scales to 234.49999999999997, the nudge
    // and 0.5 give 235.000000000001, floor gives 235, printed as 2.35.
    scaled = scaled >= 0 ? std::floor(scaled + 1e-12 + 0.5) : -std::floor(-scaled + 1e-12 + 0.5);
    char buffer[64];
    // %.13g drops trailing zeros, so a value of 20 prints as 20, not 20.00.
    std::snprintf(buffer, sizeof buffer, "%.13g", scaled / scale);
    return buffer;
}

ProgressTexts DownloadProgressTexts(std::int32_t total, std::int64_t done, std::int32_t elapsed, std::int64_t thisRun) {
    ProgressTexts t;
    const double ms = elapsed == 0 ? 10.0 : static_cast<double>(elapsed);
    // Example: thisRun 20480 bytes in an elapsed 1000 ms gives 20480*1000/1024/1000 = 20, shown as
    // 20KB/秒.
    t.speed = RoundedText(static_cast<double>(thisRun) * 1000.0 / 1024.0 / ms, 2) + "KB/秒";
    // Without a total, bar and percent keep ProgressTexts' defaults. Example: done 5120 of total
    // 10240 gives bar 5000 on a scale of 10000 and 50%.
    if (total > 0) {
        t.bar = static_cast<int>(std::trunc(static_cast<double>(done) * 10000.0 / static_cast<double>(total)));
        t.percent = "已完成：" + RoundedText(static_cast<double>(done) / static_cast<double>(total) * 100.0, 0) + "%";
    }
    // Example: a total of 10485760 shows as 10MB; no total shows as 0MB.
    t.size = RoundedText(static_cast<double>(total) / 1048576.0, 2) + "MB";
    return t;
}

#ifdef RUNSE_HAVE_OPENSSL
bool VerifySignature(std::string_view bytes, std::string_view signatureBase64, std::string_view publicKeyBase64) {
    const std::string signature = Base64Decode(signatureBase64);
    const std::string key = Base64Decode(publicKeyBase64);
    // Ed25519 uses a raw 32-byte public key and a 64-byte signature, so any other decoded length
    // fails before OpenSSL is asked.
    if (signature.size() != 64 || key.size() != 32) {
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                    key.size()),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, so the digest argument is null and the whole message goes
    // to the one-shot EVP_DigestVerify.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
}
#else
// Built without OpenSSL (the Windows core cross-compiled here): no signature can be checked, so
// none verifies and every update is refused.
bool VerifySignature(std::string_view, std::string_view, std::string_view) {
    return false;
}
#endif

// The publisher's signature must cover exactly these bytes: the label, a newline, the version, a
// newline and the hex digest. Changing the order or the separators makes every signature fail.
std::string UpdateSignedMessage(std::string_view version, std::string_view sha256Hex) {
    std::string message = kUpdateSignatureLabel;
    message += '\n';
    message += version;
    message += '\n';
    message += sha256Hex;
    return message;
}

#ifdef _WIN32
// Reads the file in 64 KiB pieces through BCrypt SHA-256 and returns 64 lowercase hex digits. Any
// failure to open, read or hash gives an empty string, which VerifyUpdateFile treats as
// unverified.
std::string FileSha256Hex(const std::string& path) {
    // The file itself, never what a link points to.
    HANDLE file = CreateFileW(win::Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
              BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    std::vector<unsigned char> piece(64 * 1024);
    while (ok) {
        DWORD n = 0;
        if (!ReadFile(file, piece.data(), static_cast<DWORD>(piece.size()), &n, nullptr)) {
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        ok = BCRYPT_SUCCESS(BCryptHashData(hash, piece.data(), n, 0));
    }
    CloseHandle(file);
    unsigned char digest[32];
    // FinishHash runs only when every earlier step succeeded; the handles are released either way.
    ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0));
    if (hash != nullptr) {
        BCryptDestroyHash(hash);
    }
    if (algorithm != nullptr) {
        BCryptCloseAlgorithmProvider(algorithm, 0);
    }
    if (!ok) {
        return {};
    }
    static const char* const kHex = "0123456789abcdef";
    std::string hex;
    // Two hex digits per byte, high nibble first: byte 0xA5 becomes a5.
    for (const unsigned char b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

#else
std::string FileSha256Hex(const std::string& path) {
    // O_NOFOLLOW makes open fail when the last part of the path is a symbolic link, so a link at
    // the staged path is never hashed through.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return {};
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    std::vector<unsigned char> piece(64 * 1024);
    while (ok) {
        const ssize_t n = read(fd, piece.data(), piece.size());
        // An interrupted read is retried; 0 ends the file, and any other negative count fails the
        // hash.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = EVP_DigestUpdate(ctx.get(), piece.data(), static_cast<std::size_t>(n)) == 1;
    }
    close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
        return {};
    }
    static const char* const kHex = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

#endif

bool VerifyUpdateFile(const std::string& path, std::string_view version, std::string_view signatureBase64,
                      std::string_view publicKeyBase64) {
    const std::string digest = FileSha256Hex(path);
    // An empty digest means the file could not be read, and the check fails without looking at the
    // signature.
    return !digest.empty() && VerifySignature(UpdateSignedMessage(version, digest), signatureBase64, publicKeyBase64);
}

std::string UpdatePublicKey() {
    return PublicKey();
}

void OverrideUpdatePublicKeyForTesting(std::string key) {
    PublicKey() = std::move(key);
}

// Argument 1 is the process id, 2 the program path and 3 the staged file, in the order
// StartSwapScript passes them. The wait and the move share one counter, so together they get at
// most 30 tries about a second apart. Past that, the staged file is deleted and nothing is
// started.
std::string WindowsSwapScript() {
    // Names arrive as arguments, never spliced into the text; "%~2" drops the quotes they came in.
    // The wait asks the task list for the process id; the move is tried again while it fails, as
    // it does while the old program still runs (its file cannot be replaced then), and whether it
    // happened is read from the staged file, not from an exit code.
    return "@echo off\r\n"
           "set /a tries=0\r\n"
           ":wait\r\n"
           "tasklist /fi \"PID eq %~1\" /nh 2>nul | find \" %~1 \" >nul || goto swap\r\n"
           "set /a tries+=1\r\n"
           "if %tries% GEQ 30 goto done\r\n"
           "ping -n 2 127.0.0.1 >nul\r\n"
           "goto wait\r\n"
           ":swap\r\n"
           "move /y \"%~3\" \"%~2\" >nul 2>nul\r\n"
           "if not EXIST \"%~3\" goto moved\r\n"
           "set /a tries+=1\r\n"
           "if %tries% GEQ 30 goto done\r\n"
           "ping -n 2 127.0.0.1 >nul\r\n"
           "goto swap\r\n"
           ":moved\r\n"
           "if EXIST \"%~2\" start \"\" \"%~2\"\r\n"
           ":done\r\n"
           "del \"%~3\" 2>nul\r\n"
           // The folder is removed by a shell of its own, started in the folder above it, once this
           // one has let go of the script; the folder's own name has no blanks. The last line is
           // read whole before the script's own file goes.
           "for %%d in (\"%~dp0.\") do set \"stage=%%~nxd\"\r\n"
           "del \"%~f0\" & start \"\" /b /d \"%~dp0..\" cmd /d /c \"ping -n 2 127.0.0.1 >nul & rmdir %stage%\" & Exit";
}

// The arguments are the process id, the program path and the staging folder, and the new file must
// be update.exe.tmp inside that folder. The EXIT trap removes the staged file, the script and the
// folder however the script ends. The wait gives up after 300 checks 0.1 s apart, about 30 s, and
// the new file takes the old program's mode where chmod --reference works, else 755.
std::string PosixSwapScript() {
    return "#!/bin/sh\n"
           "# Replaces a program by its downloaded new version once the old one has ended.\n"
           "#   update1.sh PID PROGRAM STAGING_FOLDER\n"
           "pid=$1\n"
           "program=$2\n"
           "stage=$3\n"
           "new=$stage/update.exe.tmp\n"
           "trap 'rm -f -- \"$new\" \"$0\"; rmdir -- \"$stage\" 2> /dev/null' EXIT\n"
           "tries=0\n"
           "while kill -0 \"$pid\" 2> /dev/null; do\n"
           "    tries=$((tries + 1))\n"
           "    [ \"$tries\" -gt 300 ] && exit 1\n"
           "    sleep 0.1\n"
           "done\n"
           "[ -f \"$new\" ] || exit 1\n"
           "chmod --reference=\"$program\" -- \"$new\" 2> /dev/null || chmod 755 -- \"$new\" || exit 1\n"
           "mv -f -- \"$new\" \"$program\" || exit 1\n"
           "setsid \"$program\" < /dev/null > /dev/null 2>&1 &\n"
           "exit 0\n";
}

#ifdef _WIN32
namespace {

// Separates the parts of a path the swap script and the command shell read.
constexpr char kSeparator = '\\';

// Only this user (the owner), the system and administrators may enter: no inherited entries.
constexpr const wchar_t* kOwnerOnly = L"D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

} // namespace

// Creates directory\<prefix><6 random letters> with the owner-only descriptor, retrying up to 100
// times only while the name is taken; any other error gives an empty string. Each random byte
// picks one of 62 letters by its remainder: byte 200 gives 200 % 62 = 14, the letter o.
std::string MakeStagingFolder(const std::string& directory) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnerOnly, SDDL_REVISION_1, &descriptor, nullptr)) {
        return {};
    }
    // The descriptor must stay allocated until the last CreateDirectoryW, which is why LocalFree
    // comes after the loop.
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string made;
    for (int attempt = 0; attempt < 100 && made.empty(); ++attempt) {
        unsigned char random[6];
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            break;
        }
        std::string folder = directory + kSeparator + kStagingFolderPrefix;
        for (const unsigned char r : random) {
            folder += kLetters[r % (sizeof kLetters - 1)];
        }
        // Made fresh: a folder already there under the name is never taken.
        if (CreateDirectoryW(win::Wide(folder).c_str(), &attributes)) {
            made = folder;
        } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    LocalFree(descriptor);
    if (made.empty()) {
        return {};
    }
    // A real folder, not a link to one.
    const DWORD attributesFound = GetFileAttributesW(win::Wide(made).c_str());
    // A link or junction under the new name fails this check, and the name is removed.
    if (attributesFound == INVALID_FILE_ATTRIBUTES || (attributesFound & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributesFound & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        RemoveDirectoryW(win::Wide(made).c_str());
        return {};
    }
    return made;
}

// The swap script receives this path as its third argument.
std::string StagedFile(const std::string& stagingFolder) {
    return stagingFolder + kSeparator + kDownloadedFileName;
}

// Removes only the two files this code puts in the folder, then the folder, which stays if
// anything else is inside. An empty name does nothing, so a failed MakeStagingFolder result can be
// passed as it is.
void RemoveStagingFolder(const std::string& stagingFolder) {
    if (stagingFolder.empty()) {
        return;
    }
    DeleteFileW(win::Wide(StagedFile(stagingFolder)).c_str());
    DeleteFileW(win::Wide(stagingFolder + kSeparator + kSwapScriptName).c_str());
    RemoveDirectoryW(win::Wide(stagingFolder).c_str());
}

namespace {

// Example: ProgramFiles set to C:\Program Files gives the prefix C:\Program Files\, and C:\program
// files\x\a.exe matches because case is ignored. An unset variable, or one of MAX_PATH characters
// or more, never matches.
bool StartsWithFolder(const std::wstring& path, const wchar_t* variable) {
    wchar_t folder[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableW(variable, folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        return false;
    }
    std::wstring prefix(folder, n);
    prefix += L'\\';
    return CompareStringOrdinal(path.c_str(), static_cast<int>(std::min(path.size(), prefix.size())), prefix.c_str(),
                                static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

} // namespace

// On Windows: a program under the system's program folders was installed for every user and is not
// replaced by one of them; a read-only file or one this user cannot open for writing is not either.
ReplaceCheck CheckReplaceProgram(const std::string& directory, const std::string& executablePath) {
    // Slashes become backslashes first, so a path written with / still matches the folder
    // prefixes.
    std::wstring program = win::Wide(executablePath);
    for (wchar_t& c : program) {
        c = c == L'/' ? L'\\' : c;
    }
    if (StartsWithFolder(program, L"ProgramFiles") || StartsWithFolder(program, L"ProgramFiles(x86)") ||
        StartsWithFolder(program, L"SystemRoot")) {
        return ReplaceCheck::Installed;
    }
    const DWORD folder = GetFileAttributesW(win::Wide(directory).c_str());
    const DWORD file = GetFileAttributesW(program.c_str());
    if (folder == INVALID_FILE_ATTRIBUTES || (folder & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        file == INVALID_FILE_ATTRIBUTES || (file & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        (file & FILE_ATTRIBUTE_READONLY) != 0) {
        return ReplaceCheck::Installed;
    }
    // Write access is only tried, then released. Only ACCESS_DENIED refuses the update; any other
    // failure, such as a sharing violation on the running program's own file, still allows it.
    HANDLE handle = CreateFileW(program.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        return ReplaceCheck::Installed;
    }
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    return ReplaceCheck::Allowed;
}

#else
std::string MakeStagingFolder(const std::string& directory) {
    // mkdtemp replaces the six X with a unique suffix and creates the folder.
    std::string folder = directory + "/" + kStagingFolderPrefix + "XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        return {};
    }
    // mkdtemp makes it 0700 less the umask; it must be exactly that, and really ours.
    struct stat info {};
    // lstat, not stat, so a link in the folder's place fails S_ISDIR. Even when the umask already
    // gives 0700, the owner and the exact mode are still checked.
    if (chmod(folder.c_str(), S_IRWXU) != 0 || lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != geteuid() || (info.st_mode & 07777) != S_IRWXU) {
        rmdir(folder.c_str());
        return {};
    }
    return folder;
}

std::string StagedFile(const std::string& stagingFolder) {
    return stagingFolder + "/" + kDownloadedFileName;
}

void RemoveStagingFolder(const std::string& stagingFolder) {
    if (stagingFolder.empty()) {
        return;
    }
    unlink(StagedFile(stagingFolder).c_str());
    unlink((stagingFolder + "/" + kSwapScriptName).c_str());
    rmdir(stagingFolder.c_str());
}

namespace {

// Writable by a group or by others; for a folder the sticky bit keeps others from renaming or
// removing what is not theirs, so only the making of new names is left to them.
bool OthersCanWrite(const struct stat& info) {
    // Example: /tmp at mode 1777 is writable by others but sticky, so this returns false; a plain
    // file at mode 0666 returns true.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        return false;
    }
    return !(S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0);
}

bool OwnedByUsOrRoot(const struct stat& info) {
    return info.st_uid == geteuid() || info.st_uid == 0;
}

} // namespace

ReplaceCheck CheckReplaceProgram(const std::string& directory, const std::string& executablePath) {
    // Only the first five characters are compared; anything under /usr/ is refused without further
    // checks.
    if (executablePath.rfind("/usr/", 0) == 0) {
        return ReplaceCheck::Installed; // the package manager owns it
    }
    struct stat folder {};
    struct stat file {};
    // stat follows links, so a program reached through a link is judged by its target.
    if (stat(directory.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || stat(executablePath.c_str(), &file) != 0 ||
        !S_ISREG(file.st_mode)) {
        return ReplaceCheck::Installed;
    }
    // A folder or file that others could change, or one owned by neither this user nor root,
    // refuses the update even when this user could write it.
    if (OthersCanWrite(folder) || OthersCanWrite(file) || !OwnedByUsOrRoot(folder) || !OwnedByUsOrRoot(file)) {
        return ReplaceCheck::OthersCanChange;
    }
    struct statvfs mount {};
    // A statvfs failure is ignored; only a mount known to be read-only refuses.
    if (access(directory.c_str(), W_OK) != 0 || access(executablePath.c_str(), W_OK) != 0 ||
        (statvfs(directory.c_str(), &mount) == 0 && (mount.f_flag & ST_RDONLY) != 0)) {
        return ReplaceCheck::Installed;
    }
    return ReplaceCheck::Allowed;
}

#endif

// The order matters: offline comes before everything, and an empty or equal version shows the
// start window before replaceability is ever considered.
StartDecision DecideAtStart(bool online, const std::string& publishedVersion, ReplaceCheck replace) {
    if (!online) {
        return {StartStep::Offline, "您未联网，暂时无法使用此服务。"};
    }
    // No update information (the update server is down, an error page) is no new version.
    if (publishedVersion.empty() || SameVersion(publishedVersion)) {
        return {StartStep::ShowStartWindow, {}};
    }
    const std::string published = "软件版本已更新至：" + publishedVersion;
    switch (replace) {
    case ReplaceCheck::Installed:
        return {StartStep::CannotUpdate, published + "。本程序由系统安装，不能自行更新，请通过系统的软件包更新。"};
    case ReplaceCheck::OthersCanChange:
        return {StartStep::CannotUpdate, published + "。本程序或其所在文件夹可被其他用户改写，为安全起见不能自行更新，"
                                                     "请先改正其所有者和权限。"};
    case ReplaceCheck::Allowed:
        break;
    }
    return {StartStep::AskToUpdate, published + "，是否更新？"};
}

// A failed check also deletes the staged file and the folder, so nothing unverified is left to be
// swapped in.
bool VerifyStagedUpdate(const std::string& stagingFolder, std::string_view version, std::string_view signatureBase64) {
    if (VerifyUpdateFile(StagedFile(stagingFolder), version, signatureBase64, UpdatePublicKey())) {
        return true;
    }
    RemoveStagingFolder(stagingFolder);
    return false;
}

std::string CountdownText(int second) {
    return "更新完毕，等待" + std::to_string(second) + "秒自动运行新版本……";
}

// Shows 3, 2 and 1, calling pause after each. A false from pause ends the countdown at once and
// returns false.
bool RunCountdown(const std::function<void(const std::string&)>& show, const std::function<bool()>& pause) {
    for (int second = 3; second >= 1; --second) {
        show(CountdownText(second));
        if (!pause()) {
            return false;
        }
    }
    return true;
}

long OwnProcessId() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(getpid());
#endif
}

bool StartSwap(const std::string& stagingFolder, const std::string& executablePath) {
    // The script receives this process's id and waits for this process to end before moving the
    // file.
    if (StartSwapScript(stagingFolder, executablePath, OwnProcessId())) {
        return true;
    }
    RemoveStagingFolder(stagingFolder); // no script will take the file: the old program stays
    return false;
}

#ifdef _WIN32
bool StartSwapScript(const std::string& stagingFolder, const std::string& executablePath, long processId) {
    // The script in the local code page, as the command shell reads it.
    const std::string script = stagingFolder + kSeparator + kSwapScriptName;
    const std::wstring wideScript = win::Wide(script);
    const std::string text = Utf8ToLocal(WindowsSwapScript());
    // A leftover script is removed first so that CREATE_NEW makes a fresh file that only this
    // handle writes.
    DeleteFileW(wideScript.c_str());
    HANDLE file =
        CreateFileW(wideScript.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    // The script is written in full and flushed before launch; a partly written script is deleted
    // rather than run.
    const bool complete = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                          written == text.size() && FlushFileBuffers(file);
    CloseHandle(file);
    if (!complete) {
        DeleteFileW(wideScript.c_str());
        return false;
    }
    std::wstring program = win::Wide(executablePath);
    for (wchar_t& c : program) {
        c = c == L'/' ? L'\\' : c;
    }
    // cmd /c takes the rest of the line as it is when it starts with a quote and more follow:
    // the whole command is quoted once more.
    std::wstring shell(MAX_PATH, L'\0');
    const UINT n = GetSystemDirectoryW(shell.data(), MAX_PATH);
    shell.resize(n > 0 && n < MAX_PATH ? n : 0);
    shell += L"\\cmd.exe";
    // Example with id 42: "...\cmd.exe" /d /c ""<script>" 42 "<program>" "<staged file>"". cmd
    // strips the outer pair, and the script sees %1, %2 and %3 in that order; /d skips AutoRun
    // commands.
    std::wstring command = L"\"" + shell + L"\" /d /c \"\"" + wideScript + L"\" " + std::to_wstring(processId) +
                           L" \"" + program + L"\" \"" + win::Wide(StagedFile(stagingFolder)) + L"\"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    // Hidden, in a process group of its own and without this program's handles, so that it
    // outlives this process.
    if (!CreateProcessW(shell.c_str(), command.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process)) {
        DeleteFileW(wideScript.c_str());
        return false;
    }
    // The handles are closed without waiting, and the script runs on after this program exits.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

#else
bool StartSwapScript(const std::string& stagingFolder, const std::string& executablePath, long processId) {
    const std::string script = stagingFolder + "/" + kSwapScriptName;
    const std::string text = PosixSwapScript();
    // A leftover script is removed so that O_EXCL can create it afresh with mode 0700.
    unlink(script.c_str());
    const int fd =
        open(script.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR | S_IXUSR);
    if (fd < 0) {
        return false;
    }
    // A single write must take the whole text; a short one deletes the script and fails.
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!written) {
        unlink(script.c_str());
        return false;
    }
    const std::string pid = std::to_string(processId);
    // setsid puts the script in a session of its own, so it outlives this process.
    const char* argv[] = {"/usr/bin/setsid",     "/bin/sh", script.c_str(), pid.c_str(), executablePath.c_str(),
                          stagingFolder.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard input, output and error go to /dev/null, so it holds no terminal or
    // pipe of this process.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    // posix_spawn takes argv[0] as a path without searching PATH, so setsid must be at
    // /usr/bin/setsid. The child is not waited for.
    const int rc = posix_spawn(&child, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        unlink(script.c_str());
        return false;
    }
    return true;
}

#endif

} // namespace runse
