// Map definitions: reading a map from the content notation, listing and loading map files,
// symmetry expansion, validation and the texts of map errors.
//
// All geometry here is 32-bit float arithmetic written out in a fixed order, because the
// game server runs this same code and must accept or refuse every map exactly as we do.
#include "core/map.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <span>
#include <system_error>
#include <utility>

#include "core/notation.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace vb {

namespace {

// Turns the text of a map file into a checked `MapDef`, or into a `MapError` that can describe
// itself. Loading matches the name against the directory listing, reads the file's bytes, parses
// them into a notation value, decodes that field by field, adds the half-turn copies and then
// validates. Decoding looks only at the form of the fields; ranges and placement are left to
// validation, which runs after expansion so that the copies obey the same rules. Validation
// returns the first problem it meets and ends with the gap rule, where a grid index picks the
// pairs of solids worth measuring. Piece numbers in errors are positions in the expanded piece
// list.
constexpr std::string_view team_names[] = {"Red", "Blue"};
// A name's position is the enumerator's value in both directions: `choice_of` casts the index
// found here to the enum, and `to_string` indexes with the enum. "Crate" at index 2 must therefore
// be the enumerator with value 2, so this list and the enum have to change together.
constexpr std::string_view kind_names[] = {"Wall", "Container", "Crate", "Helicopter", "Cabin", "Rack", "Pad", "Step"};
constexpr std::string_view symmetry_names[] = {"None", "Rotate180"};

// How far outside the floor's edge a point or corner may sit and still count as on it.
constexpr float floor_tolerance = 0.001f;
// Solids this close or closer count as touching.
constexpr float touching = 0.001f;
// The room a body needs to pass between two solids; anything narrower catches players.
constexpr float narrowest_passage = 0.9f;

// ---------------------------------------------------------------------------------------
// Geometry

struct Turn {
    float cos;
    float sin;
};

// Works in float, so a rotation of 180 degrees gives a sine that is tiny but not exactly 0.
// Corners of turned pieces carry such rounding, which the floor tolerance absorbs.
Turn turn_of(float rotation_deg) {
    const float theta = rotation_deg * deg_to_rad;
    return {std::cos(theta), std::sin(theta)};
}

// The floor's half extents widened by the tolerance.
Vec2 floor_limits(Vec2 size) { return {size.x / 2.0f + floor_tolerance, size.z / 2.0f + floor_tolerance}; }

// The edge itself counts as within. A NaN coordinate makes its comparison false and so counts as
// outside.
bool within(Vec2 p, Vec2 limits) { return std::fabs(p.x) <= limits.x && std::fabs(p.z) <= limits.z; }

// The orientation of p against the line through a and b: its sign tells the side.
float orientation(Vec2 a, Vec2 b, Vec2 p) { return cross(b - a, p - a); }

// Whether segments pq and rs cross properly: each one's endpoints lie strictly on
// opposite sides of the other's line.
bool edges_cross(Vec2 p, Vec2 q, Vec2 r, Vec2 s) {
    // d1 and d2 place p and q against the line rs, d3 and d4 place r and s against pq. An endpoint
    // lying on the other line gives a product of 0, which is not a crossing; segments that merely
    // touch are left to the corner tests and the distance check.
    const float d1 = orientation(r, s, p);
    const float d2 = orientation(r, s, q);
    const float d3 = orientation(p, q, r);
    const float d4 = orientation(p, q, s);
    return d1 * d2 < 0.0f && d3 * d4 < 0.0f;
}

// Projects p onto the line and clamps the position to the segment's ends. With a (0, 0), b (4, 0)
// and p (6, 0), t is 24 / 16 = 1.5, clamped to 1, so the distance is 2, measured from b. A segment
// of no length keeps t at 0 and measures from a.
float distance_to_segment(Vec2 p, Vec2 a, Vec2 b) {
    const Vec2 ab = b - a;
    const float length_squared = dot(ab, ab);
    float t = 0.0f;
    if (length_squared > 0.0f) t = std::clamp(dot(p - a, ab) / length_squared, 0.0f, 1.0f);
    return length(p - (a + ab * t));
}

// ---------------------------------------------------------------------------------------
// Solids for the gap rule: pieces that block movement, then the four outer walls.

struct Solid {
    // Borrowed from the map's piece list or from the shell array, so both must stay alive and
    // unmoved while the solid is in use.
    const Piece* piece;
    // In order around the rectangle, so corner i and corner (i + 1) % 4 bound an edge.
    std::array<Vec2, 4> corners;
    // Two outer walls are not checked against each other, and the grid keeps such solids aside.
    bool outer_wall;
    std::string name;
};

// The index counts from 0 in the expanded list, so a mirrored copy has a number past those of the
// pieces in the file.
std::string piece_name(std::size_t index, const Piece& piece) {
    return cat("piece #", index, " (", to_string(piece.kind), " at ", point_text(piece.at), ")");
}

// Rectangles overlap when a corner of one lies in the other or when their edges cross. `contains`
// includes the boundary, so a corner resting exactly on the other solid's edge already counts as
// overlap.
bool overlaps(const Solid& a, const Solid& b) {
    for (const Vec2 corner : a.corners) {
        if (b.piece->contains(corner)) return true;
    }
    for (const Vec2 corner : b.corners) {
        if (a.piece->contains(corner)) return true;
    }
    // Needed for shapes that cross like a plus sign: two 4 by 1 bars laid across each other at
    // right angles overlap although no corner of either is inside the other.
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
            if (edges_cross(a.corners[i], a.corners[(i + 1) % 4], b.corners[j], b.corners[(j + 1) % 4])) {
                return true;
            }
        }
    }
    return false;
}

