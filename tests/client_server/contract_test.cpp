// The game server over real sockets, spoken to by the client's own Backend and Connection:
// every API call and client message with its answer, every refusal, and what the server does
// with clients that misbehave.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <unistd.h>

#include "core/text.hpp"
#include "server_harness.hpp"
#include "support/raw_http.hpp"
#include "support/ws_fixture.hpp"

namespace vb::test {
namespace {

using namespace std::chrono_literals;

// Ann signs in twice, which gives two sessions of one account: the name is picked through the
// first and read back through the second. Bob needs an account of his own, because the duplicate
// name only arises when another player asks for one that is held.
TEST(ServerApi, SignInTheAccountAndItsUsername) {
    const auto server = start_server();
    // The other tests pass url() as it is; the slash appended here also covers a base address that
    // ends in one.
    const account::Backend backend(server->url() + "/");

    const auto ann = backend.sign_in("dev:ann");
    ASSERT_TRUE(ann.has_value()) << ann.error().text();
    EXPECT_FALSE(ann->token.empty());
    EXPECT_FALSE(ann->player.username.has_value());
    const auto again = backend.sign_in("dev:ann");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->player.id, ann->player.id);
    EXPECT_NE(again->token, ann->token);

    const auto me = backend.me(ann->token);
    ASSERT_TRUE(me.has_value());
    // The whole player is compared, so this has to come before the username is picked, while both
    // copies still have none.
    EXPECT_EQ(*me, ann->player);

    const auto named = backend.pick_username(ann->token, "Ann_1");
    ASSERT_TRUE(named.has_value()) << named.error().text();
    EXPECT_EQ(named->username, "Ann_1");
    EXPECT_EQ(backend.me(again->token)->username, "Ann_1");  // both sessions, one account

    const auto bob = backend.sign_in("dev:bob");
    ASSERT_TRUE(bob.has_value());
    struct Case {
        const char* name;
        bool refused;
    };
    // The order matters: the four refused names leave Bob without a username, so "bob" can still
    // be picked at the end. "ann_1" differs from "Ann_1" only in case, which shows that uniqueness
    // ignores case; "ab" has 2 characters and "a_name_far_too_long" has 19.
    for (const Case c : {Case{"ann_1", true}, Case{"ab", true}, Case{"a_name_far_too_long", true},
                         Case{"bad name", true}, Case{"bob", false}}) {
        const auto result = backend.pick_username(bob->token, c.name);
        EXPECT_EQ(!result.has_value(), c.refused) << c.name;
        if (!result) {
            // Refusals come as a text to show, never as a bare status.
            EXPECT_FALSE(result.error().unauthorized()) << c.name;
            EXPECT_FALSE(result.error().text().starts_with("the server answered")) << c.name;
        }
    }

