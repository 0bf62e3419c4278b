// Decimal texts of 32-bit floats: shortest round-trip form, fixed places, map points.
#include "core/number_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace vb {
namespace {

TEST(ShortestF32, WritesTheShortestDecimalInTheExpectedLayout) {
    struct Case {
        float value;
        const char* expected;
    };
    const Case cases[] = {
        // whole numbers keep a fractional part
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {19.0f, "19.0"},
        {-19.0f, "-19.0"},
        {100.0f, "100.0"},
        {16777216.0f, "16777216.0"},
        // the fewest digits that read back, not the float's exact value
        {-2.5f, "-2.5"},
        {0.1f, "0.1"},
        {0.3f, "0.3"},
        {1.420f, "1.42"},
        {-19.9f, "-19.9"},
        {11.01f, "11.01"},
        {1.0f / 3.0f, "0.33333334"},
        {123456.79f, "123456.79"},
        // the lower threshold: 0.0001 itself is still plain decimal
        {0.0001f, "0.0001"},
        {-0.0001f, "-0.0001"},
        {0.00012f, "0.00012"},
        {std::nextafter(0.0001f, 0.0f), "9.999999e-5"},
        {1e-5f, "1e-5"},
        {1.5e-5f, "1.5e-5"},
        {-1.5e-5f, "-1.5e-5"},
        {std::numeric_limits<float>::min(), "1.1754944e-38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        // the upper threshold: below 1e16 plain decimal with trailing zeros, from 1e16 exponent
        {1e15f, "1000000000000000.0"},
        {std::nextafter(1e16f, 0.0f), "9999999000000000.0"},
        {1e16f, "1e16"},
        {-1e16f, "-1e16"},
        {1.5e16f, "1.5e16"},
        {std::numeric_limits<float>::max(), "3.4028235e38"},
        // non-finite values
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<float>::quiet_NaN(), "NaN"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortest_f32(c.value), c.expected) << "bits " << std::bit_cast<std::uint32_t>(c.value);
    }
}

// Over a spread of bit patterns covering every exponent: the text reads back to the same
// bits, and is laid out as plain decimal with a point or as a bare exponent form.
TEST(ShortestF32, ReadsBackToTheSameBitsAcrossTheRange) {
    int checked = 0;
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 65521) {
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        if (!std::isfinite(value)) continue;
        const std::string text = shortest_f32(value);

        float back = 0.0f;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(ec, std::errc{}) << text;
        ASSERT_EQ(end, text.data() + text.size()) << text;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(value)) << text;

        const float magnitude = std::fabs(value);
        const bool exponent_form = (magnitude != 0.0f && magnitude < 0.0001f) || magnitude >= 1e16f;
        if (exponent_form) {
            ASSERT_NE(text.find('e'), std::string::npos) << text;
            ASSERT_EQ(text.find("e+"), std::string::npos) << text;
            ASSERT_EQ(text.find("e-0"), std::string::npos) << text;
        } else {
            ASSERT_EQ(text.find('e'), std::string::npos) << text;
            ASSERT_NE(text.find('.'), std::string::npos) << text;
            ASSERT_NE(text.back(), '.') << text;
        }
        ++checked;
    }
    EXPECT_GT(checked, 60000);
}

// The exponent form is the only place the two spellings differ, for floats and doubles alike.
TEST(AppendShortest, SpellsTheExponentFormAsAsked) {
    struct Case {
        double value;
        const char* bare;
        const char* with_point;
    };
    const Case cases[] = {
        {1e-5, "1e-5", "1.0e-5"}, {-1.5e-5, "-1.5e-5", "-1.5e-5"}, {1e16, "1e16", "1.0e16"},
        {2.5, "2.5", "2.5"},      {-19.0, "-19.0", "-19.0"},       {0.0001, "0.0001", "0.0001"},
    };
    for (const Case& c : cases) {
        for (const bool as_float : {true, false}) {
            std::string bare = "x", with_point = "x";  // appended to, not replaced
            if (as_float) {
                append_shortest(bare, static_cast<float>(c.value), ExponentForm::bare);
                append_shortest(with_point, static_cast<float>(c.value), ExponentForm::with_point);
            } else {
                append_shortest(bare, c.value, ExponentForm::bare);
                append_shortest(with_point, c.value, ExponentForm::with_point);
            }
            EXPECT_EQ(bare, std::string("x") + c.bare) << c.value << (as_float ? " float" : " double");
            EXPECT_EQ(with_point, std::string("x") + c.with_point) << c.value << (as_float ? " float" : " double");
        }
    }
    // A double is written with a double's digits and range.
    std::string third, large;
    append_shortest(third, 1.0 / 3.0, ExponentForm::bare);
    append_shortest(large, 1e300, ExponentForm::bare);
    EXPECT_EQ(third, "0.3333333333333333");
    EXPECT_EQ(large, "1e300");
}

TEST(FixedF32, RoundsTheExactValueToTheGivenPlaces) {
    struct Case {
        float value;
        int decimals;
        const char* expected;
    };
    const Case cases[] = {
        {0.45f, 2, "0.45"},
        {0.5f, 2, "0.50"},
        {0.49999997f, 2, "0.50"},
        {std::nextafter(0.9f, 0.0f), 2, "0.90"},
        {0.002f, 2, "0.00"},
        {0.125f, 2, "0.12"},  // an exact tie goes to the even digit
        {0.375f, 2, "0.38"},
        {0.015f, 2, "0.01"},  // 0.015f lies just below 0.015
        {-1.0f, 2, "-1.00"},
        {2.5f, 0, "2"},
        {1234.5678f, 3, "1234.568"},
        {std::numeric_limits<float>::max(), 1, "340282346638528859811704183484516925440.0"},
        {std::numeric_limits<float>::infinity(), 2, "inf"},
        {std::numeric_limits<float>::quiet_NaN(), 2, "NaN"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fixed_f32(c.value, c.decimals), c.expected) << c.value;
    }
}

TEST(PointText, WritesBothCoordinatesInParentheses) {
    struct Case {
        Vec2 point;
        const char* expected;
    };
    const Case cases[] = {
        {{-2.5f, -19.0f}, "(-2.5, -19.0)"}, {{0.0f, 30.0f}, "(0.0, 30.0)"},   {{-0.0f, 16.0f}, "(-0.0, 16.0)"},
        {{1e-5f, 1e16f}, "(1e-5, 1e16)"},   {{11.01f, 0.0f}, "(11.01, 0.0)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(point_text(c.point), c.expected);
    }
}

}  // namespace
}  // namespace vb
