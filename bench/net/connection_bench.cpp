// The game server connection on loopback, plain (arg 0) and over TLS (arg 1):
// - SendLatency: the time from the frame thread's `send` of an input message to the server
//   having read it, over 3000 messages sent at 120 per second like a frame loop would;
// - HangUp: the time from dropping a `Connection` to its thread having ended.
// Each reports its median, 99th percentile and worst case as counters, in microseconds.
//
// On a virtual machine the tail of SendLatency can be the machine's rather than ours: when
// the connection's thread and the server's thread sit on different virtual CPUs, waking the
// server inside the client's sendmsg can stall that call for milliseconds. Running the
// benchmark on one CPU (taskset -c 0) shows the connection's own cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

#include "client/net/connection.hpp"
#include "support/ws_fixture.hpp"

namespace vb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int latency_messages = 3000;
constexpr auto frame_period = std::chrono::microseconds(1'000'000 / 120);
constexpr int hang_ups = 100;

struct Setup {
    test::FixtureOptions server;
    net::ConnectionOptions client;

    explicit Setup(bool tls) {
        if (tls) {
            server.tls = test::TestPki::make();
            client.tls = test::tls_trusting(server.tls->ca_pem);
        }
    }
};

bool wait_for_welcome(net::Connection& connection) {
    const auto until = Clock::now() + 10s;
    while (Clock::now() < until) {
        if (auto event = connection.poll()) {
            return std::holds_alternative<net::NetEvent::Message>(event->detail);
        }
        std::this_thread::sleep_for(100us);
    }
    return false;
}

std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

void report(benchmark::State& state, std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double fraction) {
        return micros[static_cast<std::size_t>(fraction * static_cast<double>(micros.size() - 1))];
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
    state.counters["samples"] = static_cast<double>(micros.size());
}

void SendLatency(benchmark::State& state) {
    const Setup setup(state.range(0) != 0);
    test::WsFixture server(setup.server);
    std::vector<double> micros;
    for (auto _ : state) {
        net::Connection connection = net::Connection::open(server.address(), "bench", setup.client);
        if (!wait_for_welcome(connection)) {
            state.SkipWithError("no welcome from the loopback server");
            return;
        }
        std::vector<Clock::time_point> sent;
        sent.reserve(latency_messages);
        auto next = Clock::now();
        for (int i = 0; i < latency_messages; ++i) {
            std::this_thread::sleep_until(next);
            next += frame_period;
            InputState input;
            input.move_axis = {static_cast<float>(i % 3) - 1.0f, 1.0f};
            input.aim_at = {12.5f + static_cast<float>(i) * 0.01f, -3.25f};
            input.fire_held = i % 2 == 0;
            sent.push_back(Clock::now());
            connection.send({ClientMessage::Input{input}});
        }
        const auto arrivals = server.wait_for_messages(latency_messages + 1, 10s);
        if (arrivals.size() != static_cast<std::size_t>(latency_messages) + 1) {
            state.SkipWithError("messages went missing");
            return;
        }
        for (int i = 0; i < latency_messages; ++i) {
            // arrivals[0] is the hello
            const auto took = arrivals[static_cast<std::size_t>(i) + 1].at - sent[static_cast<std::size_t>(i)];
            micros.push_back(std::chrono::duration<double, std::micro>(took).count());
        }
    }
    report(state, std::move(micros));
}
BENCHMARK(SendLatency)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void HangUp(benchmark::State& state) {
    const Setup setup(state.range(0) != 0);
    test::WsFixture server(setup.server);
    std::vector<double> micros;
    // Threads of earlier benchmarks' connections may still be on their way out.
    std::this_thread::sleep_for(1s);
    const std::size_t threads = thread_count();
    for (auto _ : state) {
        for (int i = 0; i < hang_ups; ++i) {
            auto connection =
                std::make_unique<net::Connection>(net::Connection::open(server.address(), "bench", setup.client));
            if (!wait_for_welcome(*connection)) {
                state.SkipWithError("no welcome from the loopback server");
                return;
            }
            const auto start = Clock::now();
            connection.reset();
            while (thread_count() > threads) {
                if (Clock::now() - start > 5s) {
                    state.SkipWithError("the connection's thread did not end");
                    return;
                }
                std::this_thread::sleep_for(20us);
            }
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    report(state, std::move(micros));
}
BENCHMARK(HangUp)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vb
