// Writing and reading the wire messages. Each record's members are listed once, in wire
// order, by a `describe` function; the writer and the reader both walk that list, so the
// two directions cannot disagree about names or order.
#include "core/wire.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <initializer_list>
#include <cstddef>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>

#include "core/json_parse.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace vb {
namespace {

using json = nlohmann::json;

// The position in this table is the link between a message and its name: type() looks the name up
// by the variant's index, and message_from_json passes the position of a matching name to
// message_case. The entries must therefore follow the order of the alternatives in
// ClientMessage::detail.
constexpr std::array<std::string_view, 7> client_types = {"hello",       "create_room", "join_room", "leave_room",
                                                          "start_match", "input",       "ping"};
constexpr std::array<std::string_view, 7> server_types = {"welcome",       "error",    "room", "left_room",
                                                          "match_started", "snapshot", "pong"};
// Indexed by MatchEvent::detail.index() when writing, and searched when reading, where the
// position found selects the alternative. Reordering the variant means reordering these names with
// it.
constexpr std::array<std::string_view, 8> event_names = {"Shot", "Swing",     "Impact",  "Hit",
                                                         "Kill", "NewWeapon", "Respawn", "Over"};
// Indexed by the enumerator's numeric value, and name_of casts a position back to the enum. The
// same holds for the two tables below, so an enumerator inserted in the middle of an enum needs
// its name at the same place here.
constexpr std::array<std::string_view, 2> team_names = {"Red", "Blue"};
constexpr std::array<std::string_view, 7> category_names = {"Smg",     "AssaultRifle", "Dmr",  "Sniper",
                                                            "Shotgun", "Pistol",       "Melee"};
constexpr std::array<std::string_view, 3> fire_mode_names = {"Auto", "Semi", "Melee"};

// These checks compare counts only. Two names swapped within a table still compile, and would then
// label one record with the other's name.
static_assert(std::variant_size_v<decltype(ClientMessage::detail)> == client_types.size());
static_assert(std::variant_size_v<decltype(ServerMessage::detail)> == server_types.size());
static_assert(std::variant_size_v<decltype(MatchEvent::detail)> == event_names.size());

// ---- The records' members, in wire order ------------------------------------------------------

template <typename Record, typename Plain>
concept record_of = std::same_as<std::remove_const_t<Record>, Plain>;

// A member added to the protocol after its first version: written only when it has a value,
// read as absent when it is missing or null.
template <typename Optional>
struct Late {
    // Refers to the record's own member, so filling it through this wrapper fills the record. The
    // wrapper must not outlive that record.
    Optional& member;
};
// Deduces constness along with the type: a const record gives Late<const std::optional<T>> for the
// writer, a mutable one Late<std::optional<T>>, which is the form the reader's member overload
// accepts.
template <typename Optional>
Late<Optional> late(Optional& member) {
    return {member};
}
// Lets the writer tell the wrapper from a plain member at compile time. It matches the bare type
// only, so references and const have to be stripped before asking.
template <typename T>
inline constexpr bool is_late = false;
template <typename Optional>
inline constexpr bool is_late<Late<Optional>> = true;

// R is either InputState or const InputState, so this one list serves the reader, which fills the
// members, and the writer, which only looks at them. The constraint is also what tells the
// describe overloads apart, since their parameters otherwise look the same. The order of the calls
// is the order of the written members, and on reading it decides which of several problems is
// reported.
template <record_of<InputState> R, typename V>
void describe(R& r, V&& field) {
    field("move_axis", r.move_axis);
    field("sprint", r.sprint);
    field("aim_at", r.aim_at);
    field("fire_held", r.fire_held);
    field("fire_pressed", r.fire_pressed);
    field("reload", r.reload);
}

template <record_of<RoomPlayer> R, typename V>
void describe(R& r, V&& field) {
    field("name", r.name);
    field("team", r.team);
    field("host", r.host);
}

template <record_of<RoomState> R, typename V>
void describe(R& r, V&& field) {
    field("code", r.code);
    field("team_size", r.team_size);
    field("players", r.players);
    field("you_are_host", r.you_are_host);
    field("playing", r.playing);
}

template <record_of<PlayerState> R, typename V>
void describe(R& r, V&& field) {
    field("id", r.id);
    field("name", r.name);
    field("team", r.team);
    field("position", r.position);
    field("aim", r.aim);
    field("health", r.health);
    field("alive", r.alive);
    field("respawn_in", r.respawn_in);
    field("slot", r.slot);
    field("weapon", r.weapon);
    field("category", r.category);
    field("mode", r.mode);
    field("ammo", r.ammo);
    field("magazine", r.magazine);
    field("reload_progress", r.reload_progress);
    field("swapping", r.swapping);
    field("kills", r.kills);
    field("deaths", r.deaths);
    field("assists", r.assists);
    field("best_streak", r.best_streak);
    // A plain optional stays in the text as `null` when it is empty, as reload_progress does too.
    // Only a member wrapped in late() disappears altogether.
    field("next_weapon", r.next_weapon);
    field("input_seq", late(r.input_seq));
}

template <record_of<Snapshot> R, typename V>
void describe(R& r, V&& field) {
    field("time_left", r.time_left);
    field("red_kills", r.red_kills);
    field("blue_kills", r.blue_kills);
    field("players", r.players);
    field("bullets", r.bullets);
    field("events", r.events);
    // Written as `null` until there is a result, unlike the two late members after it, which are
    // left out when empty.
    field("result", r.result);
    field("left", late(r.left));
    field("back", late(r.back));
}

template <record_of<MatchEvent::Shot> R, typename V>
void describe(R& r, V&& field) {
    field("player", r.player);
    field("muzzle", r.muzzle);
    field("direction", r.direction);
    field("category", r.category);
}

template <record_of<MatchEvent::Swing> R, typename V>
void describe(R& r, V&& field) {
    field("player", r.player);
    field("origin", r.origin);
    field("direction", r.direction);
}

template <record_of<MatchEvent::Impact> R, typename V>
void describe(R& r, V&& field) {
    field("at", r.at);
}

template <record_of<MatchEvent::Hit> R, typename V>
void describe(R& r, V&& field) {
    field("victim", r.victim);
    field("by", r.by);
    field("at", r.at);
    field("damage", r.damage);
    field("direction", r.direction);
}

template <record_of<MatchEvent::Kill> R, typename V>
void describe(R& r, V&& field) {
    field("killer", r.killer);
    field("victim", r.victim);
    field("at", r.at);
}

template <record_of<MatchEvent::NewWeapon> R, typename V>
void describe(R& r, V&& field) {
    field("player", r.player);
    field("slot", r.slot);
    field("name", r.name);
}

template <record_of<MatchEvent::Respawn> R, typename V>
void describe(R& r, V&& field) {
    field("player", r.player);
}

template <record_of<ClientMessage::Hello> R, typename V>
void describe(R& r, V&& field) {
    field("version", r.version);
    field("session", r.session);
}

template <record_of<ClientMessage::Input> R, typename V>
void describe(R& r, V&& field) {
    // Hands the same visitor on, so the controls' members land directly in the message object
    // beside `seq`, not in a nested object. The writer's comma state carries over for the same
    // reason.
    describe(r.controls, field);
    field("seq", late(r.seq));
}

template <record_of<ClientMessage::CreateRoom> R, typename V>
void describe(R& r, V&& field) {
    field("team_size", r.team_size);
}

template <record_of<ClientMessage::JoinRoom> R, typename V>
void describe(R& r, V&& field) {
    field("code", r.code);
}

template <record_of<ClientMessage::Ping> R, typename V>
void describe(R& r, V&& field) {
    field("sent", r.sent);
}

template <record_of<ServerMessage::Welcome> R, typename V>
void describe(R& r, V&& field) {
    field("username", r.username);
    // Wrapping matters for compatibility: without late() an absent list would be written as
    // `null`, and the text would differ from that of a server without features.
    field("features", late(r.features));
    field("tick_hz", late(r.tick_hz));
}

template <record_of<ServerMessage::Error> R, typename V>
void describe(R& r, V&& field) {
    field("message", r.message);
}

template <record_of<ServerMessage::MatchStarted> R, typename V>
void describe(R& r, V&& field) {
    field("you", r.you);
    field("map", r.map);
}

template <record_of<ServerMessage::Pong> R, typename V>
void describe(R& r, V&& field) {
    field("sent", r.sent);
}

// Records without members: the message's type says everything.
template <typename R, typename V>
requires record_of<R, ClientMessage::LeaveRoom> || record_of<R, ClientMessage::StartMatch> ||
    record_of<R, ServerMessage::LeftRoom>
void describe(R&, V&&) {}

// A visitor that accepts any member type. It exists so that the concept below has something to
// pass to describe.
struct IgnoreField {
    template <typename T>
    void operator()(std::string_view, T&&) const {}
};

// True for a type that has a describe overload, and this is what routes it to the generic object
// form in Writer and Reader. MatchEvent, MatchEvent::Over, MatchResult and BulletState have none,
// so they need overloads or special cases of their own.
template <typename T>
concept record = requires(T& value) {
    describe(value, IgnoreField{});
};

// ---- Writing ----------------------------------------------------------------------------------

// A number as the wire writes it: shortest round-trip digits, a point in every mantissa,
// and null for what JSON cannot carry.
template <std::floating_point F>
void append_number(std::string& out, F value) {
    // JSON has no token for infinity or not-a-number, so this test must come before any digits are
    // produced.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    append_shortest(out, value, ExponentForm::with_point);
}

// Appends JSON text to a string owned by the caller, which must outlive the writer. The overload
// of value() chosen by a member's static type decides its form, and nested values go through the
// same set of overloads.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    // Adds text without quotes or escapes, so it suits only punctuation and the fixed names from
    // the tables; received or user text belongs in value().
    void raw(std::string_view text) { out_ += text; }