// The least distance from a corner of either solid to an edge of the other.
float gap_between(const Solid& a, const Solid& b) {
    // For two rectangles that do not overlap, the shortest distance is reached at a corner of one
    // of them, which is why both directions are measured. For overlapping ones the result can
    // still be well above 0, so `overlaps` has to be asked first.
    float gap = std::numeric_limits<float>::infinity();
    const auto corners_to_edges = [&gap](const Solid& from, const Solid& to) {
        for (const Vec2 corner : from.corners) {
            for (std::size_t j = 0; j < 4; ++j) {
                gap = std::min(gap, distance_to_segment(corner, to.corners[j], to.corners[(j + 1) % 4]));
            }
        }
    };
    corners_to_edges(a, b);
    corners_to_edges(b, a);
    return gap;
}

// Which solids may lie closer than the narrowest passage to each other. Each solid's
// bounds, widened by the passage and a margin for rounding, go into a uniform grid of about
// one cell per solid; two solids are candidates when their widened bounds share a cell. A
// solid whose bounds cover many cells (the outer walls, a huge piece) or are not finite is
// kept aside and paired with every other solid. So a map of many small pieces is checked in
// about linear time; the answer is the same as comparing every pair, because solids whose
// widened bounds share no cell are at least the passage apart.
class GapIndex {
public:
    // Two passes: the first computes each solid's widened bounds and the area the grid must span,
    // the second assigns solids to cells. Entry i of `boxes_` belongs to solid i, and the solids
    // themselves are not kept.
    explicit GapIndex(const std::vector<Solid>& solids) : count_(solids.size()) {
        // Each solid is widened by the full reach, not half of it. Two solids 0.8 apart along x
        // get bounds that overlap by 2 * 0.91 - 0.8 = 1.02, so rounding cannot separate a pair
        // that matters.
        constexpr float reach = narrowest_passage + 0.01f;
        boxes_.reserve(solids.size());
        float lo_x = std::numeric_limits<float>::infinity(), lo_z = lo_x;
        float hi_x = -lo_x, hi_z = -lo_x;
        for (const Solid& solid : solids) {
            Box box{solid.corners[0].x, solid.corners[0].z, solid.corners[0].x, solid.corners[0].z};
            for (const Vec2 c : solid.corners) {
                box.lo_x = std::min(box.lo_x, c.x);
                box.lo_z = std::min(box.lo_z, c.z);
                box.hi_x = std::max(box.hi_x, c.x);
                box.hi_z = std::max(box.hi_z, c.z);
            }
            box.lo_x -= reach;
            box.lo_z -= reach;
            box.hi_x += reach;
            box.hi_z += reach;
            // The flag really means that the solid goes into the grid. Outer walls are excluded
            // here, before the grid's extent is taken, so the cells are fitted to the pieces
            // alone.
            box.finite = std::isfinite(box.lo_x) && std::isfinite(box.lo_z) && std::isfinite(box.hi_x) &&
                         std::isfinite(box.hi_z) && !solid.outer_wall;
            if (box.finite) {
                lo_x = std::min(lo_x, box.lo_x);
                lo_z = std::min(lo_z, box.lo_z);
                hi_x = std::max(hi_x, box.hi_x);
                hi_z = std::max(hi_z, box.hi_z);
            }
            boxes_.push_back(box);
        }

        // Ten solids give a side of ceil(3.16) = 4 and so 16 cells. The clamp keeps at least one
        // cell and bounds the memory for very long lists.
        const double side = std::ceil(std::sqrt(static_cast<double>(solids.size())));
        cols_ = rows_ = static_cast<int>(std::clamp(side, 1.0, 4096.0));
        origin_ = {lo_x, lo_z};
        // The lower bound keeps `slot` from dividing by zero. It also covers a map with no gridded
        // solid, where the extent is still minus infinity.
        cell_ = {std::max((hi_x - lo_x) / static_cast<float>(cols_), 1e-3f),
                 std::max((hi_z - lo_z) / static_cast<float>(rows_), 1e-3f)};
        cells_.resize(static_cast<std::size_t>(cols_) * static_cast<std::size_t>(rows_));
        for (std::uint32_t i = 0; i < boxes_.size(); ++i) {
            Box& box = boxes_[i];
            if (box.finite) {
                box.c0 = col(box.lo_x);
                box.c1 = col(box.hi_x);
                box.r0 = row(box.lo_z);
                box.r1 = row(box.hi_z);
                // Counted before anything is inserted, so a solid is either in its cells or in
                // `loose_`, not in both. Covering 8 by 8 = 64 cells still fits the grid; 9 by 8 =
                // 72 moves the solid aside.
                const long covered = static_cast<long>(box.c1 - box.c0 + 1) * (box.r1 - box.r0 + 1);
                if (covered > max_cells) box.finite = false;
            }
            if (!box.finite) {
                loose_.push_back(i);
                continue;
            }
            for (int r = box.r0; r <= box.r1; ++r) {
                for (int c = box.c0; c <= box.c1; ++c) cells_[index(c, r)].push_back(i);
            }
        }
    }

