#pragma once

#include <string>
#include <string_view>

namespace runse {

// RFC 4648 Base64 with the standard alphabet and "=" padding.
std::string Base64Encode(std::string_view bytes);
// Decodes standard Base64 (white space ignored); empty on malformed input.
std::string Base64Decode(std::string_view text);

// MD5 (RFC 1321) of the bytes as 32 lower-case hex digits.
std::string Md5Hex(std::string_view bytes);

} // namespace runse
