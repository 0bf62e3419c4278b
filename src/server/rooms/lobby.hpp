// The game server's rooms and matches, apart from any socket: clients that have said hello
// create and join rooms by code, the host starts a match on the shared rules, and the lobby
// steps every running match on a fixed tick, sends snapshots at a steady rate and, a short
// pause after a result, hands the room back with `playing` false.
//
// Everything here runs on one thread (the server's network thread): the lobby takes a
// client's messages as they arrive and is ticked by the server's clock. What it sends goes
// through the `Send` callback as shared, already encoded texts, so a snapshot is encoded once
// for every member of its room.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/map.hpp"
#include "core/movement.hpp"
#include "core/versus.hpp"
#include "core/weapons.hpp"
#include "core/wire.hpp"

namespace vb::server {

// A connection, as the lobby knows it.
using ClientId = std::uint64_t;

struct LobbySettings {
    unsigned tick_hz = 60;         // simulation ticks per second
    unsigned snapshot_hz = 30;     // snapshots per second, at most tick_hz
    float match_seconds = 300.0f;  // the match clock
    float results_pause = 3.0f;    // seconds from the result to the room coming back
    // A player whose connection drops mid-match keeps its place this long, for a `hello`
    // with its account to take it back; a team with nobody connected this long loses.
    float away_seconds = 60.0f;
};

// What every match is played with.
struct MatchContent {
    MapDef map;
    Arsenal arsenal;
    MovementParams movement;

    // The built-in Hangar, weapons and movement tuning, which every client has too.
    static std::expected<MatchContent, std::string> builtin();
};

// A player's controls between two ticks. A client that does not count its inputs is taken
// at its latest state, with the one-frame presses of every input since the last tick kept
// until a tick has seen them. A client that counts them sends one per tick, and each is
// stepped once, in order, so that the client can replay the ones not yet stepped and land
// where the server will: a tick that finds none waiting keeps the player's aim and trigger
// but moves it nowhere. The queue is bounded, so a client cannot buy moves ahead of the
// clock by sending more, and a backlog that stays (each late packet leaves one more input
// waiting, and so more delay) is worked off while the player stands still, where dropping
// an input changes nothing.
struct PendingInput {
    // Counted inputs waiting at most; beyond, the oldest goes (its presses still count).
    static constexpr std::size_t max_waiting = 4;
    // Ticks a queue may keep more than one input waiting before an oldest one that stands
    // still is dropped.
    static constexpr std::uint32_t crowded_ticks_limit = 30;

    InputState latest;
    bool fire_pressed = false;
    bool reload = false;
    std::deque<ClientMessage::Input> waiting;  // counted inputs not yet stepped, oldest first
    std::optional<std::uint32_t> applied;      // the count of the input the last tick stepped
    std::uint32_t crowded_ticks = 0;           // consecutive ticks that left more than one waiting
    bool counted = false;                      // the latest input came with a count

    // Takes one `input` message, made harmless: movement clamped to -1..1 (not a number
    // counts as 0), an aim point that is not finite keeps the previous one, and one far off
    // the map is pulled in.
    void take(const InputState& input, std::optional<std::uint32_t> input_seq = std::nullopt);
    // What the next tick sees (a press counts as holding the trigger for that tick, so a
    // click released between ticks still fires); the presses are then spent.
    InputState for_tick();
};

// Limits of the rooms: a team has `min_team_size` to `max_team_size` players (core/wire.hpp,
// which the clients check too).
// How far from the origin an aim point may lie, in metres (maps are tens of metres).
inline constexpr float max_aim_distance = 10000.0f;

// The alphabet of room codes: capital letters and digits without the look-alikes 0/O, 1/I/L,
// 5/S, 2/Z and 8/B.
inline constexpr std::string_view room_code_alphabet = "ACDEFGHJKMNPQRTUVWXY34679";
inline constexpr std::size_t room_code_length = 6;

// A room code as a player typed it, cleaned: spaces and dashes dropped, letters upper-cased.
// Nothing when what remains is not a code of the alphabet.
std::optional<std::string> normalize_room_code(std::string_view typed);

class Lobby {
public:
    using Text = std::shared_ptr<const std::string>;
    using Send = std::function<void(ClientId, Text)>;
    // A fresh random room code (the lobby retries on the rare clash).
    using CodeSource = std::function<std::string()>;

    Lobby(LobbySettings settings, MatchContent content, Send send, CodeSource codes);

    // A client whose hello was accepted, playing under `name`.
    void enter(ClientId client, std::string name);
    // A message of an entered client: rooms, matches and inputs (hello and ping are the
    // connection's business).
    void handle(ClientId client, const ClientMessage& message);
    // The client's connection is gone: it leaves its room and match.
    void leave(ClientId client);
    // One simulation tick of every running match, the snapshots that are due, and the rooms
    // whose results pause is over. Called tick_hz times a second.
    void tick();