    // The solids after `i` that may lie too close to it, in ascending order.
    void candidates(std::size_t i, std::vector<std::uint32_t>& out) const {
        // The caller reuses one buffer for successive solids, so what the previous call left must
        // go first.
        out.clear();
        const Box& box = boxes_[i];
        // A solid kept aside is in no cell, so it is paired with each later solid. The list is
        // already ascending and free of duplicates.
        if (!box.finite) {
            for (std::size_t j = i + 1; j < count_; ++j) out.push_back(static_cast<std::uint32_t>(j));
            return;
        }
        // Earlier solids are skipped because the pair was already listed when the earlier one was
        // `i`.
        for (int r = box.r0; r <= box.r1; ++r) {
            for (int c = box.c0; c <= box.c1; ++c) {
                for (const std::uint32_t j : cells_[index(c, r)]) {
                    if (j > i) out.push_back(j);
                }
            }
        }
        // Solids kept aside appear in no cell, so without this step a piece would not be compared
        // with the outer walls.
        for (const std::uint32_t j : loose_) {
            if (j > i) out.push_back(j);
        }
        // Two solids that share several cells were added once per cell. Sorting before `unique`
        // removes the repeats and gives the ascending order that makes `first_gap` report the same
        // pair as the full comparison.
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }

private:
    // A solid covering more cells than this is kept aside.
    static constexpr long max_cells = 64;

    // Widened bounds of one solid and the inclusive ranges of columns and rows they cover. The
    // ranges mean something only while `finite` is true.
    struct Box {
        float lo_x, lo_z, hi_x, hi_z;
        bool finite = true;
        int c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    };

    // In double precision and clamped before the conversion, so no bound converts out of
    // range.
    static int slot(float v, float origin, float cell, int count) {
        // With origin -1, cell 2 and 4 slots, 5 maps to 3, and 7, the far edge of the grid,
        // computes as 4 and is clamped to 3. The result does not fall as v grows, so bounds that
        // overlap on an axis share a slot there.
        const double at = (static_cast<double>(v) - origin) / cell;
        return static_cast<int>(std::clamp(at, 0.0, static_cast<double>(count - 1)));
    }
    int col(float x) const { return slot(x, origin_.x, cell_.x, cols_); }
    int row(float z) const { return slot(z, origin_.z, cell_.z, rows_); }
    // Cells are stored row by row: with 4 columns, column 1 of row 2 is cell 9.
    std::size_t index(int c, int r) const {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(cols_) + static_cast<std::size_t>(c);
    }

    std::size_t count_;
    std::vector<Box> boxes_;
    // Indices of the solids kept out of the grid, ascending because the constructor visits solids
    // in order.
    std::vector<std::uint32_t> loose_;
    // For each cell, the indices of the gridded solids whose widened bounds reach it.
    std::vector<std::vector<std::uint32_t>> cells_;
    Vec2 origin_;
    Vec2 cell_;
    int cols_ = 1;
    int rows_ = 1;
};

