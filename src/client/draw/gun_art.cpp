// Gun art: the drawing tables and the painter that fits, turns and fades them.
#include "client/draw/gun_art.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>

#include "client/draw/palette.hpp"
#include "core/builtin.hpp"
#include "core/text.hpp"

namespace vb::draw::gun_art {
namespace {

// ---------------------------------------------------------------------------------------
// Table notation. Each entry reads like a row of the drawing sheets:
//   box(M, 22, 56, 11, 20)                    Metal rectangle x 22..56, y 11..20
//   quad(D, {44, 20}, {51, 20}, {54, 29}, {47, 30})   Dark four-corner shape, corners in order
//   circle(L, {50, 21}, 2.2)                  Light circle, centre and radius

constexpr Tone M = Tone::Metal;
constexpr Tone D = Tone::Dark;
constexpr Tone L = Tone::Light;
constexpr Tone W = Tone::Wood;
// Accent parts have no colour of their own in the tables: `draw` paints them in the caller's tint,
// so the same drawing can carry a different colour at each call.
constexpr Tone A = Tone::Accent;

// Doubles let the rows be written as plain numbers such as 16.5, without a float suffix; `point`
// narrows them once. Coordinates lie on a sheet 100 units wide and 40 high, with y growing
// downwards.
struct At {
    double x, y;
};

constexpr Vec2 point(At p) { return {static_cast<float>(p.x), static_cast<float>(p.y)}; }

// Corners must follow the outline in order. Swapping two neighbours makes the sides cross, and the
// shape is no longer the intended one.
constexpr ArtPart quad(Tone tone, At p0, At p1, At p2, At p3) {
    return {ArtShape::Quad, tone, {point(p0), point(p1), point(p2), point(p3)}, {}, 0.0f};
}

// The arguments go x, x, y, y, not corner by corner. `box(M, 22, 56, 11, 20)` becomes the corners
// (22, 11), (56, 11), (56, 20), (22, 20). The result is an ordinary Quad, so whatever `drawing`
// does to Metal quads also applies to boxes.
constexpr ArtPart box(Tone tone, double x0, double x1, double y0, double y1) {
    return quad(tone, {x0, y0}, {x1, y0}, {x1, y1}, {x0, y1});
}

constexpr ArtPart circle(Tone tone, At centre, double radius) {
    return {ArtShape::Circle, tone, {}, point(centre), static_cast<float>(radius)};
}

// Arguments of a telescopic sight appended to a drawing.
struct ScopeAt {
    // `rear` and `front` are the x ends of the sight, `top` is its upper y and `height` the depth
    // of its tube, all in sheet units. `scope` derives the remaining measures from these four.
    float rear, front, top, height;
};

// ---------------------------------------------------------------------------------------
// Category drawings.

constexpr ArtPart smg_parts[] = {
    box(D, 14, 20, 12, 25),
    box(D, 20, 34, 13, 16.5),
    box(D, 20, 30, 21, 24),
    quad(D, {52, 21}, {59, 21}, {60, 35}, {53, 35}),
    quad(M, {40, 21}, {47, 21}, {45, 33}, {38, 33}),
    box(D, 68, 82, 13.5, 17),
    box(M, 80, 86, 13, 17.5),
    box(M, 34, 68, 10, 21),
    box(L, 34, 68, 10, 11.5),
    box(A, 56, 66, 16, 18),
};

constexpr ArtPart assault_rifle_parts[] = {
    quad(D, {3, 12}, {20, 13}, {20, 21}, {3, 25}),
    box(D, 20, 28, 13, 17),
    quad(D, {46, 21}, {54, 21}, {58, 36}, {50, 37}),
    quad(M, {34, 21}, {41, 21}, {39, 33}, {32, 33}),
    box(D, 30, 58, 7, 10),
    box(D, 76, 78, 6.5, 10.5),
    box(M, 28, 60, 10, 21),
    box(L, 28, 60, 10, 11.5),
    box(D, 60, 80, 10.5, 20),
    box(M, 63, 77, 13, 14.5),
    box(M, 63, 77, 16, 17.5),
    box(D, 80, 92, 13.5, 16.5),
    box(M, 92, 97, 12.5, 17.5),
    box(A, 44, 58, 16, 18),
};

constexpr ArtPart dmr_parts[] = {
    quad(M, {2, 13}, {24, 12}, {24, 22}, {2, 26}),
    box(D, 42, 49, 20, 29),
    quad(M, {30, 20}, {37, 20}, {35, 31}, {28, 31}),
    box(M, 24, 58, 11, 20),
    box(L, 24, 58, 11, 12.5),
    box(D, 58, 78, 12, 19),
    box(D, 78, 95, 14, 16.5),
    box(M, 94, 98, 13, 17.5),
    box(A, 40, 56, 15, 17),
};

// The Dark box at x 46..48 reaches up to y 19, but the Metal box painted after it ends at y 20, so
// only y 20..23 stays visible. Overlaps like this join parts without a seam. The AWM starts from
// this drawing as well.
constexpr ArtPart sniper_parts[] = {
    quad(M, {1, 11}, {26, 13}, {26, 23}, {1, 28}),
    box(D, 10, 24, 9, 13),
    box(D, 40, 46, 20, 26),
    quad(M, {30, 20}, {37, 20}, {36, 30}, {29, 30}),
    box(D, 46, 48, 19, 23),
    circle(L, {48, 23.5}, 2.2),
    box(M, 26, 52, 12, 20),
    box(L, 26, 52, 12, 13.5),
    box(D, 52, 94, 14, 16.5),
    box(M, 93, 99, 12.5, 18),
    box(A, 28, 40, 17, 18.5),
};

// The S1897 is this drawing with `wooden` set. Its three Metal shapes, the two slanted quads and
// the box at x 56..74, turn to Wood, so the tone chosen for a part here also decides what changes
// there.
constexpr ArtPart shotgun_parts[] = {
    quad(M, {3, 13}, {26, 14}, {26, 21}, {3, 27}),
    quad(M, {30, 21}, {36, 21}, {32, 30}, {26, 29}),
    box(D, 46, 97, 11.5, 14.5),
    box(D, 46, 82, 15.5, 18.5),
    circle(L, {95, 10.5}, 1),
    box(D, 26, 46, 11, 21),
    box(L, 26, 46, 11, 12.5),
    box(M, 56, 74, 14.5, 21),
    box(D, 59, 60.5, 15, 21),
    box(D, 63, 64.5, 15, 21),
    box(D, 67, 68.5, 15, 21),
    box(D, 71, 72.5, 15, 21),
    box(A, 28, 44, 15, 17),
};

constexpr ArtPart pistol_parts[] = {
    quad(D, {37, 22.5}, {46, 22.5}, {44, 35}, {34, 34}),
    box(D, 46, 53, 26, 27.5),
    box(D, 36, 66, 19, 22.5),
    box(D, 66, 69, 14, 17),
    box(D, 32, 34.5, 10.5, 12.5),
    box(M, 32, 68, 12, 19),
    box(L, 32, 68, 12, 13.3),
    box(D, 35, 36.5, 13.5, 18.5),
    box(D, 38, 39.5, 13.5, 18.5),
    box(D, 41, 42.5, 13.5, 18.5),
    box(A, 55, 64, 15, 16.5),
};

// The Metal disc of radius 13.5 lies over the Dark one of radius 16 with the same centre, which
// leaves a rim 2.5 units wide. The handle ends at x 52, exactly the rim's left edge (68 - 16).
constexpr ArtPart pan_parts[] = {
    box(D, 6, 52, 18, 22),     box(A, 6, 26, 17.5, 22.5), circle(M, {10, 20}, 1.2), circle(D, {68, 20}, 16),
    circle(M, {68, 20}, 13.5), circle(L, {63, 15}, 4),    circle(L, {52, 20}, 1.5),
};

// `parts` only views one of the arrays above. Those have static storage, so the view stays valid
// for the whole run.
struct CategoryArt {
    Category category;
    std::span<const ArtPart> parts;
    std::optional<ScopeAt> scope;
};

// The Smg row must stay first, because `generic` starts from row 0 and keeps it when no category
// matches. Each row also adds one cell to `gallery`. The sniper's sight shows how a scope is
// fitted: 2.5 + 6 puts the top of its mounts at y 8.5, and their 3.5 units end at y 12, where the
// receiver box begins.
constexpr CategoryArt category_art[] = {
    {Category::Smg, smg_parts, std::nullopt},
    {Category::AssaultRifle, assault_rifle_parts, std::nullopt},
    {Category::Dmr, dmr_parts, ScopeAt{28, 57.5f, 2, 5}},
    {Category::Sniper, sniper_parts, ScopeAt{25, 58.5f, 2.5f, 6}},
    {Category::Shotgun, shotgun_parts, std::nullopt},
    {Category::Pistol, pistol_parts, std::nullopt},
    {Category::Melee, pan_parts, std::nullopt},
};

// ---------------------------------------------------------------------------------------
// Weapon drawings.

constexpr ArtPart ump45_parts[] = {
    box(D, 12, 16, 12, 26),
    box(D, 16, 30, 13, 16),
    box(D, 16, 26, 22, 25),
    quad(D, {50, 22}, {57, 22}, {59, 36}, {52, 36}),
    quad(M, {36, 22}, {43, 22}, {41, 33}, {34, 33}),
    box(D, 34, 38, 7, 10),
    box(D, 62, 64, 7, 10),
    box(M, 30, 66, 10, 22),
    box(L, 30, 66, 10, 11.5),
    box(D, 66, 78, 14, 17),
    box(M, 78, 84, 13, 18),
    box(A, 56, 64, 17, 19),
};

constexpr ArtPart vector_parts[] = {
    box(D, 18, 22, 12, 24),
    box(D, 22, 30, 12, 15.5),
    box(D, 48, 55, 27, 38),
    quad(M, {34, 16}, {41, 16}, {38, 30}, {31, 30}),
    box(D, 36, 66, 7, 9),
    box(M, 30, 70, 9, 16),
    box(L, 30, 70, 9, 10.5),
    quad(D, {38, 16}, {64, 16}, {58, 28}, {44, 28}),
    quad(A, {46, 18}, {58, 18}, {56, 21}, {47, 21}),
    box(D, 70, 80, 11, 14),
};

constexpr ArtPart uzi_parts[] = {
    box(D, 26, 30, 11, 19),    quad(D, {40, 20}, {48, 20}, {47, 38}, {39, 38}),
    box(M, 41, 47, 21, 27),    box(D, 48, 55, 26, 27.5),
    box(M, 30, 66, 11, 20),    box(L, 30, 66, 11, 12.5),
    circle(L, {36, 9.5}, 1.5), box(D, 66, 72, 13.5, 17),
    box(A, 54, 63, 15, 17),
};

// The disc at (48, 26) with radius 7.5 reaches up to y 18.5. The Metal box comes later and covers
// it down to y 20, so the disc seems to hang from beneath.
constexpr ArtPart thompson_parts[] = {
    quad(W, {6, 14}, {26, 13}, {26, 21}, {6, 27}),
    quad(W, {32, 20}, {38, 20}, {37, 31}, {30, 31}),
    circle(D, {48, 26}, 7.5),
    circle(M, {48, 26}, 3),
    box(M, 26, 56, 11, 20),
    box(L, 26, 56, 11, 12.5),
    box(D, 56, 82, 13, 17),
    box(M, 58, 59.5, 11.5, 18.5),
    box(M, 61, 62.5, 11.5, 18.5),
    box(M, 64, 65.5, 11.5, 18.5),
    quad(W, {66, 17}, {72, 17}, {71, 29}, {65, 29}),
    box(M, 82, 88, 12.5, 17.5),
    box(A, 42, 54, 15, 17),
};

// The second and third quads share the edge from (54, 29) to (47, 30) and together form one bent
// shape. Moving that edge in one of them means moving it in the other.
constexpr ArtPart akm_parts[] = {
    quad(W, {2, 15}, {22, 13}, {22, 21}, {2, 28}),
    quad(D, {44, 20}, {51, 20}, {54, 29}, {47, 30}),
    quad(D, {47, 30}, {54, 29}, {60, 37}, {53, 38}),
    quad(D, {30, 20}, {36, 20}, {34, 31}, {28, 31}),
    box(M, 22, 56, 11, 20),
    box(L, 22, 56, 11, 12.5),
    box(D, 56, 74, 10, 12.5),
    box(W, 56, 74, 13, 20),
    box(D, 74, 90, 14, 16.5),
    box(D, 86, 88, 10, 14),
    quad(M, {90, 13}, {96, 13.5}, {96, 17}, {90, 17.5}),
    box(A, 38, 50, 15, 17),
};

constexpr ArtPart scar_l_parts[] = {
    quad(D, {6, 11}, {24, 12}, {24, 22}, {8, 25}),
    box(M, 11, 20, 15, 19),
    quad(D, {40, 22}, {47, 22}, {48, 35}, {41, 35}),
    quad(M, {30, 22}, {36, 22}, {34, 32}, {28, 32}),
    box(D, 28, 52, 16, 22),
    box(D, 28, 68, 6, 8),
    box(M, 24, 72, 8, 16),
    box(L, 24, 72, 8, 9.5),
    box(D, 72, 88, 11, 14),
    box(M, 88, 94, 10, 15),
    box(A, 56, 70, 12, 14),
};

constexpr ArtPart groza_parts[] = {
    box(D, 12, 15, 13, 26),
    quad(D, {24, 24}, {31, 23}, {34, 36}, {27, 37}),
    quad(D, {44, 22}, {51, 22}, {49, 33}, {42, 33}),
    box(D, 36, 44, 22, 24),
    box(D, 50, 58, 6, 10),
    quad(M, {14, 12}, {66, 10}, {66, 22}, {14, 27}),
    box(L, 18, 66, 10.5, 12),
    box(D, 66, 76, 12, 20),
    box(D, 76, 86, 14, 17),
    box(A, 48, 62, 14, 16),
};

// Wood comes before Metal here: the Metal box ends at y 17 and the Wood box at y 19, so a strip of
// wood 2 units high shows below the metal.
constexpr ArtPart sks_parts[] = {
    quad(W, {2, 14}, {24, 13}, {30, 21}, {2, 27}),
    box(D, 40, 48, 19, 24),
    box(D, 32, 40, 19, 22),
    box(L, 70, 92, 17, 18.5),
    box(W, 30, 72, 13, 19),
    box(M, 24, 50, 11, 17),
    box(D, 72, 94, 14, 16),
    box(A, 56, 66, 15, 17),
};

constexpr ArtPart mini14_parts[] = {
    quad(D, {4, 13}, {26, 12}, {28, 21}, {4, 25}),
    quad(D, {44, 18}, {51, 18}, {53, 30}, {46, 30}),
    box(D, 38, 46, 10, 11),
    box(D, 34, 50, 5, 10),
    box(A, 49, 50, 6, 9),
    box(M, 26, 58, 11, 18),
    box(L, 26, 58, 11, 12.5),
    box(D, 58, 76, 12, 18),
    box(M, 60, 74, 14, 15),
    box(D, 76, 94, 13.5, 15.5),
    box(M, 94, 98, 12.5, 16.5),
    box(A, 28, 40, 15, 16.5),
};

// The bar at y 5..7 and its two posts leave x 32..48, y 7..10 unpainted, so the background shows
// through between them and the body.
constexpr ArtPart slr_parts[] = {
    quad(M, {1, 12}, {22, 12}, {22, 22}, {1, 26}),
    box(D, 40, 48, 20, 33),
    quad(M, {28, 20}, {34, 20}, {32, 31}, {26, 31}),
    box(D, 30, 50, 5, 7),
    box(D, 30, 32, 7, 10),
    box(D, 48, 50, 7, 10),
    box(D, 22, 58, 10, 20),
    box(L, 22, 58, 10, 11.5),
    box(M, 58, 78, 11, 19),
    box(D, 78, 94, 13.5, 16),
    box(M, 94, 99, 12, 17.5),
    box(A, 60, 76, 14, 16),
};

constexpr ArtPart kar98k_parts[] = {
    quad(W, {1, 13}, {28, 14}, {28, 21}, {1, 28}),
    box(D, 34, 40, 19, 21),
    box(W, 28, 70, 14, 19),
    box(M, 28, 50, 12, 15),
    box(L, 44, 46, 15, 21),
    circle(L, {46, 22}, 2),
    box(D, 70, 98, 14.5, 16.5),
    box(A, 60, 64, 14, 19),
};

constexpr ArtPart m24_parts[] = {
    quad(M, {2, 12}, {30, 13}, {30, 22}, {2, 27}),
    box(M, 10, 26, 9, 13),
    box(M, 30, 70, 13, 20),
    box(L, 2, 30, 12, 13),
    box(D, 30, 52, 11, 15),
    box(D, 48, 50, 15, 20),
    circle(L, {50, 21}, 2.2),
    circle(L, {62, 21.5}, 1.2),
    box(D, 70, 96, 13.5, 17),
    box(A, 14, 26, 17, 19),
};

// The two long Dark boxes leave half a unit between them, y 15..15.5, which keeps them readable as
// two separate bars.
constexpr ArtPart s686_parts[] = {
    quad(W, {4, 14}, {30, 13}, {30, 22}, {4, 28}),
    box(D, 32, 38, 21, 23.5),
    box(L, 30, 44, 12, 21),
    box(D, 44, 96, 12, 15),
    box(D, 44, 96, 15.5, 18.5),
    box(W, 46, 64, 18.5, 22),
    circle(M, {44, 19}, 1.2),
    circle(L, {95, 11.5}, 0.8),
    box(A, 32, 42, 15, 17),
};

constexpr ArtPart s12k_parts[] = {
    quad(D, {4, 14}, {22, 13}, {22, 21}, {4, 27}),
    quad(D, {42, 21}, {52, 21}, {53, 33}, {43, 33}),
    quad(D, {28, 21}, {34, 21}, {32, 31}, {26, 31}),
    box(D, 56, 72, 8.5, 10.5),
    box(M, 22, 56, 10, 21),
    box(L, 22, 56, 10, 11.5),
    box(D, 56, 74, 11, 20),
    box(D, 74, 92, 12.5, 16.5),
    box(M, 92, 97, 11.5, 17.5),
    box(D, 93.5, 94.5, 11.5, 17.5),
    box(A, 36, 52, 15, 17),
};

// The upper body is two Metal boxes with a lower Light box between them. From x 48 to 56 the light
// part fills only y 14..17, so the space above and below it stays open.
constexpr ArtPart p92_parts[] = {
    quad(D, {36, 22}, {45, 22}, {43, 35}, {33, 34}),
    box(M, 37, 43, 24, 31),
    box(D, 46, 53, 26, 27.5),
    box(D, 36, 66, 19, 22.5),
    box(L, 48, 56, 14, 17),
    box(M, 32, 48, 12, 19),
    box(M, 56, 68, 12, 19),
    box(D, 68, 70, 14, 17),
    box(A, 58, 65, 15, 16.5),
};

// The Dark box hides most of the Metal one before it, leaving metal visible at x 36..40 and along
// y 21..22. The two narrow Metal strips must come after the Dark box to show on it.
constexpr ArtPart r1895_parts[] = {
    quad(W, {30, 20}, {38, 20}, {36, 34}, {26, 33}),
    quad(D, {34, 9}, {37, 9}, {39, 13}, {36, 13}),
    box(D, 42, 50, 24, 25.5),
    box(M, 36, 48, 13, 22),
    box(D, 40, 52, 12, 21),
    box(M, 42, 43, 13, 20),
    box(M, 46, 47, 13, 20),
    box(D, 52, 76, 13.5, 17),
    box(M, 52, 70, 17.5, 19),
    box(D, 73, 75, 11.5, 13.5),
    box(A, 56, 66, 14.5, 15.5),
};
// The M416's sight on the top rail.
constexpr ArtPart m416_sight_parts[] = {
    box(D, 38, 50, 3, 7),
    box(A, 48.5, 49.5, 3.5, 6.5),
};

// The AWM's two crossed bipod legs.
constexpr ArtPart awm_bipod_parts[] = {
    quad(D, {70, 16.5}, {72, 16.5}, {78, 30}, {76, 30}),
    quad(D, {74, 16.5}, {76, 16.5}, {70, 30}, {68, 30}),
};

// A weapon's drawing: the category drawing `base` (when given), then `parts`, then a scope;
// `wooden` turns every Metal quad of the result into Wood.
struct WeaponArt {
    std::string_view name;
    // Names the category drawing to start from, whatever category the caller passes. That drawing
    // brings its own scope, so a row built on a scoped category leaves `scope` empty, or two
    // sights would be painted.
    std::optional<Category> base;
    std::span<const ArtPart> parts;
    std::optional<ScopeAt> scope;
    bool wooden = false;
};

// Names are compared exactly, including case and hyphens, and the first matching row is used. A
// weapon without a row is still drawn, with the shape of its category. For the AWM, the sniper
// drawing comes with its scope and the crossed legs are painted last, starting at y 16.5, the
// underside of the barrel.
constexpr WeaponArt weapon_art[] = {
    {"UMP45", std::nullopt, ump45_parts, std::nullopt},
    {"Vector", std::nullopt, vector_parts, std::nullopt},
    {"Uzi", std::nullopt, uzi_parts, std::nullopt},
    {"Thompson", std::nullopt, thompson_parts, std::nullopt},
    {"M416", Category::AssaultRifle, m416_sight_parts, std::nullopt},
    {"AKM", std::nullopt, akm_parts, std::nullopt},
    {"SCAR-L", std::nullopt, scar_l_parts, std::nullopt},
    {"Groza", std::nullopt, groza_parts, std::nullopt},
    {"SKS", std::nullopt, sks_parts, ScopeAt{28, 55, 3, 4.5f}},
    {"Mini14", std::nullopt, mini14_parts, std::nullopt},
    {"SLR", std::nullopt, slr_parts, std::nullopt},
    {"Kar98k", std::nullopt, kar98k_parts, ScopeAt{27, 56, 5, 4.5f}},
    {"M24", std::nullopt, m24_parts, ScopeAt{29, 60, 3.5f, 5}},
    {"AWM", Category::Sniper, awm_bipod_parts, std::nullopt},
    {"S686", std::nullopt, s686_parts, std::nullopt},
    {"S1897", Category::Shotgun, {}, std::nullopt, true},
    {"S12K", std::nullopt, s12k_parts, std::nullopt},
    {"P92", std::nullopt, p92_parts, std::nullopt},
    {"R1895", std::nullopt, r1895_parts, std::nullopt},
};

// ---------------------------------------------------------------------------------------

struct ToneColor {
    Tone tone;
    Color color;
};

// Accent has no row because its colour comes from the caller. Any other tone without a row would
// come out white from `tone_color`.
constexpr ToneColor tone_colors[] = {
    {Tone::Metal, {0.33f, 0.35f, 0.40f, 1.0f}},
    {Tone::Dark, {0.17f, 0.18f, 0.21f, 1.0f}},
    {Tone::Light, {0.62f, 0.65f, 0.70f, 1.0f}},
    {Tone::Wood, {0.52f, 0.33f, 0.19f, 1.0f}},
};

// Copies the parts, so a temporary such as the result of `scope` may be passed directly: it lives
// until the call ends. `parts` must not view `out` itself, since inserting can move its storage.
void append(std::vector<ArtPart>& out, std::span<const ArtPart> parts) {
    out.insert(out.end(), parts.begin(), parts.end());
}

// The drawing's centre; fitting and turning happen about it.
constexpr Vec2 art_centre{50.0f, 20.0f};

}  // namespace

Color tone_color(Tone tone) {
    for (const ToneColor& entry : tone_colors) {
        if (entry.tone == tone) return entry.color;
    }
    return palette::white;  // Accent: the caller's tint stands in when painting
}

// Builds a sight from its ends, top and tube depth. With 25, 58.5, 2.5 and 6 the tube covers x
// 27..55.5 and y 3.5..8.5, and the front bell x 53.5..58.5 and y 2..10. The glint comes last
// because it lies on the bell, and being Accent it takes the caller's tint.
std::vector<ArtPart> scope(float rear, float front, float top, float height) {
    const float a = rear, b = front, c = top, h = height;
    return {
        box(D, a + 6, a + 8, c + h, c + h + 3.5),  // rear mount
        box(D, b - 8, b - 6, c + h, c + h + 3.5),  // front mount
        box(D, a + 2, b - 3, c + 1, c + h),        // tube
        box(D, a, a + 5, c, c + h + 1),            // rear cap
        box(D, b - 5, b, c - 0.5, c + h + 1.5),    // front bell
        box(A, b - 0.5, b, c + 0.5, c + h + 0.5),  // lens glint
    };
}

std::vector<ArtPart> generic(Category category) {
    const CategoryArt* art = &category_art[0];  // Smg, also for values outside the list
    for (const CategoryArt& entry : category_art) {
        if (entry.category == category) art = &entry;
    }
    std::vector<ArtPart> parts(art->parts.begin(), art->parts.end());
    // The scope goes after the category's own parts and is therefore painted over them where they
    // overlap.
    if (art->scope) append(parts, scope(art->scope->rear, art->scope->front, art->scope->top, art->scope->height));
    return parts;
}

// `category` matters only when no row has this name; a known weapon keeps its own drawing even if
// the caller passes another category.
std::vector<ArtPart> drawing(std::string_view name, Category category) {
    for (const WeaponArt& art : weapon_art) {
        if (art.name != name) continue;
        std::vector<ArtPart> parts;
        if (art.base) parts = generic(*art.base);
        append(parts, art.parts);
        if (art.scope) append(parts, scope(art.scope->rear, art.scope->front, art.scope->top, art.scope->height));
        // Runs once base, own parts and scope are all in the list, so the change reaches each of
        // them. Circles keep their tone.
        if (art.wooden) {
            for (ArtPart& part : parts) {
                if (part.shape == ArtShape::Quad && part.tone == Tone::Metal) {
                    part.tone = Tone::Wood;
                }
            }
        }
        return parts;
    }
    return generic(category);
}

// Fits the 100 by 40 sheet into `box` without distortion and centres it. A box of 200 by 100 gives
// a scale of min(2, 2.5) = 2, so the art covers 200 by 80 with 10 pixels free above and below. The
// fit ignores `angle`: after a quarter turn the same art would be 200 high and reach outside the
// box.
void draw(Canvas& canvas, std::string_view name, Category category, Box box, Color tint, float angle, float alpha) {
    const std::vector<ArtPart> parts = drawing(name, category);

    // Pixels per unit from the tighter side; fmin takes the other side when one is NaN.
    const float k = std::fmin(box.width / 100.0f, box.height / 40.0f);
    const Vec2 centre{box.left + box.width / 2.0f, box.top + box.height / 2.0f};
    const float cos_a = std::cos(angle);
    const float sin_a = std::sin(angle);
    // Maps a sheet point to the canvas: move the sheet's centre to the origin, scale, turn, then
    // move to the box's centre. At a scale of 2 and a quarter turn, (60, 20) becomes (20, 0), then
    // (0, 20), so a positive angle swings the right end downwards. `offset` is added after
    // turning, which keeps the shadow's direction fixed.
    const auto place = [&](Vec2 p, Vec2 offset) {
        const Vec2 q = (p - art_centre) * k;
        return Vec2{q.x * cos_a - q.z * sin_a, q.x * sin_a + q.z * cos_a} + centre + offset;
    };

    // Paints the whole drawing once. The shadow gets a complete pass before the colours; painting
    // both part by part would drop one part's shadow onto its neighbours.
    const auto pass = [&](Vec2 offset, auto color_of) {
        for (const ArtPart& part : parts) {
            const Color color = color_of(part.tone);
            if (part.shape == ArtShape::Circle) {
                // A circle looks the same at any angle, so only its centre is turned and its
                // radius is just scaled.
                canvas.circle(place(part.centre, offset), part.radius * k, color);
            } else {
                canvas.quad({place(part.corners[0], offset), place(part.corners[1], offset),
                             place(part.corners[2], offset), place(part.corners[3], offset)},
                            color);
            }
        }
    };

    // The shadow falls down and to the right on screen whatever the turn.
    const float drop = shadow_offset * k;
    pass(Vec2{drop, drop}, [&](Tone) { return shadow_color.with_alpha(alpha); });
    pass(Vec2{}, [&](Tone tone) {
        const Color base = tone == Tone::Accent ? tint : tone_color(tone);
        // The colour's own alpha is multiplied in, so a half-transparent tint stays fainter than
        // the other parts: 0.5 at an `alpha` of 0.5 gives 0.25.
        return base.with_alpha(base.a * alpha);
    });
}

void gallery(Canvas& canvas) {
    struct Entry {
        // An owned string, because the arsenal is gone after the `if` below and the "new ..."
        // names are built on the spot.
        std::string name;
        Category category;
    };
    std::vector<Entry> entries;
    // When the built-in weapons fail to load, the page still shows the category drawings.
    if (const auto arsenal = builtin::weapons()) {
        for (const WeaponDef& weapon : arsenal->weapons) {
            entries.push_back({weapon.name, weapon.category});
        }
    }
    // A name the tables do not know, once per category: it gets the category drawing.
    for (const CategoryArt& entry : category_art) {
        entries.push_back({cat("new ", to_string(entry.category)), entry.category});
    }

    constexpr std::size_t columns = 4;
    // Rounds up so that a partly filled last row counts: 8 entries need 2 rows, 9 need 3. The
    // category cells are added in any case, so `rows` is never 0 in the division below.
    const std::size_t rows = (entries.size() + columns - 1) / columns;
    const Vec2 window = canvas.size();
    const float cell_w = window.x / static_cast<float>(columns);
    const float cell_h = window.z / static_cast<float>(rows);
    // The label takes 14% of the cell's height but stays within 10 to 22 pixels: a cell 100 high
    // gets 14, one 200 high gets 22 instead of 28.
    const float label = std::clamp(cell_h * 0.14f, 10.0f, 22.0f);
    const float margin = std::min(cell_w, cell_h) * 0.06f;

    canvas.set_screen_space();
    canvas.clear({0.80f, 0.82f, 0.86f, 1.0f});
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Cells fill row by row: entry 5 lands in column 1 (5 % 4) of row 1 (5 / 4).
        const float left = cell_w * static_cast<float>(i % columns);
        const float top = cell_h * static_cast<float>(i / columns);
        // Leaves a margin on all sides and 1.3 label heights at the bottom for the name. A cell of
        // 200 by 150 has a margin of 9 and a label of 21, so the box is 182 wide and 150 - 18 -
        // 27.3 = 104.7 high.
        const Box target{left + margin, top + margin, cell_w - 2.0f * margin, cell_h - 2.0f * margin - label * 1.3f};
        canvas.rect_lines(target.left, target.top, target.width, target.height, 1.0f, {1.0f, 1.0f, 1.0f, 0.6f});
        draw(canvas, entries[i].name, entries[i].category, target, palette::orange, 0.0f, 1.0f);
        const float text_w = canvas.measure_text(entries[i].name, label);
        // Half of the unused width goes on each side: a name 80 wide in a cell of 200 starts 60
        // from the cell's left edge. A name wider than its cell sticks out equally on both sides.
        canvas.text(entries[i].name, left + (cell_w - text_w) / 2.0f, top + cell_h - margin, label, palette::ink);
    }
}

}  // namespace vb::draw::gun_art