    // A string literal passed to value() would land here, because pointer to bool is a standard
    // conversion and beats the conversion to string_view. Fixed texts are therefore appended to
    // out_ directly.
    void value(bool b) { out_ += b ? "true" : "false"; }
    template <std::unsigned_integral U>
    requires(!std::same_as<U, bool>) void value(U n) {
        // The largest 64-bit value, 18446744073709551615, has 20 digits, so to_chars cannot run
        // out of room and its error code needs no check.
        char buffer[24];
        const auto written = std::to_chars(buffer, buffer + sizeof buffer, n);
        out_.append(buffer, written.ptr);
    }
    // Kept apart from the double overload so that the digits are the shortest for the float
    // itself: 0.1f gives 0.1, while the same value widened to double would need
    // 0.10000000149011612.
    void value(float x) { append_number(out_, x); }
    void value(double x) { append_number(out_, x); }

    void value(std::string_view s) {
        static constexpr char hex[] = "0123456789abcdef";
        out_ += '"';
        // The loop header does not advance i, because a character can take several bytes; each
        // path through the body moves it on by what it consumed.
        for (std::size_t i = 0; i < s.size();) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x80) {
                if (const auto decoded = utf8::decode(s, i)) {
                    out_.append(s, i, decoded->length);
                    i += decoded->length;
                } else {
                    utf8::append(out_, utf8::replacement);  // one for each byte that is not UTF-8
                    ++i;
                }
                continue;
            }
            switch (c) {
                case '"':
                    out_ += "\\\"";
                    break;
                case '\\':
                    out_ += "\\\\";
                    break;
                case '\b':
                    out_ += "\\b";
                    break;
                case '\f':
                    out_ += "\\f";
                    break;
                case '\n':
                    out_ += "\\n";
                    break;
                case '\r':
                    out_ += "\\r";
                    break;
                case '\t':
                    out_ += "\\t";
                    break;
                default:
                    if (c < 0x20) {
                        out_ += "\\u00";
                        out_ += hex[c >> 4];
                        out_ += hex[c & 0xF];
                    } else {
                        out_ += static_cast<char>(c);
                    }
            }
            ++i;
        }
        out_ += '"';
    }
    void value(const std::string& s) { value(std::string_view(s)); }

    // A point is a bare pair in the order x, z, and the reader's Vec2 overload lists its targets
    // in the same order. Both have to change together.
    void value(Vec2 p) { pair(p.x, p.z); }
    void value(MoveAxis m) { pair(m.x, m.y); }
    // Four numbers in one flat array, without member names: position (1, 2) and direction (0, -1)
    // give [1.0,2.0,0.0,-1.0]. The order is repeated by hand in the reader's BulletState overload,
    // as no describe list covers it.
    void value(const BulletState& b) {
        out_ += '[';
        value(b.position.x);
        out_ += ',';
        value(b.position.z);
        out_ += ',';
        value(b.direction.x);
        out_ += ',';
        value(b.direction.z);
        out_ += ']';
    }

    // at() throws std::out_of_range for an enum value beyond the table instead of reading past its
    // end. The two overloads below rely on the same check.
    void value(Team t) { value(team_names.at(static_cast<std::size_t>(t))); }
    void value(Category c) { value(category_names.at(static_cast<std::size_t>(c))); }
    void value(FireMode m) { value(fire_mode_names.at(static_cast<std::size_t>(m))); }

    // A win is an object and a draw a bare string. Whatever is not Won takes the draw branch, so a
    // new kind of result would need a case of its own here and in the reader.
    void value(const MatchResult& result) {
        if (const auto* won = std::get_if<MatchResult::Won>(&result.detail)) {
            out_ += "{\"Won\":";
            value(won->team);
            out_ += '}';
        } else {
            out_ += "\"Draw\"";
        }
    }

    void value(const MatchEvent& event) {
        out_ += "{\"";
        out_ += event_names.at(event.detail.index());
        out_ += "\":";
        std::visit(
            [this](const auto& detail) {
                // Over has no describe list; its result stands directly as the event's value,
                // giving {"Over":"Draw"} with no inner member name.
                if constexpr (std::same_as<std::decay_t<decltype(detail)>, MatchEvent::Over>) {
                    value(detail.result);
                } else {
                    value(detail);
                }
            },
            event.detail);
        out_ += '}';
    }

    template <typename T>
    void value(const std::optional<T>& maybe) {
        if (maybe) {
            value(*maybe);
        } else {
            out_ += "null";
        }
    }

    template <typename T>
    void value(const std::vector<T>& items) {
        out_ += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) out_ += ',';
            value(items[i]);
        }
        out_ += ']';
    }

    template <record R>
    void value(const R& r) {
        out_ += '{';
        // Nothing but the opening brace has been written yet, so the first member must come
        // without a comma.
        members(r, true);
        out_ += '}';
    }

    // The record's members, "name":value, separated by commas; `first` when nothing precedes
    // them in the object.
    template <record R>
    void members(const R& r, bool first) {
        // `first` is this call's own copy, captured by reference, so it stays up to date across
        // the callbacks, including those made by a nested describe.
        describe(r, [&](std::string_view name, const auto& member) {
            if constexpr (is_late<std::decay_t<decltype(member)>>) {
                // Returns before the comma and before `first` changes, so a skipped member leaves
                // no trace, even when it would have been the first in the object.
                if (!member.member) return;
            }
            // The comma goes in front of a member and not behind it, because whether another one
            // will follow is not known while late members may still drop out.
            out_ += first ? "\"" : ",\"";
            first = false;
            out_ += name;
            out_ += "\":";
            if constexpr (is_late<std::decay_t<decltype(member)>>) {
                value(*member.member);
            } else {
                value(member);
            }
        });
    }

