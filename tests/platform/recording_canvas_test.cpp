// The recording canvas: what it keeps of each call and how it measures text.
#include "platform/recording_canvas.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/malformed_text.hpp"

namespace vb {
namespace {

TEST(RecordingCanvas, MeasuresHalfTheSizePerCharacter) {
    struct Case {
        std::string text;
        float size;
        float width;
    };
    const Case cases[] = {
        {"", 20.0f, 0.0f},
        {"PAUSE", 20.0f, 50.0f},
        {"0:30", 28.0f, 56.0f},
        {"caf\xC3\xA9", 10.0f, 20.0f},  // a two-byte character is one character
        {"\xE2\x82\xAC"
         "5",
         10.0f, 10.0f},                     // and so is a three-byte one
        {"\xF0\x9F\x98\x80", 10.0f, 5.0f},  // and a four-byte one
        {"a\xFF"
         "b",
         10.0f, 15.0f},         // a stray byte counts on its own
        {"\xC3", 10.0f, 5.0f},  // as does a cut-off sequence
    };
    RecordingCanvas canvas;
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(canvas.measure_text(c.text, c.size), c.width) << c.text;
    }
}

// Malformed text measures as the SFML canvas draws it: one U+FFFD per malformed piece (the
// same table holds the SFML canvas to this in gfx_tests).
TEST(RecordingCanvas, MeasuresMalformedTextAsItsReplacementCharacters) {
    RecordingCanvas canvas;
    for (const test::MalformedText& t : test::malformed_texts) {
        EXPECT_FLOAT_EQ(canvas.measure_text(t.bytes, 10.0f), 5.0f * static_cast<float>(t.characters)) << t.shown;
        EXPECT_FLOAT_EQ(canvas.measure_text(t.bytes, 10.0f), canvas.measure_text(t.shown, 10.0f)) << t.shown;
    }
}

TEST(RecordingCanvas, KeepsEachCallWithItsSpace) {
    RecordingCanvas canvas({800.0f, 600.0f});
    const Color red{1, 0, 0, 1};
    const Camera2D world{{3.0f, 4.0f}, {0.1f, 0.2f}};
    const Camera2D layer{{5.0f, 6.0f}, {0.3f, 0.4f}};

    canvas.clear(red);
    canvas.set_camera(world);
    canvas.line({0, 0}, {1, 2}, 0.06f, red);
    canvas.begin_shadow_layer(400, 300, layer);
    canvas.triangle({0, 0}, {1, 0}, {0, 1}, red);
    canvas.end_shadow_layer({0.004f, 0.005f});
    canvas.begin_shaded({0.02f, 0.025f, 0.035f, 0.93f});
    canvas.rect(1, 2, 3, 4, red);
    canvas.end_shaded();
    canvas.text("EXIT", 10, 20, 14, red);

    const auto& d = canvas.drawn();
    ASSERT_EQ(d.size(), 9u);
    EXPECT_EQ(d[0].shape, Shape::Clear);
    EXPECT_EQ(d[0].space, Space::Screen);

    EXPECT_EQ(d[1].shape, Shape::Line);
    EXPECT_EQ(d[1].space, Space::World);
    EXPECT_EQ(d[1].camera.target, world.target);
    EXPECT_EQ(d[1].points[1], (Vec2{1, 2}));
    EXPECT_EQ(d[1].thickness, 0.06f);

    EXPECT_EQ(d[2].shape, Shape::ShadowBegin);
    EXPECT_EQ(d[2].extent, (Vec2{400, 300}));
    EXPECT_EQ(d[3].shape, Shape::Triangle);
    EXPECT_EQ(d[3].space, Space::ShadowLayer);
    EXPECT_EQ(d[3].camera.zoom, layer.zoom);

    EXPECT_EQ(d[4].shape, Shape::ShadowEnd);
    EXPECT_EQ(d[4].at, (Vec2{0.004f, 0.005f}));
    // The layer's end returns to the window in screen space; what is drawn between the
    // shading's begin and end is marked as shaded, and nothing else is.
    EXPECT_EQ(d[5].shape, Shape::ShadeBegin);
    EXPECT_EQ(d[5].color.a, 0.93f);
    EXPECT_EQ(d[6].shape, Shape::Rect);
    EXPECT_EQ(d[6].space, Space::Screen);
    EXPECT_TRUE(d[6].shaded);
    EXPECT_EQ(d[7].shape, Shape::ShadeEnd);
    EXPECT_FALSE(d[8].shaded);
    EXPECT_FALSE(d[1].shaded);
    EXPECT_EQ(d[8].at, (Vec2{10, 20}));
    EXPECT_EQ(d[8].size, 14.0f);

    EXPECT_EQ(canvas.texts(), std::vector<std::string>{"EXIT"});
    EXPECT_EQ(canvas.count(Shape::Triangle), 1u);
    canvas.forget();
    EXPECT_TRUE(canvas.drawn().empty());
}

TEST(RecordingCanvas, ShadowSetupCanBeMadeToFail) {
    RecordingCanvas canvas;
    EXPECT_TRUE(canvas.setup_shadow_pass().has_value());
    canvas.fail_shadow_setup("no shaders here");
    const auto result = canvas.setup_shadow_pass();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "no shaders here");
}

}  // namespace
}  // namespace vb
