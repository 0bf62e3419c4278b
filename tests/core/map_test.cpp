// Map definitions: reading, listing and loading map files, symmetry expansion, validation
// with its order of checks, the gap rule, and the exact texts of every map error.
#include "core/map.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "core/number_text.hpp"
#include "sim_fixtures.hpp"

namespace vb {
namespace {

namespace fs = std::filesystem;

// Every gap error ends with this text. It starts with a space and the unit because the measured
// distance, printed with two decimals, comes directly before it, as in "leave a 0.45 m gap".
const std::string gap_advice = " m gap; players get stuck in anything under 0.9 m, so close it or widen it";

// A valid, unmirrored map on a 24 x 44 m floor with one spawn and one spawn area per team
// and nothing on the floor; cases add to it or break it.
MapDef test_map() {
    // The numbers leave room for cases to shift one thing at a time. The Red area spans z from
    // -21.7 to -18.1 (centre -19.9, half depth 1.8), so it ends 0.3 m short of the floor edge at
    // -22 and contains the spawn at z = -19. Blue is the same with the sign of z turned. Symmetry
    // is left at its default, which expand treats as no mirroring.
    MapDef map;
    map.name = "Test";
    map.size = {24.0f, 44.0f};
    map.spawns = {{Team::Red, {0.0f, -19.0f}}, {Team::Blue, {0.0f, 19.0f}}};
    map.spawn_areas = {{Team::Red, {0.0f, -19.9f}, {7.0f, 3.6f}}, {Team::Blue, {0.0f, 19.9f}, {7.0f, 3.6f}}};
    return map;
}

// The defaults make a piece unturned and not unique, so expand copies it when the map is mirrored.
Piece map_piece(PieceKind kind, Vec2 at, Vec2 size, float rotation_deg = 0.0f, bool unique = false) {
    return Piece{kind, at, size, rotation_deg, unique};
}

// Turns the optional error into plain text, so one string comparison covers both "wrong error" and
// "no error", and a failure prints the message itself.
std::string text_of(const std::optional<MapError>& error) { return error ? error->text() : std::string("(no error)"); }

// A small hand-written map: two unique centre pieces, two mirrored ones, an extra field.
constexpr std::string_view depot_text = R"(// A small test map, north half and centre.
(
    name: "Depot",
    size: (24, 44.0),
    symmetry: Rotate180,
    spawns: [
        (team: Red, at: (-2.5, -19.0)),
        (at: (2.5, -19.0), team: Red,),
    ],
    spawn_areas: [(team: Red, at: (0.0, -19.9), size: (7.0, 3.6))],
    pieces: [
        (kind: Pad, at: (0.0, 0.0), size: (10.0, 10.0), unique: true),
        (kind: Crate, at: (0.0, 0.0), size: (1.5, 1.5), rotation_deg: 45, unique: true),
        (kind: Container, at: (-5.5, -9.6), size: (6.0, 2.4)),
        (kind: Wall, at: (9.0, -6.0), size: (0.5, 6.0), rotation_deg: 20.0, note: "east"),
    ],
    targets: [(-3.0, -13.0), (0.0, -16.0)],
    author: "someone",
)
)";

// The smallest valid map text around the given pieces and extra fields.
std::string map_text(std::string_view pieces, std::string_view extra = "") {
    return std::string(R"((
    name: "T",
    size: (24.0, 44.0),
    spawns: [(team: Red, at: (0.0, -19.0)), (team: Blue, at: (0.0, 19.0))],
    spawn_areas: [
        (team: Red, at: (0.0, -19.9), size: (7.0, 3.6)),
        (team: Blue, at: (0.0, 19.9), size: (7.0, 3.6)),
    ],
    pieces: [)") +
           std::string(pieces) + "],\n" + std::string(extra) + ")";
}

// ---------------------------------------------------------------------------------------
// Error texts

TEST(MapErrorText, EveryCaseReadsExactly) {
    struct Case {
        MapError error;
        std::string expected;
    };
    // Two number styles meet in these texts. Coordinates keep as many digits as they need and at
    // least one decimal, so 1 prints as 1.0, -4.48f as -4.48, 1e-5f in exponent form, and negative
    // zero keeps its sign. A gap is rounded to two decimals, so 0.49999997 reads 0.50.
    const Case cases[] = {
        {{MapError::Unreadable{"assets/maps/x.ron", "Is a directory"}},
         "cannot read assets/maps/x.ron: Is a directory"},
        {{MapError::Invalid{"line 3, column 7: missing field 'size'"}},
         "map file is not valid: line 3, column 7: missing field 'size'"},
        {{MapError::UnknownMap{"hangar", {"Hangar", "depot"}}},
         "no map called 'hangar'; available maps: Hangar, depot"},
        {{MapError::UnknownMap{"x", {}}}, "no map called 'x'; available maps: "},
        {{MapError::SizeNotPositive{}}, "map size must be positive"},
        {{MapError::BadPiece{3, PieceKind::Crate, {1.0f, 2.0f}, "size must be positive"}},
         "piece #3 (Crate at (1.0, 2.0)): size must be positive"},
        {{MapError::BadPiece{12, PieceKind::Helicopter, {-4.48f, -6.39f}, "rotation must be a number"}},
         "piece #12 (Helicopter at (-4.48, -6.39)): rotation must be a number"},
        {{MapError::PieceOffFloor{0, PieceKind::Container, {11.01f, 0.0f}}},
         "piece #0 (Container at (11.01, 0.0)) sticks out of the floor"},
        {{MapError::NoSpawn{Team::Red}}, "team Red has no spawn point"},
        {{MapError::NoSpawn{Team::Blue}}, "team Blue has no spawn point"},
        {{MapError::NoSpawnArea{Team::Blue}}, "team Blue has no spawn area"},
        {{MapError::BadSpawnArea{Team::Red, {0.0f, -19.9f}}},
         "Red spawn area at (0.0, -19.9) is empty or off the floor"},
        {{MapError::SpawnOffFloor{Team::Red, {0.0f, 30.0f}}}, "Red spawn at (0.0, 30.0) is outside the floor"},
        {{MapError::SpawnInPiece{Team::Blue, {2.5f, 19.0f}, 21}}, "Blue spawn at (2.5, 19.0) is inside piece #21"},
        {{MapError::TargetOffFloor{{-0.0f, 1e-5f}}}, "practice target at (-0.0, 1e-5) is outside the floor"},
        {{MapError::TargetInPiece{{6.0f, 5.0f}, 7}}, "practice target at (6.0, 5.0) is inside piece #7"},
        {{MapError::Gap{"piece #1 (Crate at (1.25, 0.0))", "the outer wall", 0.45f}},
         "piece #1 (Crate at (1.25, 0.0)) and the outer wall leave a 0.45" + gap_advice},
        {{MapError::Gap{"piece #0 (Wall at (0.0, 0.0))", "piece #1 (Rack at (1.0, 0.0))", 0.49999997f}},
         "piece #0 (Wall at (0.0, 0.0)) and piece #1 (Rack at (1.0, 0.0)) leave a 0.50" + gap_advice},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.text(), c.expected);
    }
}

// These words are shared: map files use them as values and the error texts print them, so a rename
// changes the file format as well as the messages.
TEST(MapNames, TeamsAndKindsPrintTheirNames) {
    EXPECT_EQ(to_string(Team::Red), "Red");
    EXPECT_EQ(to_string(Team::Blue), "Blue");
    const std::pair<PieceKind, std::string_view> kinds[] = {
        {PieceKind::Wall, "Wall"},   {PieceKind::Container, "Container"},
        {PieceKind::Crate, "Crate"}, {PieceKind::Helicopter, "Helicopter"},
        {PieceKind::Cabin, "Cabin"}, {PieceKind::Rack, "Rack"},
        {PieceKind::Pad, "Pad"},     {PieceKind::Step, "Step"},
    };
    for (const auto& [kind, name] : kinds) EXPECT_EQ(to_string(kind), name);
}

// ---------------------------------------------------------------------------------------
// Reading a map text

TEST(MapParse, ReadsEveryFieldAndExpandsBySymmetry) {
    // One call reads the text, expands it by its symmetry and validates the result, so everything
    // checked below is the expanded map. The text also carries a "note" and an "author" field that
    // the format does not use; they must not make reading fail.
    const auto map = map::parse(depot_text);
    // The streamed text is evaluated only when the assertion fails, so error() is not asked for on
    // a map that was read successfully.
    ASSERT_TRUE(map) << map.error().text();

    EXPECT_EQ(map->name, "Depot");
    EXPECT_EQ(map->size, (Vec2{24.0f, 44.0f}));
    // The file says Rotate180, but expansion resets the field. A second expand then leaves the map
    // alone instead of doubling its pieces again.
    EXPECT_EQ(map->symmetry, Symmetry::None);

    // Four pieces stand in the file and two of them are unique, so two copies are added: 4 + 2 =
    // 6. The originals keep indices 0 to 3, which matters because error texts name pieces by
    // index.
    ASSERT_EQ(map->pieces.size(), 6u);
    const Piece& centre = map->pieces[1];
    EXPECT_EQ(centre.kind, PieceKind::Crate);
    EXPECT_EQ(centre.size, (Vec2{1.5f, 1.5f}));
    // The file writes 45 without a decimal point; whole numbers are accepted wherever a decimal
    // number is expected.
    EXPECT_EQ(centre.rotation_deg, 45.0f);
    EXPECT_TRUE(centre.unique);
    const Piece& container = map->pieces[2];
    EXPECT_EQ(container.kind, PieceKind::Container);
    EXPECT_EQ(container.at, (Vec2{-5.5f, -9.6f}));
    EXPECT_EQ(container.rotation_deg, 0.0f);
    EXPECT_FALSE(container.unique);
    // The copies of the two mirrored pieces come after the file's four, in file order.
    EXPECT_EQ(map->pieces[4].kind, PieceKind::Container);
    EXPECT_EQ(map->pieces[4].at, (Vec2{5.5f, 9.6f}));
    EXPECT_EQ(map->pieces[4].rotation_deg, 180.0f);
    EXPECT_EQ(map->pieces[5].kind, PieceKind::Wall);
    EXPECT_EQ(map->pieces[5].at, (Vec2{-9.0f, 6.0f}));
    EXPECT_EQ(map->pieces[5].rotation_deg, 200.0f);

    // Two Red spawns become four. The copies follow the originals and change team, so index 2 is
    // the Blue twin of index 0: (-2.5, -19) turns into (2.5, 19).
    ASSERT_EQ(map->spawns.size(), 4u);
    EXPECT_EQ(map->spawns[1].team, Team::Red);
    // This spawn lists its point before its team and ends with a comma, so it also covers free
    // field order and trailing commas.
    EXPECT_EQ(map->spawns[1].at, (Vec2{2.5f, -19.0f}));
    EXPECT_EQ(map->spawns[2].team, Team::Blue);
    EXPECT_EQ(map->spawns[2].at, (Vec2{2.5f, 19.0f}));

    ASSERT_EQ(map->spawn_areas.size(), 2u);
    EXPECT_EQ(map->spawn_areas[1].team, Team::Blue);
    // The text is compared rather than the vector because -0.0 == 0.0 holds for floats. Only the
    // printed form shows that the x of 0 was negated.
    EXPECT_EQ(point_text(map->spawn_areas[1].at), "(-0.0, 19.9)");
    EXPECT_EQ(map->spawn_areas[1].size, (Vec2{7.0f, 3.6f}));

    ASSERT_EQ(map->targets.size(), 4u);
    EXPECT_EQ(map->targets[0], (Vec2{-3.0f, -13.0f}));
    EXPECT_EQ(point_text(map->targets[3]), "(-0.0, 16.0)");
}

TEST(MapParse, OptionalFieldsTakeTheirDefaults) {
    // No symmetry, no targets, and a piece with neither rotation nor unique.
    const auto plain = map::parse(map_text("(kind: Crate, at: (5.0, 5.0), size: (1.0, 1.0))"));
    ASSERT_TRUE(plain) << plain.error().text();
    EXPECT_TRUE(plain->targets.empty());
    ASSERT_EQ(plain->pieces.size(), 1u) << "a map without symmetry is not mirrored";
    EXPECT_EQ(plain->pieces[0].rotation_deg, 0.0f);
    EXPECT_FALSE(plain->pieces[0].unique);
    // The Red and Blue spawns come straight from the text; without symmetry no copies are added to
    // them.
    EXPECT_EQ(plain->spawns.size(), 2u);

    // The same piece in a mirrored map is copied, being not unique by default.
    const auto mirrored =
        map::parse(map_text("(kind: Crate, at: (5.0, 5.0), size: (1.0, 1.0))", "symmetry: Rotate180,"));
    ASSERT_TRUE(mirrored) << mirrored.error().text();
    ASSERT_EQ(mirrored->pieces.size(), 2u);
    EXPECT_EQ(mirrored->pieces[1].at, (Vec2{-5.0f, -5.0f}));
    EXPECT_EQ(mirrored->pieces[1].rotation_deg, 180.0f);
    // The text already lists a spawn for each team, yet the mirror still adds two. The copy of
    // Red's (0, -19) falls on Blue's listed (0, 19), and such duplicates are kept rather than
    // merged.
    EXPECT_EQ(mirrored->spawns.size(), 4u);

    const auto unmirrored = map::parse(map_text("", "symmetry: None,"));
    ASSERT_TRUE(unmirrored) << unmirrored.error().text();
    EXPECT_EQ(unmirrored->spawns.size(), 2u);
}

TEST(MapParse, ReaderProblemsAreInvalidWithTheirPosition) {
    struct Case {
        const char* what;
        std::string text;
        // The exact place the reader must report. Lines and columns both count from 1.
        std::string position;               // "line L, column C"
        // The wording of a description is left open; only these words are pinned. An empty list
        // means that the position alone is checked.
        std::vector<std::string> mentions;  // words the description must contain
    };
    // What a position points at depends on the problem. A missing field is reported at the opening
    // bracket of the value that lacks it (column 38 for the spawn without "at"), a wrong value at
    // the value itself (column 45 for Green), a repeated field at its second name (column 13), and
    // broken syntax or bytes at the offending character. An unknown name must also list the names
    // that are allowed.
    const Case cases[] = {
        {"size missing", R"((name: "T", spawns: [], spawn_areas: [], pieces: []))", "line 1, column 1", {"size"}},
        {"unknown piece kind",
         map_text("(kind: Tower, at: (0.0, 0.0), size: (1.0, 1.0))"),
         "line 9, column 21",
         {"Tower", "Wall", "Container", "Crate", "Helicopter", "Cabin", "Rack", "Pad", "Step"}},
        {"unknown team",
         R"((name: "T", size: (24, 44), spawns: [(team: Green, at: (0, 0))], spawn_areas: [], pieces: []))",
         "line 1, column 45",
         {"Green", "Red", "Blue"}},
        {"unknown symmetry", map_text("", "symmetry: Mirror,"), "line 10, column 11", {"Mirror", "None", "Rotate180"}},
        {"name not text",
         R"((name: 7, size: (24, 44), spawns: [], spawn_areas: [], pieces: []))",
         "line 1, column 8",
         {}},
        {"size not a pair",
         R"((name: "T", size: 24, spawns: [], spawn_areas: [], pieces: []))",
         "line 1, column 19",
         {}},
        {"spawns not a list",
         R"((name: "T", size: (24, 44), spawns: (team: Red), spawn_areas: [], pieces: []))",
         "line 1, column 37",
         {}},
        {"spawn without a point",
         R"((name: "T", size: (24, 44), spawns: [(team: Red)], spawn_areas: [], pieces: []))",
         "line 1, column 38",
         {"at"}},
        {"rotation as text",
         map_text(R"((kind: Wall, at: (0.0, 0.0), size: (1.0, 1.0), rotation_deg: "90"))"),
         "line 9, column 75",
         {}},
        {"unique as a number",
         map_text("(kind: Wall, at: (0.0, 0.0), size: (1.0, 1.0), unique: 1)"),
         "line 9, column 69",
         {}},
        {"a target that is no pair", map_text("", "targets: [(1.0, 2.0, 3.0)],"), "line 10, column 11", {}},
        {"a field given twice",
         R"((name: "T", name: "U", size: (24, 44), spawns: [], spawn_areas: [], pieces: []))",
         "line 1, column 13",
         {"name"}},
        {"broken syntax", "(name: \"T\",\n  size: (24, 44]", "line 2, column 16", {}},
        {"invalid UTF-8 in the text", "(name: \"\xC3\x28\")", "line 1, column 9", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto map = map::parse(c.text);
        ASSERT_FALSE(map);
        // The kind of error is checked before its text, so a validation error that happened to
        // mention the same words could not pass here.
        ASSERT_TRUE(std::holds_alternative<MapError::Invalid>(map.error().detail)) << map.error().text();
        const std::string text = map.error().text();
        // Searching backwards from position 0 can match only at the very start, so this tests that
        // the text begins with the prefix and the position.
        EXPECT_EQ(text.rfind("map file is not valid: " + c.position + ": ", 0), 0u) << text;
        for (const auto& word : c.mentions) {
            EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
        }
    }
}

TEST(MapParse, ValidationErrorsPassThroughAfterExpansion) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    // In the mirrored case the crate is piece 0, the unique pad is piece 1, and the crate's copy
    // is appended as piece 2 at (-5, 5), exactly where the second Red spawn stands. In the last
    // case the wall ends at x = 0.25 and the crate begins at 1.25 - 0.5 = 0.75, which leaves 0.5
    // m.
    const Case cases[] = {
        {"width 0", R"((name: "T", size: (0, 44), spawns: [], spawn_areas: [], pieces: []))",
         "map size must be positive"},
        // A Red-only map gets its Blue side from the mirror, and its copied pieces are
        // indexed after the file's pieces.
        {"spawn inside a mirrored copy",
         R"((name: "T", size: (24, 44), symmetry: Rotate180,
             spawns: [(team: Red, at: (0, -19)), (team: Red, at: (-5, 5))],
             spawn_areas: [(team: Red, at: (0, -19.9), size: (7, 3.6))],
             pieces: [(kind: Crate, at: (5, -5), size: (2, 2)), (kind: Pad, at: (0, 0), size: (2, 2), unique: true)]))",
         "Red spawn at (-5.0, 5.0) is inside piece #2"},
        {"spawn off the floor",
         R"((name: "T", size: (24, 44), spawns: [(team: Red, at: (0.0, 30.0)), (team: Blue, at: (0, 19))],
             spawn_areas: [(team: Red, at: (0, -19.9), size: (7, 3.6)), (team: Blue, at: (0, 19.9), size: (7, 3.6))],
             pieces: []))",
         "Red spawn at (0.0, 30.0) is outside the floor"},
        {"crate 0.5 m from a wall",
         map_text("(kind: Wall, at: (0.0, 0.0), size: (0.5, 4.0)),"
                  "(kind: Crate, at: (1.25, 0.0), size: (1.0, 1.0))"),
         "piece #0 (Wall at (0.0, 0.0)) and piece #1 (Crate at (1.25, 0.0)) leave a 0.50" + gap_advice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto map = map::parse(c.text);
        ASSERT_FALSE(map);
        // The whole text is compared, which shows that validation errors come through without the
        // "map file is not valid" prefix and without a position.
        EXPECT_EQ(map.error().text(), c.expected);
    }
}