private:
    void pair(float a, float b) {
        out_ += '[';
        value(a);
        out_ += ',';
        value(b);
        out_ += ']';
    }

    std::string& out_;
};

// {"type":"<name>", then the message's own members flattened beside it}.
template <typename Message>
void encode_message(std::string& out, const Message& message) {
    Writer writer(out);
    writer.raw("{\"type\":\"");
    writer.raw(message.type());
    writer.raw("\"");
    // `false` because the type member already stands in the object, so each member written here
    // starts with a comma. A record without members adds nothing, and leave_room becomes
    // {"type":"leave_room"}.
    std::visit([&](const auto& detail) { writer.members(detail, false); }, message.detail);
    writer.raw("}");
}

// ---- Reading ----------------------------------------------------------------------------------

// Where in the message a value sits, as a chain up to the message itself; spelled like
// "players[2].kills" in error texts.
struct Where {
    // Each level of reading puts one of these on the stack and points it at its caller's, so a
    // successful read builds no path text at all. The pointers hold only during the nested call; a
    // Where must not be stored.
    const Where* up = nullptr;
    std::string_view name;  // a member's name, or empty for an array element
    std::size_t index = 0;  // an array element's index

    std::string text() const {
        std::vector<const Where*> chain;
        // Collects the steps from the value outwards and stops before the root, which has no name
        // to show. The loop below then runs backwards: for kills in the third player it adds
        // "players", "[2]" and ".kills".
        for (const Where* w = this; w != nullptr && w->up != nullptr; w = w->up) chain.push_back(w);
        std::string path;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            if ((*it)->name.empty()) {
                path += cat('[', (*it)->index, ']');
            } else {
                // The dot separates a name from what precedes it, so a path never starts with one.
                // For a problem with the message itself the whole path stays empty.
                if (!path.empty()) path += '.';
                path += (*it)->name;
            }
        }
        return path;
    }
};

