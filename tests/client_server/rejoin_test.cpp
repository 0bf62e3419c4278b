// A player whose connection drops mid-match comes back to it: the game (the App) connects
// again by itself, the real server gives back the same figure in the running match, and the
// other player's snapshots tell who left and who is back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "client/app/app_harness.hpp"
#include "client_server/server_harness.hpp"

namespace vb::test {
namespace {

using namespace std::chrono_literals;
using app::Harness;
using app::screen::Playing;
using app::screen::Room;

TEST(Rejoin, ADroppedConnectionComesBackToTheSameFigure) {
    auto server = start_server();
    Client other(server->url(), signed_in(*server, "other"));
    app::LaunchOptions options;
    options.server = server->url();
    Harness h(options);
    h.app.user.player = account::Player{"u1", "dropper"};
    h.app.user.token = signed_in(*server, "dropper");
    h.app.show(app::screen::Menu{});

    const auto until = [&](auto done) {
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < limit) {
            h.frame(Input{});
            other.pump();
            if (done()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    };
    h.app.send({ClientMessage::CreateRoom{1}});
    ASSERT_TRUE(until([&] { return h.app.shows<Room>(); }));
    other.send({ClientMessage::JoinRoom{h.app.current<Room>().state.code}});
    ASSERT_TRUE(until([&] { return h.app.current<Room>().state.players.size() == 2; }));
    h.app.send({ClientMessage::StartMatch{}});
    ASSERT_TRUE(until([&] { return h.app.shows<Playing>() && h.app.current<Playing>().match.current; }));
    const std::uint32_t you = h.app.current<Playing>().match.you;

    // The connection goes as a network would take it.
    h.app.link.connection.reset();
    h.app.connection_closed("connection lost: Connection reset by peer", h.time);
    ASSERT_TRUE(h.app.link.rejoin.has_value());
    const auto told = [&](bool back) {
        for (const ServerMessage& m : other.received) {
            const auto* s = std::get_if<Snapshot>(&m.detail);
            const auto& names = s == nullptr ? std::nullopt : back ? s->back : s->left;
            if (names && std::ranges::find(*names, "dropper") != names->end()) return true;
        }
        return false;
    };
    ASSERT_TRUE(until([&] { return told(false); }));

    // The game connects again on its own and is put back: the same id, snapshots flowing.
    h.time += app::App::rejoin_retry;
    ASSERT_TRUE(
        until([&] { return !h.app.link.rejoin && h.app.shows<Playing>() && h.app.current<Playing>().match.current; }));
    EXPECT_EQ(h.app.current<Playing>().match.you, you);
    EXPECT_TRUE(until([&] { return told(true); }));
    const auto scene = h.app.current<Playing>().match.scene(h.time);
    ASSERT_TRUE(scene.has_value());
    EXPECT_TRUE(scene->me.has_value());
}

}  // namespace
}  // namespace vb::test