// The first piece, by index, that blocks movement and holds `p`.
std::optional<std::size_t> blocking_piece_at(const std::vector<Piece>& pieces, Vec2 p) {
    // Floor markings are passed over, so a spawn or target may stand on one. Only the point is
    // tested, without room for a body around it, and a point exactly on a piece's edge counts as
    // inside.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!is_floor_marking(pieces[i].kind) && pieces[i].contains(p)) return i;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Reading the map record

template <typename T>
using Read = std::expected<T, std::string>;

// The first number becomes x and the second z. Sizes are read this way too, as width along x and
// depth along z.
Read<Vec2> read_point(const notation::Value& v) {
    auto pair = notation::as_f32_pair(v);
    if (!pair) return std::unexpected(pair.error());
    return Vec2{pair->first, pair->second};
}

// Builds a reader for one enum from its table of names. The reader holds the table by reference,
// so the table must outlive it, as the constants at the top of the file do.
template <typename Enum, std::size_t N>
auto choice_of(const std::string_view (&names)[N]) {
    return [&names](const notation::Value& v) -> Read<Enum> {
        auto index = notation::as_choice(v, names);
        if (!index) return std::unexpected(index.error());
        return static_cast<Enum>(*index);
    };
}

// A field the record must have, read with `read_value`.
template <typename ReadValue>
auto required(const notation::Record& record, std::string_view name, ReadValue read_value)
    -> decltype(read_value(std::declval<const notation::Value&>())) {
    // The first dereference opens the expected, the second follows the pointer to the field's
    // value. A missing field and a field that cannot be read both come back as the error.
    auto value = record.need(name);
    if (!value) return std::unexpected(value.error());
    return read_value(**value);
}

// A field that may be left out: `out` keeps its default then.
template <typename T, typename ReadValue>
std::optional<std::string> optional_field(const notation::Record& record, std::string_view name, ReadValue read_value,
                                          T& out) {
    // A returned text means failure and an empty optional means success, also when the field is
    // absent. A field that is present but unreadable is an error and leaves `out` untouched.
    const notation::Value* value = record.find(name);
    if (value == nullptr) return std::nullopt;
    auto read = read_value(*value);
    if (!read) return read.error();
    out = std::move(*read);
    return std::nullopt;
}

Read<Spawn> read_spawn(const notation::Value& v) {
    auto record = notation::Record::of(v);
    if (!record) return std::unexpected(record.error());
    auto team = required(*record, "team", choice_of<Team>(team_names));
    if (!team) return std::unexpected(team.error());
    auto at = required(*record, "at", read_point);
    if (!at) return std::unexpected(at.error());
    return Spawn{*team, *at};
}

// `size` is the full extent, centred on `at`. A zero or negative size passes here and is refused
// by `validate`.
Read<SpawnArea> read_spawn_area(const notation::Value& v) {
    auto record = notation::Record::of(v);
    if (!record) return std::unexpected(record.error());
    auto team = required(*record, "team", choice_of<Team>(team_names));
    if (!team) return std::unexpected(team.error());
    auto at = required(*record, "at", read_point);
    if (!at) return std::unexpected(at.error());
    auto size = required(*record, "size", read_point);
    if (!size) return std::unexpected(size.error());
    return SpawnArea{*team, *at, *size};
}

// Fields are looked up by name, so the reading order here only decides which problem is reported
// first when there are several.
Read<Piece> read_piece(const notation::Value& v) {
    auto record = notation::Record::of(v);
    if (!record) return std::unexpected(record.error());
    Piece piece;

    auto kind = required(*record, "kind", choice_of<PieceKind>(kind_names));
    if (!kind) return std::unexpected(kind.error());
    piece.kind = *kind;

    auto at = required(*record, "at", read_point);
    if (!at) return std::unexpected(at.error());
    piece.at = *at;

    auto size = required(*record, "size", read_point);
    if (!size) return std::unexpected(size.error());
    piece.size = *size;

    // Left out, the field keeps the default that `Piece` gives it.
    if (auto problem = optional_field(*record, "rotation_deg", notation::as_f32, piece.rotation_deg)) {
        return std::unexpected(*problem);
    }
    if (auto problem = optional_field(*record, "unique", notation::as_bool, piece.unique)) {
        return std::unexpected(*problem);
    }
    return piece;
}

// Every item of a list read with `read_item`, stopping at the first error.
template <typename ReadItem>
auto list_of(ReadItem read_item) {
    using Item = typename decltype(read_item(std::declval<const notation::Value&>()))::value_type;
    // The returned reader carries its own copy of `read_item`. An empty list is accepted at this
    // stage; that each team needs a spawn and a spawn area is checked by `validate`.
    return [read_item](const notation::Value& v) -> Read<std::vector<Item>> {
        auto items = notation::as_list(v);
        if (!items) return std::unexpected(items.error());
        std::vector<Item> out;
        out.reserve(items->size());
        for (const notation::Value& item : *items) {
            auto value = read_item(item);
            if (!value) return std::unexpected(value.error());
            out.push_back(std::move(*value));
        }
        return out;
    };
}

// The map record, its fields read in the order they are listed in `MapDef`.
Read<MapDef> read_map(const notation::Value& document) {
    // Stops at the first field that fails, so the error describes one problem and no partly filled
    // map gets out.
    auto record = notation::Record::of(document);
    if (!record) return std::unexpected(record.error());
    MapDef map;

    auto name = required(*record, "name", notation::as_string);
    if (!name) return std::unexpected(name.error());
    map.name = std::move(*name);

    auto size = required(*record, "size", read_point);
    if (!size) return std::unexpected(size.error());
    map.size = *size;

    if (auto problem = optional_field(*record, "symmetry", choice_of<Symmetry>(symmetry_names), map.symmetry)) {
        return std::unexpected(*problem);
    }

    auto spawns = required(*record, "spawns", list_of(read_spawn));
    if (!spawns) return std::unexpected(spawns.error());
    map.spawns = std::move(*spawns);

    auto areas = required(*record, "spawn_areas", list_of(read_spawn_area));
    if (!areas) return std::unexpected(areas.error());
    map.spawn_areas = std::move(*areas);

    auto pieces = required(*record, "pieces", list_of(read_piece));
    if (!pieces) return std::unexpected(pieces.error());
    map.pieces = std::move(*pieces);

    // Targets may be missing altogether, whereas the three lists above must be present even if
    // empty.
    if (auto problem = optional_field(*record, "targets", list_of(read_point), map.targets)) {
        return std::unexpected(*problem);
    }
    return map;
}

// ---------------------------------------------------------------------------------------
// Files

std::string system_error_text(int error) { return std::generic_category().message(error); }

}  // namespace

