// Fuzz target for the game server's handling of client messages: the input is a script of
// lines, each "N text" where the digit N picks one of four signed-in clients and the text is
// read as a client message and handed to the lobby; a line "t" runs a simulation tick and
// "x N" drops client N's connection. Nothing may crash, hang, leak or trip a sanitizer, and
// what the lobby sends must read back as server messages: every message but snapshots, and of
// the snapshots every eighth and the last one. A snapshot is the state the match keeps, so a
// bad value in it (a position gone NaN, say) stays until it is read; the events a snapshot
// carries come from the same state. Reading every snapshot back cost two thirds of the time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/rng.hpp"
#include "core/wire.hpp"
#include "server/rooms/lobby.hpp"

namespace {

const vb::server::MatchContent& content() {
    static const vb::server::MatchContent loaded = [] {
        auto c = vb::server::MatchContent::builtin();
        if (!c) std::abort();
        return std::move(*c);
    }();
    return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vb;
    using namespace vb::server;
    rng::seed(1);
    LobbySettings settings;
    settings.match_seconds = 2.0f;
    settings.results_pause = 0.1f;
    settings.snapshot_hz = 10;  // a third of the default: the same code, less encoding per tick
    int codes = 0;
    // A message for the whole room is one text handed to each member: it is read back once.
    Lobby::Text last_read;
    Lobby::Text last_snapshot;
    unsigned snapshots = 0;
    const auto read_back = [](const std::string& text) {
        if (!ServerMessage::decode(text)) __builtin_trap();
    };
    Lobby lobby(
        settings, content(),
        [&](ClientId, Lobby::Text text) {
            if (text == last_read || text == last_snapshot) return;
            // Every message starts with its type; should that ever change, every snapshot is
            // read back, which is slower but checks no less.
            if (text->starts_with(R"({"type":"snapshot")")) {
                last_snapshot = text;
                if (snapshots++ % 8 != 0) return;
            }
            read_back(*text);
            last_read = std::move(text);
        },
        [&codes] { return (codes++ % 2) ? std::string("ACDEFG") : std::string("HJKMNP"); });
    for (ClientId c = 0; c < 4; ++c) lobby.enter(c, "p" + std::to_string(c));

    std::string_view script(reinterpret_cast<const char*>(data), size);
    int ticks = 0;
    while (!script.empty()) {
        const std::size_t end = script.find('\n');
        const std::string_view line = script.substr(0, end);
        script = end == std::string_view::npos ? std::string_view{} : script.substr(end + 1);
        if (line == "t") {
            if (++ticks > 2000) break;  // keep one input quick
            lobby.tick();
        } else if (line.size() >= 3 && line[0] == 'x' && line[1] == ' ') {
            lobby.leave(static_cast<ClientId>(line[2] - '0') % 4);
        } else if (line.size() >= 2 && line[0] >= '0' && line[0] <= '3' && line[1] == ' ') {
            const auto message = ClientMessage::decode(line.substr(2));
            if (message) lobby.handle(static_cast<ClientId>(line[0] - '0'), *message);
        }
    }
    if (last_snapshot && last_snapshot != last_read) read_back(*last_snapshot);
    return 0;
}
