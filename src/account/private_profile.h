#pragma once

// A settings file with the read and write rules of the platform's private-profile (INI) functions:
// "[section]" headers and "key=value" lines, sections and keys compared without regard to case,
// the first match wins. Values are bytes; a value holding a zero byte, CR or LF cannot be written.

#include <cstddef>
#include <string>
#include <string_view>

namespace runse {

// The value of `key` in `section`, or `fallback` when the file, the section or the key is missing.
// Blanks and tabs around the value are dropped, then one pair of matching quotes (" or ') that
// encloses the whole value. At most `bufferSize` - 1 bytes are returned.
std::string ReadProfileString(const std::string& path, std::string_view section, std::string_view key,
                              std::string_view fallback = {}, std::size_t bufferSize = 10240);

// Writes `key`=`value` into `section`: an existing key line is replaced in place, a missing key is
// added at the end of its section, a missing section at the end of the file, a missing file is
// created. The file is replaced whole (a temporary file beside it, then one rename), readable and
// writable by its owner only. False, with the file unchanged, when it cannot be written or when the
// section, key or value holds a byte that a line cannot hold.
bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value);

// The same rules over the file's text, for callers and tests that hold the text themselves.
std::string ReadProfileText(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view fallback = {}, std::size_t bufferSize = 10240);
std::string WriteProfileText(std::string_view text, std::string_view section, std::string_view key,
                             std::string_view value);

} // namespace runse