// ---------------------------------------------------------------------------------------
// Symmetry expansion

TEST(MapExpand, WithoutSymmetryNothingChanges) {
    MapDef map = test_map();
    map.pieces = {map_piece(PieceKind::Crate, {5.0f, 5.0f}, {1.0f, 1.0f})};
    map.targets = {{1.0f, 2.0f}};
    // expand runs on a temporary copy, and the counts are read from the map it returns.
    const MapDef expanded = MapDef(map).expand();
    EXPECT_EQ(expanded.pieces.size(), 1u);
    EXPECT_EQ(expanded.spawns.size(), 2u);
    EXPECT_EQ(expanded.spawn_areas.size(), 2u);
    EXPECT_EQ(expanded.targets.size(), 1u);
    EXPECT_EQ(expanded.symmetry, Symmetry::None);
}

TEST(MapExpand, HalfTurnCopiesEverythingButUniquePieces) {
    // This starts from an empty map rather than test_map because expand does not validate. The map
    // has no Blue spawn area and its pieces overlap, and it must still be expanded.
    MapDef map;
    map.size = {24.0f, 44.0f};
    map.symmetry = Symmetry::Rotate180;
    map.pieces = {
        map_piece(PieceKind::Pad, {0.0f, 0.0f}, {10.0f, 10.0f}, 0.0f, true),
        map_piece(PieceKind::Step, {0.0f, -20.0f}, {8.0f, 4.0f}),
        map_piece(PieceKind::Cabin, {0.5f, 0.5f}, {1.0f, 1.0f}, 35.0f, true),
        map_piece(PieceKind::Container, {5.5f, -8.0f}, {2.4f, 4.0f}, 200.0f),
        map_piece(PieceKind::Crate, {-1.5f, -12.5f}, {2.0f, 1.2f}),
        map_piece(PieceKind::Rack, {-11.5f, -11.0f}, {1.0f, 8.0f}, -90.0f),
    };
    // A Blue spawn is listed next to the Red one to show that the team swap works in both
    // directions.
    map.spawns = {{Team::Red, {-2.5f, -19.0f}}, {Team::Blue, {3.0f, 0.0f}}};
    map.spawn_areas = {{Team::Red, {0.0f, -19.9f}, {7.0f, 3.6f}}};
    map.targets = {{0.0f, -16.0f}, {6.5f, -11.5f}};

    const MapDef out = std::move(map).expand();
    EXPECT_EQ(out.symmetry, Symmetry::None);

    // 6 pieces, 2 of them unique: 4 copies at indices 6 to 9, in the order of their originals.
    ASSERT_EQ(out.pieces.size(), 10u);
    // The pieces at 0 and 2 are unique and are skipped, so copy number k at index 6 + k belongs to
    // the k-th index in this list.
    const std::size_t originals[] = {1, 3, 4, 5};
    for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const Piece& original = out.pieces[originals[k]];
        const Piece& copy = out.pieces[6 + k];
        EXPECT_EQ(copy.kind, original.kind);
        EXPECT_EQ(copy.at, -original.at);
        EXPECT_EQ(copy.size, original.size);
        // Exact comparison is fine because these angles and their sums with 180 are whole numbers
        // that a float holds without rounding.
        EXPECT_EQ(copy.rotation_deg, original.rotation_deg + 180.0f);
        EXPECT_FALSE(copy.unique);
    }
    EXPECT_EQ(out.pieces[7].rotation_deg, 380.0f) << "the turned rotation is not wrapped";
    EXPECT_EQ(out.pieces[9].rotation_deg, 90.0f);
    // The sign bit is read directly because an ordinary comparison treats -0 and 0 as equal.
    EXPECT_TRUE(std::signbit(out.pieces[6].at.x)) << "0 negates to -0";
    EXPECT_EQ(point_text(out.pieces[6].at), "(-0.0, 20.0)");

    // The originals stay at 0 and 1. The copy of the Red spawn at (-2.5, -19) comes next as Blue,
    // then the copy of the Blue spawn at (3, 0) as Red.
    ASSERT_EQ(out.spawns.size(), 4u);
    EXPECT_EQ(out.spawns[2].team, Team::Blue);
    EXPECT_EQ(out.spawns[2].at, (Vec2{2.5f, 19.0f}));
    EXPECT_EQ(out.spawns[3].team, Team::Red);
    EXPECT_EQ(point_text(out.spawns[3].at), "(-3.0, -0.0)");

    ASSERT_EQ(out.spawn_areas.size(), 2u);
    EXPECT_EQ(out.spawn_areas[1].team, Team::Blue);
    EXPECT_EQ(point_text(out.spawn_areas[1].at), "(-0.0, 19.9)");
    // Only the centre is negated. A half turn maps a rectangle onto one with the same width and
    // depth, and a negated size would be refused by validate.
    EXPECT_EQ(out.spawn_areas[1].size, (Vec2{7.0f, 3.6f}));

    ASSERT_EQ(out.targets.size(), 4u);
    EXPECT_EQ(out.targets[1], (Vec2{6.5f, -11.5f}));
    // Copies start at index 2, so this is the twin of the first target at (0, -16).
    EXPECT_EQ(point_text(out.targets[2]), "(-0.0, 16.0)");
    EXPECT_EQ(out.targets[3], (Vec2{-6.5f, 11.5f}));
}