    // An empty token, an unknown one and the bare scheme word must all give the unauthorized
    // error, the kind that tells the client its session is dead.
    for (const char* token : {"", "not-a-session", "Bearer"})
        EXPECT_TRUE(backend.me(token).error().unauthorized()) << token;
    // A refused ID token comes with the server's own reason, and is no dead session.
    struct Refusal {
        const char* id_token;
        const char* reason;
    };
    // Each token breaks one rule: no "dev:" in front, a space inside the name, and a name of 0
    // characters where at least 1 is needed.
    for (const Refusal r :
         {Refusal{"google-token", "a development sign-in token is written dev:NAME"},
          Refusal{"dev:no spaces", "a development sign-in name has only letters, digits and underscores"},
          Refusal{"dev:", "a development sign-in name has 1 to 32 characters"}}) {
        const auto refused = backend.sign_in(r.id_token);
        ASSERT_FALSE(refused.has_value()) << r.id_token;
        EXPECT_FALSE(refused.error().unauthorized()) << r.id_token;
        EXPECT_EQ(refused.error().text(), cat("the sign-in was refused: ", r.reason)) << r.id_token;
    }
}

// What the first screen asks and how "Play as..." signs in, through the client's Backend.
TEST(ServerApi, SignInMethodsAndNameSignIn) {
    struct Offer {
        const char* name;
        bool id_tokens, names;
        std::optional<std::string> password;
        // What the server calls id_tokens reaches the client as google, and names as name. Fields
        // left out keep their defaults, so the comparison also covers the methods that are not on
        // offer.
        account::SignInMethods expected;
    };
    const Offer offers[] = {
        {"development sign-in", true, false, std::nullopt, {.google = true}},
        {"names alone", false, true, std::nullopt, {.name = true}},
        {"both, with a password", true, true, "pass word", {.google = true, .name = true, .password = true}},
    };
    for (const Offer& o : offers) {
        server::ServerConfig config;
        config.sign_in.id_tokens = o.id_tokens;
        config.sign_in.names = o.names;
        config.sign_in.password = o.password;
        // The sign-in settings are handed over at start, so each offer gets a server of its own.
        const auto server = start_server(std::move(config));
        const account::Backend backend(server->url());
        const auto methods = backend.sign_in_methods();
        ASSERT_TRUE(methods.has_value()) << o.name << ": " << methods.error().text();
        EXPECT_EQ(*methods, o.expected) << o.name;
        // Only the first offer comes this way. Everything after this needs a session made by name,
        // so the refusal is all there is to check.
        if (!o.names) {
            EXPECT_EQ(backend.sign_in_by_name("ann", std::nullopt).error().text(),
                      "this server does not take name sign-in");
            continue;
        }
        // A wrong password is refused with the server's words, and no session is dead.
        if (o.password) {
            // The wrong guess goes first, so the sign-in below also shows that a refused attempt
            // does not use up the name.
            const auto wrong = backend.sign_in_by_name("ann", "guess");
            ASSERT_FALSE(wrong.has_value());
            EXPECT_EQ(wrong.error().text(), "wrong password for this server");
            EXPECT_FALSE(wrong.error().unauthorized());
        }
        // For "names alone" the password is nullopt here, so this also covers signing in without
        // one.
        const auto ann = backend.sign_in_by_name("ann", o.password);
        ASSERT_TRUE(ann.has_value()) << o.name << ": " << ann.error().text();
        EXPECT_EQ(ann->player.username, "ann");
        EXPECT_EQ(backend.me(ann->token), ann->player);
        // Capitals do not make a different name: "ANN" collides with the "ann" just registered.
        EXPECT_EQ(backend.sign_in_by_name("ANN", o.password).error().text(), "that username is taken");

        // The session is a game session like any other.
        Client client(server->url(), ann->token);
        // Signing in by name already sets the username, so the client can go straight to a room
        // without picking one. The Welcome that comes first is passed over, since next() selects
        // by message type.
        client.send({ClientMessage::CreateRoom{2}});
        const auto room = client.next<RoomState>();
        ASSERT_TRUE(room.has_value()) << o.name << ": " << client.closed.value_or("no room");
        EXPECT_TRUE(room->you_are_host);
    }
}

// These requests are written out as raw text because Backend would not produce most of them. Each
// refusal must still be JSON, whatever stage of handling turned the request away.
TEST(ServerApi, BareRequests) {
    const auto server = start_server();
    struct Case {
        std::string request;
        std::string status_line;
    };
    // Used twice: as a body that matches its Content-Length of 20000, and as a single header
    // value. Both have to end in 413.
    const std::string big(20000, 'x');
    // The five braces match Content-Length: 5, so that request is complete and its 400 is about
    // the content, not about missing bytes.
    const Case cases[] = {
        {"GET /nowhere HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"GET /api/auth/google HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"POST /api/auth/google HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 5\r\n\r\n{{{{{",
         "HTTP/1.1 400 Bad Request"},
        {"GET /api/me HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 401 Unauthorized"},
        {"POST /api/auth/google HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 20000\r\n\r\n" + big,
         "HTTP/1.1 413 Payload Too Large"},
        {"GET /api/me HTTP/1.1\r\nHost: x\r\nX-Long: " + big + "\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
    };
    for (const Case& c : cases) {
        const std::string answer = http_exchange(server->port(), c.request);
        // The failure text is cut to 60 and 80 characters so that a 20000-character request does
        // not fill the log.
        EXPECT_TRUE(answer.starts_with(c.status_line)) << c.request.substr(0, 60) << "\n got: " << answer.substr(0, 80);
        EXPECT_NE(answer.find("application/json"), std::string::npos);
    }
}

TEST(ServerHello, OnlyASignedInPlayerWithAUsernameIsWelcome) {
    const auto server = start_server();
    const account::Backend backend(server->url());
    const auto nameless = backend.sign_in("dev:nameless");
    ASSERT_TRUE(nameless.has_value());
    struct Case {
        std::optional<std::string> session;
        std::string error;
    };
    // The third session is genuine but its player never picked a name, so it gets a different
    // answer from the made-up one.
    for (const Case& c : {Case{std::nullopt, "please sign in first"}, Case{"made-up", "please sign in again"},
                          Case{nameless->token, "choose a username first"}}) {
        Client client(server->url(), c.session);
        // The error has to arrive before the connection ends, otherwise the player would see a
        // disconnect without its reason.
        const auto error = client.next<ServerMessage::Error>();
        ASSERT_TRUE(error.has_value()) << c.error;
        EXPECT_EQ(error->message, c.error);
        EXPECT_EQ(client.wait_closed(), "disconnected") << c.error;  // with a Close frame
    }
    Client welcome(server->url(), signed_in(*server, "ann"));
    const auto hello = welcome.next<ServerMessage::Welcome>();
    ASSERT_TRUE(hello.has_value());
    EXPECT_EQ(hello->username, "ann");
}

// One continuous story rather than separate cases: each step relies on the room, host and match
// left by the one before, so steps cannot be reordered freely.
TEST(ServerMessages, EachClientMessageIsAnswered) {
    server::ServerConfig config;
    // Long enough for the match to be still running at the last check, which expects the room to
    // be playing after Bob has left.
    config.lobby.match_seconds = 60.0f;
    const auto server = start_server(config);
    Client ann(server->url(), signed_in(*server, "ann"));
    Client bob(server->url(), signed_in(*server, "bob"));
    ASSERT_TRUE(ann.next<ServerMessage::Welcome>());
    ASSERT_TRUE(bob.next<ServerMessage::Welcome>());

    // The server returns the client's own time unchanged. 12.75 is exact in binary, so a plain
    // equality check holds.
    ann.send({ClientMessage::Ping{12.75}});
    const auto pong = ann.next<ServerMessage::Pong>();
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ(pong->sent, 12.75);

    ann.send({ClientMessage::CreateRoom{1}});
    const auto created = ann.next<RoomState>();
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->code.size(), 6u);
    EXPECT_TRUE(created->you_are_host);
    EXPECT_FALSE(created->playing);

    // The failed join must leave Bob free to join the real room right after it.
    bob.send({ClientMessage::JoinRoom{"QQQQQQ"}});
    EXPECT_EQ(bob.next<ServerMessage::Error>()->message, "there is no room with that code");
    bob.send({ClientMessage::JoinRoom{created->code}});
    const auto joined = bob.next<RoomState>();
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(joined->players, (std::vector<RoomPlayer>{{"ann", Team::Red, true}, {"bob", Team::Blue, false}}));

    // Bob tries before Ann does, while no match is running, so being a guest is the reason for the
    // refusal.
    bob.send({ClientMessage::StartMatch{}});
    EXPECT_EQ(bob.next<ServerMessage::Error>()->message, "only the host can start the match");
    ann.send({ClientMessage::StartMatch{}});
    // Receives the index of MatchStarted in the received messages; the search for the first
    // snapshot begins there, so it belongs to this match.
    std::size_t at = 0;
    const auto started = bob.next<ServerMessage::MatchStarted>(0, 5s, &at);
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->map, "hangar");
    const auto first = bob.next<Snapshot>(at);
    ASSERT_TRUE(first.has_value());
    const auto me = std::ranges::find(first->players, started->you, &PlayerState::id);
    ASSERT_NE(me, first->players.end());
    EXPECT_EQ(me->name, "bob");