// A received text quoted in an error, cut short (at a character boundary) when it is long.
std::string quote_text(std::string_view s) {
    // Counted in bytes. A text of exactly 40 is quoted whole; from 41 on it is cut and closed with
    // dots, which keeps a huge received string from filling the error text.
    constexpr std::size_t limit = 40;
    if (s.size() <= limit) return cat('`', s, '`');
    return cat('`', utf8::cut_bytes(s, limit), "...`");
}

// What a value is, for "expected ..., found ..." texts.
std::string found(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return v.get<bool>() ? "true" : "false";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            // Numbers are shown by value, since the value is often the problem, such as a fraction
            // where an integer is expected. Arrays and objects are only named by kind, because
            // their content can be of any size.
            return v.dump();
        case json::value_t::string:
            return cat("the string ", quote_text(v.get_ref<const std::string&>()));
        case json::value_t::array:
            return "an array";
        case json::value_t::object:
            return "an object";
        default:
            return "a value of another kind";
    }
}

// A value to read into. Match events and results have no default value (their variants'
// first cases are not default-constructible where they are declared), so they start as
// placeholders that the reader overwrites.
template <typename T>
T blank() {
    if constexpr (std::same_as<T, MatchEvent>) {
        // Any alternative would do here; event_case replaces it as soon as the body has been read.
        return MatchEvent{MatchEvent::Respawn{}};
    } else if constexpr (std::same_as<T, MatchResult>) {
        return MatchResult::draw();
    } else if constexpr (std::same_as<T, MatchEvent::Over>) {
        return MatchEvent::Over{MatchResult::draw()};
    } else {
        return T{};
    }
}

