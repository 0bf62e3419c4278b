// The game server's rooms and matches. See lobby.hpp.
#include "server/rooms/lobby.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/builtin.hpp"
#include "core/combat.hpp"
#include "core/text.hpp"

namespace vb::server {
namespace {

// The map every match is played on: one that every client has built in.
constexpr std::string_view match_map = "hangar";

// The NaN test has to come first: every comparison with NaN is false, so std::clamp would hand it
// back unchanged. Infinities and oversized values end at the nearest limit, so 3.0 becomes 1.0.
float clamp_axis(float value) {
    if (std::isnan(value)) return 0.0f;
    return std::clamp(value, -1.0f, 1.0f);
}

}  // namespace

// The three parts load in turn and the first failure ends it, with a message naming the part, so a
// MatchContent from here has all of them.
std::expected<MatchContent, std::string> MatchContent::builtin() {
    auto map = vb::builtin::map(match_map);
    if (!map) return std::unexpected(cat("the built-in map: ", map.error()));
    auto arsenal = vb::builtin::weapons();
    if (!arsenal) return std::unexpected(cat("the built-in weapons: ", arsenal.error()));
    auto movement = vb::builtin::movement();
    if (!movement) return std::unexpected(cat("the built-in movement: ", movement.error()));
    return MatchContent{std::move(*map), std::move(*arsenal), std::move(*movement)};
}

// ---------------------------------------------------------------------------------------
// Inputs

void PendingInput::take(const InputState& input, std::optional<std::uint32_t> input_seq) {
    // Starts from a full copy, so the fields not corrected below, such as the held trigger, pass
    // through as the client sent them.
    InputState clean = input;
    clean.move_axis = {clamp_axis(input.move_axis.x), clamp_axis(input.move_axis.y)};
    // The aim to fall back on is that of the newest input received: the back of the queue for a
    // counting client, otherwise the one in use. It is read before `counted` and the queue change
    // below.
    const Vec2 previous_aim = counted && !waiting.empty() ? waiting.back().controls.aim_at : latest.aim_at;
    // Both coordinates must be finite. One bad coordinate discards the pair, so a new x is not
    // mixed with an old z.
    if (std::isfinite(input.aim_at.x) && std::isfinite(input.aim_at.z)) {
        clean.aim_at = {std::clamp(input.aim_at.x, -max_aim_distance, max_aim_distance),
                        std::clamp(input.aim_at.z, -max_aim_distance, max_aim_distance)};
    } else {
        clean.aim_at = previous_aim;
    }
    // Clicks and reloads are gathered apart from the queue and stay set until for_tick uses them.
    // An input that is replaced, or pushed out of a full queue, before its tick still gets its
    // click through.
    fire_pressed = fire_pressed || input.fire_pressed;
    reload = reload || input.reload;

    // An input without a number replaces everything queued and takes effect at the next tick.
    // Clearing `applied` keeps later snapshots from reporting a number from the counted inputs
    // before it.
    counted = input_seq.has_value();
    if (!counted) {
        waiting.clear();
        applied.reset();
        latest = clean;
        return;
    }
    waiting.push_back({clean, input_seq});
    // When the queue is over its limit the oldest input goes, which bounds both memory and delay.
    // Its movement is lost, but its click and reload were already gathered above.
    if (waiting.size() > max_waiting) waiting.pop_front();
}

// Gives the controls for one tick and must be called once per tick, as it uses up a queued input
// and the gathered clicks. A counting client's inputs are applied one a tick in order of arrival;
// for other clients the latest input is repeated until a new one replaces it.
InputState PendingInput::for_tick() {
    if (counted || !waiting.empty()) {
        if (waiting.empty()) {
            // Nothing new from a counting client: it stands until its next input comes.
            latest.move_axis = {};
        } else {
            // Counts ticks in a row that begin with more than one input waiting, which means the
            // client runs ahead and its controls act late. One tick with a single input waiting
            // starts the count again.
            crowded_ticks = waiting.size() > 1 ? crowded_ticks + 1 : 0;
            // A lasting backlog is shortened by skipping one input, and only one that stands
            // still, so no movement is lost. If the front input moves, the count stays over the
            // limit and the skip waits for the first standing one. More than one was waiting, so
            // the queue still has a front afterwards.
            if (crowded_ticks >= crowded_ticks_limit && waiting.front().controls.move_axis == MoveAxis{}) {
                waiting.pop_front();
                crowded_ticks = 0;
            }
            latest = waiting.front().controls;
            // The number is kept for send_snapshot, which tells the client how far its inputs have
            // been applied.
            applied = waiting.front().seq;
            waiting.pop_front();
        }
    }
    InputState state = latest;
    // A click released before the tick still fires once, whatever the gun's mode.
    state.fire_held = latest.fire_held || fire_pressed;
    // The gathered flags replace those copied from the queued input. A click therefore fires at
    // the first tick after it arrives, even if its input is still third in the queue, and does not
    // fire again when that input's turn comes.
    state.fire_pressed = fire_pressed;
    state.reload = reload;
    fire_pressed = false;
    reload = false;
    return state;
}

// Turns a typed code into the form used as the key of rooms_. Spaces and hyphens may stand
// anywhere, and a to z are raised by plain arithmetic, so the locale has no say. Any other
// character outside the alphabet, or a wrong length, gives nullopt.
std::optional<std::string> normalize_room_code(std::string_view typed) {
    std::string code;
    for (const char c : typed) {
        if (c == ' ' || c == '-') continue;
        const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        if (room_code_alphabet.find(upper) == std::string_view::npos) return std::nullopt;
        code += upper;
        // Stopping at the first character too many keeps a very long input from growing the
        // string.
        if (code.size() > room_code_length) return std::nullopt;
    }
    if (code.size() != room_code_length) return std::nullopt;
    return code;
}

// ---------------------------------------------------------------------------------------
// Snapshots

Snapshot snapshot_of(const Match& match, const std::map<std::uint32_t, std::string>& names,
                     const std::vector<std::uint32_t>& hidden, std::vector<MatchEvent> events) {
    Snapshot snapshot;
    snapshot.time_left = match.time_left;
    // Team totals come from the whole match, so they can exceed the sum of the players listed
    // below when hidden ones have made kills.
    snapshot.red_kills = match.team_kills(Team::Red);
    snapshot.blue_kills = match.team_kills(Team::Blue);
    snapshot.players.reserve(match.players.size());
    for (const Fighter& f : match.players) {
        if (std::ranges::find(hidden, f.id) != hidden.end()) continue;
        PlayerState p;
        p.id = f.id;
        if (const auto name = names.find(f.id); name != names.end()) p.name = name->second;
        p.team = f.team;
        p.position = f.position;
        p.aim = f.aim;
        // Sent as a share of full health: a fighter with half of full_health left goes out as 0.5.
        p.health = f.health / full_health;
        p.alive = f.alive();
        p.respawn_in = p.alive ? 0.0f : f.respawn_in;
        p.slot = f.slot;
        p.weapon = f.weapon.name;
        p.category = f.weapon.category;
        p.mode = f.weapon.mode;
        p.ammo = f.ammo;
        p.magazine = f.weapon.magazine;
        // The progress is set only while a reload runs. With a reload of 2.0 s and 0.5 s left it
        // is 1 - 0.5 / 2.0 = 0.75; a weapon with no reload time counts as done, which avoids
        // dividing by zero.
        if (f.reload_left) {
            const float progress = f.weapon.reload > 0.0f ? 1.0f - *f.reload_left / f.weapon.reload : 1.0f;
            p.reload_progress = std::clamp(progress, 0.0f, 1.0f);
        }
        p.swapping = f.swap_left > 0.0f;
        p.kills = f.kills;
        p.deaths = f.deaths;
        p.assists = f.assists;
        p.best_streak = f.best_streak;
        // On the last weapon of the chain there is no next one, and the field keeps its default.
        if (f.slot + 1 < f.chain.size()) p.next_weapon = f.chain[f.slot + 1].name;
        snapshot.players.push_back(std::move(p));
    }
    snapshot.bullets.reserve(match.bullets.size());
    for (const MatchBullet& b : match.bullets) snapshot.bullets.push_back({b.position, b.direction});
    snapshot.events = std::move(events);
    snapshot.result = match.result;
    return snapshot;
}

// ---------------------------------------------------------------------------------------
// The lobby

Lobby::Lobby(LobbySettings settings, MatchContent content, Send send, CodeSource codes)
        : settings_(settings), content_(std::move(content)), send_(std::move(send)), codes_(std::move(codes)) {
    // The tick rate is raised to at least 1 first, because it is the upper bound of the next
    // clamp, which needs its bounds in order, and a divisor in step.
    settings_.tick_hz = std::max(settings_.tick_hz, 1u);
    settings_.snapshot_hz = std::clamp(settings_.snapshot_hz, 1u, settings_.tick_hz);
    // Times become whole ticks, rounded up so that a short pause is not lost: 3 s at 60 Hz is 180
    // ticks, and 0.01 s is 0.6, so 1 tick. Negative settings count as zero.
    pause_ticks_ = static_cast<std::uint64_t>(
        std::ceil(std::max(settings_.results_pause, 0.0f) * static_cast<float>(settings_.tick_hz)));
    // The cap of 86400 s, one day, keeps a huge setting from overflowing the conversion to an
    // integer.
    away_ticks_ = static_cast<std::uint64_t>(
        std::ceil(std::clamp(settings_.away_seconds, 0.0f, 86400.0f) * static_cast<float>(settings_.tick_hz)));
}

namespace {

// The teams' kills as the event lines give them: "kills: red 3, blue 1".
std::string kills_of(const Match& match) {
    return cat("kills: red ", match.team_kills(Team::Red), ", blue ", match.team_kills(Team::Blue));
}

}  // namespace

// A room still in its results pause counts too, as `running` is reset only when the pause ends.
std::size_t Lobby::match_count() const {
    return static_cast<std::size_t>(
        std::ranges::count_if(rooms_, [](const auto& entry) { return entry.second.running != nullptr; }));
}

// Counts connected players only: step_away takes an absent player's seat out of `ids`, though the
// figure stays in the match.
std::size_t Lobby::players_in_matches() const {
    std::size_t players = 0;
    for (const auto& [code, room] : rooms_)
        if (room.running) players += room.running->ids.size();
    return players;
}

bool Lobby::in_running_match(ClientId client) const {
    const auto it = clients_.find(client);
    if (it == clients_.end() || it->second.room.empty()) return false;
    const auto room = rooms_.find(it->second.room);
    return room != rooms_.end() && room->second.running != nullptr;
}

// The record must exist before take_place runs, since that fills in its room when the name already
// holds a place. Otherwise the client starts outside any room.
void Lobby::enter(ClientId client, std::string name) {
    clients_[client] = Client{name, {}};
    take_place(client, name);
}

// Gives this connection the place that its name holds in a room under another connection or while
// away. Returns false when there is no such place. Places are matched by name because a returning
// player has a new client id.
bool Lobby::take_place(ClientId client, const std::string& name) {
    for (auto& [code, room] : rooms_) {
        const auto member = std::ranges::find(room.members, name, &Member::name);
        if (member == room.members.end() || member->client == client) continue;
        const ClientId before = member->client;
        // The older connection loses its link to the room, so that its later leave() does not
        // remove the member now held by the new one. A client of 0 marks an away member, who has
        // no connection to unlink.
        if (const auto old = clients_.find(before); old != clients_.end() && before != 0) old->second.room.clear();
        member->client = client;
        clients_[client].room = code;
        if (!room.running) {
            broadcast_room(room);
            return true;
        }
        Running& run = *room.running;
        std::uint32_t id = 0;
        if (member->away_since) {
            // Back within the away time: the same figure, as the match has it now.
            member->away_since.reset();
            // step_away stored the fighter's id under the name. Moving it back to `ids` restores
            // input and snapshots, and `back` announces the return in the next snapshot.
            id = run.away[name];
            run.away.erase(name);
            run.back.push_back(name);
            if (events_) events_(cat("player back in ", code, ": ", name));
        } else {
            // The same account's older connection, still open, hands over.
            const auto seat = run.ids.find(before);
            if (seat == run.ids.end()) return true;
            id = seat->second;
            run.ids.erase(seat);
        }
        run.ids[client] = id;
        // The new connection has to be told which fighter is its own, with the same message as at
        // a normal start.
        send(client, ServerMessage{ServerMessage::MatchStarted{id, std::string(match_map)}});
        return true;
    }
    return false;
}

void Lobby::handle(ClientId client, const ClientMessage& message) {
    // Messages from a client that has not entered, or has already left, are dropped without an
    // answer.
    if (!clients_.contains(client)) return;
    std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, ClientMessage::CreateRoom>)
                create_room(client, m.team_size);
            else if constexpr (std::is_same_v<M, ClientMessage::JoinRoom>)
                join_room(client, m.code);
            else if constexpr (std::is_same_v<M, ClientMessage::LeaveRoom>)
                leave_room(client);
            else if constexpr (std::is_same_v<M, ClientMessage::StartMatch>)
                start_match(client);
            else if constexpr (std::is_same_v<M, ClientMessage::Input>)
                input(client, m);
            // hello and ping are answered by the connection.
        },
        message.detail);
}