    // Walking shows in later snapshots: Blue starts in the south bay and walks north.
    InputState walk;
    // Forward on the move axis is positive, but north is towards smaller z, so the aim is at z - 1
    // and the check below expects z to fall.
    walk.move_axis = {0.0f, 1.0f};
    walk.aim_at = me->position + Vec2{0.0f, -1.0f};
    // About 0.3 s of walking in real time, 30 inputs 10 ms apart.
    for (int i = 0; i < 30; ++i) {
        bob.send({ClientMessage::Input{walk}});
        std::this_thread::sleep_for(10ms);
    }
    bob.pump();
    // Finds the last snapshot already received, so that the search from latest_at + 1 has to wait
    // for a newer one. An earlier snapshot could show Bob before he had walked far enough.
    std::size_t latest_at = 0;
    for (std::size_t i = 0; i < bob.received.size(); ++i)
        if (std::holds_alternative<Snapshot>(bob.received[i].detail)) latest_at = i;
    const auto later = bob.next<Snapshot>(latest_at + 1);
    ASSERT_TRUE(later.has_value());
    const auto moved = std::ranges::find(later->players, started->you, &PlayerState::id);
    ASSERT_NE(moved, later->players.end());
    // Only the direction and a minimum of half a metre are checked, because the exact distance
    // depends on real timing.
    EXPECT_LT(moved->position.z, me->position.z - 0.5f)
        << "from (" << me->position.x << ", " << me->position.z << ") to (" << moved->position.x << ", "
        << moved->position.z << ")";

