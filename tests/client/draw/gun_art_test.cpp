// Gun art: which drawing a name gets, the part lists, and how the painter fits, turns,
// shadows and fades them, read back from a recording canvas.
#include "client/draw/gun_art.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "core/builtin.hpp"
#include "platform/recording_canvas.hpp"

namespace vb::draw {
namespace {

using gun_art::ArtPart;
using gun_art::ArtShape;
using gun_art::Box;
using gun_art::Tone;

// The tint most of these tests pass. Its alpha is 1, so the opacity of tinted parts then depends
// on the alpha argument alone.
constexpr Color orange{0.97f, 0.52f, 0.16f, 1.0f};
// The expected shadow colour; its alpha is replaced by the one passed to the painter before
// comparing.
constexpr Color shadow{0.02f, 0.025f, 0.03f, 1.0f};

// Takes both x values first, then both y values. The corners run from (x0, y0) through (x1, y0)
// and (x1, y1) to (x0, y1), and this order matters because parts are compared corner by corner.
// The last two fields stay zero for a quad.
ArtPart rect_part(Tone tone, float x0, float x1, float y0, float y1) {
    return {ArtShape::Quad, tone, {Vec2{x0, y0}, Vec2{x1, y0}, Vec2{x1, y1}, Vec2{x0, y1}}, {}, 0.0f};
}

// The first list is taken by value, so appending to it leaves the caller's list unchanged.
std::vector<ArtPart> concat(std::vector<ArtPart> a, const std::vector<ArtPart>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The counts pin which drawing a name selects without listing every shape. "AKM" has 12 parts of
// its own, for example, while "akm" gets the 14 of its category.
TEST(GunArt, EachNameGetsItsDrawing) {
    struct Case {
        std::string name;
        Category category;
        std::size_t parts;
    };
    // Counted from the drawing sheets; a scope adds six parts.
    const Case cases[] = {
        {"UMP45", Category::Smg, 12},
        {"Vector", Category::Smg, 10},
        {"Uzi", Category::Smg, 9},
        {"Thompson", Category::Smg, 13},
        {"M416", Category::AssaultRifle, 14 + 2},
        {"AKM", Category::AssaultRifle, 12},
        {"SCAR-L", Category::AssaultRifle, 11},
        {"Groza", Category::AssaultRifle, 10},
        {"SKS", Category::Dmr, 8 + 6},
        {"Mini14", Category::Dmr, 12},
        {"SLR", Category::Dmr, 12},
        {"Kar98k", Category::Sniper, 8 + 6},
        {"M24", Category::Sniper, 10 + 6},
        {"AWM", Category::Sniper, 11 + 6 + 2},
        {"S686", Category::Shotgun, 9},
        {"S1897", Category::Shotgun, 13},
        {"S12K", Category::Shotgun, 11},
        {"P92", Category::Pistol, 9},
        {"P1911", Category::Pistol, 11},
        {"R1895", Category::Pistol, 11},
        {"Pan", Category::Melee, 7},
        // Unknown names and other letter case get the category drawing.
        {"akm", Category::AssaultRifle, 14},
        {"Barrett", Category::Sniper, 11 + 6},
        {"Marksman", Category::Dmr, 9 + 6},
        {"Sawn-off", Category::Shotgun, 13},
        {"Stick", Category::Melee, 7},
    };
    for (const Case& c : cases) {
        const std::vector<ArtPart> parts = gun_art::drawing(c.name, c.category);
        // Accent is the tone the painter fills with the caller's tint, so a drawing without such a
        // part would look the same for every tint.
        EXPECT_EQ(parts.size(), c.parts) << c.name;
        // The tint always shows.
        EXPECT_TRUE(std::ranges::any_of(parts, [](const ArtPart& p) { return p.tone == Tone::Accent; })) << c.name;
    }
}

TEST(GunArt, UnknownNamesGetTheCategoryDrawing) {
    const Category all[] = {Category::Smg,     Category::AssaultRifle, Category::Dmr,  Category::Sniper,
                            Category::Shotgun, Category::Pistol,       Category::Melee};
    for (const Category category : all) {
        // Compares the full part lists, which is stricter than the counts above: two drawings may
        // have equally many parts and still differ. The category is printed as its number on
        // failure.
        EXPECT_EQ(gun_art::drawing("Nameless", category), gun_art::generic(category)) << static_cast<int>(category);
    }
    EXPECT_EQ(gun_art::drawing("ump45", Category::Smg), gun_art::generic(Category::Smg));
    // A value outside the enumeration falls back to the Smg drawing.
    EXPECT_EQ(gun_art::generic(static_cast<Category>(42)), gun_art::generic(Category::Smg));
}

// The outer ends match the first two arguments: the rear cap starts at 28 and the glint ends at
// 57.5. The tube runs from 30 to 54.5 and so overlaps both end pieces, and the mounts begin at 7,
// where the tube stops.
TEST(GunArt, ScopeIsSixPartsAroundTheTube) {
    const std::vector<ArtPart> expected = {
        rect_part(Tone::Dark, 34, 36, 7, 10.5f),          // rear mount
        rect_part(Tone::Dark, 49.5f, 51.5f, 7, 10.5f),    // front mount
        rect_part(Tone::Dark, 30, 54.5f, 3, 7),           // tube
        rect_part(Tone::Dark, 28, 33, 2, 8),              // rear cap
        rect_part(Tone::Dark, 52.5f, 57.5f, 1.5f, 8.5f),  // front bell
        rect_part(Tone::Accent, 57, 57.5f, 2.5f, 7.5f),   // lens glint
    };
    // The order of the parts is compared as well. Parts are painted in list order, so the glint
    // has to come after the bell it lies on or it would be covered.
    EXPECT_EQ(gun_art::scope(28, 57.5f, 2, 5), expected);
}

TEST(GunArt, DrawingsBuiltOnOthers) {
    const auto ar = gun_art::generic(Category::AssaultRifle);
    // The two extra parts come last, so they are painted over the rifle. They account for the 14 +
    // 2 in the table of counts.
    EXPECT_EQ(gun_art::drawing("M416", Category::AssaultRifle),
              concat(ar, {rect_part(Tone::Dark, 38, 50, 3, 7), rect_part(Tone::Accent, 48.5f, 49.5f, 3.5f, 6.5f)}));

    // The sniper drawing ends with its scope; the AWM adds two crossed bipod legs after it.
    const auto sniper = gun_art::generic(Category::Sniper);
    // Taking the last six parts needs a list at least that long; the sniper drawing has 17, of
    // which 11 come before the scope.
    EXPECT_EQ(std::vector<ArtPart>(sniper.end() - 6, sniper.end()), gun_art::scope(25, 58.5f, 2.5f, 6));
    const auto awm = gun_art::drawing("AWM", Category::Sniper);
    // The size has to be right before the next steps index and slice from the end, or they would
    // reach outside the list.
    ASSERT_EQ(awm.size(), sniper.size() + 2);
    EXPECT_EQ(std::vector<ArtPart>(awm.begin(), awm.end() - 2), sniper);
    // The leg is two units wide throughout and slants: over 13.5 units down it moves 6 to the
    // right, from x 70 to 76. This is the first of the pair.
    const ArtPart leg{
        ArtShape::Quad, Tone::Dark, {Vec2{70, 16.5f}, Vec2{72, 16.5f}, Vec2{78, 30}, Vec2{76, 30}}, {}, 0.0f};
    EXPECT_EQ(awm[awm.size() - 2], leg);

    // Scoped weapons: their own parts, then the scope.
    const auto sks = gun_art::drawing("SKS", Category::Dmr);
    // Only the tail is compared, so these checks fix where each scope sits and leave the weapon's
    // other parts to the counts above.
    EXPECT_EQ(std::vector<ArtPart>(sks.end() - 6, sks.end()), gun_art::scope(28, 55, 3, 4.5f));
    const auto kar = gun_art::drawing("Kar98k", Category::Sniper);
    EXPECT_EQ(std::vector<ArtPart>(kar.end() - 6, kar.end()), gun_art::scope(27, 56, 5, 4.5f));
    const auto m24 = gun_art::drawing("M24", Category::Sniper);
    EXPECT_EQ(std::vector<ArtPart>(m24.end() - 6, m24.end()), gun_art::scope(29, 60, 3.5f, 5));
}

TEST(GunArt, S1897IsTheShotgunInWood) {
    const auto shotgun = gun_art::generic(Category::Shotgun);
    const auto s1897 = gun_art::drawing("S1897", Category::Shotgun);
    // The loop indexes both lists with the same i, so unequal sizes have to stop the test here.
    ASSERT_EQ(s1897.size(), shotgun.size());
    int wooden = 0;
    for (std::size_t i = 0; i < shotgun.size(); ++i) {
        EXPECT_EQ(s1897[i].corners, shotgun[i].corners);
        // Both conditions are needed. A circle, or a quad of another tone, keeps its tone, and
        // only metal quads turn to wood.
        const bool metal_quad = shotgun[i].shape == ArtShape::Quad && shotgun[i].tone == Tone::Metal;
        EXPECT_EQ(s1897[i].tone, metal_quad ? Tone::Wood : shotgun[i].tone) << i;
        // The bool adds 0 or 1, so this counts the recoloured parts.
        wooden += metal_quad;
    }
    // Without this count the loop would also pass if the shotgun had no metal quads and nothing
    // were recoloured.
    EXPECT_EQ(wooden, 3);  // stock, grip and fore-end
    // The muzzle bead stays Light.
    EXPECT_EQ(s1897[4].shape, ArtShape::Circle);
    EXPECT_EQ(s1897[4].tone, Tone::Light);
}

// The records of one draw call, split into the shadow pass and the colour pass.
struct Painted {
    // Both lists follow the order of the part list, so index i means the same part in either of
    // them and in gun_art::drawing.
    std::vector<Drawn> shadow;
    std::vector<Drawn> colour;
};

// Records one draw call and cuts the result in the middle, relying on the painter to finish all
// shadows before the first colour. The Thompson's 13 parts give 26 records, of which the first 13
// are shadows.
Painted paint(std::string_view name, Category category, Box box, Color tint, float angle, float alpha) {
    RecordingCanvas canvas;
    gun_art::draw(canvas, name, category, box, tint, angle, alpha);
    const std::vector<Drawn>& all = canvas.drawn();
    const std::size_t half = all.size() / 2;
    // Integer division drops a remainder, so an odd count is caught here: 27 records would give a
    // half of 13, and twice 13 is 26.
    EXPECT_EQ(all.size(), 2 * half);
    // The records are copied out, because the reference points into the canvas, which ends with
    // this function.
    return {{all.begin(), all.begin() + static_cast<std::ptrdiff_t>(half)},
            {all.begin() + static_cast<std::ptrdiff_t>(half), all.end()}};
}

// Scaling and turning leave small float errors, so positions may differ by a thousandth of a
// pixel. The second coordinate of a Vec2 is called z and is the vertical one on screen.
void expect_near(Vec2 actual, Vec2 expected, const std::string& what) {
    EXPECT_NEAR(actual.x, expected.x, 1e-3f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-3f) << what;
}

// The tint has an alpha of its own, 0.5, so this test can tell whether the painter multiplies it
// with the 0.8 passed in or replaces it.
TEST(GunArt, PaintsAShadowPassThenEachPartInItsTone) {
    const Color tint{0.2f, 0.9f, 0.4f, 0.5f};
    const float alpha = 0.8f;
    const Painted painted = paint("Thompson", Category::Smg, {0, 0, 500, 200}, tint, 0, alpha);
    const auto parts = gun_art::drawing("Thompson", Category::Smg);
    ASSERT_EQ(painted.colour.size(), parts.size());

    std::set<Tone> seen;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The canvas has a shape type separate from the art's, so each part's shape is translated
        // before comparing.
        const Shape expected_shape = parts[i].shape == ArtShape::Circle ? Shape::Circle : Shape::Quad;
        EXPECT_EQ(painted.shadow[i].shape, expected_shape) << i;
        EXPECT_EQ(painted.colour[i].shape, expected_shape) << i;
        EXPECT_EQ(painted.shadow[i].color, shadow.with_alpha(alpha)) << i;

        Color expected;
        switch (parts[i].tone) {
            case Tone::Metal:
                expected = {0.33f, 0.35f, 0.40f, alpha};
                break;
            case Tone::Dark:
                expected = {0.17f, 0.18f, 0.21f, alpha};
                break;
            case Tone::Light:
                expected = {0.62f, 0.65f, 0.70f, alpha};
                break;
            case Tone::Wood:
                expected = {0.52f, 0.33f, 0.19f, alpha};
                break;
            case Tone::Accent:
                // Accent is the only tone with two opacities to combine: 0.5 times 0.8 gives 0.4.
                // The other tones take the passed alpha as it is.
                expected = tint.with_alpha(0.5f * alpha);
                break;
        }
        EXPECT_EQ(painted.colour[i].color, expected) << i;
        seen.insert(parts[i].tone);
    }
    // The Thompson uses every tone.
    EXPECT_EQ(seen.size(), 5u);
}

TEST(GunArt, FitsTheTighterSideAndCentresInTheBox) {
    // A 400 × 40 box: the height allows 1 pixel a unit, the width 4; the drawing is
    // centred at (210, 40).
    const Painted painted = paint("Pan", Category::Melee, {10, 20, 400, 40}, orange, 0, 1);
    const auto pan = gun_art::drawing("Pan", Category::Melee);
    // The handle: D 6–52 × 18–22.
    ASSERT_EQ(painted.colour[0].shape, Shape::Quad);
    // A point's offset from the sheet's centre (50, 20) is scaled and added to the centre of the
    // box. The corner (6, 18) is 44 left of and 2 above that centre, at one pixel a unit.
    expect_near(painted.colour[0].points[0], {210 - 44, 40 - 2}, "handle p0");
    expect_near(painted.colour[0].points[2], {210 + 2, 40 + 2}, "handle p2");
    // The pan's rim: D circle (68, 20) r 16.
    ASSERT_EQ(painted.colour[3].shape, Shape::Circle);
    expect_near(painted.colour[3].at, {210 + 18, 40}, "rim centre");
    EXPECT_NEAR(painted.colour[3].radius, 16.0f, 1e-4f);

    // A tall box: the width decides, 2 pixels a unit.
    const Painted tall = paint("Pan", Category::Melee, {0, 0, 200, 1000}, orange, 0, 1);
    // The width allows 200 / 100 = 2 pixels a unit and the height 1000 / 40 = 25, so 2 is used.
    // The rim's offset of 18 becomes 36, and the drawing stays centred at height 500.
    expect_near(tall.colour[3].at, {100 + 36, 500}, "rim centre, tall box");
    // Radii follow the same scale as positions: 16 units become 32 pixels.
    EXPECT_NEAR(tall.colour[3].radius, 32.0f, 1e-4f);
    EXPECT_EQ(pan.size(), tall.colour.size());
}

TEST(GunArt, TurnsClockwiseAboutTheBoxCentre) {
    // A quarter turn: the muzzle side points down the screen.
    const Painted painted = paint("Pan", Category::Melee, {0, 0, 100, 40}, orange, std::numbers::pi_v<float> / 2, 1);
    // With y growing downwards, a quarter turn takes an offset (x, y) from the centre to (-y, x).
    // The rim's offset (18, 0) thus becomes (0, 18), straight below the centre.
    expect_near(painted.colour[3].at, {50, 20 + 18}, "rim centre");
    // The handle's corner (6, 18) sits 44 left and 2 up of the centre; turned it is 44 down
    // and 2 right.
    expect_near(painted.colour[0].points[0], {50 + 2, 20 - 44}, "handle p0");
}

// The offset is 3.75 pixels each way, which is 1.5 units at 2.5 pixels a unit. It has to be added
// after the turn, because an offset turned with the gun would point elsewhere at each of these
// angles.
TEST(GunArt, ShadowFallsDownRightWhateverTheTurn) {
    const Box box{30, 40, 250, 100};  // 2.5 pixels a unit
    for (const float angle : {0.0f, 0.5f, -1.3f, 3.0f}) {
        const Painted painted = paint("AKM", Category::AssaultRifle, box, orange, angle, 1);
        ASSERT_EQ(painted.shadow.size(), painted.colour.size());
        for (std::size_t i = 0; i < painted.colour.size(); ++i) {
            const Drawn& s = painted.shadow[i];
            const Drawn& c = painted.colour[i];
            // A circle's record carries no corners of interest, so the corner loop runs zero times
            // for it and the check on its centre takes over.
            const int corners = c.shape == Shape::Quad ? 4 : 0;
            for (int k = 0; k < corners; ++k) {
                expect_near(s.points[k] - c.points[k], {3.75f, 3.75f},
                            "angle " + std::to_string(angle) + " part " + std::to_string(i));
            }
            if (c.shape == Shape::Circle) {
                expect_near(s.at - c.at, {3.75f, 3.75f}, "circle " + std::to_string(i));
                // The shadow is moved but not enlarged, so the radii must be exactly equal.
                EXPECT_EQ(s.radius, c.radius);
            }
        }
    }
}

// A side of zero length makes the scale zero, and every offset vanishes. The first box then
// collapses onto (10, 40) and the second onto (60, 20), whatever the angle.
TEST(GunArt, EmptyBoxCollapsesOntoItsCentre) {
    for (const Box box : {Box{10, 20, 0, 40}, Box{10, 20, 100, 0}}) {
        const Vec2 centre{box.left + box.width / 2, box.top + box.height / 2};
        const Painted painted = paint("M24", Category::Sniper, box, orange, 0.3f, 1);
        for (const auto* pass : {&painted.shadow, &painted.colour}) {
            for (const Drawn& d : *pass) {
                if (d.shape == Shape::Circle) {
                    expect_near(d.at, centre, "circle");
                    // An exact comparison works here, since any finite radius times a scale of
                    // zero is zero.
                    EXPECT_EQ(d.radius, 0.0f);
                } else {
                    for (const Vec2 p : d.points) expect_near(p, centre, "corner");
                }
            }
        }
    }
}

// The fit has to ignore a quotient that is not a number and use the other: 80 / 40 = 2 pixels a
// unit, which makes the rim's 16 units 32 pixels. Only a radius is checked, because a centre
// derived from such a width is not a number either.
TEST(GunArt, NotANumberWidthFitsByHeight) {
    const Painted painted = paint("Pan", Category::Melee, {0, 0, std::nanf(""), 80}, orange, 0, 1);
    EXPECT_NEAR(painted.colour[3].radius, 32.0f, 1e-4f);  // 2 pixels a unit
}

TEST(GunArt, AlphaZeroPaintsNothingVisible) {
    const Painted painted = paint("Kar98k", Category::Sniper, {0, 0, 300, 120}, orange, 0, 0);
    for (const auto* pass : {&painted.shadow, &painted.colour}) {
        // Tinted parts reach zero as well, because their own alpha is multiplied by the one passed
        // in.
        for (const Drawn& d : *pass) EXPECT_EQ(d.color.a, 0.0f);
    }
}

// The expectations are built from the same weapon list and part lists the game uses, so adding a
// weapon does not require editing this test.
TEST(GunArt, GalleryShowsEveryBuiltInWeaponAndEachCategory) {
    RecordingCanvas canvas({1600.0f, 1000.0f});
    gun_art::gallery(canvas);

    const auto arsenal = builtin::weapons();
    ASSERT_TRUE(arsenal.has_value());
    std::vector<std::string> expected_labels;
    std::size_t expected_shapes = 0;
    for (const WeaponDef& weapon : arsenal->weapons) {
        expected_labels.push_back(weapon.name);
        // Each part is painted twice, once as shadow and once in colour: a 12-part drawing adds 24
        // shapes.
        expected_shapes += 2 * gun_art::drawing(weapon.name, weapon.category).size();
    }
    for (const Category category : {Category::Smg, Category::AssaultRifle, Category::Dmr, Category::Sniper,
                                    Category::Shotgun, Category::Pistol, Category::Melee}) {
        expected_labels.push_back("new " + std::string(to_string(category)));
        expected_shapes += 2 * gun_art::generic(category).size();
    }
    // Order counts too: the weapons come first, in the order of the list, then the seven
    // categories. Each label is recorded once, so labels have no shadow copy.
    EXPECT_EQ(canvas.texts(), expected_labels);
    // An exact total means that any further quad or circle the gallery drew, such as decoration,
    // would fail here.
    EXPECT_EQ(canvas.count(Shape::Quad) + canvas.count(Shape::Circle), expected_shapes);

    // Every label and every part stays on the canvas.
    for (const Drawn& d : canvas.drawn()) {
        if (d.shape == Shape::Quad) {
            for (const Vec2 p : d.points) {
                EXPECT_GE(p.x, 0.0f);
                EXPECT_LE(p.x, 1600.0f);
                EXPECT_GE(p.z, 0.0f);
                EXPECT_LE(p.z, 1000.0f);
            }
        }
        if (d.shape == Shape::Text) {
            EXPECT_GE(d.at.x, 0.0f);
            // A label starts at its left edge, so its right end is that position plus the width
            // the canvas measures for it.
            EXPECT_LE(d.at.x + canvas.measure_text(d.text, d.size), 1600.0f);
            EXPECT_LE(d.at.z, 1000.0f);
        }
    }
}

}  // namespace
}  // namespace vb::draw