// Handles a lost connection. In an undecided match the player's place is kept for a return;
// otherwise the member is removed at once. The client's record goes last because room_of and
// remove_member look it up.
void Lobby::leave(ClientId client) {
    if (Room* room = room_of(client)) {
        if (room->running && !room->running->decided_at && room->running->ids.contains(client)) {
            step_away(*room, client);
        } else {
            remove_member(*room, client);
        }
    }
    clients_.erase(client);
}

// Takes a fighter out of play for good. The caller removes the id from `ids` or `away` itself, as
// it may hold an iterator there.
void Lobby::retire(Running& run, std::uint32_t id) {
    // The player stays in the match, dead for good and no longer shown, so that the kills it
    // made still count for its team and its bullets still credit it.
    if (const auto index = run.match.index_of(id)) {
        Fighter& fighter = run.match.players[*index];
        fighter.health = 0.0f;
        // Subtracting any tick length from infinity leaves infinity, so a countdown from here does
        // not run out.
        fighter.respawn_in = std::numeric_limits<float>::infinity();
    }
    // send_snapshot passes this list on as the hidden players. With its inputs erased, the fighter
    // is also left out of what step feeds the match.
    run.departed.push_back(id);
    run.inputs.erase(id);
}

void Lobby::step_away(Room& room, ClientId client) {
    Running& run = *room.running;
    const auto member = std::ranges::find(room.members, client, &Member::client);
    const auto seat = run.ids.find(client);
    if (member == room.members.end() || seat == run.ids.end()) return;
    // The figure stands where it is, aiming as it did, holding nothing.
    PendingInput& pending = run.inputs[seat->second];
    // The aim is saved before the reset below, which drops queued inputs, a held trigger and the
    // last applied number.
    const Vec2 aim = pending.latest.aim_at;
    pending = PendingInput{};
    pending.latest.aim_at = aim;
    // Keyed by name, as the client id means nothing once the connection is gone. The seat is read
    // here before it is erased on the next line.
    run.away[member->name] = seat->second;
    run.ids.erase(seat);
    run.left.push_back(member->name);
    member->client = 0;
    // Measured on the lobby's own clock, `ticks_`, which drop_away compares with; `run.ticks`
    // starts anew with each match.
    member->away_since = ticks_;
    if (events_) events_(cat("player away from ", room.code, ": ", member->name, "; the place is kept"));
}