// ---------------------------------------------------------------------------------------
// Corners, containment and the outer walls

TEST(PieceGeometry, UnrotatedCornersInOrder) {
    const Piece p = map_piece(PieceKind::Crate, {1.0f, 2.0f}, {2.0f, 1.0f});
    // The order is fixed: from the corner with the smallest x and z along +x, then +z, then back.
    // With the centre at (1, 2) and half sizes of 1 and 0.5, the first corner is (0, 1.5). All the
    // values are exact in binary, so they can be compared with ==.
    const std::array<Vec2, 4> expected = {Vec2{0.0f, 1.5f}, Vec2{2.0f, 1.5f}, Vec2{2.0f, 2.5f}, Vec2{0.0f, 2.5f}};
    EXPECT_EQ(p.footprint(), expected);
}

TEST(PieceGeometry, RotationTurnsCounterClockwiseWithNorthUp) {
    // A quarter turn brings the piece's own +x axis to north (-z).
    const Piece p = map_piece(PieceKind::Container, {3.0f, -1.0f}, {4.0f, 2.0f}, 90.0f);
    // The piece's own +x points to -z and its own +z to +x. The first corner, at (-2, -1) from the
    // centre, therefore moves to (-1, 2) from it, which is (2, 1) on the map. The corner order
    // stays that of the unturned piece, so the list begins at a different place on the map.
    const std::array<Vec2, 4> expected = {Vec2{2.0f, 1.0f}, Vec2{2.0f, -3.0f}, Vec2{4.0f, -3.0f}, Vec2{4.0f, 1.0f}};
    const auto corners = p.footprint();
    for (std::size_t i = 0; i < 4; ++i) {
        // A quarter turn is not exact in floating point, so the corners are compared with a small
        // tolerance.
        EXPECT_NEAR(corners[i].x, expected[i].x, 1e-5f) << i;
        EXPECT_NEAR(corners[i].z, expected[i].z, 1e-5f) << i;
    }
}

