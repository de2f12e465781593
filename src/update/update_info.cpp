/*
 * Holds the addresses of the update information and the connectivity probe, fetches the
 * information into State().UpdateInfoText and reads its fields. FetchUpdateInfo and IsOnline both
 * go through PlainGet; the field readers cut values out of a text with TakeBetween.
 */
#include "update/update_info.h"

#include "build_config.h"
#include "service/codec.h"
#include "service/extract.h"
#include "shell/session_state.h"
#include "update/plain_get.h"

namespace runse {

namespace {

// Function-local statics are initialised from the build settings on first use. The test override
// assigns through the same references, so later reads see the new addresses.
std::string& InfoUrl() {
    static std::string url = build::kUpdateInfoUrl;
    return url;
}

std::string& Probe() {
    static std::string url = build::kProbeUrl;
    return url;
}

} // namespace

const std::string& UpdateInfoUrl() {
    return InfoUrl();
}

const std::string& ProbeUrl() {
    return Probe();
}

void OverrideUpdateAddressesForTesting(std::string updateInfoUrl, std::string probeUrl) {
    InfoUrl() = std::move(updateInfoUrl);
    Probe() = std::move(probeUrl);
}

// Example: bytes "abc\0def" keep only "abc". With no zero byte, find gives npos and substr keeps
// everything.
std::string DecodeUpdateInfo(std::string_view bytes) {
    const auto zero = bytes.find('\0');
    return LocalToUtf8(bytes.substr(0, zero));
}

void FetchUpdateInfo() {
    State().UpdateInfoText = DecodeUpdateInfo(PlainGet(UpdateInfoUrl()).body);
}

bool IsOnline() {
    return PlainGet(ProbeUrl(), /*headOnly=*/true).answered;
}

std::string PublishedVersion(std::string_view updateInfo) {
    return TakeBetween(updateInfo, "版本号：【", "】");
}

std::string UpdateDownloadAddress(std::string_view updateInfo) {
    return TakeBetween(updateInfo, "下载地址：【", "】");
}

std::string UpdateNotes(std::string_view updateInfo) {
    return TakeBetween(updateInfo, "更新内容：【", "】");
}

std::string UpdateSignature(std::string_view updateInfo) {
    return TakeBetween(updateInfo, "签名：【", "】");
}

std::string PublishedVersion() {
    return PublishedVersion(State().UpdateInfoText);
}

bool SameVersion(std::string_view version) {
    return version == ProgramVersion;
}

} // namespace runse