// Removes members whose away time has run out, or every away member when `all` is set. Returns
// false when that emptied and erased the room, after which the caller must not touch `room`.
bool Lobby::drop_away(Room& room, bool all) {
    bool dropped = false;
    for (auto it = room.members.begin(); it != room.members.end();) {
        // With an away time of 600 ticks, a player away since tick 1000 keeps the place through
        // tick 1599 and loses it at 1600. Connected members have no `away_since` and are passed
        // over.
        if (!it->away_since || (!all && ticks_ - *it->away_since < away_ticks_)) {
            ++it;
            continue;
        }
        if (room.running) {
            Running& run = *room.running;
            if (const auto id = run.away.find(it->name); id != run.away.end()) {
                retire(run, id->second);  // as for a player who left
                run.away.erase(id);
            }
        }
        it = room.members.erase(it);
        dropped = true;
    }
    if (room.members.empty()) {
        if (events_) {
            if (room.running && !room.running->decided_at)
                events_(cat("match ended in ", room.code, ": abandoned, nobody came back; ",
                            kills_of(room.running->match)));
            events_(cat("room closed ", room.code, ": 0 players; rooms open: ", rooms_.size() - 1));
        }
        // The callback needs the code, so it runs before the room that owns the string is erased.
        if (closed_) closed_(room.code);
        rooms_.erase(room.code);  // `room` is gone from here on
        return false;
    }
    // The others need the new list, and perhaps a new host: the first member is the host, so
    // dropping it passes the role to the next.
    if (dropped) broadcast_room(room);
    return true;
}