TEST(PieceGeometry, ContainsIncludesTheBoundary) {
    struct Case {
        Piece piece;
        Vec2 point;
        bool inside;
    };
    const Piece square = map_piece(PieceKind::Crate, {5.0f, 5.0f}, {2.0f, 2.0f});
    const Piece turned = map_piece(PieceKind::Wall, {0.0f, 0.0f}, {4.0f, 0.5f}, 90.0f);
    const Piece diamond = map_piece(PieceKind::Crate, {0.0f, 0.0f}, {2.0f, 2.0f}, 45.0f);
    // The square spans 4 to 6 on both axes. The turned wall is 0.5 m wide in x, so 0.2 is inside
    // and 0.3 is not. For the diamond a point is inside while |x| + |z| is at most 1.414, so (0.9,
    // 0.9) with 1.8 is out although each coordinate is below 1. The point at 6.0001 shows that the
    // 0.001 floor tolerance does not apply here.
    const Case cases[] = {
        {square, {5.0f, 5.0f}, true},    {square, {6.0f, 5.0f}, true},  // on an edge
        {square, {6.0f, 6.0f}, true},                                   // on a corner
        {square, {4.0f, 4.0f}, true},    {square, {6.0001f, 5.0f}, false},
        {square, {5.0f, 3.999f}, false}, {turned, {0.0f, 1.9f}, true},  // long axis now runs north-south
        {turned, {1.9f, 0.0f}, false},   {turned, {0.2f, 0.0f}, true},
        {turned, {0.3f, 0.0f}, false},   {diamond, {1.3f, 0.0f}, true},  // the corner reaches x = 1.414
        {diamond, {0.9f, 0.9f}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.piece.contains(c.point), c.inside) << point_text(c.point) << " in " << point_text(c.piece.at);
    }
}

TEST(MapShell, FourWallsJustOutsideTheFloor) {
    MapDef map = test_map();
    const auto walls = map.shell();
    // Each wall is 0.5 m thick and its inner face lies on the floor edge: 22 + 0.25 = 22.25 for
    // the centre of the south wall. The distance from a solid to such a wall is therefore its
    // distance to the edge. The north and south walls are 24 + 2 * 0.5 = 25 m long, so they also
    // close the corners.
    const std::pair<Vec2, Vec2> expected[] = {
        {{0.0f, -22.25f}, {25.0f, 0.5f}},  // north
        {{0.0f, 22.25f}, {25.0f, 0.5f}},   // south
        {{-12.25f, 0.0f}, {0.5f, 44.0f}},  // west
        {{12.25f, 0.0f}, {0.5f, 44.0f}},   // east
    };
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(walls[i].kind, PieceKind::Wall);
        EXPECT_EQ(walls[i].at, expected[i].first);
        EXPECT_EQ(walls[i].size, expected[i].second);
        EXPECT_EQ(walls[i].rotation_deg, 0.0f);
        // The walls are marked unique, the flag that keeps expand from copying a piece.
        EXPECT_TRUE(walls[i].unique);
    }
}

// ---------------------------------------------------------------------------------------
// Validation

struct ValidateCase {
    const char* what;
    // Receives a fresh test_map and alters it in place. Each case should break only what it names,
    // or two things on purpose to show which check comes first.
    std::function<void(MapDef&)> change;
    std::string expected;  // empty: the map passes
};

void run_cases(std::span<const ValidateCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new map for each case keeps one change from leaking into the next.
        MapDef map = test_map();
        c.change(map);
        const auto error = map.validate();
        if (c.expected.empty()) {
            // The text behind the assertion is evaluated only on failure, when error does hold a
            // value, so reading it there is valid.
            EXPECT_FALSE(error) << error->text();
        } else {
            EXPECT_EQ(text_of(error), c.expected);
        }
    }
}

using fixtures::inf;
using fixtures::nan;

TEST(MapValidate, FloorAndPieces) {
    // Fills indices 0 to 2 with pieces that pass, so the next piece pushed becomes #3. This shows
    // that the reported index is the position in the list.
    const auto three_good_pieces = [](MapDef& m) {
        m.pieces = {map_piece(PieceKind::Wall, {-8.0f, 0.0f}, {1.0f, 1.0f}),
                    map_piece(PieceKind::Pad, {0.0f, 0.0f}, {4.0f, 4.0f}),
                    map_piece(PieceKind::Crate, {8.0f, 0.0f}, {1.0f, 1.0f})};
    };
    const ValidateCase cases[] = {
        {"the open floor passes", [](MapDef&) {}, ""},
        {"width 0, before any piece",
         [](MapDef& m) {
             // The crate added below has a zero size too, so the map has two errors. The text for
             // the map size must win.
             m.size.x = 0.0f;
             m.pieces = {map_piece(PieceKind::Crate, {0.0f, 0.0f}, {0.0f, 0.0f})};
         },
         "map size must be positive"},
        {"negative depth", [](MapDef& m) { m.size.z = -44.0f; }, "map size must be positive"},
        {"NaN width", [](MapDef& m) { m.size.x = nan; }, "map size must be positive"},
        {"piece #3 with size (0, 2)",
         [&](MapDef& m) {
             three_good_pieces(m);
             m.pieces.push_back(map_piece(PieceKind::Crate, {1.0f, 2.0f}, {0.0f, 2.0f}));
         },
         "piece #3 (Crate at (1.0, 2.0)): size must be positive"},
        {"negative zero height",
         [](MapDef& m) {
             // Negative zero is not greater than zero, so it fails the same test as zero does.
             m.pieces = {map_piece(PieceKind::Rack, {1.0f, 2.0f}, {1.0f, -0.0f})};
         },
         "piece #0 (Rack at (1.0, 2.0)): size must be positive"},
        {"negative width",
         [](MapDef& m) {
             m.pieces = {map_piece(PieceKind::Rack, {1.0f, 2.0f}, {-1.0f, 1.0f})};
         },
         "piece #0 (Rack at (1.0, 2.0)): size must be positive"},
        {"infinite width",
         [](MapDef& m) {
             // Infinity is greater than zero, so a sign test alone would accept it; a size must
             // also be finite.
             m.pieces = {map_piece(PieceKind::Cabin, {1.0f, 2.0f}, {inf, 1.0f})};
         },
         "piece #0 (Cabin at (1.0, 2.0)): size must be positive"},
        {"NaN height",
         [](MapDef& m) {
             m.pieces = {map_piece(PieceKind::Cabin, {1.0f, 2.0f}, {1.0f, nan})};
         },
         "piece #0 (Cabin at (1.0, 2.0)): size must be positive"},
        {"size is checked before rotation",
         [](MapDef& m) {
             // The rotation is NaN as well, but only the first failing check of a piece is
             // reported.
             m.pieces = {map_piece(PieceKind::Crate, {1.0f, 2.0f}, {1.0f, 0.0f}, nan)};
         },
         "piece #0 (Crate at (1.0, 2.0)): size must be positive"},
        {"NaN rotation",
         [](MapDef& m) {
             m.pieces = {map_piece(PieceKind::Helicopter, {-1.5f, 2.0f}, {1.0f, 1.0f}, nan)};
         },
         "piece #0 (Helicopter at (-1.5, 2.0)): rotation must be a number"},
        {"infinite rotation",
         [](MapDef& m) {
             m.pieces = {map_piece(PieceKind::Helicopter, {-1.5f, 2.0f}, {1.0f, 1.0f}, -inf)};
         },
         "piece #0 (Helicopter at (-1.5, 2.0)): rotation must be a number"},
        {"as many pieces as a map may hold, stacked on one spot",
         [](MapDef& m) {
             // Identical pieces overlap fully, and overlap is no gap, so this map passes the gap
             // rule too. It also puts the largest allowed number of solids into one place.
             m.pieces.assign(max_map_pieces, map_piece(PieceKind::Crate, {5.0f, 5.0f}, {1.0f, 1.0f}));
         },
         ""},
        {"one piece more, refused before any piece is looked at",
         [](MapDef& m) {
             // The pieces stand at x = 99, far off the floor. Getting the count error instead
             // shows that the limit is tested first.
             m.pieces.assign(max_map_pieces + 1, map_piece(PieceKind::Crate, {99.0f, 5.0f}, {1.0f, 1.0f}));
         },
         "the map has 10001 pieces; a map may hold at most 10000"},
        {"2 m square at x = 11.0 reaches exactly the edge",
         [](MapDef& m) {
             // The right edge lies at 11 + 1 = 12, half of the 24 m floor width. Being flush with
             // the outer wall is also no gap.
             m.pieces = {map_piece(PieceKind::Crate, {11.0f, 0.0f}, {2.0f, 2.0f})};
         },
         ""},
        {"2 m square at x = 11.01 sticks out",
         [](MapDef& m) {
             m.pieces = {map_piece(PieceKind::Crate, {11.01f, 0.0f}, {2.0f, 2.0f})};
         },
         "piece #0 (Crate at (11.01, 0.0)) sticks out of the floor"},
        {"within the 0.001 tolerance",
         [](MapDef& m) {
             // The north edge lies at -21 - 1.00045 = -22.00045, which is 0.00045 m past the floor
             // and less than the 0.001 allowed.
             m.pieces = {map_piece(PieceKind::Crate, {0.0f, -21.0f}, {2.0f, 2.0009f})};
         },
         ""},
        {"floor markings must stay on the floor too",
         [](MapDef& m) {
             m.pieces = {map_piece(PieceKind::Step, {0.0f, 21.5f}, {2.0f, 2.0f})};
         },
         "piece #0 (Step at (0.0, 21.5)) sticks out of the floor"},
        {"a long piece fits only when turned",
         [](MapDef& m) {
             // Turned, the wall covers x from 10.25 to 10.75 and stays 1.25 m away from the outer
             // wall, so it meets the gap rule as well. Unturned it would reach 10.5 + 2 = 12.5.
             m.pieces = {map_piece(PieceKind::Wall, {10.5f, 0.0f}, {4.0f, 0.5f}, 90.0f)};
         },
         ""},
        {"the same piece unturned sticks out",
         [](MapDef& m) {
             m.pieces = {map_piece(PieceKind::Wall, {10.5f, 0.0f}, {4.0f, 0.5f})};
         },
         "piece #0 (Wall at (10.5, 0.0)) sticks out of the floor"},
        {"a corner that sticks out only after turning",
         [](MapDef& m) {
             // Unturned, the crate would end at 11.8. At 45 degrees its corner reaches 10.8 +
             // 1.414 = 12.214, so the floor check has to use the turned corners.
             m.pieces = {map_piece(PieceKind::Crate, {10.8f, 0.0f}, {2.0f, 2.0f}, 45.0f)};
         },
         "piece #0 (Crate at (10.8, 0.0)) sticks out of the floor"},
    };
    run_cases(cases);
}