    bob.send({ClientMessage::LeaveRoom{}});
    EXPECT_TRUE(bob.next<ServerMessage::LeftRoom>().has_value());
    // Ann hears of it: the room with her alone, still playing her match.
    std::optional<RoomState> without_bob;
    // Ann may still have room states from when Bob was there, with two players, so those are
    // skipped. The loop also ends when next() gives nothing, which the assertion below then
    // reports.
    do without_bob = ann.next<RoomState>();
    while (without_bob && without_bob->players.size() != 1);
    ASSERT_TRUE(without_bob.has_value());
    EXPECT_EQ(without_bob->players, (std::vector<RoomPlayer>{{"ann", Team::Red, true}}));
    EXPECT_TRUE(without_bob->playing);
}

TEST(ServerHostile, MalformedMessagesAreAnsweredAndFloodsEndTheConnection) {
    server::ServerConfig config;
    // The three bad texts below use up the allowance and are each answered; the binary message is
    // the fourth and ends the connection.
    config.limits.max_bad_messages = 3;
    // Low enough that the flood below overruns it even when the server runs slowly (under a
    // sanitizer, on a loaded machine).
    config.limits.messages_per_second = 50;
    config.limits.message_burst = 100;
    const auto server = start_server(config);
    const std::string token = signed_in(*server, "ann");

    RawWs ws(server->port());
    ws.send_text(R"({"type":"hello","version":4,"session":")" + token + R"("})");
    EXPECT_NE(ws.read()->find(R"("type":"welcome")"), std::string::npos);
    // Three kinds of bad message: text that is not JSON, an unknown type, and a known type with a
    // value out of range. Every one must leave the connection open for the next.
    for (const std::string bad : {"{not json", R"({"type":"dance"})", R"({"type":"create_room","team_size":-1})"}) {
        ws.send_text(bad);
        const auto answer = ws.read();
        ASSERT_TRUE(answer.has_value()) << bad;
        EXPECT_NE(answer->find(R"("type":"error","message":"bad message: )"), std::string::npos) << *answer;
    }
    ws.send_binary("\x01\x02");
    EXPECT_NE(ws.read()->find("too many bad messages"), std::string::npos);
    EXPECT_TRUE(ws.ends_within(3s));
    EXPECT_TRUE(ws.closed_cleanly());

    RawWs flood(server->port());
    flood.send_text(R"({"type":"hello","version":4,"session":")" + token + R"("})");
    // Each ping is valid in itself, so only the rate can end this connection. The last message
    // before the end carries the reason.
    const auto last_word = flood.flood_until_ended(R"({"type":"ping","sent":1.0})", 20s);
    ASSERT_TRUE(last_word.has_value());
    EXPECT_NE(last_word->find("too many messages; slow down"), std::string::npos) << *last_word;

    RawWs large(server->port());
    // Here only the end of the connection is required, not an answer: the message is over 8000
    // bytes long.
    large.send_text(R"({"type":"join_room","code":")" + std::string(8000, 'A') + "\"}");
    EXPECT_TRUE(large.ends_within(3s));
}