// Every read returns true after storing a value, or false after setting `error`, and callers pass
// false straight up. After a failure the target may be partly filled, so the functions that use a
// Reader return the error and drop the value.
class Reader {
public:
    std::string error;
    // Whether `null` reads as not-a-number in a real or time field. The client writes a
    // value that is not finite as `null` (an aim point off in infinity, say), so a server
    // reading client messages takes it back that way; the server's messages have no such
    // case, and there `null` belongs to optional members only.
    bool null_is_nan = false;

    // Returns false so that a caller can report and leave in one statement. Without a path, as for
    // a problem with the whole value, the problem stands alone without a colon.
    bool fail(const Where& at, std::string_view problem) {
        const std::string path = at.text();
        error = path.empty() ? std::string(problem) : cat(path, ": ", problem);
        return false;
    }

    bool read(const json& v, const Where& at, bool& out) {
        if (!v.is_boolean()) return fail(at, cat("expected true or false, found ", found(v)));
        out = v.get<bool>();
        return true;
    }

    // Only a JSON integer that is not negative and fits: no fraction, no exponent form.
    template <std::unsigned_integral U>
    requires(!std::same_as<U, bool>) bool read(const json& v, const Where& at, U& out) {
        // The parsed number is compared in 64 bits before it is narrowed. Without that, 4294967296
        // would turn into 0 in a 32-bit field instead of being refused.
        if (v.is_number_unsigned()) {
            const auto n = v.get<json::number_unsigned_t>();
            if (n <= std::numeric_limits<U>::max()) {
                out = static_cast<U>(n);
                return true;
            }
        } else if (v.is_number_integer() && v.get<json::number_integer_t>() == 0) {
            out = 0;  // "-0"
            return true;
        }
        // Reached for negative numbers, fractions, other types and values that are too wide;
        // `digits` supplies the width, so a std::uint32_t field reports a 32-bit integer.
        return fail(at, cat("expected an unsigned ", std::numeric_limits<U>::digits, "-bit integer, found ", found(v)));
    }

    // Any JSON number, converted to the field's width; `null`, which the writer puts for a
    // value that is not finite, reads as not-a-number where `null_is_nan` allows it.
    template <std::floating_point F>
    bool read(const json& v, const Where& at, F& out) {
        if (v.is_null() && null_is_nan) {
            out = std::numeric_limits<F>::quiet_NaN();
            return true;
        }
        if (!v.is_number()) return fail(at, cat("expected a number, found ", found(v)));
        // Integers pass as well, so 3 reads as 3.0; a peer need not write the fraction part that
        // this side's writer puts.
        out = static_cast<F>(v.get<double>());
        return true;
    }

    bool read(const json& v, const Where& at, std::string& out) {
        if (!v.is_string()) return fail(at, cat("expected a string, found ", found(v)));
        out = v.get<std::string>();
        return true;
    }

    bool read(const json& v, const Where& at, Vec2& out) { return numbers(v, at, {&out.x, &out.z}); }
    bool read(const json& v, const Where& at, MoveAxis& out) { return numbers(v, at, {&out.x, &out.y}); }
    bool read(const json& v, const Where& at, BulletState& out) {
        return numbers(v, at, {&out.position.x, &out.position.z, &out.direction.x, &out.direction.z});
    }