TEST(MapValidate, SpawnsAndSpawnAreas) {
    const ValidateCase cases[] = {
        {"no Red spawn",
         [](MapDef& m) {
             m.spawns = {{Team::Blue, {0.0f, 19.0f}}};
         },
         "team Red has no spawn point"},
        {"no Red spawn area, before a missing Blue spawn",
         [](MapDef& m) {
             // Two things are missing here. The order is team by team, Red's spawn and Red's area
             // before Blue's spawn, so Red's area is reported.
             m.spawns = {{Team::Red, {0.0f, -19.0f}}};
             m.spawn_areas = {{Team::Blue, {0.0f, 19.9f}, {7.0f, 3.6f}}};
         },
         "team Red has no spawn area"},
        {"no Blue spawn",
         [](MapDef& m) {
             m.spawns = {{Team::Red, {0.0f, -19.0f}}};
         },
         "team Blue has no spawn point"},
        {"no Blue spawn area", [](MapDef& m) { m.spawn_areas.pop_back(); }, "team Blue has no spawn area"},
        {"nothing at all: Red first",
         [](MapDef& m) {
             m.spawns.clear();
             m.spawn_areas.clear();
         },
         "team Red has no spawn point"},
        {"an area with zero width",
         [](MapDef& m) {
             m.spawn_areas[0].size = {0.0f, 3.6f};
         },
         "Red spawn area at (0.0, -19.9) is empty or off the floor"},
        {"an area with negative depth",
         [](MapDef& m) {
             m.spawn_areas[1].size = {7.0f, -3.6f};
         },
         "Blue spawn area at (0.0, 19.9) is empty or off the floor"},
        {"an area with NaN width",
         [](MapDef& m) {
             // Every ordered comparison with NaN is false, so the width has to be tested as "is
             // positive" rather than "is not positive" for this case to be refused.
             m.spawn_areas[1].size = {nan, 3.6f};
         },
         "Blue spawn area at (0.0, 19.9) is empty or off the floor"},
        {"an area past the south edge",
         [](MapDef& m) {
             // The area would end at 20.5 + 1.8 = 22.3, past the edge at 22.
             m.spawn_areas[1].at = {0.0f, 20.5f};
         },
         "Blue spawn area at (0.0, 20.5) is empty or off the floor"},
        {"an area past the west edge",
         [](MapDef& m) {
             m.spawn_areas[0].at = {-9.0f, -19.9f};
         },
         "Red spawn area at (-9.0, -19.9) is empty or off the floor"},
        {"an area reaching exactly the edge",
         [](MapDef& m) {
             // The area ends at 8.5 + 3.5 = 12 and 20.2 + 1.8 = 22, so it touches two edges at
             // once. Touching is allowed.
             m.spawn_areas[1].at = {8.5f, 20.2f};
         },
         ""},
        {"an area may overlap pieces",
         [](MapDef& m) {
             // The crate lies inside Red's area but away from the spawn point at (0, -19). Areas
             // are checked against the floor only.
             m.pieces = {map_piece(PieceKind::Crate, {3.0f, -20.0f}, {1.0f, 1.0f})};
         },
         ""},
        {"spawn areas are checked before spawns",
         [](MapDef& m) {
             m.spawns[0].at = {0.0f, 30.0f};
             m.spawn_areas[1].size = {0.0f, 0.0f};
         },
         "Blue spawn area at (0.0, 19.9) is empty or off the floor"},
        {"a spawn off the floor",
         [](MapDef& m) {
             m.spawns[0].at = {0.0f, 30.0f};
         },
         "Red spawn at (0.0, 30.0) is outside the floor"},
        {"a spawn within the tolerance",
         [](MapDef& m) {
             m.spawns[1].at = {12.0005f, 22.0005f};
         },
         ""},
        {"a NaN spawn is off the floor",
         [](MapDef& m) {
             // No comparison with NaN holds, so this passes or fails by how the check is phrased:
             // it must ask whether the point is inside, not whether it is beyond an edge.
             m.spawns[1].at = {nan, 0.0f};
         },
         "Blue spawn at (NaN, 0.0) is outside the floor"},
        {"a spawn inside the first of two solid pieces, past a pad",
         [](MapDef& m) {
             // The pad at index 0 also covers the spawn but is no solid, and the rack stands
             // elsewhere. The cabin and the crate both contain the spawn, and the lower index is
             // reported.
             m.pieces = {map_piece(PieceKind::Pad, {0.0f, 19.0f}, {4.0f, 4.0f}),
                         map_piece(PieceKind::Rack, {5.0f, 5.0f}, {1.0f, 1.0f}),
                         map_piece(PieceKind::Cabin, {0.0f, 19.0f}, {1.0f, 1.0f}),
                         map_piece(PieceKind::Crate, {0.2f, 19.0f}, {1.0f, 1.0f})};
         },
         "Blue spawn at (0.0, 19.0) is inside piece #2"},
        {"a spawn on a step is fine",
         [](MapDef& m) {
             m.pieces = {map_piece(PieceKind::Step, {0.0f, -19.0f}, {8.0f, 4.0f})};
         },
         ""},
        {"a spawn on the edge of a turned piece counts as inside",
         [](MapDef& m) {
             // The quarter turn swaps the extents: the wall is 2 m deep in z and covers -21 to
             // -19, so the spawn at z = -19 lies on its edge.
             m.pieces = {map_piece(PieceKind::Wall, {0.0f, -20.0f}, {2.0f, 4.0f}, 90.0f)};
         },
         "Red spawn at (0.0, -19.0) is inside piece #0"},
    };
    run_cases(cases);
}