    // Where the lobby tells, one line each, of a room opened or closed and a match started or
    // ended (docs/server.md shows them); nothing is told while it is empty.
    void tell_events_to(std::function<void(std::string_view)> events) { events_ = std::move(events); }
    // Where the lobby tells the code of each room that closes (its last member gone).
    void tell_closed_rooms_to(std::function<void(const std::string&)> closed) { closed_ = std::move(closed); }

    const LobbySettings& settings() const { return settings_; }
    std::size_t room_count() const { return rooms_.size(); }
    bool has_room(std::string_view code) const { return rooms_.find(code) != rooms_.end(); }
    // Whether the client is a member of a room.
    bool in_room(ClientId client) const {
        const auto it = clients_.find(client);
        return it != clients_.end() && !it->second.room.empty();
    }
    std::size_t match_count() const;
    std::size_t client_count() const { return clients_.size(); }
    // Players in the running matches (those who left one are not counted).
    std::size_t players_in_matches() const;
    // Whether the client is in a room whose match is running (its results pause included).
    bool in_running_match(ClientId client) const;

private:
    struct Member {
        ClientId client = 0;  // 0 while away
        std::string name;
        Team team = Team::Red;
        std::optional<std::uint64_t> away_since;  // the lobby tick its connection dropped mid-match
    };
    struct Running {
        explicit Running(Match started) : match(std::move(started)) {}
        Match match;
        std::map<ClientId, std::uint32_t> ids;       // member -> player id in the match
        std::map<std::uint32_t, std::string> names;  // player id -> name
        std::map<std::uint32_t, PendingInput> inputs;
        std::vector<std::uint32_t> departed;                      // left mid-match: inert, not shown
        std::map<std::string, std::uint32_t> away;                // name -> player id, while its place is kept
        std::vector<std::string> left;                            // dropped since the last snapshot
        std::vector<std::string> back;                            // came back since the last snapshot
        std::array<std::optional<std::uint64_t>, 2> empty_since;  // by team: the tick nobody was left
        std::vector<MatchEvent> events;                           // not yet in a snapshot
        std::uint64_t ticks = 0;
        std::optional<std::uint64_t> decided_at;  // the tick that brought the result
    };
    struct Room {
        std::string code;
        std::uint64_t team_size = 0;
        std::vector<Member> members;  // in the order they came; the first is the host
        std::unique_ptr<Running> running;
    };
    struct Client {
        std::string name;
        std::string room;  // code, empty when in none
    };

    void create_room(ClientId client, std::uint64_t team_size);
    void join_room(ClientId client, std::string_view code);
    void leave_room(ClientId client);
    void start_match(ClientId client);
    void input(ClientId client, const ClientMessage::Input& message);

    void remove_member(Room& room, ClientId client);
    // A player out of the match for good: inert and hidden, its kills still counting.
    static void retire(Running& run, std::uint32_t id);
    // The member's connection dropped mid-match: its figure stands, its place is kept.
    void step_away(Room& room, ClientId client);
    // A new connection of a member's account takes the member's place; false when the name
    // is in no room.
    bool take_place(ClientId client, const std::string& name);
    // Away members whose time is up (all of them once the match is over) leave for good;
    // false when that emptied the room, which is then gone.
    bool drop_away(Room& room, bool all);
    // A team with nobody connected for the away time loses the match.
    void forfeit_empty_team(Room& room);
    void broadcast_room(const Room& room);
    void error(ClientId client, std::string_view text);
    void send(ClientId client, const ServerMessage& message);
    void step(Room& room);
    void send_snapshot(Room& room);
    Room* room_of(ClientId client);

    LobbySettings settings_;
    std::uint64_t pause_ticks_ = 0;  // the results pause, in ticks
    std::uint64_t away_ticks_ = 0;   // the away time, in ticks
    std::uint64_t ticks_ = 0;        // ticks since the lobby began
    MatchContent content_;
    Send send_;
    CodeSource codes_;
    std::function<void(std::string_view)> events_;
    std::function<void(const std::string&)> closed_;
    std::map<ClientId, Client> clients_;
    std::map<std::string, Room, std::less<>> rooms_;
    std::string scratch_;  // encoding buffer
};

// The snapshot of a running match as a client sees it: every player still in it, with
// health as a fraction of a full bar, the bullets in flight, and `events` and `result` as
// given.
Snapshot snapshot_of(const Match& match, const std::map<std::uint32_t, std::string>& names,
                     const std::vector<std::uint32_t>& hidden, std::vector<MatchEvent> events);

}  // namespace vb::server
