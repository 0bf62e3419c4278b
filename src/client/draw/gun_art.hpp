// Gun art: flat side views of the weapons (butt left, muzzle right) built from filled
// four-cornered shapes and circles, for the HUD's weapon panel.
//
// A drawing lives in a box 100 units wide and 40 high, y downwards, centre (50, 20). Each
// built-in weapon name has its own drawing; any other name gets its category's drawing.
// Drawings are built on every call and dropped once painted.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/vec2.hpp"
#include "core/weapons.hpp"
#include "platform/canvas.hpp"

namespace vb::draw::gun_art {

enum class Tone : std::uint8_t {
    Metal,
    Dark,
    Light,
    Wood,
    Accent,  // the caller's tint
};

enum class ArtShape : std::uint8_t { Quad, Circle };

// One filled part of a drawing. Points are in drawing units, `z` standing for the
// drawing's y.
struct ArtPart {
    ArtShape shape = ArtShape::Quad;
    Tone tone = Tone::Metal;
    std::array<Vec2, 4> corners{};  // Quad: p0..p3 in order around the outline
    Vec2 centre;                    // Circle
    float radius = 0.0f;            // Circle

    friend constexpr bool operator==(const ArtPart&, const ArtPart&) = default;
};

// The target box in pixels.
struct Box {
    float left = 0.0f;
    float top = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

// The colour of a fixed tone (not Accent).
Color tone_color(Tone tone);

// The shadow's colour and its offset in drawing units (down and right on screen).
inline constexpr Color shadow_color{0.02f, 0.025f, 0.03f, 1.0f};
inline constexpr float shadow_offset = 1.5f;

// The drawing for a weapon name; unknown names (compared exactly) get `category`'s.
std::vector<ArtPart> drawing(std::string_view name, Category category);

// The drawing of a category (any value outside the enumeration gets the Smg's).
std::vector<ArtPart> generic(Category category);

// The six parts of a telescopic sight: a tube from x = rear to x = front with its top at y =
// top and the given height, its mounts, caps and lens glint.
std::vector<ArtPart> scope(float rear, float front, float top, float height);

// Paints the drawing for `name` fitted into `box`, turned by `angle` radians about the box's
// centre (positive turns clockwise on screen), with the Accent tone in `tint` and every
// alpha multiplied by `alpha`: first a dark shadow pass, then the colour pass.
void draw(Canvas& canvas, std::string_view name, Category category, Box box, Color tint, float angle, float alpha);

// Every built-in weapon's drawing and one unknown name per category, in a labelled grid
// filling the canvas. A visual check of the tables.
void gallery(Canvas& canvas);

}  // namespace vb::draw::gun_art
