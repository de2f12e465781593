// The captcha picture: a well-formed 96x32 PNG that shows its digits.

#include "captcha.h"
#include "test_client.h"

#include <gtest/gtest.h>

namespace runse::standin {
namespace {

TEST(CaptchaTest, PictureIsAWellFormedPngOfTheFixedSize) {
    // ReadPng yields nothing when the bytes do not decode as a PNG, so has_value is the
    // well-formedness check; the last two lines also pin the size constants themselves to 96 and
    // 32.
    const auto picture = test::ReadPng(CaptchaPng("1234", 42));
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width, kCaptchaWidth);
    EXPECT_EQ(picture->height, kCaptchaHeight);
    EXPECT_EQ(kCaptchaWidth, 96);
    EXPECT_EQ(kCaptchaHeight, 32);
}

TEST(CaptchaTest, PictureShowsItsDigits) {
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"0123", 1}, {"4567", 2}, {"8901", 3}, {"2345", 4}, {"6789", 5}, {"1111", 6}, {"7070", 0xFFFFFFFFFFull},
    };
    for (const auto& [text, seed] : cases) {
        const auto picture = test::ReadPng(CaptchaPng(text, seed));
        ASSERT_TRUE(picture.has_value()) << text;
        EXPECT_EQ(test::ReadDigits(*picture), text) << "seed " << seed;
    }
}

TEST(CaptchaTest, NoiseDiffersFromSeedToSeed) {
    EXPECT_NE(CaptchaPng("1234", 1), CaptchaPng("1234", 2));
}

TEST(CaptchaTest, TextIsFourDigits) {
    EXPECT_TRUE(IsCaptchaText("0000"));
    EXPECT_TRUE(IsCaptchaText("9876"));
    // Full-width digits and a leading space are refused as well, so only four ASCII digits pass.
    for (const char* bad : {"", "123", "12345", "12a4", "１２３４", " 123"}) {
        EXPECT_FALSE(IsCaptchaText(bad)) << bad;
    }
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(IsCaptchaText(NewCaptchaText()));
    }
}

TEST(CaptchaTest, EncoderRefusesPixelsThatDoNotFitTheSize) {
    // Pixels take three bytes each: a 2x2 picture needs 12 bytes, so 11 throws, and a 2x1 picture
    // takes exactly 6 and decodes back to them unchanged.
    EXPECT_THROW(EncodePng(2, 2, std::vector<std::uint8_t>(11)), std::invalid_argument);
    const auto picture = test::ReadPng(EncodePng(2, 1, {1, 2, 3, 4, 5, 6}));
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->rgb, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
}

} // namespace
} // namespace runse::standin