// -----------------------------------------------------------------------------------------
// Text forms

std::string_view to_string(Team team) { return team_names[static_cast<std::size_t>(team)]; }

// Indexes the table without a check, so the value must be one of the enumerators.
std::string_view to_string(PieceKind kind) { return kind_names[static_cast<std::size_t>(kind)]; }

// Each kind of error has its own overload, chosen by `std::visit`; a new kind needs one here as
// well.
std::string MapError::text() const {
    struct Describe {
        std::string operator()(const Unreadable& e) const { return cat("cannot read ", e.path, ": ", e.error); }
        std::string operator()(const Invalid& e) const { return cat("map file is not valid: ", e.description); }
        std::string operator()(const UnknownMap& e) const {
            std::string names;
            for (std::size_t i = 0; i < e.names.size(); ++i) {
                if (i > 0) names += ", ";
                names += e.names[i];
            }
            return cat("no map called '", e.name, "'; available maps: ", names);
        }
        std::string operator()(const SizeNotPositive&) const { return "map size must be positive"; }
        std::string operator()(const BadPiece& e) const {
            return cat("piece #", e.index, " (", to_string(e.kind), " at ", point_text(e.at), "): ", e.problem);
        }
        std::string operator()(const PieceOffFloor& e) const {
            return cat("piece #", e.index, " (", to_string(e.kind), " at ", point_text(e.at),
                       ") sticks out of the floor");
        }
        std::string operator()(const NoSpawn& e) const {
            return cat("team ", to_string(e.team), " has no spawn point");
        }
        std::string operator()(const NoSpawnArea& e) const {
            return cat("team ", to_string(e.team), " has no spawn area");
        }
        std::string operator()(const BadSpawnArea& e) const {
            return cat(to_string(e.team), " spawn area at ", point_text(e.at), " is empty or off the floor");
        }
        std::string operator()(const SpawnOffFloor& e) const {
            return cat(to_string(e.team), " spawn at ", point_text(e.at), " is outside the floor");
        }
        std::string operator()(const SpawnInPiece& e) const {
            return cat(to_string(e.team), " spawn at ", point_text(e.at), " is inside piece #", e.index);
        }
        std::string operator()(const TargetOffFloor& e) const {
            return cat("practice target at ", point_text(e.at), " is outside the floor");
        }
        std::string operator()(const TargetInPiece& e) const {
            return cat("practice target at ", point_text(e.at), " is inside piece #", e.index);
        }
        // The count is taken after expansion, so it can exceed the number of pieces written in the
        // file.
        std::string operator()(const TooManyPieces& e) const {
            return cat("the map has ", e.count, " pieces; a map may hold at most ", max_map_pieces);
        }
        // The 0.9 in the text is written by hand and must change together with
        // `narrowest_passage`.
        std::string operator()(const Gap& e) const {
            return cat(e.first, " and ", e.second, " leave a ", fixed_f32(e.gap, 2),
                       " m gap; players get stuck in anything under 0.9 m, so close it or "
                       "widen it");
        }
    };
    return std::visit(Describe{}, detail);
}

// -----------------------------------------------------------------------------------------
// Pieces

std::array<Vec2, 4> Piece::footprint() const {
    // Turns the corner offsets by the rotation and adds the centre. For a 4 by 2 piece at (10, 5)
    // turned 90 degrees, the offset (-2, -1) lands at about (9, 7). A positive angle turns the
    // piece's own x axis towards -z.
    const Turn turn = turn_of(rotation_deg);
    const float half_w = size.x / 2.0f;
    const float half_h = size.z / 2.0f;
    const auto place = [&](float u, float v) {
        return Vec2{at.x + u * turn.cos + v * turn.sin, at.z - u * turn.sin + v * turn.cos};
    };
    return {place(-half_w, -half_h), place(half_w, -half_h), place(half_w, half_h), place(-half_w, half_h)};
}