TEST(MapValidate, PracticeTargets) {
    const ValidateCase cases[] = {
        {"a target at the centre of a pad",
         [](MapDef& m) {
             m.pieces = {map_piece(PieceKind::Pad, {0.0f, 0.0f}, {10.0f, 10.0f})};
             m.targets = {{0.0f, 0.0f}};
         },
         ""},
        {"a target at the exact edge of a crate, past a pad under it",
         [](MapDef& m) {
             m.pieces = {map_piece(PieceKind::Pad, {5.0f, 5.0f}, {4.0f, 4.0f}),
                         map_piece(PieceKind::Crate, {5.0f, 5.0f}, {2.0f, 2.0f})};
             // The first target is fine, so the loop has to go on to the second, which sits on the
             // crate's east edge at 5 + 1 = 6.
             m.targets = {{-3.0f, -13.0f}, {6.0f, 5.0f}};
         },
         "practice target at (6.0, 5.0) is inside piece #1"},
        {"a target just outside a crate",
         [](MapDef& m) {
             m.pieces = {map_piece(PieceKind::Crate, {5.0f, 5.0f}, {2.0f, 2.0f})};
             m.targets = {{6.01f, 5.0f}};
         },
         ""},
        {"a target off the floor",
         [](MapDef& m) {
             m.targets = {{1.0f, 2.0f}, {12.5f, 0.0f}};
         },
         "practice target at (12.5, 0.0) is outside the floor"},
        {"a target within the tolerance",
         [](MapDef& m) {
             m.targets = {{-12.0009f, -22.0009f}};
         },
         ""},
        {"a target exactly at the widened edge",
         [](MapDef& m) {
             // The limit itself still counts as on the floor: half the floor plus 0.001 gives
             // 12.001 and 22.001. The next case goes 0.0001 further and fails.
             m.targets = {{12.001f, -22.001f}};
         },
         ""},
        {"a target beyond the tolerance",
         [](MapDef& m) {
             m.targets = {{-12.0011f, 0.0f}};
         },
         "practice target at (-12.0011, 0.0) is outside the floor"},
        {"targets are checked before spawns",
         [](MapDef& m) {
             m.spawns[0].at = {0.0f, 30.0f};
             m.targets = {{0.0f, -30.0f}};
         },
         "practice target at (0.0, -30.0) is outside the floor"},
        {"a target in a piece is checked before the next target's floor",
         [](MapDef& m) {
             // Each target gets its floor check and its piece check before the next target is
             // looked at. Two separate passes would report the second target's z of 99 first.
             m.pieces = {map_piece(PieceKind::Container, {0.0f, 0.0f}, {2.0f, 2.0f})};
             m.targets = {{0.5f, 0.5f}, {0.0f, 99.0f}};
         },
         "practice target at (0.5, 0.5) is inside piece #0"},
    };
    run_cases(cases);
}

// ---------------------------------------------------------------------------------------
// The gap rule

TEST(MapValidate, Gaps) {
    // A wall whose east face lies at x = 0 exactly, and solids placed east of it.
    const Piece wall = map_piece(PieceKind::Wall, {-0.25f, 0.0f}, {0.5f, 4.0f});
    // With the wall's face at x = 0, the gap to an unturned crate is simply its x minus half its
    // width, which keeps the edge values below free of rounding from the wall.
    const std::string wall_name = "piece #0 (Wall at (-0.25, 0.0))";
    const ValidateCase cases[] = {
        {"a crate 0.5 m from a wall",
         [&](MapDef& m) {
             m.pieces = {wall, map_piece(PieceKind::Crate, {1.0f, 0.0f}, {1.0f, 1.0f})};
         },
         wall_name + " and piece #1 (Crate at (1.0, 0.0)) leave a 0.50" + gap_advice},
        {"a gap of exactly 0.9 m",
         [&](MapDef& m) {
             // 1.8 - 0.9 leaves exactly 0.9, and the limit itself is allowed; only a smaller gap
             // is an error.
             m.pieces = {wall, map_piece(PieceKind::Crate, {1.8f, 0.0f}, {1.8f, 1.0f})};
         },
         ""},
        {"a gap just under 0.9 m shows 0.90",
         [&](MapDef& m) {
             // The gap is 1.7999 - 0.9 = 0.8999. The comparison uses the unrounded distance while
             // the text rounds it, so the message can say 0.90 for a gap that is under 0.9.
             m.pieces = {wall, map_piece(PieceKind::Crate, {1.7999f, 0.0f}, {1.8f, 1.0f})};
         },
         wall_name + " and piece #1 (Crate at (1.7999, 0.0)) leave a 0.90" + gap_advice},
        {"a gap of 0.0005 m counts as touching",
         [&](MapDef& m) {
             m.pieces = {wall, map_piece(PieceKind::Crate, {0.5005f, 0.0f}, {1.0f, 1.0f})};
         },
         ""},
        {"a gap of 0.002 m is reported as 0.00",
         [&](MapDef& m) {
             // 0.502 - 0.5 leaves 0.002 m. Together with the case above, this places the limit for
             // "touching" between 0.0005 and 0.002 m.
             m.pieces = {wall, map_piece(PieceKind::Crate, {0.502f, 0.0f}, {1.0f, 1.0f})};
         },
         wall_name + " and piece #1 (Crate at (0.502, 0.0)) leave a 0.00" + gap_advice},
        {"touching solids",
         [&](MapDef& m) {
             m.pieces = {wall, map_piece(PieceKind::Crate, {0.5f, 0.0f}, {1.0f, 1.0f})};
         },
         ""},
        {"overlapping solids",
         [&](MapDef& m) {
             m.pieces = {wall, map_piece(PieceKind::Crate, {0.3f, 0.0f}, {1.0f, 1.0f})};
         },
         ""},
        {"a crate wholly inside a container listed after it",
         [](MapDef& m) {
             // The outlines do not meet: from the crate's edge at 0.5 to the container's at 1.25
             // there are 0.75 m. Measuring edges alone would report that as a gap, so containment
             // has to be recognised. The next case swaps the order, because either piece may be
             // the outer one.
             m.pieces = {map_piece(PieceKind::Crate, {0.0f, 0.0f}, {1.0f, 1.0f}),
                         map_piece(PieceKind::Container, {0.0f, 0.0f}, {2.5f, 2.5f})};
         },
         ""},
        {"a crate wholly inside a container listed before it",
         [](MapDef& m) {
             m.pieces = {map_piece(PieceKind::Container, {0.0f, 0.0f}, {2.5f, 2.5f}),
                         map_piece(PieceKind::Crate, {0.0f, 0.0f}, {1.0f, 1.0f})};
         },
         ""},
        {"crossing solids with no corner inside the other",
         [](MapDef& m) {
             // The short wall's corners lie at z = 0.5 and the long wall's face at z = 0.1, so
             // corner distances alone would give 0.4 m. The crossing itself must be detected and
             // count as a distance of zero.
             m.pieces = {map_piece(PieceKind::Wall, {0.0f, 0.0f}, {4.0f, 0.2f}),
                         map_piece(PieceKind::Wall, {0.0f, 0.0f}, {0.2f, 1.0f})};
         },
         ""},
        {"a turned crate: its corner is what comes close",
         [&](MapDef& m) {
             // The corner reaches 1.2 - 0.707 = 0.493, shown as 0.49. The unturned crate would
             // leave 0.7.
             m.pieces = {wall, map_piece(PieceKind::Crate, {1.2f, 0.0f}, {1.0f, 1.0f}, 45.0f)};
         },
         wall_name + " and piece #1 (Crate at (1.2, 0.0)) leave a 0.49" + gap_advice},
        {"a corner near the middle of an edge",
         [&](MapDef& m) {
             // The crate's corner lies at z = 1.25 - 0.707 = 0.543 and the wall's face at 0.25,
             // which leaves 0.293. The wall's own corners are 3 m to either side, so the distance
             // must run from a corner to an edge and not between corners.
             m.pieces = {map_piece(PieceKind::Wall, {0.0f, 0.0f}, {6.0f, 0.5f}),
                         map_piece(PieceKind::Crate, {0.0f, 1.25f}, {1.0f, 1.0f}, 45.0f)};
         },
         "piece #0 (Wall at (0.0, 0.0)) and piece #1 (Crate at (0.0, 1.25)) leave a 0.29" + gap_advice},
        {"a crate 0.3 m from the floor edge names the outer wall second",
         [](MapDef& m) {
             m.pieces = {map_piece(PieceKind::Crate, {11.2f, 0.0f}, {1.0f, 1.0f})};
         },
         "piece #0 (Crate at (11.2, 0.0)) and the outer wall leave a 0.30" + gap_advice},
        {"a cabin counts as a solid",
         [&](MapDef& m) {
             m.pieces = {wall, map_piece(PieceKind::Cabin, {1.0f, 0.0f}, {1.0f, 1.0f})};
         },
         wall_name + " and piece #1 (Cabin at (1.0, 0.0)) leave a 0.50" + gap_advice},
        {"floor markings are not solids",
         [&](MapDef& m) {
             // Both markings sit where a solid would fail: the pad 0.5 m from the wall, the step
             // 0.3 m from the outer wall.
             m.pieces = {wall, map_piece(PieceKind::Pad, {1.0f, 0.0f}, {1.0f, 1.0f}),
                         map_piece(PieceKind::Step, {11.2f, 0.0f}, {1.0f, 1.0f})};
         },
         ""},
        {"indices count floor markings; the first pair in order is reported",
         [&](MapDef& m) {
             // Pieces 1 and 2 are 2 m apart and pass. Piece 3 stands between them, 0.5 m from
             // each, so the pairs (1, 3) and (2, 3) both fail. Pairs are ordered by the lower
             // index first, so (1, 3) is the one reported.
             m.pieces = {map_piece(PieceKind::Pad, {5.0f, 5.0f}, {1.0f, 1.0f}),
                         map_piece(PieceKind::Crate, {3.0f, 0.0f}, {1.0f, 1.0f}),
                         map_piece(PieceKind::Crate, {0.0f, 0.0f}, {1.0f, 1.0f}),
                         map_piece(PieceKind::Crate, {1.5f, 0.0f}, {1.0f, 1.0f})};
         },
         "piece #1 (Crate at (3.0, 0.0)) and piece #3 (Crate at (1.5, 0.0)) leave a 0.50" + gap_advice},
        {"a gap is reported only after every other check",
         [&](MapDef& m) {
             m.pieces = {wall, map_piece(PieceKind::Crate, {1.0f, 0.0f}, {1.0f, 1.0f})};
             m.spawns[1].at = {0.0f, 40.0f};
         },
         "Blue spawn at (0.0, 40.0) is outside the floor"},
        {"outer walls are never measured against each other",
         [](MapDef& m) {
             // The floor is narrower than the smallest allowed gap, so comparing the walls with
             // each other would make this map fail. The areas are cut to 0.5 m so that they still
             // fit on it.
             m.size = {0.6f, 44.0f};  // east and west walls 0.6 m apart
             m.spawn_areas[0].size = {0.5f, 1.0f};
             m.spawn_areas[1].size = {0.5f, 1.0f};
         },
         ""},
    };
    run_cases(cases);
}

