// The client's view of a running online match. The server is the authority: the client
// simulates nothing but, when the server tells which inputs it applied, its own player's
// walking (see prediction.hpp). `OnlineMatch` keeps the last two snapshots, turns each new
// snapshot's events into effect cues and kill-feed lines, builds the frame's Scene (the
// other players shown one snapshot interval behind, moving smoothly between the last two
// snapshots; the local player where the prediction has it, or as the newest snapshot shows
// it), and once the match is decided produces the results table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/view/effects.hpp"
#include "client/view/prediction.hpp"
#include "client/view/scene.hpp"
#include "core/input.hpp"
#include "core/map.hpp"
#include "core/weapons.hpp"
#include "core/wire.hpp"

namespace vb::view {

// One row of the results table.
struct StatRow {
    std::string name;
    std::string ratio;                    // kills / max(deaths, 1), two decimals: "3.00"
    std::optional<std::uint32_t> streak;  // the best streak when it is 3 or more
    std::uint32_t kills = 0;
    std::uint32_t deaths = 0;
    std::uint32_t assists = 0;
    Side side = Side::Enemy;

    friend bool operator==(const StatRow&, const StatRow&) = default;
};

// The results table: the headline ("VICTORY", "DEFEAT" or "DRAW") and the rows in display
// order (the local team first, then more kills, then name).
struct MatchReport {
    std::string title;
    std::vector<StatRow> rows;

    friend bool operator==(const MatchReport&, const MatchReport&) = default;
};

class OnlineMatch {
public:
    // A snapshot with the client time (seconds since start) at which it arrived.
    struct Arrival {
        Snapshot snapshot;
        double at = 0.0;
    };
    // A kill-feed line with the arrival time of the snapshot that reported it.
    struct TimedLine {
        FeedLine line;
        double at = 0.0;
    };

    // How long a kill-feed line stays, seconds.
    static constexpr double feed_life = 5.0;
    // The swing reach when the arsenal has no melee weapon, metres.
    static constexpr float default_reach = 1.4f;

    MapDef map;
    std::vector<Piece> pieces;  // the four outer walls, then the map's pieces; lent to scenes
    std::vector<Category> chain;
    // The kill feed with each line's arrival time, oldest first. Only what a scene can still
    // show is kept: lines younger than `feed_life`, at most the newest `Scene::feed_limit`.
    std::vector<TimedLine> feed;
    std::optional<Arrival> previous;
    std::optional<Arrival> current;
    std::uint32_t you = 0;
    float reach = default_reach;
    // The local player's predicted movement, when the server reports applied inputs.
    std::optional<Prediction> prediction;

    // A match with no snapshot yet: `you` is the local player's id, `arsenal` the content's.
    OnlineMatch(std::uint32_t you, MapDef map, const Arsenal& arsenal);

    // Takes a snapshot that arrived at `now`: its events as cues, in event order, and its
    // kills on the feed; it becomes `current` and the old `current` becomes `previous`.
    std::vector<Cue> receive(Snapshot snapshot, double now);

    // This frame's scene, or nothing before the first snapshot or while the local player is
    // missing from the current one. It borrows `pieces`.
    std::optional<Scene> scene(double now) const;

    // For the prediction, when there is one: an input counted `seq` went to the server ...
    void sent(const InputState& controls, std::uint32_t seq);
    // ... and this frame's controls, `elapsed` seconds after the last input's tick began,
    // `dt` after the last frame.
    void frame(const InputState& controls, float elapsed, float dt);
    // Puts the local figure, the camera's eye and the figure's facing where the prediction
    // has them; a scene without a local figure, or a match without a prediction, is kept.
    void place_me(Scene& scene) const;

    // The results table, once the current snapshot carries a result and lists the local
    // player; nothing before.
    std::optional<MatchReport> report() const;
    // The table's rows as the current snapshot has them (the scoreboard during the match):
    // this player's team first, then by kills and name; empty while the local player is
    // missing.
    std::vector<StatRow> rows() const;

    // A player drawn as a figure with the given side.
    static Body body(const PlayerState& player, Side side);

private:
    // The newest snapshot for the prediction: its bodies to walk around, and the server's
    // word on where the local player is.
    void follow_server();

    std::vector<Vec2> others_;  // the other living players of the newest snapshot
    // (id, position in the snapshot's player list), sorted by id, the earliest position first
    // for a repeated id: the players of `previous`, for interpolation.
    std::vector<std::pair<std::uint32_t, std::size_t>> previous_ids_;
};

namespace online {

// "Respawning in {}": the seconds rounded up, a negative or undefined wait counting as 0.
std::string respawn_banner(float respawn_in);
inline constexpr std::string_view result_banner = "Back to the room in a moment";

// kills / max(deaths, 1) with exactly two decimals.
std::string ratio_text(std::uint32_t kills, std::uint32_t deaths);

}  // namespace online
}  // namespace vb::view