// Undoes the rotation of `footprint` and compares in the piece's own axes. For the 4 by 2 piece at
// (10, 5) turned 90 degrees, the point (9, 7) has d = (-1, 2), giving u = -2 and v = -1, which is
// its corner again.
bool Piece::contains(Vec2 p) const {
    const Turn turn = turn_of(rotation_deg);
    const Vec2 d = p - at;
    const float u = d.x * turn.cos - d.z * turn.sin;
    const float v = d.x * turn.sin + d.z * turn.cos;
    return std::fabs(u) <= size.x / 2.0f && std::fabs(v) <= size.z / 2.0f;
}

// -----------------------------------------------------------------------------------------
// Maps

std::array<Piece, 4> MapDef::shell() const {
    // 0.5 m thick, lying just outside the floor; north and south reach 0.5 m past each
    // side, so the four close the corners.
    const float w = size.x;
    const float d = size.z;
    const auto wall = [](Vec2 at, Vec2 extent) {
        return Piece{.kind = PieceKind::Wall, .at = at, .size = extent, .rotation_deg = 0.0f, .unique = true};
    };
    // On a 40 by 30 floor the north wall is centred at (0, -15.25) with size (41, 0.5), and the
    // west wall at (-20.25, 0) with size (0.5, 30). The inner faces lie exactly on the floor's
    // edge, so a piece's distance to a wall is its distance to that edge.
    return {
        wall({0.0f, -(d / 2.0f + 0.25f)}, {w + 1.0f, 0.5f}),  // north
        wall({0.0f, d / 2.0f + 0.25f}, {w + 1.0f, 0.5f}),     // south
        wall({-(w / 2.0f + 0.25f), 0.0f}, {0.5f, d}),         // west
        wall({w / 2.0f + 0.25f, 0.0f}, {0.5f, d}),            // east
    };
}

// Consumes the map it is called on, hence the rvalue qualifier. The copies are gathered in
// separate lists so that the loops do not run over a vector that is growing.
MapDef MapDef::expand() && {
    if (symmetry == Symmetry::None) return std::move(*this);

    // Half a turn about the centre: negate both coordinates (a 0 becomes -0) and swap the
    // teams. Copies go after everything the file lists, in the file's order.
    std::vector<Piece> piece_copies;
    for (const Piece& piece : pieces) {
        // A unique piece stands once, such as one placed at the centre, where a copy would fall
        // onto the original.
        if (piece.unique) continue;
        Piece copy = piece;
        copy.at = -piece.at;
        // The angle is not wrapped, so 270 becomes 450. The rotation functions take any finite
        // angle.
        copy.rotation_deg = piece.rotation_deg + 180.0f;
        piece_copies.push_back(copy);
    }
    std::vector<Spawn> spawn_copies;
    for (const Spawn& spawn : spawns) {
        // A Red spawn at (-10, 4) yields a Blue one at (10, -4). Spawns have no `unique` flag, so
        // each one is doubled.
        spawn_copies.push_back({other(spawn.team), -spawn.at});
    }
    std::vector<SpawnArea> area_copies;
    for (const SpawnArea& area : spawn_areas) {
        // The size stays as it is because half a turn maps an axis-aligned rectangle onto one with
        // the same extents.
        area_copies.push_back({other(area.team), -area.at, area.size});
    }

    pieces.insert(pieces.end(), piece_copies.begin(), piece_copies.end());
    spawns.insert(spawns.end(), spawn_copies.begin(), spawn_copies.end());
    spawn_areas.insert(spawn_areas.end(), area_copies.begin(), area_copies.end());
    // The count is fixed before the loop, which appends to the same list and would otherwise go on
    // to mirror its own copies.
    const std::size_t hand_placed_targets = targets.size();
    for (std::size_t i = 0; i < hand_placed_targets; ++i) targets.push_back(-targets[i]);

    // Marks the copies as made, so that expanding the result again adds nothing.
    symmetry = Symmetry::None;
    return std::move(*this);
}