// Decides the match when a team has had no connected member for the away time. Players who left
// outright and players who are merely away both count as absent.
void Lobby::forfeit_empty_team(Room& room) {
    Running& run = *room.running;
    std::array<bool, 2> present{};
    for (const Member& m : room.members)
        if (!m.away_since) present[static_cast<std::size_t>(m.team)] = true;
    for (std::size_t team = 0; team < 2; ++team) {
        auto& since = run.empty_since[team];
        if (present[team]) {
            // Anyone coming back clears the team's clock, so separate short absences do not add
            // up.
            since.reset();
        } else if (!since) {
            since = run.ticks;
        }
    }
    // One team gone for the away time while the other plays on: the other team wins.
    for (std::size_t team = 0; team < 2; ++team) {
        const auto& since = run.empty_since[team];
        // The other team must be present now, so with both gone nobody wins here. With an away
        // time of 600 ticks, a team empty since run tick 100 loses at 700.
        if (since && present[1 - team] && run.ticks - *since >= away_ticks_) {
            run.match.result = MatchResult::won(static_cast<Team>(1 - team));
            // Setting the result does not end the match by itself: step finds it later in the same
            // tick, collects this event and sends the deciding snapshot.
            run.match.events.emplace_back(MatchEvent::Over{*run.match.result});
            return;
        }
    }
}