    bool read(const json& v, const Where& at, Team& out) { return name_of(v, at, "team", team_names, out); }
    bool read(const json& v, const Where& at, Category& out) { return name_of(v, at, "category", category_names, out); }
    bool read(const json& v, const Where& at, FireMode& out) {
        return name_of(v, at, "fire mode", fire_mode_names, out);
    }

    // "Draw", or {"Won": team}.
    bool read(const json& v, const Where& at, MatchResult& out) {
        if (v.is_string() && v.get_ref<const std::string&>() == "Draw") {
            out = MatchResult::draw();
            return true;
        }
        // The size test refuses further members beside Won, which is stricter than for records,
        // where unknown members are skipped.
        if (v.is_object() && v.size() == 1 && v.contains("Won")) {
            Team team = Team::Red;
            if (!read(v.at("Won"), Where{&at, "Won"}, team)) return false;
            out = MatchResult::won(team);
            return true;
        }
        return fail(at, cat("expected \"Draw\" or {\"Won\":team}, found ", found(v)));
    }

    // An object with exactly one member: the event's name, holding its fields.
    bool read(const json& v, const Where& at, MatchEvent& out) {
        if (!v.is_object()) return fail(at, cat("expected a match event object, found ", found(v)));
        if (v.size() != 1) {
            return fail(at, cat("a match event has exactly one member, found ", v.size()));
        }
        const auto only = v.begin();
        const std::string& name = only.key();
        const json& body = only.value();
        for (std::size_t i = 0; i < event_names.size(); ++i) {
            // The event's name becomes a step of the path, so a bad field is reported like
            // "events[0].Hit.damage".
            if (name == event_names[i]) return event_case(body, Where{&at, event_names[i]}, i, out);
        }
        return fail(at, cat("unknown match event ", quote_text(name)));
    }

    template <typename T>
    bool read(const json& v, const Where& at, std::vector<T>& out) {
        if (!v.is_array()) return fail(at, cat("expected an array, found ", found(v)));
        out.clear();
        out.reserve(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            // Not T{}, because a match event has no default value; blank supplies one to
            // overwrite.
            T item = blank<T>();
            // The empty name marks this step as an array element, so the path shows the index in
            // brackets.
            if (!read(v[i], Where{&at, {}, i}, item)) return false;
            out.push_back(std::move(item));
        }
        return true;
    }

    template <record R>
    bool read(const json& v, const Where& at, R& out) {
        if (!v.is_object()) return fail(at, cat("expected an object, found ", found(v)));
        return members(v, at, out);
    }

    // The record's members from `object`, which is known to be an object.
    template <record R>
    bool members(const json& object, const Where& at, R& out) {
        bool ok = true;
        describe(out, [&](std::string_view name, auto&& member) {
            // describe cannot be stopped halfway, so after the first failure the remaining
            // callbacks do nothing and the first error is kept. Members of the object that are not
            // described are never looked up, which is why unknown ones do no harm. `this->` is
            // needed because the lambda's parameter hides the function of the same name.
            if (ok) ok = this->member(object, at, name, member);
        });
        return ok;
    }

private:
    template <typename T>
    bool member(const json& object, const Where& at, std::string_view name, T& out) {
        const auto it = object.find(name);
        // Reported at the enclosing object, since the member itself has no place in the message:
        // "players[0]: missing member `kills`".
        if (it == object.end()) return fail(at, cat("missing member `", name, '`'));
        return read(*it, Where{&at, name}, out);
    }

    // An optional member reads as absent when it is missing or null.
    template <typename T>
    bool member(const json& object, const Where& at, std::string_view name, std::optional<T>& out) {
        const auto it = object.find(name);
        // The null test comes before any read, so a null optional number is absent even when
        // null_is_nan is set, rather than present as not-a-number.
        if (it == object.end() || it->is_null()) {
            out.reset();
            return true;
        }
        // Read into a separate value first, so a failure leaves the optional as it was.
        T value = blank<T>();
        if (!read(*it, Where{&at, name}, value)) return false;
        out = std::move(value);
        return true;
    }

    // Reads exactly like a plain optional; being late matters only to the writer. Taking the
    // wrapper by value still fills the record, because it holds a reference.
    template <typename T>
    bool member(const json& object, const Where& at, std::string_view name, Late<std::optional<T>> late) {
        return member(object, at, name, late.member);
    }

