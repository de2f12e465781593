#include "update/update_logic.h"

#include "build_config.h"
#include "service/digest.h"

#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace runse {

namespace {

std::string& PublicKey() {
    static std::string key = build::kUpdatePublicKey;
    return key;
}

} // namespace

std::string RoundedText(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    double scaled = value * scale;
    scaled = scaled >= 0 ? std::floor(scaled + 1e-12 + 0.5) : -std::floor(-scaled + 1e-12 + 0.5);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.13g", scaled / scale);
    return buffer;
}

ProgressTexts DownloadProgressTexts(std::int32_t total, std::int64_t done, std::int32_t elapsed, std::int64_t thisRun) {
    ProgressTexts t;
    const double ms = elapsed == 0 ? 10.0 : static_cast<double>(elapsed);
    t.speed = RoundedText(static_cast<double>(thisRun) * 1000.0 / 1024.0 / ms, 2) + "KB/秒";
    if (total > 0) {
        t.bar = static_cast<int>(std::trunc(static_cast<double>(done) * 10000.0 / static_cast<double>(total)));
        t.percent = "已完成：" + RoundedText(static_cast<double>(done) / static_cast<double>(total) * 100.0, 0) + "%";
    }
    t.size = RoundedText(static_cast<double>(total) / 1048576.0, 2) + "MB";
    return t;
}

bool VerifySignature(std::string_view bytes, std::string_view signatureBase64, std::string_view publicKeyBase64) {
    const std::string signature = Base64Decode(signatureBase64);
    const std::string key = Base64Decode(publicKeyBase64);
    if (signature.size() != 64 || key.size() != 32) {
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                    key.size()),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
}

bool VerifyFileSignature(const std::string& path, std::string_view signatureBase64, std::string_view publicKeyBase64) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return in.good() || in.eof() ? VerifySignature(content.str(), signatureBase64, publicKeyBase64) : false;
}

std::string UpdatePublicKey() {
    return PublicKey();
}

void OverrideUpdatePublicKeyForTesting(std::string key) {
    PublicKey() = std::move(key);
}

std::string WindowsSwapScript() {
    // Names arrive as arguments, never spliced into the text; "%~2" drops the quotes they came in.
    return "@echo off\r\n"
           "set /a tries=0\r\n"
           ":wait\r\n"
           "tasklist /fi \"PID eq %~1\" /nh 2>nul | find \" %~1 \" >nul || goto swap\r\n"
           "set /a tries+=1\r\n"
           "if %tries% GEQ 30 goto done\r\n"
           "ping -n 2 127.0.0.1 >nul\r\n"
           "goto wait\r\n"
           ":swap\r\n"
           "move /y \"update.exe.tmp\" \"%~2\" >nul\r\n"
           "if EXIST \"%~2\" start \"\" \"%~2\"\r\n"
           ":done\r\n"
           "(goto) 2>nul & del \"%~f0\"\r\n"
           "Exit";
}

std::string PosixSwapScript() {
    return "#!/bin/sh\n"
           "# Replaces a program by its downloaded new version once the old one has ended.\n"
           "#   update1.sh PID PROGRAM NEW_FILE\n"
           "pid=$1\n"
           "program=$2\n"
           "new=$3\n"
           "trap 'rm -f -- \"$0\"' EXIT\n"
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

bool CanReplaceProgram(const std::string& directory, const std::string& executablePath) {
    if (executablePath.rfind("/usr/", 0) == 0) {
        return false; // the package manager owns it
    }
    if (access(directory.c_str(), W_OK) != 0 || access(executablePath.c_str(), W_OK) != 0) {
        return false;
    }
    // Write access as reported is not always real (read-only mounts): try it.
    std::string probe = directory + "/.runse-write-test-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0) {
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

bool StartSwapScript(const std::string& directory, const std::string& executablePath, long processId) {
    const std::string script = directory + "/" + kSwapScriptName;
    const std::string text = PosixSwapScript();
    unlink(script.c_str());
    const int fd = open(script.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR | S_IXUSR);
    if (fd < 0) {
        return false;
    }
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!written) {
        unlink(script.c_str());
        return false;
    }
    const std::string pid = std::to_string(processId);
    const std::string downloaded = directory + "/" + kDownloadedFileName;
    // setsid puts the script in a session of its own, so it outlives this process.
    const char* argv[] = {"/usr/bin/setsid",      "/bin/sh",          script.c_str(), pid.c_str(),
                          executablePath.c_str(), downloaded.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int rc = posix_spawn(&child, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        unlink(script.c_str());
        return false;
    }
    return true;
}

} // namespace runse