// Returns null when the client is unknown or in no room. The pointer is good only until the room
// is erased, which remove_member and drop_away may do.
Lobby::Room* Lobby::room_of(ClientId client) {
    const auto it = clients_.find(client);
    if (it == clients_.end() || it->second.room.empty()) return nullptr;
    const auto room = rooms_.find(it->second.room);
    return room == rooms_.end() ? nullptr : &room->second;
}

void Lobby::create_room(ClientId client, std::uint64_t team_size) {
    if (room_of(client)) return error(client, "you are already in a room; leave it first");
    if (team_size < min_team_size || team_size > max_team_size) return error(client, "a team has 1 to 4 players");
    std::string code;
    // Draws up to 16 codes and stops at the first that is not empty and not in use. The check
    // after the loop catches the case where all of them failed.
    for (int attempt = 0; attempt < 16 && (code.empty() || rooms_.contains(code)); ++attempt) code = codes_();
    if (code.empty() || rooms_.contains(code)) return error(client, "could not make a room code; try again");

    Room& room = rooms_[code];
    room.code = code;
    room.team_size = team_size;
    // The creator is the first member, and that position is what makes a host; no separate flag is
    // stored.
    room.members.push_back({client, clients_[client].name, Team::Red});
    clients_[client].room = code;
    broadcast_room(room);
    if (events_) events_(cat("room opened ", code, " (", team_size, " a side): 1 player; rooms open: ", rooms_.size()));
}

void Lobby::join_room(ClientId client, std::string_view typed) {
    if (room_of(client)) return error(client, "you are already in a room; leave it first");
    const auto code = normalize_room_code(typed);
    // A code that cannot be read is answered like one that no room has.
    const auto it = code ? rooms_.find(*code) : rooms_.end();
    if (it == rooms_.end()) return error(client, "there is no room with that code");
    Room& room = it->second;
    // This also refuses during the results pause. Players returning to a match come in through
    // take_place instead.
    if (room.running) return error(client, "a match is already running in that room");
    const auto on = [&](Team team) {
        return static_cast<std::uint64_t>(std::ranges::count(room.members, team, &Member::team));
    };
    const std::uint64_t red = on(Team::Red);
    const std::uint64_t blue = on(Team::Blue);
    if (red >= room.team_size && blue >= room.team_size) return error(client, "that room is full");
    // The smaller team gets the newcomer and a tie goes to red: with 2 red and 1 blue the next is
    // blue. The smaller team has a place free, since otherwise both would be full and refused
    // above.
    const Team team = blue < red ? Team::Blue : Team::Red;
    room.members.push_back({client, clients_[client].name, team});
    clients_[client].room = room.code;
    broadcast_room(room);
}

// Leaving by request gives up the place at once, even in mid-match, unlike a lost connection. The
// answer is sent even when the client was in no room.
void Lobby::leave_room(ClientId client) {
    if (Room* room = room_of(client)) remove_member(*room, client);
    send(client, ServerMessage{ServerMessage::LeftRoom{}});
}