// The order of the checks matters: the floor size comes first because the limits derive from it,
// and the piece cap comes before the work that grows with the number of pieces.
std::optional<MapError> MapDef::validate() const {
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (!(size.x > 0.0f) || !(size.z > 0.0f)) return MapError{MapError::SizeNotPositive{}};
    if (pieces.size() > max_map_pieces) return MapError{MapError::TooManyPieces{pieces.size()}};

    const Vec2 limits = floor_limits(size);

    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        // Infinity would pass the comparison with 0, hence the separate finiteness tests.
        const bool size_ok =
            std::isfinite(piece.size.x) && piece.size.x > 0.0f && std::isfinite(piece.size.z) && piece.size.z > 0.0f;
        if (!size_ok) {
            return MapError{MapError::BadPiece{i, piece.kind, piece.at, "size must be positive"}};
        }
        if (!std::isfinite(piece.rotation_deg)) {
            return MapError{MapError::BadPiece{i, piece.kind, piece.at, "rotation must be a number"}};
        }
        // Testing the corners is enough, because a rectangle whose corners lie within another lies
        // within it entirely. A NaN position is caught here too, since `within` refuses it.
        for (const Vec2 corner : piece.footprint()) {
            if (!within(corner, limits)) {
                return MapError{MapError::PieceOffFloor{i, piece.kind, piece.at}};
            }
        }
    }

    // Runs on the expanded map, so with Rotate180 the file may list entries for one team only.
    for (const Team team : {Team::Red, Team::Blue}) {
        const auto of_team = [team](const auto& entry) { return entry.team == team; };
        if (std::ranges::none_of(spawns, of_team)) return MapError{MapError::NoSpawn{team}};
        if (std::ranges::none_of(spawn_areas, of_team)) {
            return MapError{MapError::NoSpawnArea{team}};
        }
    }

    // Areas are not rotated, so testing both edges on each axis is sufficient. On a floor 40 wide,
    // an area at x = 18 with width 6 reaches 21, past the limit of 20.001, and is refused.
    for (const SpawnArea& area : spawn_areas) {
        const float half_w = area.size.x / 2.0f;
        const float half_h = area.size.z / 2.0f;
        const bool ok = half_w > 0.0f && half_h > 0.0f && std::fabs(area.at.x - half_w) <= limits.x &&
                        std::fabs(area.at.x + half_w) <= limits.x && std::fabs(area.at.z - half_h) <= limits.z &&
                        std::fabs(area.at.z + half_h) <= limits.z;
        if (!ok) return MapError{MapError::BadSpawnArea{area.team, area.at}};
    }

    for (const Vec2 target : targets) {
        if (!within(target, limits)) return MapError{MapError::TargetOffFloor{target}};
        if (const auto index = blocking_piece_at(pieces, target)) {
            return MapError{MapError::TargetInPiece{target, *index}};
        }
    }

    for (const Spawn& spawn : spawns) {
        if (!within(spawn.at, limits)) {
            return MapError{MapError::SpawnOffFloor{spawn.team, spawn.at}};
        }
        if (const auto index = blocking_piece_at(pieces, spawn.at)) {
            return MapError{MapError::SpawnInPiece{spawn.team, spawn.at, *index}};
        }
    }

    // Comes last, when the pieces are known to have positive sizes and finite rotations.
    return check_gaps();
}

namespace {

// The solids of `map` in gap-rule order: its pieces that are not floor markings, in index
// order, then the outer walls (kept alive by `walls`).
std::vector<Solid> solids_of(const std::vector<Piece>& pieces, const std::array<Piece, 4>& walls) {
    std::vector<Solid> solids;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (is_floor_marking(pieces[i].kind)) continue;
        // The name takes the index from the piece list, which differs from the solid's own
        // position once a floor marking has been skipped.
        solids.push_back({&pieces[i], pieces[i].footprint(), false, piece_name(i, pieces[i])});
    }
    // The walls go last, so in a pair of a piece and a wall the message names the piece first.
    for (const Piece& wall : walls) {
        solids.push_back({&wall, wall.footprint(), true, "the outer wall"});
    }
    return solids;
}

