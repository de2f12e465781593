/*
 * Draws a numeric captcha into an in-memory RGB canvas and writes it out as a PNG. CaptchaPng
 * renders the text it is given. A single Noise generator, seeded by the caller, supplies every
 * random choice in a fixed order: background colour, dots, lines, then each digit's offset and
 * colour. The same text and seed therefore always give the same bytes. Every pixel goes through
 * Canvas::Set, which drops anything outside the picture. EncodePng then adds a filter byte to each
 * row, deflates the rows and wraps them in IHDR, IDAT and IEND chunks.
 */
#include "captcha.h"

#include "text.h"

#include <zlib.h>

#include <stdexcept>

namespace runse::standin {

namespace {

// Indexed by the digit's value through DigitGlyph, and CaptchaPng reads only the low kGlyphColumns
// bits of each row.
constexpr std::array<std::array<std::uint8_t, kGlyphRows>, 10> kDigits = {{
    {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110}, // 0
    {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}, // 1
    {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111}, // 2
    {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110}, // 3
    {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010}, // 4
    {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110}, // 5
    {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110}, // 6
    {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000}, // 7
    {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110}, // 8
    {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100}, // 9
}};

// splitmix64: a small, fast generator for the picture's noise (not for secrets).
class Noise {
public:
    explicit Noise(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The range includes both ends and is taken as Next() modulo its size, so Between(225, 250)
    // yields one of 26 values from 225 to 250.
    int Between(int low, int high) {
        return low + static_cast<int>(Next() % static_cast<std::uint64_t>(high - low + 1));
    }

private:
    std::uint64_t state_;
};

struct Canvas {
    // Rows are packed one after another with no padding, 3 bytes per pixel, and the buffer starts
    // zero-filled. Its size is exactly what EncodePng requires for kCaptchaWidth x kCaptchaHeight.
    std::vector<std::uint8_t> rgb = std::vector<std::uint8_t>(kCaptchaWidth * kCaptchaHeight * 3);

    // Coordinates outside the picture are ignored. This lets the drifting noise lines and the
    // jittered glyphs be drawn without clipping of their own.
    void Set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        if (x < 0 || y < 0 || x >= kCaptchaWidth || y >= kCaptchaHeight) {
            return;
        }
        const std::size_t at = (static_cast<std::size_t>(y) * kCaptchaWidth + x) * 3;
        rgb[at] = r;
        rgb[at + 1] = g;
        rgb[at + 2] = b;
    }
};

void AppendBigEndian(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value >> 24);
    out += static_cast<char>(value >> 16);
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value);
}

// The length field counts only the data, while the CRC covers the four type bytes plus the data.
// type must point to at least four characters.
void AppendChunk(std::string& out, const char* type, const std::string& data) {
    AppendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    AppendBigEndian(out, static_cast<std::uint32_t>(crc));
}

} // namespace

std::array<std::uint8_t, kGlyphRows> DigitGlyph(char digit) {
    if (digit < '0' || digit > '9') {
        return {};
    }
    return kDigits[static_cast<std::size_t>(digit - '0')];
}