TEST(ServerHostile, SilenceAndGuessingAreBounded) {
    server::ServerConfig config;
    // Short, so the silent connection is dropped quickly; the 3 s waits below leave plenty of room
    // for a slow machine.
    config.limits.hello_timeout = 300ms;
    config.limits.join_burst = 3;
    // At 0.1 joins a second another attempt is earned only after 10 s, so of four sent at once the
    // first three are looked up and the fourth is refused.
    config.limits.joins_per_second = 0.1;
    const auto server = start_server(config);

    RawWs silent(server->port());
    const auto said = silent.read(3s);
    ASSERT_TRUE(said.has_value());
    EXPECT_NE(said->find("no hello in time"), std::string::npos);
    EXPECT_TRUE(silent.ends_within(3s));

    Client guesser(server->url(), signed_in(*server, "guesser"));
    ASSERT_TRUE(guesser.next<ServerMessage::Welcome>());
    for (int i = 0; i < 4; ++i) guesser.send({ClientMessage::JoinRoom{"ACDEFG"}});
    std::vector<std::string> errors;
    // Each search starts just after the previous error, so none is counted twice. If one fails to
    // come within 3 s the loop stops, and the comparison fails on a shorter list instead of
    // hanging.
    for (std::size_t from = 0; errors.size() < 4;) {
        std::size_t at = 0;
        const auto e = guesser.next<ServerMessage::Error>(from, 3s, &at);
        if (!e) break;
        errors.push_back(e->message);
        from = at + 1;
    }
    EXPECT_EQ(errors, (std::vector<std::string>{"there is no room with that code", "there is no room with that code",
                                                "there is no room with that code",
                                                "too many attempts to join a room; wait a few seconds"}));
}

TEST(ServerHostile, ConnectionsPerAddressAreLimited) {
    server::ServerConfig config;
    config.limits.max_connections_per_address = 3;
    const auto server = start_server(config);
    // The three must stay in scope, since each holds one of the address's places while it is open.
    RawWs first(server->port());
    RawWs second(server->port());
    RawWs third(server->port());
    // The refusal shows up as an exception from the constructor, so no fourth connection ever
    // exists.
    EXPECT_THROW(RawWs fourth(server->port()), std::exception);
    EXPECT_EQ(server->stats().refused, 1u);
}

TEST(ServerLifecycle, StoppingClosesEveryClientWithACloseFrame) {
    auto server = start_server();
    Client ann(server->url(), signed_in(*server, "ann"));
    Client bob(server->url(), signed_in(*server, "bob"));
    ASSERT_TRUE(ann.next<ServerMessage::Welcome>());
    ASSERT_TRUE(bob.next<ServerMessage::Welcome>());
    ann.send({ClientMessage::CreateRoom{1}});
    const auto room = ann.next<RoomState>();
    ASSERT_TRUE(room);
    bob.send({ClientMessage::JoinRoom{room->code}});
    ASSERT_TRUE(bob.next<RoomState>());
    // The match is started so that the server is stopped in the middle of play, with both clients
    // in a room and snapshots flowing.
    ann.send({ClientMessage::StartMatch{}});
    ASSERT_TRUE(bob.next<Snapshot>());

    const auto begun = std::chrono::steady_clock::now();
    server->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
    EXPECT_EQ(ann.wait_closed(), "disconnected");
    EXPECT_EQ(bob.wait_closed(), "disconnected");
    // Destroying a server that has already been stopped must work too, here while both clients
    // still exist.
    server.reset();
}

TEST(ServerTls, AccountsSurviveARestartAndWssWorks) {
    // The process id keeps test runs at the same time out of each other's database.
    const auto folder = std::filesystem::temp_directory_path() / ("vb-server-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto database = folder / "accounts.db";
    std::string token;
    {
        // The inner block destroys the first server, so the second one opens the same database
        // after it is gone. Only the token is carried over.
        const auto plain = start_server({}, database);
        token = signed_in(*plain, "ann");
    }
    const TestPki pki = TestPki::make();
    server::ServerConfig config;
    config.tls = server::TlsFiles{pki.cert_pem, pki.key_pem};
    const auto secure = start_server(config, database);
    EXPECT_TRUE(secure->url().starts_with("https://127.0.0.1:"));
    net::ConnectionOptions options;
    // The certificate comes from an authority made for this test, so the client has to be told to
    // trust it.
    options.tls = tls_trusting(pki.ca_pem);
    // Using the old token without signing in again shows that the session outlives the restart,
    // not just the account.
    Client ann(secure->url(), token, options);
    const auto welcome = ann.next<ServerMessage::Welcome>();
    ASSERT_TRUE(welcome.has_value()) << ann.closed.value_or("");
    EXPECT_EQ(welcome->username, "ann");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vb::test