// The first pair in (i, j) order that leaves a gap too narrow to pass, looking only at the
// pairs `candidates(i, out)` lists (each j > i, ascending).
template <typename Candidates>
std::optional<MapError> first_gap(const std::vector<Solid>& solids, Candidates&& candidates) {
    std::vector<std::uint32_t> near;
    for (std::size_t i = 0; i < solids.size(); ++i) {
        candidates(i, near);
        for (const std::uint32_t j : near) {
            const Solid& a = solids[i];
            const Solid& b = solids[j];
            // The shell's walls meet at the corners by design, and on a floor narrower than 0.9 m
            // two opposite walls would otherwise be reported.
            if (a.outer_wall && b.outer_wall) continue;
            // Overlapping solids leave no passage between them, and `gap_between` gives a
            // meaningful distance only for those that do not overlap.
            if (overlaps(a, b)) continue;
            const float gap = gap_between(a, b);
            // Both bounds are exclusive: 0.5 is reported, 0.0005 counts as closed, and a gap of
            // exactly the passage width is allowed.
            if (gap > touching && gap < narrowest_passage) {
                return MapError{MapError::Gap{a.name, b.name, gap}};
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// `walls` has to be a local that outlives `solids`, which points into it.
std::optional<MapError> MapDef::check_gaps() const {
    const std::array<Piece, 4> walls = shell();
    const std::vector<Solid> solids = solids_of(pieces, walls);
    const GapIndex index(solids);
    return first_gap(solids, [&](std::size_t i, std::vector<std::uint32_t>& out) { index.candidates(i, out); });
}

// Uses the same solids and the same `first_gap` as `check_gaps` but lists each later solid as a
// candidate, so it gives the reference answer for the grid. The cost is quadratic: 200 solids make
// 19,900 pairs.
std::optional<MapError> MapDef::check_gaps_every_pair() const {
    const std::array<Piece, 4> walls = shell();
    const std::vector<Solid> solids = solids_of(pieces, walls);
    return first_gap(solids, [&](std::size_t i, std::vector<std::uint32_t>& out) {
        out.clear();
        for (std::size_t j = i + 1; j < solids.size(); ++j) out.push_back(static_cast<std::uint32_t>(j));
    });
}

// -----------------------------------------------------------------------------------------
// Listing, loading and parsing

namespace map {

// A directory that cannot be opened gives an empty list, and an error part way through ends the
// listing with the names found so far. Neither is reported to the caller.
std::vector<std::string> available_maps(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator entries(dir, error);
    if (error) return names;

    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error) break;
        const std::filesystem::path file_name = entries->path().filename();
        // The match is exact, so "arena.RON" is skipped. Only the last extension is removed:
        // "a.b.ron" is listed as "a.b".
        if (file_name.extension() != ".ron") continue;
        std::string name = utf8::path_text(file_name.stem());
        if (!utf8::valid(name)) continue;
        names.push_back(std::move(name));
    }
    std::ranges::sort(names);  // char_traits<char> compares as unsigned bytes
    return names;
}

// Failures here, including an oversized file or bad UTF-8, become `Unreadable` with the path, in
// contrast to the `Invalid` that parsing reports.
std::expected<std::string, MapError> read_file(const std::filesystem::path& path) {
    const auto unreadable = [&path](std::string error) {
        return std::unexpected(MapError{MapError::Unreadable{utf8::path_text(path), std::move(error)}});
    };

    errno = 0;
#ifdef _WIN32
    // On Windows a path holds wide characters, which the plain `fopen` does not take.
    std::FILE* file = _wfopen(path.c_str(), L"rb");
#else
    std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
    if (file == nullptr) return unreadable(system_error_text(errno));

    std::string text;
    char buffer[1 << 16];
    int read_error = 0;
    for (;;) {
        // Cleared before each read, so that a value left by an earlier call is not taken for the
        // cause of a read error.
        errno = 0;
        const std::size_t count = std::fread(buffer, 1, sizeof buffer, file);
        // Checked before appending, so `text` does not grow past the limit. A file of exactly the
        // limit is accepted.
        if (text.size() + count > max_content_bytes) {
            std::fclose(file);
            return unreadable(cat("larger than ", max_content_bytes, " bytes"));
        }
        text.append(buffer, count);
        // A short read means either the end or an error, and `ferror` tells them apart. A file
        // whose length is a multiple of the buffer size takes one more read, which returns 0. EIO
        // stands in when the library set no error number.
        if (count < sizeof buffer) {
            if (std::ferror(file)) read_error = errno != 0 ? errno : EIO;
            break;
        }
    }
    std::fclose(file);

    if (read_error != 0) return unreadable(system_error_text(read_error));
    if (!utf8::valid(text)) {
        return unreadable(system_error_text(static_cast<int>(std::errc::illegal_byte_sequence)));
    }
    return text;
}

// The name must equal a listed one exactly, so one with directory parts, or with other capitals on
// a file system that ignores case, gives `UnknownMap`. That error carries the names that were
// found.
std::expected<MapDef, MapError> load(const std::filesystem::path& dir, std::string_view name) {
    std::vector<std::string> names = available_maps(dir);
    if (std::ranges::find(names, name) == names.end()) {
        return std::unexpected(MapError{MapError::UnknownMap{std::string(name), std::move(names)}});
    }
    auto text = read_file(dir / (std::string(name) + ".ron"));
    if (!text) return std::unexpected(std::move(text.error()));
    return parse(*text);
}

std::expected<MapDef, MapError> parse(std::string_view text) {
    auto document = notation::read(text);
    if (!document) return std::unexpected(MapError{MapError::Invalid{document.error()}});
    return parse(*document);
}

// A record that cannot be decoded becomes `Invalid`, while a broken map rule keeps its own kind of
// error from `validate`.
std::expected<MapDef, MapError> parse(const notation::Value& document) {
    auto decoded = read_map(document);
    if (!decoded) return std::unexpected(MapError{MapError::Invalid{decoded.error()}});

    // Expanding before validating lets the piece limit count the copies and the gap rule compare a
    // piece with its own mirror image.
    MapDef map = std::move(*decoded).expand();
    if (auto error = map.validate()) return std::unexpected(std::move(*error));
    return map;
}

}  // namespace map
}  // namespace vb