TEST(MapCheckGaps, AloneReportsOnlyGaps) {
    MapDef map = test_map();
    map.spawns.clear();  // validate would stop here; check_gaps looks only at solids
    map.pieces = {map_piece(PieceKind::Crate, {0.0f, 0.0f}, {1.0f, 1.0f}),
                  map_piece(PieceKind::Crate, {0.0f, 1.5f}, {1.0f, 1.0f})};
    // The crates end at z = 0.5 and begin at z = 1.0. The spawnless map gives this gap and not the
    // text for a missing spawn.
    EXPECT_EQ(text_of(map.check_gaps()),
              "piece #0 (Crate at (0.0, 0.0)) and piece #1 (Crate at (0.0, 1.5)) leave a 0.50" + gap_advice);
    // With one crate left there is no pair of pieces, and the outer walls are more than 11 m away.
    map.pieces.pop_back();
    EXPECT_FALSE(map.check_gaps());
}

// The indexed check finds the same first gap as comparing every pair: on random maps of
// crowded, rotated pieces of every size (some far larger than a grid cell), and on maps
// whose pieces all sit in one corner or along one line.
TEST(MapCheckGaps, TheIndexedCheckAgreesWithEveryPair) {
    // The fixed seed makes a failing round repeatable on the same build. The standard does not fix
    // how the float distribution draws its values, so another library may produce other maps; the
    // counts at the end are therefore checked against wide bounds.
    std::mt19937 random(20261215);
    const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
    // Every fifth piece is a pad, which keeps non-solids in the list and makes a mix-up between
    // list indices and solid numbers show.
    const PieceKind kinds[] = {PieceKind::Crate, PieceKind::Wall, PieceKind::Container, PieceKind::Pad,
                               PieceKind::Helicopter};
    int gaps = 0;
    for (int round = 0; round < 300; ++round) {
        MapDef map = test_map();
        // Rounds run through 2 to 61 pieces and repeat that cycle five times.
        const int count = 2 + round % 60;
        const float spread = round % 3 == 0 ? 2.0f : 10.0f;
        for (int k = 0; k < count; ++k) {
            // In every seventh round the first piece is 30 times as long, 6 to 90 m. It may lie
            // far outside the floor, which is allowed here because check_gaps does not test that.
            const float big = round % 7 == 0 && k == 0 ? 30.0f : 1.0f;
            Piece p =
                map_piece(kinds[k % 5], {uniform(-spread, spread), round % 5 == 0 ? 0.0f : uniform(-spread, spread)},
                          {uniform(0.2f, 3.0f) * big, uniform(0.2f, 3.0f)});
            // Odd rounds stay unturned, so parallel edges and turned corners are both covered.
            p.rotation_deg = round % 2 == 0 ? uniform(0.0f, 360.0f) : 0.0f;
            map.pieces.push_back(p);
        }
        const auto indexed = map.check_gaps();
        const auto every = map.check_gaps_every_pair();
        // Comparing the texts compares both names with their indices and the distance to two
        // decimals, so it catches a search that finds a gap but not the first one.
        ASSERT_EQ(text_of(indexed), text_of(every)) << "round " << round;
        gaps += indexed.has_value() ? 1 : 0;
    }
    // Both outcomes occur often enough for the comparison to mean something.
    EXPECT_GT(gaps, 50);
    // The upper bound matters as much as the lower: if nearly every map had a gap, a check that
    // wrongly reports one on clear maps could slip through.
    EXPECT_LT(gaps, 290);
}

// ---------------------------------------------------------------------------------------
// Listing and loading map files

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::random_device random;
        // Two 32-bit draws form one 64-bit tag, which makes it very unlikely that tests running at
        // the same time share a folder.
        const auto tag = (static_cast<unsigned long long>(random()) << 32) | random();
        path_ = fs::temp_directory_path() / ("volbrand-map-test-" + std::to_string(tag));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        // The overload with an error code is used because a destructor must not throw: an
        // exception from here would end the whole test program.
        fs::remove_all(path_, ignored);
    }
    // A copy would hold the same path, and whichever object died first would delete the folder the
    // other still uses.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }

    void write(const std::string& name, std::string_view content) const {
        // Binary mode writes the bytes as given, without newline translation, which the tests on
        // exact content and size depend on. Opening also empties an existing file, so a name can
        // be written again.
        std::ofstream out(path_ / name, std::ios::binary);
        out << content;
        // ASSERT returns from the function it stands in, so this helper has to return void, and a
        // failure leaves write but not the test that called it.
        ASSERT_TRUE(out.good()) << name;
    }

private:
    fs::path path_;
};

TEST(MapFiles, ListsRonFilesByName) {
    TempDir dir;
    // The ending must be exactly ".ron" in lower case and is taken off once, so f.ron.ron becomes
    // "f.ron". The names "ron" and ".ron" have no stem plus extension and are left out.
    for (const char* name : {"b.ron", "a.ron", "c.txt", "D.RON", "e.ron.bak", "f.ron.ron", "Z.ron", "ron", ".ron"}) {
        dir.write(name, "");
    }
    // The listing goes by the name alone, so a folder with the right ending appears as a map.
    // Loading it fails later with an Unreadable error.
    fs::create_directory(dir.path() / "folder.ron");
    fs::create_directory(dir.path() / "plain-folder");
#ifndef _WIN32
    dir.write("\xFF\xFE.ron", "");  // a name that is not text is skipped
#endif
    // Names are sorted by character code, so the capital Z comes before the lower-case letters on
    // every system, whatever order the folder is read in.
    const std::vector<std::string> expected = {"Z", "a", "b", "f.ron", "folder"};
    EXPECT_EQ(map::available_maps(dir.path()), expected);
}

