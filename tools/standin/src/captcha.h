#pragma once

// Captcha pictures: digits drawn with a small bitmap font on a light, speckled background,
// written as a PNG without any image library (zlib does the deflate and the CRCs).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace runse::standin {

inline constexpr int kCaptchaWidth = 96;
inline constexpr int kCaptchaHeight = 32;
inline constexpr int kCaptchaLength = 4;
// Each font pixel is drawn as a kGlyphScale x kGlyphScale block.
inline constexpr int kGlyphScale = 3;
inline constexpr int kGlyphColumns = 5;
inline constexpr int kGlyphRows = 7;

// The 5x7 picture of a digit: one byte per row, bit 4 is the leftmost column. Every other
// character gives an empty glyph.
std::array<std::uint8_t, kGlyphRows> DigitGlyph(char digit);

// True for a text of exactly kCaptchaLength ASCII digits.
bool IsCaptchaText(std::string_view text);

// kCaptchaLength random digits.
std::string NewCaptchaText();

// A kCaptchaWidth x kCaptchaHeight PNG showing the text. The digits are dark (every colour
// channel below 110); the background and the noise dots and lines are light (every channel
// 150 or above). `seed` chooses the colours, the noise and the small offsets of the digits.
std::string CaptchaPng(std::string_view text, std::uint64_t seed);

// A PNG of 8-bit RGB pixels, row by row (3 bytes per pixel, no padding).
std::string EncodePng(int width, int height, const std::vector<std::uint8_t>& rgb);

} // namespace runse::standin
