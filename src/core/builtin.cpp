// The built-in content texts and their reading.
#include "core/builtin.hpp"

#include "core/text.hpp"

namespace vb::builtin {
namespace {

// These three texts are also shipped as files in the assets folder; a test keeps the copies
// byte for byte equal, so edit both together.

constexpr std::string_view hangar =
    R"ron(// Hangar: a landing pad with a parked helicopter in the centre and a spawn bay at each end.
//
// This file holds the centre and the north half. Loading turns every piece that is not
// unique half a turn about the centre, which builds the south half, and gives Blue the
// turned copies of Red's spawns and spawn area. Red starts in the north bay.
(
    name: "Hangar",
    size: (24.0, 44.0),
    symmetry: Rotate180,

    spawns: [
        (team: Red, at: (-2.5, -19.0)),
        (team: Red, at: (-0.8, -19.0)),
        (team: Red, at: (0.8, -19.0)),
        (team: Red, at: (2.5, -19.0)),
    ],

    spawn_areas: [
        // the north bay between its two walls
        (team: Red, at: (0.0, -19.9), size: (7.0, 3.6)),
    ],

    pieces: [
        // The centre: kept as it is, not copied.
        (kind: Pad, at: (0.0, 0.0), size: (10.0, 10.0), unique: true),                               // landing pad
        (kind: Helicopter, at: (1.420, 2.027), size: (2.6, 2.05), rotation_deg: 35.0, unique: true),  // nose, towards the south-east
        (kind: Cabin, at: (0.244, 0.348), size: (2.6, 2.15), rotation_deg: 35.0, unique: true),       // open cabin
        (kind: Helicopter, at: (-1.176, -1.679), size: (2.2, 2.90), rotation_deg: 35.0, unique: true), // rear
        (kind: Helicopter, at: (-3.2, -4.5), size: (0.8, 5.0), rotation_deg: 35.0, unique: true),     // tail boom
        (kind: Helicopter, at: (-4.48, -6.39), size: (1.6, 0.4), rotation_deg: 35.0, unique: true),   // tail fin

        // The north spawn bay.
        (kind: Step, at: (0.0, -20.0), size: (8.0, 4.0)),    // raised step
        (kind: Wall, at: (-4.25, -20.0), size: (0.5, 4.0)),  // bay wall, west
        (kind: Wall, at: (4.25, -20.0), size: (0.5, 4.0)),   // bay wall, east
        (kind: Wall, at: (-6.0, -17.75), size: (3.0, 0.5)),  // bay wing, west
        (kind: Wall, at: (6.0, -17.75), size: (3.0, 0.5)),   // bay wing, east
        (kind: Wall, at: (10.5, -20.5), size: (3.0, 3.0)),   // blocked north-east corner

        // Cover in the north half.
        (kind: Container, at: (-5.5, -9.6), size: (6.0, 2.4)),
        (kind: Container, at: (5.5, -8.0), size: (2.4, 4.0), rotation_deg: 20.0),
        (kind: Container, at: (10.8, -14.0), size: (2.4, 5.0)),
        (kind: Crate, at: (7.0, -1.5), size: (1.5, 1.5)),
        (kind: Crate, at: (-1.5, -12.5), size: (2.0, 1.2)),
        (kind: Crate, at: (3.0, -14.0), size: (1.5, 1.5)),
        (kind: Crate, at: (-8.0, -15.5), size: (1.5, 1.5)),
        (kind: Rack, at: (-11.5, -11.0), size: (1.0, 8.0)),  // side lane along the west wall
        (kind: Wall, at: (9.0, -6.0), size: (0.5, 6.0)),     // wall segment in the east lane
    ],

    // Practice dummies.
    targets: [
        (-3.0, -13.0),
        (6.5, -11.5),
        (-9.0, -4.0),
        (3.5, -4.5),
        (0.0, -16.0),
    ],
)
)ron";

// The raw string ends only at its closing `ron` delimiter, so quotes and parentheses need no
// escaping, and every space and newline inside is part of the text. The chain adds up to 3 + 3 + 2
// + 1 + 2 + 3 + 1 = 15 slots, and each category it names has at least one weapon in the table;
// keep that true when removing a weapon, since each slot's gun is rolled from its category.
// Shotgun damage multiplies by pellets: 9 x 12 = 108 kills from full health when all hit, 9 x 10 =
// 90 does not.
constexpr std::string_view arsenal =
    R"ron(// The weapons: the chain's slot categories and the table each match rolls its guns from.
//
// Every match rolls one weapon of the slot's category for each slot. A kill moves the killer
// one slot on; a kill with the pan, the last slot, wins. Damage is per bullet (per pellet for
// shotguns) out of 100 health; interval and reload are seconds, range is metres.
(
    chain: [
        Smg, Smg, Smg,
        AssaultRifle, AssaultRifle, AssaultRifle,
        Dmr, Dmr,
        Sniper,
        Shotgun, Shotgun,
        Pistol, Pistol, Pistol,
        Melee,
    ],

    weapons: [
        (name: "UMP45", category: Smg, mode: Auto, damage: 22, interval: 0.1, magazine: 30, reload: 2.0, spread_deg: 3.0, range: 30),
        (name: "Vector", category: Smg, mode: Auto, damage: 18, interval: 0.055, magazine: 25, reload: 1.8, spread_deg: 3.5, range: 25),
        (name: "Uzi", category: Smg, mode: Auto, damage: 16, interval: 0.048, magazine: 25, reload: 1.6, spread_deg: 4.0, range: 22),
        (name: "Thompson", category: Smg, mode: Auto, damage: 22, interval: 0.085, magazine: 30, reload: 2.2, spread_deg: 3.0, range: 28),

        (name: "M416", category: AssaultRifle, mode: Auto, damage: 30, interval: 0.085, magazine: 30, reload: 2.1, spread_deg: 2.0, range: 45),
        (name: "AKM", category: AssaultRifle, mode: Auto, damage: 36, interval: 0.1, magazine: 30, reload: 2.3, spread_deg: 2.8, range: 45),
        (name: "SCAR-L", category: AssaultRifle, mode: Auto, damage: 30, interval: 0.096, magazine: 30, reload: 2.2, spread_deg: 2.0, range: 45),
        (name: "Groza", category: AssaultRifle, mode: Auto, damage: 32, interval: 0.08, magazine: 30, reload: 2.4, spread_deg: 2.5, range: 40),

        (name: "SKS", category: Dmr, mode: Semi, damage: 45, interval: 0.2, magazine: 10, reload: 2.5, spread_deg: 0.8, range: 60),
        (name: "Mini14", category: Dmr, mode: Semi, damage: 40, interval: 0.15, magazine: 20, reload: 2.4, spread_deg: 0.6, range: 60),
        (name: "SLR", category: Dmr, mode: Semi, damage: 50, interval: 0.22, magazine: 10, reload: 2.6, spread_deg: 1.0, range: 60),

        // Every sniper rifle kills with one hit.
        (name: "Kar98k", category: Sniper, mode: Semi, damage: 110, interval: 1.2, magazine: 5, reload: 3.0, spread_deg: 0.2, range: 80),
        (name: "M24", category: Sniper, mode: Semi, damage: 115, interval: 1.1, magazine: 5, reload: 3.0, spread_deg: 0.2, range: 80),
        (name: "AWM", category: Sniper, mode: Semi, damage: 140, interval: 1.4, magazine: 5, reload: 3.5, spread_deg: 0.1, range: 90),

        (name: "S686", category: Shotgun, mode: Semi, damage: 12, interval: 0.25, magazine: 2, reload: 2.5, pellets: 9, spread_deg: 8.0, range: 14),
        (name: "S1897", category: Shotgun, mode: Semi, damage: 12, interval: 0.9, magazine: 5, reload: 3.0, pellets: 9, spread_deg: 7.0, range: 15),
        (name: "S12K", category: Shotgun, mode: Semi, damage: 10, interval: 0.3, magazine: 5, reload: 2.8, pellets: 9, spread_deg: 9.0, range: 13),

        (name: "P92", category: Pistol, mode: Semi, damage: 22, interval: 0.15, magazine: 15, reload: 1.5, spread_deg: 2.0, range: 25),
        (name: "P1911", category: Pistol, mode: Semi, damage: 30, interval: 0.18, magazine: 7, reload: 1.7, spread_deg: 2.0, range: 25),
        (name: "R1895", category: Pistol, mode: Semi, damage: 50, interval: 0.35, magazine: 7, reload: 2.6, spread_deg: 1.5, range: 30),

        // The pan: two swings kill.
        (name: "Pan", category: Melee, mode: Melee, damage: 60, interval: 0.6, range: 1.4),
    ],
)
)ron";

