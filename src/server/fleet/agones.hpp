// The game server's side of Agones, the game-server orchestrator on Kubernetes: it speaks to
// the SDK sidecar that Agones runs beside each game server, over the sidecar's local REST
// interface (plain HTTP on loopback, JSON bodies):
//
//   POST /ready            {}  once the server listens: Agones may send players to it
//   POST /health           {}  every few seconds while it serves; silence marks it unhealthy
//   PUT  /metadata/label   {"key":"rooms","value":"N"}  its room count, from the first room on
//   POST /shutdown         {}  when it has drained and stops: Agones deletes the game server
//
// Allocation is the allocator's business, never the game server's. Every call runs on a thread
// of its own, so a sidecar that is slow or gone never holds up the server's network thread;
// each call has a deadline, and a failed one is told on standard error and tried again after
// a back-off that doubles up to a cap.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vb::server {

// The sidecar's port when the environment does not name one (Agones's default).
inline constexpr std::uint16_t default_agones_port = 9358;
// The environment variable the sidecar's port comes in.
inline constexpr const char* agones_port_variable = "AGONES_SDK_HTTP_PORT";
// The label the room count goes under (Agones stores it as "agones.dev/sdk-rooms").
inline constexpr std::string_view rooms_label = "rooms";

struct AgonesAddress {
    std::string host = "127.0.0.1";  // an IP address
    std::uint16_t port = default_agones_port;
};

// "http://HOST:PORT", HOST an IP address (IPv6 in brackets) or "localhost".
std::expected<AgonesAddress, std::string> parse_agones_address(std::string_view text);
// On localhost, at the port `port_variable` names (AGONES_SDK_HTTP_PORT), else the default;
// a value that is no port is an error.
std::expected<AgonesAddress, std::string> agones_address_from_environment(const char* port_variable);

struct AgonesSettings {
    AgonesAddress address;
    std::chrono::milliseconds health_every{2000};      // between health pings
    std::chrono::milliseconds request_timeout{2000};   // one call, connecting included
    std::chrono::milliseconds first_retry{500};        // after a failed call ...
    std::chrono::milliseconds longest_retry{30000};    // ... doubling up to this
    std::chrono::milliseconds watch_rooms_every{250};  // how often the room count is looked at
    std::size_t max_answer_bytes = 64 * 1024;          // the sidecar's answer, headers and body
};

class AgonesSdk {
public:
    // Starts the thread; nothing is sent before ready(). `rooms` gives the room count now and
    // is called on that thread (so it must be thread-safe); it must outlive the object.
    AgonesSdk(AgonesSettings settings, std::function<std::size_t()> rooms);
    ~AgonesSdk();  // stops the thread; sends nothing more
    AgonesSdk(const AgonesSdk&) = delete;
    AgonesSdk& operator=(const AgonesSdk&) = delete;

    // Tells the sidecar the server is ready (until it takes it), starts the health pings and
    // labels the server with its room count whenever that changes, from the first room on.
    void ready();
    // Stops the health pings (a draining server is on its way out); the label stays.
    void stop_health();
    // Tells the sidecar the server is done, trying until it takes it or `patience` runs out;
    // whether it took it. Stops the health pings and the labels first.
    bool shutdown(std::chrono::milliseconds patience);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace vb::server
