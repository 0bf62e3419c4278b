/*
 * Plays one client against an in-process lobby on a simulated clock, so a test can cover seconds
 * of play at a chosen delay, jitter and frame rate without waiting for them. Messages travel as
 * encoded text through two queues, each entry stamped with its arrival time. run() moves the clock
 * from event to event, deliver() hands over what is due, and frame() sends the controls and
 * records what is drawn. Nothing is recorded until the match start and a first snapshot have
 * arrived.
 */
#include "client_server/prediction_sim.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/builtin.hpp"

namespace vb::test {

namespace {

constexpr server::ClientId me_id = 1;
// Exists only to fill the second place in the room; messages to this client are dropped.
constexpr server::ClientId other_id = 2;

server::MatchContent content() {
    auto loaded = server::MatchContent::builtin();
    if (!loaded) throw std::runtime_error(loaded.error());
    return std::move(*loaded);
}

}  // namespace

PredictionSim::PredictionSim(SimSettings settings)
        : settings_(settings),
          lobby_(
              server::LobbySettings{}, content(),
              [this](server::ClientId client, server::Lobby::Text text) {
                  if (client != me_id) return;
                  // A message never arrives before the one sent ahead of it, whatever the jitter.
                  // With the last arrival at 0.120, one sent at 0.100 with a delay of 0.010 is due
                  // at 0.120, not 0.110.
                  last_to_client_ = std::max(last_to_client_, now_ + delay());
                  to_client_.push_back({last_to_client_, *text});
              },
              [] { return std::string("ACDEFG"); }),
          ticks_(server::LobbySettings{}.tick_hz) {
    lobby_.enter(me_id, "me");
    lobby_.enter(other_id, "other");
    // The fixed code generator above makes the room code known in advance. These calls already
    // send messages through the callback, so they belong in the body, where all members are
    // initialised.
    lobby_.handle(me_id, {ClientMessage::CreateRoom{1}});
    lobby_.handle(other_id, {ClientMessage::JoinRoom{"ACDEFG"}});
    lobby_.handle(me_id, {ClientMessage::StartMatch{}});
}

// With one_way 0.075 and jitter 0.02 the result lies between 0.075 and 0.095. Without jitter no
// random number is drawn.
double PredictionSim::delay() {
    std::uniform_real_distribution<double> extra(0.0, settings_.jitter);
    return settings_.one_way + (settings_.jitter > 0.0 ? extra(random_) : 0.0);
}

void PredictionSim::deliver(double now) {
    // Looking at the front is enough, because arrival times in a queue never decrease.
    while (!to_server_.empty() && to_server_.front().arrives <= now) {
        const auto message = ClientMessage::decode(to_server_.front().text);
        to_server_.pop_front();
        if (!message) throw std::runtime_error(message.error());
        lobby_.handle(me_id, *message);
    }
    while (!to_client_.empty() && to_client_.front().arrives <= now) {
        auto message = ServerMessage::decode(to_client_.front().text);
        to_client_.pop_front();
        if (!message) throw std::runtime_error(message.error());
        if (const auto* started = std::get_if<ServerMessage::MatchStarted>(&message->detail)) {
            auto map = builtin::map(started->map);
            if (!map) throw std::runtime_error(map.error());
            match_.emplace(started->you, std::move(*map), content().arsenal);
            if (settings_.predict) {
                // The replay has to use the lobby's movement values and tick length, or it would
                // drift from the server's result.
                match_->prediction.emplace(content().movement,
                                           1.0f / static_cast<float>(server::LobbySettings{}.tick_hz));
            }
        } else if (auto* snapshot = std::get_if<Snapshot>(&message->detail)) {
            if (match_) match_->receive(std::move(*snapshot), now);
        }
    }
}

void PredictionSim::frame(double now, double dt, const Script& script) {
    if (!match_ || !match_->current) return;
    InputState controls;
    controls.move_axis = script(now);
    controls.aim_at = {0.0f, 0.0f};

    std::vector<ClientMessage::Input> out;
    if (settings_.predict) {
        // A frame can yield no input, one or several. Each gets the next number, and the same
        // number goes to the server and to the prediction, so that the two can be matched later.
        for (const InputState& each : ticks_.offer(controls, now)) {
            out.push_back({each, ++sent_});
            match_->sent(each, sent_);
        }
        match_->frame(controls, static_cast<float>(ticks_.elapsed()), static_cast<float>(dt));
    } else {
        out.push_back({controls, std::nullopt});  // one a frame, as the frame rate here allows
    }
    for (const ClientMessage::Input& input : out) {
        last_to_server_ = std::max(last_to_server_, now + delay());
        to_server_.push_back({last_to_server_, ClientMessage{input}.encode()});
    }

    const std::optional<view::Scene> scene = match_->scene(now);
    if (!scene || !scene->me) return;
    SimFrame drawn;
    drawn.time = now;
    drawn.shown = scene->me->position;
    // This is the position in the newest snapshot received, so it lags behind the lobby by the
    // trip to the client.
    for (const PlayerState& p : match_->current->snapshot.players)
        if (p.id == match_->you) drawn.server = p.position;
    if (match_->prediction) drawn.offset = match_->prediction->offset();
    drawn.keys = controls.move_axis;
    frames_.push_back(drawn);
}

void PredictionSim::run(double seconds, const Script& script) {
    const double tick = 1.0 / server::LobbySettings{}.tick_hz;
    const double frame_time = 1.0 / settings_.fps;
    const double end = now_ + seconds;
    // The next tick and frame times are members, so a second run() carries on where the first
    // ended.
    while (now_ < end) {
        // The next thing to happen: a tick, a frame, or a message arriving.
        double next = std::min(next_tick_, next_frame_);
        if (!to_server_.empty()) next = std::min(next, to_server_.front().arrives);
        if (!to_client_.empty()) next = std::min(next, to_client_.front().arrives);
        // With a tick due at 0.0167, a frame at 0.0139 and a message at 0.0150, the clock goes to
        // 0.0139. The max keeps it from running backwards.
        now_ = std::max(now_, next);
        // Delivery comes first, so an input arriving exactly at a tick is handled before that
        // tick, and a frame sees the messages due at its own moment.
        deliver(now_);
        if (now_ >= next_tick_) {
            lobby_.tick();
            next_tick_ += tick;
        }
        if (now_ >= next_frame_) {
            frame(now_, frame_time, script);
            next_frame_ += frame_time;
        }
    }
}

Vec2 PredictionSim::server_position() const {
    // The newest snapshot on its way or delivered is the server's word; the lobby's match is
    // private, so the latest message sent stands for it.
    for (auto it = to_client_.rbegin(); it != to_client_.rend(); ++it) {
        const auto message = ServerMessage::decode(it->text);
        if (const auto* snapshot = message ? std::get_if<Snapshot>(&message->detail) : nullptr) {
            for (const PlayerState& p : snapshot->players)
                if (p.id == match_->you) return p.position;
        }
    }
    // With no snapshot under way, the last one delivered is the newest there is.
    if (match_ && match_->current) {
        for (const PlayerState& p : match_->current->snapshot.players)
            if (p.id == match_->you) return p.position;
    }
    return {};
}

}  // namespace vb::test
