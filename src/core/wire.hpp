// The messages that the client and the game server exchange: one JSON object per WebSocket
// text frame, named by its "type" member, with the message's fields beside it. A server is
// built on this same library, so both families are written and read here in both
// directions, with one shape each.
//
// Members added to the protocol later are written only when they have a value, so a message
// without them stays byte for byte what a peer that predates them writes and reads.
//
// Writing is total: every value has a text (non-finite reals become `null`, text that is not
// valid UTF-8 has its bad bytes replaced by U+FFFD). Reading is strict about shapes and
// lenient about layout: members in any order, unknown members ignored, a repeated member,
// a missing member, a wrong type, an integer that is a fraction, negative or too wide, or
// an unknown name is an error whose text says where.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/input.hpp"
#include "core/map.hpp"
#include "core/vec2.hpp"
#include "core/versus.hpp"
#include "core/weapons.hpp"

namespace vb {

// The protocol version that the client's `hello` announces.
inline constexpr std::uint32_t wire_version = 4;

// The additions to the protocol that a `welcome` can offer.
namespace feature {
// `input.seq` and `PlayerState.input_seq`: a client that counts its inputs sends one per
// server tick (`welcome.tick_hz`), each of which the server steps once, in order; each
// snapshot says which it has stepped last, so the client can predict its own movement.
inline constexpr std::string_view input_seq = "input_seq";
}  // namespace feature

// One member of a room.
struct RoomPlayer {
    std::string name;
    Team team = Team::Red;
    bool host = false;  // this member is the room's host

    friend bool operator==(const RoomPlayer&, const RoomPlayer&) = default;
};

// The players a team of a room may have.
inline constexpr std::uint64_t min_team_size = 1;
inline constexpr std::uint64_t max_team_size = 4;

// A room before or between matches; a `room` with a team size outside these does not decode.
struct RoomState {
    std::string code;  // what others type to join
    std::uint64_t team_size = 0;
    std::vector<RoomPlayer> players;
    bool you_are_host = false;  // the receiving client is the host
    bool playing = false;       // a match of this room is running

    friend bool operator==(const RoomState&, const RoomState&) = default;
};

// One player as a snapshot shows it.
struct PlayerState {
    std::uint32_t id = 0;  // within the match
    std::string name;
    Team team = Team::Red;
    Vec2 position;        // body centre
    Vec2 aim;             // unit aim direction
    float health = 0.0f;  // fraction of a full bar; drawn clamped to 0..1
    bool alive = false;
    float respawn_in = 0.0f;  // seconds until coming back, while dead
    std::uint64_t slot = 0;   // 0-based step of the weapon chain
    std::string weapon;
    Category category = Category::Smg;
    FireMode mode = FireMode::Auto;
    std::uint32_t ammo = 0;
    std::uint32_t magazine = 0;
    std::optional<float> reload_progress;  // 0 to 1 while reloading
    bool swapping = false;
    std::uint32_t kills = 0;
    std::uint32_t deaths = 0;
    std::uint32_t assists = 0;
    std::uint32_t best_streak = 0;
    std::optional<std::string> next_weapon;  // what the next kill gives, when there is one
    // Added to the protocol: the `seq` of the latest of this player's inputs that the server
    // had taken when it last stepped the match; only for a player whose inputs carry one.
    std::optional<std::uint32_t> input_seq;

    friend bool operator==(const PlayerState&, const PlayerState&) = default;
};

// A bullet in flight: written as [x, z, dx, dz].
struct BulletState {
    Vec2 position;
    Vec2 direction;  // unit direction of flight