bool IsCaptchaText(std::string_view text) {
    if (text.size() != kCaptchaLength) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

std::string NewCaptchaText() {
    std::string text;
    for (int i = 0; i < kCaptchaLength; ++i) {
        text += static_cast<char>('0' + RandomBelow(10));
    }
    return text;
}

std::string CaptchaPng(std::string_view text, std::uint64_t seed) {
    // Every draw below comes from this one generator in sequence. Adding, removing or reordering a
    // draw changes the picture for every seed.
    Noise noise(seed);
    Canvas canvas;
    const auto bgR = static_cast<std::uint8_t>(noise.Between(225, 250));
    const auto bgG = static_cast<std::uint8_t>(noise.Between(225, 250));
    const auto bgB = static_cast<std::uint8_t>(noise.Between(225, 250));
    for (int y = 0; y < kCaptchaHeight; ++y) {
        for (int x = 0; x < kCaptchaWidth; ++x) {
            canvas.Set(x, y, bgR, bgG, bgB);
        }
    }
    // Draws 160 single-pixel specks. Red and blue share one draw and green gets its own, all
    // between 150 and 215.
    for (int i = 0; i < 160; ++i) {
        const auto shade = static_cast<std::uint8_t>(noise.Between(150, 215));
        canvas.Set(noise.Between(0, kCaptchaWidth - 1), noise.Between(0, kCaptchaHeight - 1), shade,
                   static_cast<std::uint8_t>(noise.Between(150, 215)), shade);
    }
    // Draws three lines across the full width. Each starts at a row from 2 to kCaptchaHeight - 3.
    // At each column, with a one in four chance, it moves by at most one row, so it can drift off
    // the picture and be clipped by Set.
    for (int line = 0; line < 3; ++line) {
        int y = noise.Between(2, kCaptchaHeight - 3);
        const auto r = static_cast<std::uint8_t>(noise.Between(150, 200));
        const auto g = static_cast<std::uint8_t>(noise.Between(150, 200));
        const auto b = static_cast<std::uint8_t>(noise.Between(150, 200));
        for (int x = 0; x < kCaptchaWidth; ++x) {
            if (noise.Next() % 4 == 0) {
                y += noise.Between(-1, 1);
            }
            canvas.Set(x, y, r, g, b);
        }
    }
    // Worked for four digits: cell = 15, and the glyphs span 3 * 21 + 15 = 78 pixels, so left =
    // (96 - 78) / 2 = 9. With the jitter of up to 2, every lit pixel stays within columns 7 to 88.
    const int cell = kGlyphColumns * kGlyphScale;
    const int step = 21;
    const int left = (kCaptchaWidth - (step * (static_cast<int>(text.size()) - 1) + cell)) / 2;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A non-digit gets an empty glyph but still takes its slot and its draws, so the other
        // digits keep their places and colours.
        const auto glyph = DigitGlyph(text[i]);
        const int x0 = left + static_cast<int>(i) * step + noise.Between(-2, 2);
        // The glyph is centred at (32 - 21) / 2 = 5 and shifted by up to 3 rows, so the lit rows
        // stay between 2 and 28.
        const int y0 = (kCaptchaHeight - kGlyphRows * kGlyphScale) / 2 + noise.Between(-3, 3);
        const auto r = static_cast<std::uint8_t>(noise.Between(10, 100));
        const auto g = static_cast<std::uint8_t>(noise.Between(10, 100));
        const auto b = static_cast<std::uint8_t>(noise.Between(10, 100));
        for (int row = 0; row < kGlyphRows; ++row) {
            for (int col = 0; col < kGlyphColumns; ++col) {
                // Column 0 tests bit kGlyphColumns - 1. For a row of 0b01110, columns 1 to 3 are
                // lit, and each is painted as a kGlyphScale-square block.
                if (((glyph[static_cast<std::size_t>(row)] >> (kGlyphColumns - 1 - col)) & 1) == 0) {
                    continue;
                }
                for (int dy = 0; dy < kGlyphScale; ++dy) {
                    for (int dx = 0; dx < kGlyphScale; ++dx) {
                        canvas.Set(x0 + col * kGlyphScale + dx, y0 + row * kGlyphScale + dy, r, g, b);
                    }
                }
            }
        }
    }
    return EncodePng(kCaptchaWidth, kCaptchaHeight, canvas.rgb);
}

std::string EncodePng(int width, int height, const std::vector<std::uint8_t>& rgb) {
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    // A non-positive size, or a buffer that is not exactly width * height * 3 bytes, throws before
    // any work is done.
    if (width <= 0 || height <= 0 || rgb.size() != rowBytes * static_cast<std::size_t>(height)) {
        throw std::invalid_argument("EncodePng: the pixels do not match the size");
    }
    // Every scanline starts with filter type 0 (none).
    std::string raw;
    // Each row gains one filter byte, so for 96 x 32 that is 289 * 32 = 9248 bytes before deflate.
    raw.reserve((rowBytes + 1) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        raw += '\0';
        raw.append(reinterpret_cast<const char*>(rgb.data()) + rowBytes * static_cast<std::size_t>(y), rowBytes);
    }
    // compressBound gives zlib's worst-case output size. compress2 writes the real size back into
    // packedSize, and the resize below keeps only that much.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
        throw std::runtime_error("EncodePng: deflate failed");
    }
    packed.resize(packedSize);

    std::string header;
    AppendBigEndian(header, static_cast<std::uint32_t>(width));
    AppendBigEndian(header, static_cast<std::uint32_t>(height));
    header += '\x08'; // bit depth
    header += '\x02'; // colour type: RGB
    header += '\0';   // compression: deflate
    header += '\0';   // filter method
    header += '\0';   // no interlace

    // The fixed PNG signature is followed by exactly one IHDR, one IDAT holding the whole zlib
    // stream, and an empty IEND.
    std::string png = "\x89PNG\r\n\x1a\n";
    AppendChunk(png, "IHDR", header);
    AppendChunk(png, "IDAT", packed);
    AppendChunk(png, "IEND", std::string());
    return png;
}

} // namespace runse::standin