void Lobby::remove_member(Room& room, ClientId client) {
    std::erase_if(room.members, [&](const Member& m) { return m.client == client; });
    if (const auto it = clients_.find(client); it != clients_.end()) it->second.room.clear();
    if (room.running) {
        Running& run = *room.running;
        if (const auto id = run.ids.find(client); id != run.ids.end()) {
            retire(run, id->second);
            run.ids.erase(id);
        }
    }
    // Away members still count as members, so the room outlives its last connected player until
    // drop_away clears their places.
    if (room.members.empty()) {
        if (events_) {
            if (room.running && !room.running->decided_at)
                events_(cat("match ended in ", room.code, ": abandoned, every player left; ",
                            kills_of(room.running->match)));
            events_(cat("room closed ", room.code, ": 0 players; rooms open: ", rooms_.size() - 1));
        }
        if (closed_) closed_(room.code);
        rooms_.erase(room.code);  // `room` is gone from here on
        return;
    }
    broadcast_room(room);
}

void Lobby::start_match(ClientId client) {
    Room* room = room_of(client);
    if (!room) return error(client, "you are not in a room");
    // `front` is sound because a room is erased as soon as its last member goes.
    if (room->members.front().client != client) return error(client, "only the host can start the match");
    // A second start (a double click, a start on its way as the match began) is answered by
    // the match already running: nothing changes, and no error takes the host out of it.
    if (room->running) return;
    const auto has = [&](Team team) {
        return std::ranges::find(room->members, team, &Member::team) != room->members.end();
    };
    if (!has(Team::Red) || !has(Team::Blue)) return error(client, "both teams need a player");

    std::vector<Entrant> entrants;
    // Ids are 1, 2, 3 and so on in member order, as the size is read before each entrant is added.
    for (const Member& member : room->members)
        entrants.push_back({static_cast<std::uint32_t>(entrants.size() + 1), member.team});
    // The match is built before the room is changed, so a failure leaves the room as it was and
    // the host can try again.
    auto match = Match::create(content_.map, content_.arsenal, content_.movement, entrants, settings_.match_seconds);
    if (!match) return error(client, cat("could not start the match: ", match.error()));

    auto run = std::make_unique<Running>(std::move(*match));
    // One index serves members, entrants and the match's players, so the three must stay in the
    // same order.
    for (std::size_t i = 0; i < room->members.size(); ++i) {
        const std::uint32_t id = entrants[i].id;
        run->ids[room->members[i].client] = id;
        run->names[id] = room->members[i].name;
        // Everyone starts aiming the way they face.
        const Fighter& fighter = run->match.players[i];
        // Aim is sent as a point on the map, not a direction, so the facing is added to the
        // position to give a point just ahead.
        run->inputs[id].latest.aim_at = fighter.position + fighter.aim;
    }
    // Set before the broadcast so that the room state says it is playing. Each client then gets
    // the room state, its own fighter id and the first snapshot, in that order.
    room->running = std::move(run);
    broadcast_room(*room);
    for (const auto& [member, id] : room->running->ids)
        send(member, ServerMessage{ServerMessage::MatchStarted{id, std::string(match_map)}});
    send_snapshot(*room);  // the starting positions, at once
    if (events_) {
        const auto on = [&](Team team) { return std::ranges::count(room->members, team, &Member::team); };
        events_(cat("match started in ", room->code, ": red ", on(Team::Red), " v blue ", on(Team::Blue), " on ",
                    match_map, "; matches running: ", match_count()));
    }
}

void Lobby::input(ClientId client, const ClientMessage::Input& message) {
    Room* room = room_of(client);
    if (!room || !room->running) return;  // late inputs after a match are no fault
    // The fighter is found from the sender's own seat, so a client can steer no other.
    const auto id = room->running->ids.find(client);
    if (id == room->running->ids.end()) return;
    room->running->inputs[id->second].take(message.controls, message.seq);
}

void Lobby::tick() {
    ++ticks_;
    // Stepping may end a room's match or the room; collect codes first so erasing is never
    // in the way.
    std::vector<std::string> codes;
    for (const auto& [code, room] : rooms_)
        if (room.running) codes.push_back(code);
    for (const std::string& code : codes) {
        // Each room is looked up afresh, since the list holds codes and not references that
        // erasing would leave dangling.
        const auto it = rooms_.find(code);
        if (it == rooms_.end() || !it->second.running) continue;
        // step runs only if drop_away says the room still exists.
        if (drop_away(it->second, false)) step(it->second);
    }
}