    friend bool operator==(const BulletState&, const BulletState&) = default;
};

// The server's state of a running match.
struct Snapshot {
    float time_left = 0.0f;  // seconds on the match clock
    std::uint32_t red_kills = 0;
    std::uint32_t blue_kills = 0;
    std::vector<PlayerState> players;
    std::vector<BulletState> bullets;
    std::vector<MatchEvent> events;     // not reported in an earlier snapshot, in order
    std::optional<MatchResult> result;  // once the match is decided
    // Additions to the protocol, absent when empty: the players whose connection dropped
    // since the last snapshot (their place is kept a while), and those who came back.
    std::optional<std::vector<std::string>> left;
    std::optional<std::vector<std::string>> back;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Client to server.
struct ClientMessage {
    // First message of every connection; `session` is empty when not signed in.
    struct Hello {
        std::uint32_t version = wire_version;
        std::string session;
        friend bool operator==(const Hello&, const Hello&) = default;
    };
    struct CreateRoom {
        std::uint64_t team_size = 0;
        friend bool operator==(const CreateRoom&, const CreateRoom&) = default;
    };
    struct JoinRoom {
        std::string code;
        friend bool operator==(const JoinRoom&, const JoinRoom&) = default;
    };
    struct LeaveRoom {
        friend bool operator==(const LeaveRoom&, const LeaveRoom&) = default;
    };
    struct StartMatch {
        friend bool operator==(const StartMatch&, const StartMatch&) = default;
    };
    // The player's controls. `seq` is an addition to the protocol: the client counts its
    // inputs 1, 2, 3... once the server's `welcome` offers `input_seq`; without it the
    // message is exactly the controls, which the server takes as the latest state.
    struct Input {
        InputState controls;
        std::optional<std::uint32_t> seq;
        friend bool operator==(const Input&, const Input&) = default;
    };
    // To measure the round trip: `sent` is the client's clock in seconds.
    struct Ping {
        double sent = 0.0;
        friend bool operator==(const Ping&, const Ping&) = default;
    };

    // "hello", "create_room", "join_room", "leave_room", "start_match", "input", "ping".
    std::variant<Hello, CreateRoom, JoinRoom, LeaveRoom, StartMatch, Input, Ping> detail;

    // The message's "type" name.
    std::string_view type() const;
    // Appends the message's compact JSON text to `out`.
    void encode(std::string& out) const;
    std::string encode() const;
    static std::expected<ClientMessage, std::string> decode(std::string_view text);
    // The same from a text already read by `parse_json`.
    static std::expected<ClientMessage, std::string> from_json(const nlohmann::json& parsed);

    friend bool operator==(const ClientMessage&, const ClientMessage&) = default;
};

// Server to client.
struct ServerMessage {
    // The `hello` was accepted; the name this client plays under. Additions to the protocol,
    // absent from a server without them: `features` names the additions this server
    // understands (a client writes an added member only when its feature is listed here),
    // and `tick_hz` is how many times a second the server steps a match.
    struct Welcome {
        std::string username;
        std::optional<std::vector<std::string>> features;
        std::optional<std::uint32_t> tick_hz;
        bool offers(std::string_view feature) const;
        friend bool operator==(const Welcome&, const Welcome&) = default;
    };
    // A request was refused or failed, with a reason to show.
    struct Error {
        std::string message;
        friend bool operator==(const Error&, const Error&) = default;
    };
    // The client is no longer in a room.
    struct LeftRoom {
        friend bool operator==(const LeftRoom&, const LeftRoom&) = default;
    };
    // A match of the client's room begins.
    struct MatchStarted {
        std::uint32_t you = 0;  // the receiving player's id in the match
        std::string map;        // name of the map to play
        friend bool operator==(const MatchStarted&, const MatchStarted&) = default;
    };
    // The answer to a `ping`, echoing its `sent`.
    struct Pong {
        double sent = 0.0;
        friend bool operator==(const Pong&, const Pong&) = default;
    };

    // "welcome", "error", "room", "left_room", "match_started", "snapshot", "pong".
    std::variant<Welcome, Error, RoomState, LeftRoom, MatchStarted, Snapshot, Pong> detail;

    std::string_view type() const;
    void encode(std::string& out) const;
    std::string encode() const;
    static std::expected<ServerMessage, std::string> decode(std::string_view text);
    // The same from a text already read by `parse_json`.
    static std::expected<ServerMessage, std::string> from_json(const nlohmann::json& parsed);

    friend bool operator==(const ServerMessage&, const ServerMessage&) = default;
};

namespace wire {

// How the wire writes numbers: the shortest decimal that reads back to the same value,
// always with a fraction part ("1.0", "0.1", "-0.0", "12.75"); magnitudes below 1e-4 or from
// 1e16 up in exponent form, whose mantissa keeps the fraction part too ("1.0e-5",
// "1.5e-7", "3.4028235e38"); non-finite values as `null`.
std::string real_text(float value);
std::string time_text(double value);

// The JSON forms of a match event and a match result on their own, as snapshots carry them:
// {"Impact":{"at":[3.5,-2.0]}}, {"Over":"Draw"}, {"Over":{"Won":"Red"}}.
std::string encode_event(const MatchEvent& event);
std::expected<MatchEvent, std::string> decode_event(std::string_view text);
std::expected<MatchEvent, std::string> event_from_json(const nlohmann::json& parsed);
std::string encode_result(const MatchResult& result);
std::expected<MatchResult, std::string> decode_result(std::string_view text);

}  // namespace wire

}  // namespace vb
