#pragma once

// The update information: a GBK text at a fixed address naming the published version, the address
// of the new program, the update notes and the publisher's signature of the new program. Each field
// is a marker, the value and "】": 版本号：【2.4】.

#include <string>
#include <string_view>

namespace runse {

// Fetches the update information with a plain GET that bypasses caches, decodes it from GBK (up to
// the first zero byte) and keeps it in State().UpdateInfoText. Whatever the status, the body is
// taken; no reply leaves the text empty. Blocking.
void FetchUpdateInfo();
// The same over a body as it arrived.
std::string DecodeUpdateInfo(std::string_view bytes);

// True when the probe address answers at all (any status): the machine is online.
bool IsOnline();

// The fields of a text of the update information (UTF-8); empty when missing.
std::string PublishedVersion(std::string_view updateInfo);
std::string UpdateDownloadAddress(std::string_view updateInfo);
std::string UpdateNotes(std::string_view updateInfo);
std::string UpdateSignature(std::string_view updateInfo);
// PublishedVersion of State().UpdateInfoText.
std::string PublishedVersion();

// True when the version is exactly this program's, byte for byte.
bool SameVersion(std::string_view version);

// Addresses fixed at build time; tests point them at a loopback peer.
const std::string& UpdateInfoUrl();
const std::string& ProbeUrl();
void OverrideUpdateAddressesForTesting(std::string updateInfoUrl, std::string probeUrl);

} // namespace runse
