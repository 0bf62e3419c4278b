// Wire messages: the exact texts the client writes, what the reader accepts and refuses (with
// its error texts), number and string spelling, and round trips in both directions.
#include "core/wire.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/json_parse.hpp"
#include "core/number_text.hpp"

namespace vb {
namespace {

// NaN is not equal to itself, so a message that holds it cannot be checked with ==. The tests use
// it as input and compare the text that is written, or ask std::isnan about what is read.
constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_f = std::numeric_limits<float>::infinity();

// The arguments follow the order of the members in the written message. The last three flags are
// plain bools in a row and easy to swap: held, pressed, reload. Without seq the message is written
// with no such member.
ClientMessage::Input input(MoveAxis move, bool sprint, Vec2 aim_at, bool fire_held, bool fire_pressed, bool reload,
                           std::optional<std::uint32_t> seq = std::nullopt) {
    return {InputState{move, sprint, aim_at, fire_held, fire_pressed, reload}, seq};
}

// ---- Client messages as written ---------------------------------------------------------------

TEST(WireEncode, ClientMessagesByteForByte) {
    struct Case {
        ClientMessage message;
        const char* text;
    };
    // Real numbers keep a fraction part even when they are whole, such as 0.0 and 3.0, while
    // version and team_size are integers and have none. Messages without data consist of their
    // type alone. The texts have no spaces and a fixed member order, so moving a field in the
    // writer fails here even though a reader would not mind.
    const Case cases[] = {
        {{ClientMessage::Hello{4, "tok.en-123"}}, R"({"type":"hello","version":4,"session":"tok.en-123"})"},
        {{ClientMessage::Hello{4, ""}}, R"({"type":"hello","version":4,"session":""})"},
        {{ClientMessage::CreateRoom{4}}, R"({"type":"create_room","team_size":4})"},
        {{ClientMessage::JoinRoom{"K7Q2ZP"}}, R"({"type":"join_room","code":"K7Q2ZP"})"},
        {{ClientMessage::LeaveRoom{}}, R"({"type":"leave_room"})"},
        {{ClientMessage::StartMatch{}}, R"({"type":"start_match"})"},
        {{input({0.0f, -1.0f}, false, {12.5f, 3.25f}, true, false, false)},
         R"({"type":"input","move_axis":[0.0,-1.0],"sprint":false,"aim_at":[12.5,3.25],"fire_held":true,"fire_pressed":false,"reload":false})"},
        {{input({1.0f, 1.0f}, true, {-0.1f, 1e-5f}, false, true, true)},
         R"({"type":"input","move_axis":[1.0,1.0],"sprint":true,"aim_at":[-0.1,1.0e-5],"fire_held":false,"fire_pressed":true,"reload":true})"},
        // a coordinate that is not finite is written as null, the rest unchanged
        {{input({0.0f, 0.0f}, false, {nan_f, 3.25f}, false, false, false)},
         R"({"type":"input","move_axis":[0.0,0.0],"sprint":false,"aim_at":[null,3.25],"fire_held":false,"fire_pressed":false,"reload":false})"},
        {{input({-1.0f, 0.0f}, false, {inf_f, -inf_f}, false, false, false)},
         R"({"type":"input","move_axis":[-1.0,0.0],"sprint":false,"aim_at":[null,null],"fire_held":false,"fire_pressed":false,"reload":false})"},
        {{ClientMessage::Ping{12.75}}, R"({"type":"ping","sent":12.75})"},
        {{ClientMessage::Ping{3.0}}, R"({"type":"ping","sent":3.0})"},
        {{ClientMessage::Ping{0.1}}, R"({"type":"ping","sent":0.1})"},
        {{ClientMessage::Ping{std::numeric_limits<double>::infinity()}}, R"({"type":"ping","sent":null})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.message.encode(), c.text);
        // The opening `{"type":"` is 9 characters long, so the name of the type starts at index 9
        // of each text. For hello the check compares the 5 characters from there. It holds only as
        // long as the type is written first.
        EXPECT_EQ(c.message.type(), std::string_view(c.text).substr(9, c.message.type().size()));
    }
}

TEST(WireEncode, AppendsToTheGivenBuffer) {
    // The x stands for text already in the buffer. encode(out) must add to it without clearing it,
    // and it puts no separator between two messages.
    std::string out = "x";
    ClientMessage{ClientMessage::LeaveRoom{}}.encode(out);
    ClientMessage{ClientMessage::StartMatch{}}.encode(out);
    EXPECT_EQ(out, R"(x{"type":"leave_room"}{"type":"start_match"})");
}

// The session of a Hello carries each string through the writer. Quotes, backslashes and control
// characters below 0x20 are escaped, with the short form where JSON has one; the slash and 0x7f
// are written as they are. Bytes that are not UTF-8 are replaced rather than refused, so encoding
// a string has no failure to report.
TEST(WireEncode, StringsUseStandardEscapesAndStayValidUtf8) {
    struct Case {
        // A std::string is needed because one row holds a zero byte. That row gives its length, 6,
        // since a C string would end at the zero.
        std::string session;
        std::string written;
    };
    // Replacement goes byte by byte, which decides how many marks appear: the cut sequence E2 82
    // gives two, the surrogate ED A0 80 three and F5 80 80 80 four. EF BF BD is the mark itself,
    // U+FFFD, in UTF-8.
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"a\"b\\c/d", R"("a\"b\\c/d")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {std::string("nul\0in", 6), R"("nul\u0000in")"},
        {"é€😀", "\"é€😀\""},  // valid UTF-8 passes through unchanged
        // bytes that are not UTF-8 become U+FFFD, one each: a stray continuation byte, a cut
        // sequence, an over-long form, a surrogate, a lead byte past U+10FFFF
        {"a\x80z", "\"a\xEF\xBF\xBDz\""},
        {"a\xE2\x82", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xF5\x80\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        const std::string text = ClientMessage{ClientMessage::Hello{4, c.session}}.encode();
        EXPECT_EQ(text, R"({"type":"hello","version":4,"session":)" + c.written + "}");
        // whatever went in, the text is JSON that reads back
        EXPECT_TRUE(ClientMessage::decode(text).has_value()) << text;
    }
}

// ---- Numbers ------------------------------------------------------------------------------------

TEST(WireNumbers, RealsAreShortestWithAFractionPartAndNullWhenNotFinite) {
    struct Case {
        float value;
        const char* text;
    };
    // Shortest means the fewest digits that still read back as the same float: a third needs
    // eight, 0.33333334, while the smallest denormal needs one, 1e-45, which gets its `.0` added
    // afterwards. Plain decimals are used at 1e15 and 0.0001, exponents at 1e16 and 1e-5. Minus
    // zero keeps its sign.
    const Case cases[] = {
        {1.0f, "1.0"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {0.1f, "0.1"},
        {-2.5f, "-2.5"},
        {12.75f, "12.75"},
        {1.0f / 3.0f, "0.33333334"},
        {16777216.0f, "16777216.0"},
        {0.0001f, "0.0001"},
        {1e15f, "1000000000000000.0"},
        // exponent forms keep a fraction part in the mantissa too
        {1e-5f, "1.0e-5"},
        {-1.5e-7f, "-1.5e-7"},
        {1e16f, "1.0e16"},
        {std::numeric_limits<float>::max(), "3.4028235e38"},
        {std::numeric_limits<float>::denorm_min(), "1.0e-45"},
        {nan_f, "null"},
        {inf_f, "null"},
        {-inf_f, "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(wire::real_text(c.value), c.text) << c.text;
}

TEST(WireNumbers, TimesAreShortestDoubles) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {12.75, "12.75"},
        {3.0, "3.0"},
        {0.1, "0.1"},
        {1234567.891011, "1234567.891011"},
        {1e300, "1.0e300"},
        {2.5e-9, "2.5e-9"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(wire::time_text(c.value), c.text) << c.text;
}

// Across every exponent: the wire's text reads back to the same bits (directly and through
// the message reader), always has a point, and matches the plain-decimal spelling of the map
// texts wherever no exponent is written.
TEST(WireNumbers, RealsReadBackExactlyAcrossTheRange) {
    int checked = 0;
    // The counter has 64 bits because a 32-bit one could never pass 0xFFFFFFFF and the loop would
    // not end. The step gives 65552 bit patterns, from 0 to 4294967071, spread over both signs and
    // every exponent. As the step is odd, the low bits of the mantissa vary as well.
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 65521) {
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        // Infinities and NaN are written as null and leave no number to read back.
        if (!std::isfinite(value)) continue;
        const std::string text = wire::real_text(value);
        float back = 0.0f;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(ec, std::errc{}) << text;
        // from_chars stops without an error at the first character it cannot use, so the place
        // where it stopped has to be checked too.
        ASSERT_EQ(end, text.data() + text.size()) << text;
        // Bits are compared and not values, because 0.0 == -0.0 would hide a lost sign.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(back), static_cast<std::uint32_t>(bits)) << text;
        ASSERT_NE(text.find('.'), std::string::npos) << text;
        // shortest_f32 spells numbers in plain decimals, so the two texts can agree only where the
        // wire wrote no exponent.
        if (text.find('e') == std::string::npos) {
            ASSERT_EQ(text, shortest_f32(value));
        }
        // and the message reader, which goes through a double, gets the same bits too
        const auto event = wire::decode_event(R"({"Impact":{"at":[)" + text + ",0]}}");
        ASSERT_TRUE(event.has_value()) << text;
        const Vec2 at = std::get<MatchEvent::Impact>(event->detail).at;
        // Going through a double means rounding twice, first from the text to a double and then to
        // a float. The bits show whether the second step moved the value to a neighbouring float.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(at.x), static_cast<std::uint32_t>(bits)) << text;
        ++checked;
    }
    // One exponent in 256 is all ones for each sign and marks a value that is not finite, so about
    // 512 of the 65552 patterns are skipped and some 65040 remain. The bound catches a loop that
    // skips nearly everything and so proves nothing.
    EXPECT_GT(checked, 60000);
}

// ---- Reading server messages --------------------------------------------------------------------

// A complete player record as the server writes it; `changes` replaces members (a null
// optional removes the member).
std::string player_text(const std::map<std::string, std::optional<std::string>>& changes = {}) {
    // Each value is JSON text as it stands, so a string carries its own quotes, and a replacement
    // must do so too. ana() is the same player as a struct; when one of them changes, the other
    // has to follow.
    const std::pair<const char*, const char*> members[] = {
        {"id", "7"},
        {"name", "\"Ana\""},
        {"team", "\"Blue\""},
        {"position", "[1.5,-2.0]"},
        {"aim", "[0.0,1.0]"},
        {"health", "0.75"},
        {"alive", "true"},
        {"respawn_in", "0.0"},
        {"slot", "3"},
        {"weapon", "\"M4\""},
        {"category", "\"AssaultRifle\""},
        {"mode", "\"Auto\""},
        {"ammo", "25"},
        {"magazine", "30"},
        {"reload_progress", "null"},
        {"swapping", "false"},
        {"kills", "3"},
        {"deaths", "1"},
        {"assists", "2"},
        {"best_streak", "2"},
        {"next_weapon", "\"AK\""},
    };
    std::string text = "{";
    for (const auto& [name, value] : members) {
        std::optional<std::string> written = value;
        // Changes are looked up by the names in the table above, so a change under any other name
        // has no effect and adds no member.
        if (const auto it = changes.find(name); it != changes.end()) written = it->second;
        if (!written) continue;
        // The text starts as a single brace, so a length above 1 means that a member has already
        // been written. This places the commas correctly even when the first member, id, is the
        // one removed.
        if (text.size() > 1) text += ',';
        text += '"' + std::string(name) + "\":" + *written;
    }
    return text + "}";
}

// reload_progress and input_seq stay unset here: the record text gives the first as null and does
// not have the second.
PlayerState ana() {
    PlayerState p;
    p.id = 7;
    p.name = "Ana";
    p.team = Team::Blue;
    p.position = {1.5f, -2.0f};
    p.aim = {0.0f, 1.0f};
    p.health = 0.75f;
    p.alive = true;
    p.respawn_in = 0.0f;
    p.slot = 3;
    p.weapon = "M4";
    p.category = Category::AssaultRifle;
    p.mode = FireMode::Auto;
    p.ammo = 25;
    p.magazine = 30;
    p.swapping = false;
    p.kills = 3;
    p.deaths = 1;
    p.assists = 2;
    p.best_streak = 2;
    p.next_weapon = "AK";
    return p;
}

// players is the inside of the array without its brackets, while events brings its own. tail goes
// in after the events and must begin with a comma unless it is empty, as in `,"result":null`. With
// the defaults the text has no result member at all.
std::string snapshot_text(const std::string& players, const std::string& events = "[]", const std::string& tail = "") {
    return R"({"type":"snapshot","time_left":90.5,"red_kills":2,"blue_kills":3,"players":[)" + players +
           R"(],"bullets":[[1.0,2.0,0.6,-0.8]],"events":)" + events + tail + "}";
}

// Matches snapshot_text(player_text()) field by field. A bullet is one flat array of four numbers
// in the text and two pairs here: [1.0,2.0,0.6,-0.8] becomes {1.0, 2.0} and {0.6, -0.8}.
Snapshot ana_snapshot() {
    Snapshot s;
    s.time_left = 90.5f;
    s.red_kills = 2;
    s.blue_kills = 3;
    s.players = {ana()};
    s.bullets = {{{1.0f, 2.0f}, {0.6f, -0.8f}}};
    return s;
}

// The given player replaces Ana instead of joining her, so the message matches a snapshot text
// with a single player record.
ServerMessage with_player(PlayerState p) {
    Snapshot s = ana_snapshot();
    s.players = {std::move(p)};
    return {s};
}

// The end of a match shows up in two places of a snapshot, as an Over event and as the result
// member, so the rows for it set both.
ServerMessage with_events(std::vector<MatchEvent> events, std::optional<MatchResult> result = {}) {
    Snapshot s = ana_snapshot();
    s.events = std::move(events);
    s.result = result;
    return {s};
}

TEST(WireDecode, AcceptsTheseServerMessages) {
    PlayerState reloading = ana();
    reloading.reload_progress = 0.25f;
    reloading.next_weapon.reset();
    PlayerState widest = ana();
    // The largest values of 32 and 64 bits. A double cannot hold 2^64 - 1 exactly, so the slot
    // comes back right only if integers are read as integers.
    widest.id = 4294967295u;
    widest.slot = 18446744073709551615u;

    RoomState room{"K7Q2ZP", 2, {{"Ana", Team::Red, true}, {"Bo", Team::Blue, false}}, true, false};

    struct Case {
        const char* name;
        std::string text;
        ServerMessage expected;
    };
    // The rows show what the reader leaves open: members may come in any order, unknown ones are
    // skipped, and an absent result reads the same as null. A real field takes an integer too, but
    // an integer field does not take a real, as the refusals for kills show.
    const Case cases[] = {
        {"welcome", R"({"type":"welcome","username":"Ana"})", {ServerMessage::Welcome{"Ana"}}},
        {"type anywhere", R"({"username":"Ana","type":"welcome"})", {ServerMessage::Welcome{"Ana"}}},
        {"error",
         R"({"type":"error","message":"no room with that code"})",
         {ServerMessage::Error{"no room with that code"}}},
        {"room",
         R"({"type":"room","code":"K7Q2ZP","team_size":2,"players":[{"name":"Ana","team":"Red","host":true},{"name":"Bo","team":"Blue","host":false}],"you_are_host":true,"playing":false})",
         {room}},
        {"room members in another order",
         R"({"playing":false,"players":[{"host":true,"team":"Red","name":"Ana"},{"team":"Blue","name":"Bo","host":false}],"you_are_host":true,"code":"K7Q2ZP","type":"room","team_size":2})",
         {room}},
        {"left_room", R"({"type":"left_room"})", {ServerMessage::LeftRoom{}}},
        {"unknown members ignored", R"({"type":"left_room","x":1,"y":{"z":[null]}})", {ServerMessage::LeftRoom{}}},
        {"match_started",
         R"({"type":"match_started","you":3,"map":"hangar"})",
         {ServerMessage::MatchStarted{3, "hangar"}}},
        {"pong with an integer", R"({"type":"pong","sent":3})", {ServerMessage::Pong{3.0}}},
        {"pong", R"({"type":"pong","sent":12.75})", {ServerMessage::Pong{12.75}}},
        {"snapshot without result", snapshot_text(player_text()), {ana_snapshot()}},
        {"snapshot with null result", snapshot_text(player_text(), "[]", R"(,"result":null)"), {ana_snapshot()}},
        {"optionals present and absent",
         snapshot_text(player_text({{"reload_progress", "0.25"}, {"next_weapon", std::nullopt}})),
         with_player(reloading)},
        {"widest integers", snapshot_text(player_text({{"id", "4294967295"}, {"slot", "18446744073709551615"}})),
         with_player(widest)},
        {"integer reals convert", snapshot_text(player_text({{"health", "1"}, {"position", "[-3,0]"}})),
         [] {
             // The table takes expressions only, so a lambda called on the spot makes room for the
             // statements that change Ana.
             PlayerState p = ana();
             p.health = 1.0f;
             p.position = {-3.0f, 0.0f};
             return with_player(p);
         }()},
        {"event Over Won Blue",
         snapshot_text(player_text(), R"([{"Over":{"Won":"Blue"}}])", R"(,"result":{"Won":"Blue"})"),
         with_events({MatchEvent{MatchEvent::Over{MatchResult::won(Team::Blue)}}}, MatchResult::won(Team::Blue))},
        {"event Over Draw", snapshot_text(player_text(), R"([{"Over":"Draw"}])", R"(,"result":"Draw")"),
         with_events({MatchEvent{MatchEvent::Over{MatchResult::draw()}}}, MatchResult::draw())},
        {"every event",
         snapshot_text(player_text(),
                       R"([{"Shot":{"player":1,"muzzle":[0.5,1.0],"direction":[1.0,0.0],"category":"Shotgun"}},)"
                       R"({"Swing":{"player":2,"origin":[3.0,4.0],"direction":[0.0,-1.0]}},)"
                       R"({"Impact":{"at":[3.5,-2.0]}},)"
                       R"({"Hit":{"victim":2,"by":1,"at":[1.0,1.0],"damage":34.5,"direction":[0.6,0.8]}},)"
                       R"({"Kill":{"killer":1,"victim":2,"at":[1.0,1.0]}},)"
                       R"({"NewWeapon":{"player":1,"slot":14,"name":"Frying Pan"}},)"
                       R"({"Respawn":{"player":2}}])"),
         with_events({
             MatchEvent{MatchEvent::Shot{1, {0.5f, 1.0f}, {1.0f, 0.0f}, Category::Shotgun}},
             MatchEvent{MatchEvent::Swing{2, {3.0f, 4.0f}, {0.0f, -1.0f}}},
             MatchEvent{MatchEvent::Impact{{3.5f, -2.0f}}},
             MatchEvent{MatchEvent::Hit{2, 1, {1.0f, 1.0f}, 34.5f, {0.6f, 0.8f}}},
             MatchEvent{MatchEvent::Kill{1, 2, {1.0f, 1.0f}}},
             MatchEvent{MatchEvent::NewWeapon{1, 14, "Frying Pan"}},
             MatchEvent{MatchEvent::Respawn{2}},
         })},
        {"escapes in strings",
         R"({"type":"welcome","username":"A\"\\\/\u00e9\ud83d\ude00\n"})",
         {ServerMessage::Welcome{"A\"\\/é😀\n"}}},
        {"whitespace around", " \n{ \"type\" : \"left_room\" }\t", {ServerMessage::LeftRoom{}}},
    };
    for (const auto& c : cases) {
        const auto decoded = ServerMessage::decode(c.text);
        // Dereferencing needs a decoded message, so the first refused text ends the test and
        // prints its name and the reason.
        ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error();
        EXPECT_EQ(*decoded, c.expected) << c.name;
    }
}

// A number outside the range of float is still a number and is not refused: 1e39 is above the
// largest float, about 3.4e38, and becomes infinity, while 1e-50 is below the smallest and becomes
// zero. A decoded real can therefore be infinite.
TEST(WireDecode, RealsTakeAnyNumber) {
    const auto decoded = ServerMessage::decode(
        snapshot_text(player_text({{"respawn_in", "1e39"}, {"position", "[1e-50,-2E1]"}, {"health", "1"}})));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    const PlayerState& p = std::get<Snapshot>(decoded->detail).players.at(0);
    EXPECT_EQ(p.respawn_in, inf_f);  // past the float range
    EXPECT_EQ(p.position, (Vec2{0.0f, -20.0f}));
    EXPECT_EQ(p.health, 1.0f);
}

// A server has no value to write as null in a real or time field: there, null is refused,
// while the optional members still read it as absent.
TEST(WireDecode, NullIsRefusedInRealAndTimeFieldsOfServerMessages) {
    // The expected errors show how a place is spelled: members are joined with a dot, array
    // entries are given by their index from 0, and a number inside a bullet by a second index, as
    // in bullets[0][2].
    const std::pair<std::string, std::string> cases[] = {
        {snapshot_text(player_text({{"health", "null"}})), "players[0].health: expected a number, found null"},
        {snapshot_text(player_text({{"position", "[null,1.0]"}})),
         "players[0].position[0]: expected a number, found null"},
        {R"({"type":"snapshot","time_left":null,"red_kills":0,"blue_kills":0,"players":[],"bullets":[],"events":[]})",
         "time_left: expected a number, found null"},
        {R"({"type":"snapshot","time_left":1,"red_kills":0,"blue_kills":0,"players":[],"bullets":[[1,2,null,0]],"events":[]})",
         "bullets[0][2]: expected a number, found null"},
        {snapshot_text(player_text(), R"([{"Hit":{"victim":1,"by":2,"at":[0,0],"damage":null,"direction":[1,0]}}])"),
         "events[0].Hit.damage: expected a number, found null"},
        {R"({"type":"pong","sent":null})", "sent: expected a number, found null"},
    };
    for (const auto& [text, error] : cases) {
        const auto decoded = ServerMessage::decode(text);
        ASSERT_FALSE(decoded.has_value()) << text;
        EXPECT_EQ(decoded.error(), error);
    }
    // Read on its own, an event starts the path with its own name. Inside a snapshot the path
    // begins with events and the index, as in the Hit row above.
    EXPECT_EQ(wire::decode_event(R"({"Impact":{"at":[null,0]}})").error(),
              "Impact.at[0]: expected a number, found null");
    // Optional members: null is absent.
    const auto optional = ServerMessage::decode(
        snapshot_text(player_text({{"reload_progress", "null"}, {"next_weapon", "null"}}), "[]", R"(,"result":null)"));
    ASSERT_TRUE(optional.has_value()) << optional.error();
}

// The groups of rows go from the outside in: the JSON itself, an object with a known string
// `type`, and then the members of that type. An error in a nested value starts with its path,
// while one about the message as a whole has none. The texts are compared in full, so rewording an
// error means changing it here too.
TEST(WireDecode, RefusesTheseWithAnErrorSayingWhere) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Integer fields go by spelling as well as by value: 3.0 and 1e2 are whole numbers but are
    // refused. 4294967296 is one past the 32-bit fields. 2^64 is past the 64-bit ones and appears
    // as 1.8446744073709552e+19, the way a double prints. team_size has its own range on top, so
    // 9223372036854775807 passes as an integer and then gets the error for 1 to 4.
    const Case cases[] = {
        // not a message at all
        {"",
         "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', "
         "'{', or a literal"},
        {"garbage",
         "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: 'g'"},
        {R"({"type":"left_room"} {})",
         "parse error at line 1, column 22: syntax error while parsing value - unexpected '{'; expected end of input"},
        {"[1,2]", "expected a JSON object, found an array"},
        {R"("left_room")", "expected a JSON object, found the string `left_room`"},
        {R"({"kind":"left_room"})", "missing string member `type`"},
        {R"({"type":5})", "missing string member `type`"},
        {R"({"type":"Welcome","username":"Ana"})", "unknown message type `Welcome`"},
        {R"({"type":"hello","version":4,"session":""})", "unknown message type `hello`"},
        {R"({"type":"left_room","type":"left_room"})", "repeated member `type`"},
        // members
        {R"({"type":"pong","sent":1,"sent":2})", "repeated member `sent`"},
        {R"({"type":"pong","sent":"3"})", "sent: expected a number, found the string `3`"},
        {R"({"type":"pong"})", "missing member `sent`"},
        {R"({"type":"welcome","username":5})", "username: expected a string, found 5"},
        {R"({"type":"match_started","you":3})", "missing member `map`"},
        {R"({"type":"match_started","you":4294967296,"map":"hangar"})",
         "you: expected an unsigned 32-bit integer, found 4294967296"},
        {R"({"type":"match_started","you":true,"map":"hangar"})",
         "you: expected an unsigned 32-bit integer, found true"},
        {R"({"type":"room","code":"K","team_size":18446744073709551616,"players":[],"you_are_host":true,"playing":false})",
         "team_size: expected an unsigned 64-bit integer, found 1.8446744073709552e+19"},
        {R"({"type":"room","code":"K","team_size":0,"players":[],"you_are_host":true,"playing":false})",
         "team_size: expected 1 to 4, found 0"},
        {R"({"type":"room","code":"K","team_size":5,"players":[],"you_are_host":true,"playing":false})",
         "team_size: expected 1 to 4, found 5"},
        {R"({"type":"room","code":"K","team_size":9223372036854775807,"players":[],"you_are_host":true,"playing":false})",
         "team_size: expected 1 to 4, found 9223372036854775807"},
        {R"({"type":"room","code":"K","team_size":2,"players":[{"name":"Ana","team":"red","host":true}],"you_are_host":true,"playing":false})",
         "players[0].team: unknown team `red`"},
        {R"({"type":"room","code":"K","team_size":2,"players":{},"you_are_host":true,"playing":false})",
         "players: expected an array, found an object"},
        {R"({"type":"room","code":"K","team_size":2,"players":[],"you_are_host":1,"playing":false})",
         "you_are_host: expected true or false, found 1"},
        // integers in a player record
        {snapshot_text(player_text({{"kills", "2.5"}})),
         "players[0].kills: expected an unsigned 32-bit integer, found 2.5"},
        {snapshot_text(player_text({{"kills", "-1"}})),
         "players[0].kills: expected an unsigned 32-bit integer, found -1"},
        {snapshot_text(player_text({{"kills", "3.0"}})),
         "players[0].kills: expected an unsigned 32-bit integer, found 3.0"},
        {snapshot_text(player_text({{"kills", "1e2"}})),
         "players[0].kills: expected an unsigned 32-bit integer, found 100.0"},
        {snapshot_text(player_text({{"ammo", "4294967296"}})),
         "players[0].ammo: expected an unsigned 32-bit integer, found 4294967296"},
        {snapshot_text(player_text({{"slot", "-3"}})),
         "players[0].slot: expected an unsigned 64-bit integer, found -3"},
        {snapshot_text(player_text({{"kills", std::nullopt}})), "players[0]: missing member `kills`"},
        {snapshot_text(player_text({{"kills", "null"}})),
         "players[0].kills: expected an unsigned 32-bit integer, found null"},
        // names are case-sensitive
        {snapshot_text(player_text({{"category", "\"smg\""}})), "players[0].category: unknown category `smg`"},
        {snapshot_text(player_text({{"mode", "\"Burst\""}})), "players[0].mode: unknown fire mode `Burst`"},
        {snapshot_text(player_text({{"team", "1"}})), "players[0].team: expected a team name, found 1"},
        // pairs and bullets
        {snapshot_text(player_text({{"position", "[1.0]"}})),
         "players[0].position: expected an array of 2 numbers, found an array"},
        {snapshot_text(player_text({{"aim", "[1.0,0.0,0.0]"}})),
         "players[0].aim: expected an array of 2 numbers, found an array"},
        {snapshot_text(player_text({{"aim", R"([1.0,"0"])"}})),
         "players[0].aim[1]: expected a number, found the string `0`"},
        {R"({"type":"snapshot","time_left":1,"red_kills":0,"blue_kills":0,"players":[],"bullets":[[1,2,3]],"events":[]})",
         "bullets[0]: expected an array of 4 numbers, found an array"},
        // events and results
        {snapshot_text(player_text(), R"([{"Impact":{"at":[0,0]},"Respawn":{"player":1}}])"),
         "events[0]: a match event has exactly one member, found 2"},
        {snapshot_text(player_text(), R"([{}])"), "events[0]: a match event has exactly one member, found 0"},
        {snapshot_text(player_text(), R"([{"Teleport":{}}])"), "events[0]: unknown match event `Teleport`"},
        {snapshot_text(player_text(), R"([{"impact":{"at":[0,0]}}])"), "events[0]: unknown match event `impact`"},
        {snapshot_text(player_text(),
                       R"([{"Respawn":{"player":1}},{"Hit":{"victim":1,"by":2,"at":[0,0],"direction":[1,0]}}])"),
         "events[1].Hit: missing member `damage`"},
        {snapshot_text(player_text(), R"([{"Over":"draw"}])"),
         R"(events[0].Over: expected "Draw" or {"Won":team}, found the string `draw`)"},
        {snapshot_text(player_text(), R"([{"Over":{"Won":"Green"}}])"), "events[0].Over.Won: unknown team `Green`"},
        {snapshot_text(player_text(), R"([])", R"(,"result":{"Won":"Red","by":"pan"})"),
         R"(result: expected "Draw" or {"Won":team}, found an object)"},
        {snapshot_text(player_text(), R"([])", R"(,"result":"Won")"),
         R"(result: expected "Draw" or {"Won":team}, found the string `Won`)"},
        // a long name is cut short in the error
        {R"({"type":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})",
         "unknown message type `aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...`"},
    };
    // Events and results are held to tighter rules than messages. An event object has exactly one
    // member, whose name is the kind of event, and a won result may hold nothing besides Won. An
    // extra member is refused there, whereas an unknown member of a message is skipped.
    for (const auto& c : cases) {
        const auto decoded = ServerMessage::decode(c.text);
        ASSERT_FALSE(decoded.has_value()) << c.text;
        EXPECT_EQ(decoded.error(), c.error) << c.text;
    }
}

// ---- The JSON reader under the messages ---------------------------------------------------------

TEST(StrictJson, RefusesRepeatedMembersAtAnyDepthButNotAcrossObjects) {
    // parse_json itself refuses repeats, and the message decoders report the same text, without a
    // path. In the second line the repeat sits inside an object in an array in an object in an
    // array.
    EXPECT_EQ(parse_json(R"({"a":{"b":1,"b":1}})").error(), "repeated member `b`");
    EXPECT_EQ(parse_json(R"([{"a":1},{"x":[{"c":1,"d":2,"c":3}]}])").error(), "repeated member `c`");
    // the same name in sibling or nested objects is fine
    const auto ok = parse_json(R"({"a":{"a":1},"b":[{"a":2},{"a":3}]})");
    ASSERT_TRUE(ok.has_value()) << ok.error();
    // Writing the value out again shows that all four `a` members were kept, each in its own
    // object.
    EXPECT_EQ(ok->dump(), R"({"a":{"a":1},"b":[{"a":2},{"a":3}]})");
}

TEST(StrictJson, BoundsNestingAndRefusesBadText) {
    // Writes depth opening brackets and then depth closing ones, so 2 gives [[]]. The innermost
    // empty array counts as a level: json_max_depth brackets are accepted and one more is refused.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_json(nested(json_max_depth)).has_value());
    const auto too_deep = parse_json(nested(json_max_depth + 1));
    // The message spells out 64, so a new json_max_depth means changing this text too.
    EXPECT_EQ(too_deep.error(), "nesting deeper than 64 levels");
    // A depth far beyond the limit must end in an ordinary refusal too. A reader that called
    // itself once per level without a bound could run out of stack here.
    EXPECT_FALSE(parse_json(nested(100000)).has_value());
    // text that is not UTF-8, a lone surrogate, a trailing comma, a comment
    for (const char* bad : {"\"\xff\"", R"("\ud800")", "[1,]", "[1] // no", "{'a':1}"}) {
        // The last of the five texts is one the comment above does not list: a member name in
        // single quotes.
        EXPECT_FALSE(parse_json(bad).has_value()) << bad;
    }
}

// ---- Round trips ----------------------------------------------------------------------------------

TEST(WireRoundTrip, ClientMessagesReadBackAsWritten) {
    // The values sit near the edges of their types: 2^64 - 1 for a size, the largest float and
    // minus zero for an aim, and a time with more digits than a float can hold. Infinity and NaN
    // are left out because they come back changed, which the next test covers. Floats compare
    // minus zero and zero as equal, so this table would not notice a lost sign there.
    const ClientMessage messages[] = {
        {ClientMessage::Hello{4, "a\"b\n€"}},
        {ClientMessage::Hello{7, ""}},
        {ClientMessage::CreateRoom{18446744073709551615u}},
        {ClientMessage::JoinRoom{"ZZ9PLZ"}},
        {ClientMessage::LeaveRoom{}},
        {ClientMessage::StartMatch{}},
        {input({-1.0f, 1.0f}, true, {-17.25f, 1e-7f}, true, true, false)},
        {input({0.0f, 0.0f}, false, {3.4028235e38f, -0.0f}, false, false, true)},
        {ClientMessage::Ping{1234.000001}},
    };
    // A failed read ends the test, since there would be no message to compare. No type name is
    // shared between the two directions, so handing the same text to the server decoder must fail
    // for each row.
    for (const auto& m : messages) {
        const std::string text = m.encode();
        const auto back = ClientMessage::decode(text);
        ASSERT_TRUE(back.has_value()) << text << ": " << back.error();
        EXPECT_EQ(*back, m) << text;
        // a client message is not a server message
        EXPECT_FALSE(ServerMessage::decode(text).has_value()) << text;
    }
}

// Infinity is written as null, and null in a client's aim reads back as NaN, so the message that
// returns is not equal to the one that was sent. Server messages differ: there a null in a real
// field is an error.
TEST(WireRoundTrip, ANonFiniteAimReadsBackAsNotANumber) {
    const auto back =
        ClientMessage::decode(ClientMessage{input({0.0f, 0.0f}, false, {inf_f, 2.0f}, false, false, false)}.encode());
    ASSERT_TRUE(back.has_value()) << back.error();
    // The reference points into back, so it is usable only while back is alive.
    const auto& in = std::get<ClientMessage::Input>(back->detail).controls;
    EXPECT_TRUE(std::isnan(in.aim_at.x));
    // null in one coordinate leaves the other as it was.
    EXPECT_EQ(in.aim_at.z, 2.0f);
}

TEST(WireRoundTrip, ServerMessagesWriteInFieldOrderAndReadBack) {
    // Ana again with her two optional members the other way round, so the text below shows each of
    // them both ways: as a value in one record and as null in the other.
    PlayerState reloading = ana();
    reloading.reload_progress = 0.5f;
    reloading.next_weapon.reset();

    Snapshot full = ana_snapshot();
    full.players.push_back(reloading);
    full.events = {
        MatchEvent{MatchEvent::Hit{2, 1, {1.0f, 1.0f}, 34.5f, {0.6f, 0.8f}}},
        MatchEvent{MatchEvent::Kill{1, 2, {1.0f, 1.0f}}},
        MatchEvent{MatchEvent::Over{MatchResult::won(Team::Red)}},
    };
    full.result = MatchResult::won(Team::Red);

    // the whole snapshot, byte for byte: "type" first, then every record in field order
    EXPECT_EQ(
        ServerMessage{full}.encode(),
        R"({"type":"snapshot","time_left":90.5,"red_kills":2,"blue_kills":3,"players":[)"
        R"({"id":7,"name":"Ana","team":"Blue","position":[1.5,-2.0],"aim":[0.0,1.0],"health":0.75,"alive":true,"respawn_in":0.0,"slot":3,"weapon":"M4","category":"AssaultRifle","mode":"Auto","ammo":25,"magazine":30,"reload_progress":null,"swapping":false,"kills":3,"deaths":1,"assists":2,"best_streak":2,"next_weapon":"AK"},)"
        R"({"id":7,"name":"Ana","team":"Blue","position":[1.5,-2.0],"aim":[0.0,1.0],"health":0.75,"alive":true,"respawn_in":0.0,"slot":3,"weapon":"M4","category":"AssaultRifle","mode":"Auto","ammo":25,"magazine":30,"reload_progress":0.5,"swapping":false,"kills":3,"deaths":1,"assists":2,"best_streak":2,"next_weapon":null}],)"
        R"("bullets":[[1.0,2.0,0.6,-0.8]],)"
        R"("events":[{"Hit":{"victim":2,"by":1,"at":[1.0,1.0],"damage":34.5,"direction":[0.6,0.8]}},{"Kill":{"killer":1,"victim":2,"at":[1.0,1.0]}},{"Over":{"Won":"Red"}}],)"
        R"("result":{"Won":"Red"}})");

    // Snapshot{} adds what the full one lacks: empty lists and a result that is not set. The match
    // start carries the largest 32-bit player number, and the pong a time that only a double can
    // hold.
    const ServerMessage messages[] = {
        {ServerMessage::Welcome{"Ana"}},
        {ServerMessage::Error{"room is full"}},
        {RoomState{"K7Q2ZP", 3, {{"Ana", Team::Red, true}}, false, true}},
        {ServerMessage::LeftRoom{}},
        {ServerMessage::MatchStarted{4294967295u, "hangar"}},
        {full},
        {Snapshot{}},
        {ServerMessage::Pong{0.016666666666666666}},
    };
    for (const auto& m : messages) {
        const std::string text = m.encode();
        const auto back = ServerMessage::decode(text);
        ASSERT_TRUE(back.has_value()) << text << ": " << back.error();
        EXPECT_EQ(*back, m) << text;
        // type() depends on the kind of message alone, so it must survive the trip along with the
        // contents.
        EXPECT_EQ(back->type(), m.type());
    }
    EXPECT_EQ(ServerMessage{ServerMessage::LeftRoom{}}.encode(), R"({"type":"left_room"})");
    EXPECT_EQ((ServerMessage{ServerMessage::MatchStarted{3, "hangar"}}.encode()),
              R"({"type":"match_started","you":3,"map":"hangar"})");
}

// Members added to the protocol are written only with a value, so that without them every
// message stays exactly what a peer that predates them writes; with them they come last.
TEST(WireAdditions, WrittenOnlyWithAValueAndReadBack) {
    // Both this text and ana_text stop before their closing brace, so each check can either close
    // the object as it is or add members at its end first.
    const std::string plain_input =
        R"({"type":"input","move_axis":[1.0,0.0],"sprint":false,"aim_at":[2.0,3.0],"fire_held":false,"fire_pressed":false,"reload":false)";
    PlayerState counted = ana();
    counted.input_seq = 41;
    const std::string ana_text =
        R"({"id":7,"name":"Ana","team":"Blue","position":[1.5,-2.0],"aim":[0.0,1.0],"health":0.75,"alive":true,"respawn_in":0.0,"slot":3,"weapon":"M4","category":"AssaultRifle","mode":"Auto","ammo":25,"magazine":30,"reload_progress":null,"swapping":false,"kills":3,"deaths":1,"assists":2,"best_streak":2,"next_weapon":"AK")";

    EXPECT_EQ(ClientMessage{input({1.0f, 0.0f}, false, {2.0f, 3.0f}, false, false, false)}.encode(), plain_input + "}");
    // 4294967295 is the largest seq that fits; one more is refused in the table of bad texts
    // below.
    EXPECT_EQ(ClientMessage{input({1.0f, 0.0f}, false, {2.0f, 3.0f}, false, false, false, 4294967295u)}.encode(),
              plain_input + R"(,"seq":4294967295})");
    EXPECT_EQ((ServerMessage{ServerMessage::Welcome{"Ana", std::nullopt}}.encode()),
              R"({"type":"welcome","username":"Ana"})");
    // With values set, the additions follow username, features before tick_hz. The names in the
    // list are written in the order given.
    EXPECT_EQ((ServerMessage{ServerMessage::Welcome{"Ana", std::vector<std::string>{"input_seq", "x"}, 60}}.encode()),
              R"({"type":"welcome","username":"Ana","features":["input_seq","x"],"tick_hz":60})");
    // result is one of the older members and is written as null when it is not set, whereas an
    // addition without a value is left out entirely. The tail is spelled out for that reason.
    EXPECT_EQ(with_player(ana()).encode(), snapshot_text(ana_text + "}", "[]", R"(,"result":null)"));
    EXPECT_EQ(with_player(counted).encode(),
              snapshot_text(ana_text + R"(,"input_seq":41})", "[]", R"(,"result":null)"));

    // left and back are additions too: not set in ana_snapshot(), so absent from the text compared
    // above, and written after result once they have a value.
    Snapshot dropped = ana_snapshot();
    dropped.left = std::vector<std::string>{"Bo"};
    dropped.back = std::vector<std::string>{"Cy", "Di"};
    const std::string dropped_text =
        snapshot_text(ana_text + "}", "[]", R"(,"result":null,"left":["Bo"],"back":["Cy","Di"])");
    EXPECT_EQ(ServerMessage{dropped}.encode(), dropped_text);
    // The outcome of decode() is compared with the message directly. A failed decode holds no
    // message, so it fails this check as well.
    EXPECT_EQ(ServerMessage::decode(dropped_text), ServerMessage{dropped});

    // read back; null and a missing member read the same
    const auto seq = ClientMessage::decode(plain_input + R"(,"seq":9})");
    ASSERT_TRUE(seq.has_value()) << seq.error();
    EXPECT_EQ(std::get<ClientMessage::Input>(seq->detail).seq, 9u);
    const auto no_seq = ClientMessage::decode(plain_input + R"(,"seq":null})");
    ASSERT_TRUE(no_seq.has_value()) << no_seq.error();
    // null gives an empty optional and not 0, so a missing number cannot be mistaken for a real
    // seq of 0.
    EXPECT_EQ(std::get<ClientMessage::Input>(no_seq->detail).seq, std::nullopt);
    const auto player = ServerMessage::decode(snapshot_text(ana_text + R"(,"input_seq":41})"));
    ASSERT_TRUE(player.has_value()) << player.error();
    EXPECT_EQ(std::get<Snapshot>(player->detail).players.at(0), counted);

    // tick_hz stands before username here, which shows that additions are found by name when
    // reading and need not come last, although they are written last.
    const auto welcome =
        ServerMessage::decode(R"({"type":"welcome","tick_hz":30,"username":"Ana","features":["input_seq"]})");
    ASSERT_TRUE(welcome.has_value()) << welcome.error();
    EXPECT_TRUE(std::get<ServerMessage::Welcome>(welcome->detail).offers(feature::input_seq));
    EXPECT_EQ(std::get<ServerMessage::Welcome>(welcome->detail).tick_hz, 30u);
    EXPECT_FALSE(std::get<ServerMessage::Welcome>(welcome->detail).offers("other"));
    // A welcome without a features list offers nothing, so a client can ask offers() without first
    // checking whether the server sent a list.
    EXPECT_FALSE(ServerMessage::Welcome{"Ana"}.offers(feature::input_seq));

    // an addition is as strict as any member when present
    struct Bad {
        std::string text;
        // Only the start of the error is given: the place and the word `expected`. The check below
        // uses starts_with, so the rest of the wording is left open.
        std::string_view error;
    };
    const Bad bad[] = {
        {plain_input + R"(,"seq":-1})", "seq: expected"},
        {plain_input + R"(,"seq":4294967296})", "seq: expected"},
        {plain_input + R"(,"seq":"7"})", "seq: expected"},
        {R"({"type":"welcome","username":"Ana","features":"input_seq"})", "features: expected"},
        {snapshot_text(ana_text + R"(,"input_seq":1.5})"), "players[0].input_seq: expected"},
    };
    for (const Bad& b : bad) {
        // Client and server messages have separate decoders, and each refuses the other's types,
        // so the start of the text picks the decoder. With the wrong one a row would report an
        // unknown type instead of the error it is there for. error() is read straight away, so
        // each row must be a text that is refused.
        const std::string error = b.text.starts_with(R"({"type":"input")") ? ClientMessage::decode(b.text).error()
                                                                           : ServerMessage::decode(b.text).error();
        EXPECT_TRUE(error.starts_with(b.error)) << b.text << " -> " << error;
    }
}

// Calls the event and result functions directly, with no snapshot around them. Each row is used in
// both directions: the event must give exactly this text, and the text must give the event back.
TEST(WireRoundTrip, EventsAndResultsOnTheirOwn) {
    struct Case {
        MatchEvent event;
        const char* text;
    };
    const Case cases[] = {
        {MatchEvent{MatchEvent::Impact{{3.5f, -2.0f}}}, R"({"Impact":{"at":[3.5,-2.0]}})"},
        {MatchEvent{MatchEvent::Over{MatchResult::draw()}}, R"({"Over":"Draw"})"},
        {MatchEvent{MatchEvent::Over{MatchResult::won(Team::Red)}}, R"({"Over":{"Won":"Red"}})"},
        {MatchEvent{MatchEvent::Shot{9, {0.0f, 0.5f}, {-1.0f, 0.0f}, Category::Melee}},
         R"({"Shot":{"player":9,"muzzle":[0.0,0.5],"direction":[-1.0,0.0],"category":"Melee"}})"},
        {MatchEvent{MatchEvent::NewWeapon{1, 14, "Frying Pan"}},
         R"({"NewWeapon":{"player":1,"slot":14,"name":"Frying Pan"}})"},
        {MatchEvent{MatchEvent::Respawn{2}}, R"({"Respawn":{"player":2}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wire::encode_event(c.event), c.text);
        const auto back = wire::decode_event(c.text);
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(*back, c.event) << c.text;
    }
    // The two results differ in shape: a win is an object that names the team, a draw is a bare
    // JSON string, quotes included.
    EXPECT_EQ(wire::encode_result(MatchResult::won(Team::Blue)), R"({"Won":"Blue"})");
    EXPECT_EQ(wire::encode_result(MatchResult::draw()), R"("Draw")");
    EXPECT_EQ(wire::decode_result(R"({"Won":"Blue"})"), MatchResult::won(Team::Blue));
    EXPECT_EQ(wire::decode_result(R"("Draw")"), MatchResult::draw());
    // The strict rules hold at this entry point too: a repeated member is refused, and an object
    // with a Draw member is not another way to write a draw. With nothing around the result there
    // is no place to name, so these errors have no path.
    EXPECT_EQ(wire::decode_result(R"({"Won":"Blue","Won":"Red"})").error(), "repeated member `Won`");
    EXPECT_EQ(wire::decode_result(R"({"Draw":null})").error(), R"(expected "Draw" or {"Won":team}, found an object)");
}

// ---- Reading client messages (the server's side) --------------------------------------------------

TEST(WireDecode, ClientMessagesFollowTheSameRules) {
    struct Case {
        std::string text;
        std::string error;  // empty: accepted
    };
    // The client's types follow the same rules for order, integers, missing members and repeats. A
    // team_size of 2.0 is refused although it is whole. welcome is a type the server decoder
    // knows, yet it is unknown here: each decoder knows only the messages of its own direction.
    const Case cases[] = {
        {R"({"session":"","version":4,"type":"hello"})", ""},
        {R"({"type":"create_room","team_size":2.0})", "team_size: expected an unsigned 64-bit integer, found 2.0"},
        {R"({"type":"join_room"})", "missing member `code`"},
        {R"({"type":"input","move_axis":[0,1],"sprint":false,"aim_at":[1,2],"fire_held":false,"fire_pressed":false})",
         "missing member `reload`"},
        {R"({"type":"input","move_axis":[0,1],"sprint":0,"aim_at":[1,2],"fire_held":false,"fire_pressed":false,"reload":false})",
         "sprint: expected true or false, found 0"},
        {R"({"type":"ping","sent":1,"sent":1})", "repeated member `sent`"},
        {R"({"type":"welcome","username":"x"})", "unknown message type `welcome`"},
        {R"({"type":"hello","version":-4,"session":""})", "version: expected an unsigned 32-bit integer, found -4"},
    };
    for (const auto& c : cases) {
        const auto decoded = ClientMessage::decode(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(decoded.has_value()) << c.text << ": " << decoded.error();
        } else {
            // ASSERT is used here because the next line reads error(), which needs a text that was
            // refused. The accepted row reads nothing further, so EXPECT is enough there.
            ASSERT_FALSE(decoded.has_value()) << c.text;
            EXPECT_EQ(decoded.error(), c.error) << c.text;
        }
    }
}

}  // namespace
}  // namespace vb