// Both speeds are plain metres per second, not one a factor of the other, so changing the walk
// leaves the sprint as it is. At 6.5 a straight sprint along the hangar's 44 metres takes about
// 6.8 seconds, at 4.5 a walk takes about 9.8.
constexpr std::string_view tuning = R"ron(// Movement tuning, in metres per second.
(
    walk_speed: 4.5,
    sprint_speed: 6.5,
)
)ron";

}  // namespace

// Looks the map up by its lookup name and parses its text anew on each call, so every caller owns
// a separate MapDef. Both an unknown name and a text that fails to parse come back as an error
// string.
std::expected<MapDef, std::string> map(std::string_view name) {
    // The match is exact and case-sensitive: "hangar" is found, while "Hangar", the display name
    // inside the text, is not.
    if (name != "hangar") {
        // The list of available maps is written out by hand, so a further map needs a change here
        // as well as in the test above. Asking for "dock" gives "no map called 'dock'; available
        // maps: hangar".
        return std::unexpected(cat("no map called '", name, "'; available maps: hangar"));
    }
    // `map::` still works inside a function called `map`, because the lookup of a name before `::`
    // ignores functions. The result is not const, so that the definition can be moved out of it
    // below.
    auto parsed = map::parse(hangar);
    // This parser's error is an object that is turned into a string with `text()`; the other two
    // parsers' errors are joined on directly. The prefix tells the caller which of the built-in
    // texts failed.
    if (!parsed) return std::unexpected("map: " + parsed.error().text());
    // Moves the definition, with its lists, into a new result instead of copying it; `parsed` is
    // not read again.
    return std::move(*parsed);
}

// Gives the whole weapon table and the chain's categories as parsed. Choosing a weapon for each
// slot is not done here, so two calls give the same content.
std::expected<Arsenal, std::string> weapons() {
    auto parsed = weapons::parse(arsenal);
    if (!parsed) return std::unexpected("weapons: " + parsed.error());
    // Reached only with a value present, which the check above ensures; dereferencing an
    // `expected` that holds an error is undefined behaviour.
    return std::move(*parsed);
}

// Works like the two readers above: parse, put a prefix on any error, return the value.
std::expected<MovementParams, std::string> movement() {
    // Const here, unlike in the other two, because the parameters are returned as a copy and
    // nothing is moved out.
    const auto parsed = movement::parse(tuning);
    if (!parsed) return std::unexpected("movement tuning: " + parsed.error());
    return *parsed;
}

// The three views below expose the raw texts, comments included, without parsing them. They point
// at string literals, which live as long as the program, so a caller may keep a view without
// copying it.
std::string_view hangar_text() { return hangar; }
std::string_view weapons_text() { return arsenal; }
std::string_view movement_text() { return tuning; }

}  // namespace vb::builtin
