// A game server for tests, on loopback: a WebSocket server (ws or wss) that answers each
// client message as the game service does, records what arrives and when, and misbehaves on
// demand (closes, sends binary or garbage, redirects, stalls). Also the test certificate
// authority that the wss tests trust, made at run time so that no private key is kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace boost::asio::ssl {
class context;
}

namespace vb::test {

// A certificate authority made for this run, and a server certificate and key it signed.
struct TestPki {
    std::string ca_pem;
    std::string cert_pem;
    std::string key_pem;

    // `names` are the server certificate's subject alternative names, in OpenSSL's
    // spelling: "DNS:localhost", "IP:127.0.0.1".
    static TestPki make(const std::vector<std::string>& names = {"DNS:localhost", "IP:127.0.0.1"});
};

// A client TLS context that trusts `ca_pem` alone.
std::shared_ptr<boost::asio::ssl::context> tls_trusting(const std::string& ca_pem);

// A loopback port where nothing listens.
std::uint16_t unused_port();

struct FixtureOptions {
    std::optional<TestPki> tls;                   // serve wss with this certificate
    int redirects = 0;                            // answer the first N upgrade requests with 302 to "/hop<n>"
    std::string redirect_location;                // when set, redirects point here instead
    bool stall_upgrade = false;                   // take the connection but never answer the upgrade
    std::chrono::milliseconds redirect_delay{0};  // wait this long before each redirect
    bool answer = true;                           // answer client messages as the game service does
};

class WsFixture {
public:
    using Clock = std::chrono::steady_clock;

    // A text message from a client, with the time the server had read it.
    struct Arrival {
        std::string text;
        Clock::time_point at;
    };
    // How a client's WebSocket ended, seen from the server.
    struct Ending {
        bool close_frame = false;  // a Close frame came (otherwise the socket just went)
        bool status_code = false;  // that frame carried a status code
        std::uint16_t code = 0;
    };

    explicit WsFixture(FixtureOptions options = {});
    ~WsFixture();
    WsFixture(const WsFixture&) = delete;
    WsFixture& operator=(const WsFixture&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>", or "https://..." when serving wss.
    std::string address() const;

    // Every text message received so far, once there are at least `count` or the time is up.
    std::vector<Arrival> wait_for_messages(std::size_t count,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // How the first WebSocket to end ended, waiting at most `timeout`.
    std::optional<Ending> wait_for_ending(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // The targets of every HTTP request seen, in order (redirected ones included).
    std::vector<std::string> request_targets() const;
    // How many WebSocket upgrades were accepted.
    std::size_t sessions() const;

    // Misbehaviour, aimed at the newest WebSocket.
    void send_text(std::string text);
    void send_binary(std::string bytes);
    void close();  // a Close frame with status 1000
    void stall();  // read nothing more and answer nothing, not even a Close
    void drop();   // close the TCP connection at once, without a Close frame
    // Bytes straight onto the stream under the WebSocket (a frame header and no more, say).
    void send_raw(std::string bytes);
    // Read nothing more and send Ping frames without end.
    void flood_pings();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace vb::test