TEST(MapFiles, ListingTheEdgeCases) {
    TempDir dir;
    dir.write("b.ron", "");
    dir.write("a.ron", "");
    dir.write("c.txt", "");
    EXPECT_EQ(map::available_maps(dir.path()), (std::vector<std::string>{"a", "b"}));

    TempDir empty;
    EXPECT_TRUE(map::available_maps(empty.path()).empty());
    // A folder that does not exist gives an empty list, not an exception or an error.
    EXPECT_TRUE(map::available_maps(dir.path() / "no-such-folder").empty());
    EXPECT_TRUE(map::available_maps(dir.path() / "a.ron").empty()) << "a file is no folder";
}

TEST(MapFiles, LoadFindsNamesExactly) {
    TempDir dir;
    dir.write("Hangar.ron", depot_text);
    dir.write("depot.ron", depot_text);
    dir.write("notes.txt", depot_text);

    const auto depot = map::load(dir.path(), "depot");
    ASSERT_TRUE(depot) << depot.error().text();
    // This is the name field inside the file. The argument to load is the file's name without its
    // ending, and the two need not agree.
    EXPECT_EQ(depot->name, "Depot");
    EXPECT_EQ(depot->pieces.size(), 6u) << "loaded maps are expanded";

    struct Case {
        const char* name;
        std::string expected;
    };
    // A name must match an entry of the listing letter for letter. "hangar" has to fail even on a
    // file system that ignores case, where simply opening the file would succeed, and "Depot"
    // fails because the title inside a map is not searched.
    const Case cases[] = {
        {"hangar", "no map called 'hangar'; available maps: Hangar, depot"},
        {"Depot", "no map called 'Depot'; available maps: Hangar, depot"},
        {"depot.ron", "no map called 'depot.ron'; available maps: Hangar, depot"},
        {"notes", "no map called 'notes'; available maps: Hangar, depot"},
        {"../depot", "no map called '../depot'; available maps: Hangar, depot"},
        {"", "no map called ''; available maps: Hangar, depot"},
    };
    for (const auto& c : cases) {
        const auto map = map::load(dir.path(), c.name);
        ASSERT_FALSE(map) << c.name;
        ASSERT_TRUE(std::holds_alternative<MapError::UnknownMap>(map.error().detail));
        EXPECT_EQ(map.error().text(), c.expected);
    }
}

TEST(MapFiles, LoadFromAnEmptyOrMissingFolderListsNothing) {
    TempDir dir;
    // With nothing to list, the message ends right after the colon and its space.
    EXPECT_EQ(map::load(dir.path(), "hangar").error().text(), "no map called 'hangar'; available maps: ");
    EXPECT_EQ(map::load(dir.path() / "missing", "hangar").error().text(), "no map called 'hangar'; available maps: ");
}

TEST(MapFiles, LoadPassesParseErrorsOn) {
    TempDir dir;
    dir.write("broken.ron", "(name: \"T\",");
    dir.write("offside.ron", map_text("(kind: Crate, at: (11.01, 0.0), size: (2.0, 2.0))"));

    const auto broken = map::load(dir.path(), "broken");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(std::holds_alternative<MapError::Invalid>(broken.error().detail));
    // The crate reaches 11.01 + 1 = 12.01. load hands on the validation text unchanged and adds no
    // file name.
    EXPECT_EQ(map::load(dir.path(), "offside").error().text(),
              "piece #0 (Crate at (11.01, 0.0)) sticks out of the floor");
}

TEST(MapFiles, UnreadableFilesCarryThePathAndTheSystemText) {
    TempDir dir;
    // In Latin-1 this byte is é, but in UTF-8 it opens a three-byte character that the quote cuts
    // short. From a file this is an Unreadable error, raised before parsing; the same kind of
    // damage in a text given straight to parse is an Invalid one with a position.
    dir.write("latin1.ron", "(name: \"Caf\xE9\")");
    fs::create_directory(dir.path() / "folder.ron");

    const auto latin1 = map::load(dir.path(), "latin1");
    ASSERT_FALSE(latin1);
    ASSERT_TRUE(std::holds_alternative<MapError::Unreadable>(latin1.error().detail));
    EXPECT_EQ(latin1.error().text(), "cannot read " + (dir.path() / "latin1.ron").string() + ": " +
                                         std::make_error_code(std::errc::illegal_byte_sequence).message());

    // The listing contains this folder, so load accepts the name and fails only when it opens it.
    const auto folder = map::load(dir.path(), "folder");
    ASSERT_FALSE(folder);
    ASSERT_TRUE(std::holds_alternative<MapError::Unreadable>(folder.error().detail));
    // Opening a folder as a file is refused as such on POSIX systems; Windows denies access.
#if defined(_WIN32)
    const auto folder_error = std::errc::permission_denied;
#else
    const auto folder_error = std::errc::is_a_directory;
#endif
    // The system's own message is built at run time because its wording differs between platforms.
    EXPECT_EQ(folder.error().text(), "cannot read " + (dir.path() / "folder.ron").string() + ": " +
                                         std::make_error_code(folder_error).message());
}

TEST(MapFiles, ReadFileAcceptsOnlyWellFormedUtf8) {
    struct Case {
        const char* what;
        std::string bytes;
        bool readable;
    };
    // UTF-8 requires the shortest form: C0 80 spends two bytes on U+0000, E0 80 AF three on
    // U+002F, and F0 8F BF BF four on U+FFFF. ED A0 80 would be the surrogate U+D800, and F4 90 80
    // 80 is U+110000, one past the highest code point. The string with a NUL needs its explicit
    // length, or it would end after the "a".
    const Case cases[] = {
        {"empty", "", true},
        {"ASCII with a NUL byte", std::string("a\0b", 3), true},
        {"two-byte é", "caf\xC3\xA9", true},
        {"three-byte €", "\xE2\x82\xAC", true},
        {"four-byte emoji", "\xF0\x9F\x98\x80", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"lone continuation byte", "\x80", false},
        {"overlong two-byte NUL", "\xC0\x80", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", false},
        {"UTF-16 surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"invalid lead byte", "\xFF", false},
        {"truncated at the end", "ok \xE2\x82", false},
        {"truncated before ASCII", "\xE2\x82x", false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same file is overwritten in every round, so each read sees only the bytes of its own
        // case.
        dir.write("file.txt", c.bytes);
        const auto text = map::read_file(dir.path() / "file.txt");
        EXPECT_EQ(text.has_value(), c.readable);
        if (text) {
            // Readable text must come back byte for byte, with nothing trimmed or cut at a NUL.
            EXPECT_EQ(*text, c.bytes);
        } else {
            EXPECT_EQ(text.error().text(), "cannot read " + (dir.path() / "file.txt").string() +
                                               ": Invalid or incomplete multibyte or wide character");
        }
    }
    const auto missing = map::read_file(dir.path() / "missing.ron");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "cannot read " + (dir.path() / "missing.ron").string() + ": " +
                                          std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TEST(MapFiles, ReadFileReadsLargeFilesWhole) {
    TempDir dir;
    std::string big;
    // Each line has its own number, so a lost, doubled or swapped stretch would change the result.
    // The two-byte é in every line makes it likely that a character falls across a boundary if the
    // file is read in blocks. The loop stops with the first line that reaches 200000 bytes.
    for (int i = 0; big.size() < 200000; ++i) big += "// line " + std::to_string(i) + " é\n";
    dir.write("big.ron", big);
    const auto text = map::read_file(dir.path() / "big.ron");
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, big);
}

TEST(MapFiles, ReadFileStopsAtTheSizeLimit) {
    TempDir dir;
    // Spaces are valid one-byte text, so size is the only thing that can decide the outcome.
    const std::string limit(map::max_content_bytes, ' ');
    dir.write("limit.ron", limit);
    const auto at_limit = map::read_file(dir.path() / "limit.ron");
    ASSERT_TRUE(at_limit) << at_limit.error().text();
    // A file of exactly the limit is still accepted; the limit is the largest allowed size.
    EXPECT_EQ(at_limit->size(), map::max_content_bytes);

    dir.write("over.ron", limit + " ");
    const fs::path over = dir.path() / "over.ron";
    const auto refused = map::read_file(over);
    ASSERT_FALSE(refused);
    // One byte more is refused. The number is written out here, so changing the constant, 8 * 1024
    // * 1024, also requires changing this text.
    EXPECT_EQ(refused.error().text(), "cannot read " + over.string() + ": larger than 8388608 bytes");
}

}  // namespace
}  // namespace vb