    template <std::floating_point F>
    bool numbers(const json& v, const Where& at, std::initializer_list<F*> outs) {
        // The length must match exactly, so a point with three numbers is refused and not cut to
        // two.
        if (!v.is_array() || v.size() != outs.size()) {
            return fail(at, cat("expected an array of ", outs.size(), " numbers, found ", found(v)));
        }
        std::size_t i = 0;
        for (F* out : outs) {
            // Goes through the ordinary number reader, so null_is_nan reaches the coordinates too:
            // in a client message, an aim_at of [null,1.0] gives a not-a-number x and z = 1.
            if (!read(v[i], Where{&at, {}, i}, *out)) return false;
            ++i;
        }
        return true;
    }

    template <typename Enum, std::size_t N>
    bool name_of(const json& v, const Where& at, std::string_view what, const std::array<std::string_view, N>& names,
                 Enum& out) {
        if (!v.is_string()) return fail(at, cat("expected a ", what, " name, found ", found(v)));
        const std::string& name = v.get_ref<const std::string&>();
        for (std::size_t i = 0; i < N; ++i) {
            if (name == names[i]) {
                // The reverse of the writer's lookup: "Dmr" is found at position 2, which is
                // Category::Dmr. The comparison is exact, so "dmr" is an unknown name.
                out = static_cast<Enum>(i);
                return true;
            }
        }
        return fail(at, cat("unknown ", what, ' ', quote_text(name)));
    }

    template <std::size_t I = 0>
    bool event_case(const json& body, const Where& at, std::size_t index, MatchEvent& out) {
        using Variant = decltype(MatchEvent::detail);
        if constexpr (I < std::variant_size_v<Variant>) {
            // Turns the run-time index into a compile-time type by counting up: index 3 passes
            // through I = 0, 1 and 2 and stops at 3, where the alternative's type can be named.
            if (index != I) return event_case<I + 1>(body, at, index, out);
            using Case = std::variant_alternative_t<I, Variant>;
            Case detail = blank<Case>();
            bool ok = false;
            if constexpr (std::same_as<Case, MatchEvent::Over>) {
                ok = read(body, at, detail.result);
            } else {
                ok = read(body, at, detail);
            }
            // The event is replaced only after its body has been read completely, so a failure
            // leaves it unchanged.
            if (ok) out.detail = std::move(detail);
            return ok;
        } else {
            // Ends the recursion, so that no alternative past the last is instantiated. The index
            // comes from a search in event_names, whose length is asserted to equal the variant's,
            // so no call arrives here with a valid table.
            return false;
        }
    }
};

// Reads the alternative `index` of the message's variant from the message's object.
template <typename Message, std::size_t I = 0>
std::expected<Message, std::string> message_case(const json& object, std::size_t index) {
    using Variant = decltype(Message::detail);
    if constexpr (I < std::variant_size_v<Variant>) {
        if (index != I) return message_case<Message, I + 1>(object, index);
        // Plain value-initialisation is enough here, as the alternatives of both message types
        // have default values; an event or a result appears only inside a vector or an optional.
        std::variant_alternative_t<I, Variant> detail{};
        Reader reader;
        // Set from the message type and not by the caller, so the rule for `null` follows the
        // direction of the message.
        reader.null_is_nan = std::same_as<Message, ClientMessage>;
        // The message's members sit beside `type` in the same object, so that object is read
        // directly from an empty root path, and `type` is passed over like any member that is not
        // described.
        if (!reader.members(object, Where{}, detail)) return std::unexpected(reader.error);
        return Message{std::move(detail)};
    } else {
        return std::unexpected("unknown message type");
    }
}

template <typename Message, std::size_t N>
std::expected<Message, std::string> message_from_json(const json& object,
                                                      const std::array<std::string_view, N>& types) {
    if (!object.is_object()) return std::unexpected(cat("expected a JSON object, found ", found(object)));
    const auto type = object.find("type");
    if (type == object.end() || !type->is_string()) {
        return std::unexpected("missing string member `type`");
    }
    const std::string& name = type->get_ref<const std::string&>();
    for (std::size_t i = 0; i < N; ++i) {
        // Only the record that belongs to this name is tried, so the errors describe the message
        // the sender named.
        if (name == types[i]) return message_case<Message>(object, i);
    }
    return std::unexpected(cat("unknown message type ", quote_text(name)));
}

template <typename Message, std::size_t N>
std::expected<Message, std::string> decode_message(std::string_view text,
                                                   const std::array<std::string_view, N>& types) {
    // A json object holds one value per key, so a repeated member can no longer be seen in the
    // parsed value; it has to be noticed while the text is read.
    const auto parsed = parse_json(text);
    if (!parsed) return std::unexpected(parsed.error());
    return message_from_json<Message>(*parsed, types);
}