void Lobby::step(Room& room) {
    Running& run = *room.running;
    // Comes before the match step so that a forfeit is noticed and announced in this same tick.
    if (!run.decided_at && !run.match.result) forfeit_empty_team(room);
    if (!run.decided_at) {
        MatchInputs inputs;
        // Away fighters keep an entry, so they are stepped too, standing still; retired ones have
        // none.
        for (auto& [id, pending] : run.inputs) inputs.emplace(id, pending.for_tick());
        run.match.step(inputs, 1.0f / static_cast<float>(settings_.tick_hz));
        // Events pile up over the ticks between snapshots, so one from a tick that sends none goes
        // out with the next.
        for (MatchEvent& event : run.match.take_events()) run.events.push_back(std::move(event));
    }
    ++run.ticks;

    if (!run.decided_at && run.match.result) {
        // The deciding snapshot goes out at once, with the Over event and the result.
        run.decided_at = run.ticks;
        send_snapshot(room);
        if (events_) {
            const auto* won = std::get_if<MatchResult::Won>(&run.match.result->detail);
            events_(cat("match ended in ", room.code, ": ",
                        won ? (won->team == Team::Red ? "red won" : "blue won") : "a draw", "; ", kills_of(run.match)));
        }
        return;
    }
    if (run.decided_at) {
        // During the pause the match is neither stepped nor sent. With 180 pause ticks and a
        // result at run tick 5000, the room comes back at 5180.
        if (run.ticks - *run.decided_at >= pause_ticks_) {
            // Those still away have no room to come back to.
            if (!drop_away(room, true)) return;
            room.running.reset();
            broadcast_room(room);
        }
        return;
    }
    // A snapshot whenever the snapshot clock passes a whole period.
    const std::uint64_t before = (run.ticks - 1) * settings_.snapshot_hz / settings_.tick_hz;
    // The whole-number division spreads snapshots evenly when the rates do not divide. At 60 ticks
    // and 45 snapshots, ticks 1 to 4 give 0, 1, 2, 3, so ticks 2, 3 and 4 send. The snapshot rate
    // is at most the tick rate, so a tick passes one period at most.
    const std::uint64_t now = run.ticks * settings_.snapshot_hz / settings_.tick_hz;
    if (now != before) send_snapshot(room);
}

void Lobby::send_snapshot(Room& room) {
    Running& run = *room.running;
    Snapshot snapshot = snapshot_of(run.match, run.names, run.departed, std::move(run.events));
    // A moved-from vector may hold anything valid, so it is cleared before new events are gathered
    // in it.
    run.events.clear();
    if (!run.left.empty()) snapshot.left = std::exchange(run.left, {});
    if (!run.back.empty()) snapshot.back = std::exchange(run.back, {});
    // Each player whose client counts its inputs learns which one the match has applied.
    for (PlayerState& player : snapshot.players) {
        if (const auto pending = run.inputs.find(player.id); pending != run.inputs.end()) {
            // Stays empty for a client that does not number its inputs, or before its first
            // numbered one is applied.
            player.input_seq = pending->second.applied;
        }
    }
    scratch_.clear();
    ServerMessage{snapshot}.encode(scratch_);
    // Everyone gets the same snapshot, so it is encoded once into the reused buffer and one shared
    // string goes to every connected seat.
    const auto text = std::make_shared<const std::string>(scratch_);
    for (const auto& [member, id] : run.ids) send_(member, text);
}

void Lobby::broadcast_room(const Room& room) {
    RoomState state;
    state.code = room.code;
    state.team_size = room.team_size;
    state.playing = room.running != nullptr;
    for (const Member& m : room.members) state.players.push_back({m.name, m.team, &m == &room.members.front()});
    for (const Member& m : room.members) {
        if (m.away_since) continue;
        // The loop goes by reference, so comparing addresses finds the first member. This field
        // differs between receivers, so the state is encoded anew for each.
        state.you_are_host = &m == &room.members.front();
        send(m.client, ServerMessage{state});
    }
}

void Lobby::error(ClientId client, std::string_view text) {
    send(client, ServerMessage{ServerMessage::Error{std::string(text)}});
}

void Lobby::send(ClientId client, const ServerMessage& message) {
    send_(client, std::make_shared<const std::string>(message.encode()));
}

}  // namespace vb::server
