// Map definitions: the records of one map, their reading from the content notation,
// symmetry expansion, validation and the map error with its messages.
//
// The game server loads maps with this same module, so a map is accepted or refused
// by both alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/vec2.hpp"

namespace vb::notation {
struct Value;
}

namespace vb {

enum class Team : std::uint8_t { Red, Blue };
enum class PieceKind : std::uint8_t { Wall, Container, Crate, Helicopter, Cabin, Rack, Pad, Step };
enum class Symmetry : std::uint8_t { None, Rotate180 };

std::string_view to_string(Team team);
std::string_view to_string(PieceKind kind);
constexpr Team other(Team team) { return team == Team::Red ? Team::Blue : Team::Red; }

// Pads and steps are floor markings: drawn, never blocking anything.
constexpr bool is_floor_marking(PieceKind kind) { return kind == PieceKind::Pad || kind == PieceKind::Step; }
// Everything but floor markings blocks movement.
constexpr bool blocks_movement(PieceKind kind) { return !is_floor_marking(kind); }
// Cabins can be seen and shot through; floor markings too.
constexpr bool blocks_bullets(PieceKind kind) { return !is_floor_marking(kind) && kind != PieceKind::Cabin; }

struct Piece {
    PieceKind kind = PieceKind::Wall;
    Vec2 at;
    Vec2 size;  // full extent along the piece's own x and z axes, before rotation
    float rotation_deg = 0.0f;
    bool unique = false;

    // The four corners (-w/2,-h/2), (+w/2,-h/2), (+w/2,+h/2), (-w/2,+h/2), turned and moved.
    std::array<Vec2, 4> footprint() const;
    // Whether a map point lies in the piece, boundary included.
    bool contains(Vec2 p) const;
};

struct Spawn {
    Team team = Team::Red;
    Vec2 at;
};

struct SpawnArea {
    Team team = Team::Red;
    Vec2 at;
    Vec2 size;  // axis-aligned
};

struct MapError;

// The most pieces a map may hold once completed by its symmetry: a hundred times any
// hand-made map, and few enough that checking the gaps stays quick even when every piece
// is stacked on one spot (where the spatial index cannot help).
inline constexpr std::size_t max_map_pieces = 10000;

struct MapDef {
    std::string name;
    Vec2 size;  // (width, depth)
    Symmetry symmetry = Symmetry::None;
    std::vector<Spawn> spawns;
    std::vector<SpawnArea> spawn_areas;
    std::vector<Piece> pieces;
    std::vector<Vec2> targets;

    // The four outer walls just outside the floor: north, south, west, east.
    std::array<Piece, 4> shell() const;
    // Completes the map by its symmetry; the result has symmetry None.
    MapDef expand() &&;
    // The first problem found, or nothing.
    std::optional<MapError> validate() const;
    // A gap between solids narrower than a body can pass, or nothing.
    std::optional<MapError> check_gaps() const;
    // The same answer found by comparing every pair of solids: slow on large maps, kept as
    // the reference the indexed check is measured and tested against.
    std::optional<MapError> check_gaps_every_pair() const;
};

// Why a map could not be had. `text()` is the message shown to people.
struct MapError {
    struct Unreadable {
        std::string path, error;
    };
    struct Invalid {
        std::string description;
    };
    struct UnknownMap {
        std::string name;
        std::vector<std::string> names;
    };
    struct SizeNotPositive {};
    struct BadPiece {
        std::size_t index;
        PieceKind kind;
        Vec2 at;
        std::string problem;
    };
    struct PieceOffFloor {
        std::size_t index;
        PieceKind kind;
        Vec2 at;
    };
    struct NoSpawn {
        Team team;
    };
    struct NoSpawnArea {
        Team team;
    };
    struct BadSpawnArea {
        Team team;
        Vec2 at;
    };
    struct SpawnOffFloor {
        Team team;
        Vec2 at;
    };
    struct SpawnInPiece {
        Team team;
        Vec2 at;
        std::size_t index;
    };
    struct TargetOffFloor {
        Vec2 at;
    };
    struct TargetInPiece {
        Vec2 at;
        std::size_t index;
    };
    struct Gap {
        std::string first, second;
        float gap;
    };
    struct TooManyPieces {
        std::size_t count;
    };

    std::variant<Unreadable, Invalid, UnknownMap, SizeNotPositive, BadPiece, PieceOffFloor, NoSpawn, NoSpawnArea,
                 BadSpawnArea, SpawnOffFloor, SpawnInPiece, TargetOffFloor, TargetInPiece, Gap, TooManyPieces>
        detail;

    std::string text() const;
};

namespace map {

// The names of the `.ron` files in `dir`, sorted by bytes; an unreadable folder lists nothing.
std::vector<std::string> available_maps(const std::filesystem::path& dir);
// Loads, expands and validates the map called `name` from `dir`.
std::expected<MapDef, MapError> load(const std::filesystem::path& dir, std::string_view name);
// Reads one map text, expands and validates it.
std::expected<MapDef, MapError> parse(std::string_view text);
// The same from a map text already read into notation.
std::expected<MapDef, MapError> parse(const notation::Value& document);
// The largest content file read: far beyond any hand-made map (the Hangar is a few
// kilobytes), small enough that no file can exhaust memory or stall start-up.
inline constexpr std::size_t max_content_bytes = std::size_t{8} << 20;

// The whole file as UTF-8 text; a failure to read it, bytes that are not UTF-8, or more than
// `max_content_bytes` give `Unreadable` with the path as the platform writes it and the
// system's error text (or "larger than 8388608 bytes").
std::expected<std::string, MapError> read_file(const std::filesystem::path& path);

}  // namespace map
}  // namespace vb