template <typename T>
std::expected<T, std::string> value_from_json(const json& parsed) {
    T value = blank<T>();
    Reader reader;
    // null_is_nan stays false, so `null` in place of a number is an error here, as it is in a
    // server message.
    if (!reader.read(parsed, Where{}, value)) return std::unexpected(reader.error);
    return value;
}

// One value from its own JSON text.
template <typename T>
std::expected<T, std::string> decode_value(std::string_view text) {
    const auto parsed = parse_json(text);
    if (!parsed) return std::unexpected(parsed.error());
    return value_from_json<T>(*parsed);
}

}  // namespace

// ---- Messages ---------------------------------------------------------------------------------

bool ServerMessage::Welcome::offers(std::string_view feature) const {
    // False when the server sent no list at all, so a caller can ask without first checking
    // whether `features` is there.
    return features && std::ranges::find(*features, feature) != features->end();
}

std::string_view ClientMessage::type() const { return client_types.at(detail.index()); }
std::string_view ServerMessage::type() const { return server_types.at(detail.index()); }

// Appends and does not clear, so a caller that reuses a buffer must empty it between messages.
void ClientMessage::encode(std::string& out) const { encode_message(out, *this); }
void ServerMessage::encode(std::string& out) const { encode_message(out, *this); }

std::string ClientMessage::encode() const {
    std::string out;
    // Only a starting size that spares short messages repeated growth; longer ones still grow the
    // string as needed.
    out.reserve(128);
    encode(out);
    return out;
}

std::string ServerMessage::encode() const {
    std::string out;
    out.reserve(128);
    encode(out);
    return out;
}

std::expected<ClientMessage, std::string> ClientMessage::decode(std::string_view text) {
    // Checks the shape only: a create_room with a team_size of 9 decodes, because in_range covers
    // just the server's messages.
    return decode_message<ClientMessage>(text, client_types);
}

namespace {

// What the shape alone does not bound: a room has 1 to 4 players a team, and a client that
// drew any other size would lay out that many rows.
std::expected<ServerMessage, std::string> in_range(std::expected<ServerMessage, std::string> message) {
    // A decoding error passes through with its own text, so both callers can wrap their result
    // without looking at it first.
    if (!message) return message;
    if (const auto* room = std::get_if<RoomState>(&message->detail)) {
        // Both limits are allowed values. A size of 5 gives "team_size: expected 1 to 4, found 5",
        // in the same path style as the reader's errors.
        if (room->team_size < min_team_size || room->team_size > max_team_size) {
            return std::unexpected(
                cat("team_size: expected ", min_team_size, " to ", max_team_size, ", found ", room->team_size));
        }
    }
    return message;
}

}  // namespace

std::expected<ServerMessage, std::string> ServerMessage::decode(std::string_view text) {
    return in_range(decode_message<ServerMessage>(text, server_types));
}

std::expected<ClientMessage, std::string> ClientMessage::from_json(const nlohmann::json& parsed) {
    return message_from_json<ClientMessage>(parsed, client_types);
}

std::expected<ServerMessage, std::string> ServerMessage::from_json(const nlohmann::json& parsed) {
    // Applies the same range check as decode, so a room that is refused as text is refused from
    // parsed JSON too.
    return in_range(message_from_json<ServerMessage>(parsed, server_types));
}

namespace wire {

// Shares append_number with the message writer, so a number formatted here matches the one in a
// message. The float parameter keeps the digits those of a float; time_text does the same for a
// double.
std::string real_text(float value) {
    std::string out;
    append_number(out, value);
    return out;
}

std::string time_text(double value) {
    std::string out;
    append_number(out, value);
    return out;
}

std::string encode_event(const MatchEvent& event) {
    std::string out;
    Writer(out).value(event);
    return out;
}

// Expects the text to be the event alone, without a surrounding message or `type`, so error paths
// start at the event's name, such as "Impact.at".
std::expected<MatchEvent, std::string> decode_event(std::string_view text) { return decode_value<MatchEvent>(text); }

std::expected<MatchEvent, std::string> event_from_json(const nlohmann::json& parsed) {
    return value_from_json<MatchEvent>(parsed);
}

std::string encode_result(const MatchResult& result) {
    std::string out;
    Writer(out).value(result);
    return out;
}

// Accepts the two forms that encode_result produces, the string "Draw" with its JSON quotes or the
// Won object.
std::expected<MatchResult, std::string> decode_result(std::string_view text) { return decode_value<MatchResult>(text); }

}  // namespace wire

}  // namespace vb
