// The sign-in server's listeners and threads: a blocking accept loop per listener, and each
// connection read under one deadline for the whole request.
#include "client/account/login.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>

#include "client/account/build_settings.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace vb::account {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

login::PageSettings login::PageSettings::built_in() {
    return {std::string(build_settings::firebase_config), std::string(build_settings::sdk_app),
            std::string(build_settings::sdk_auth)};
}

struct LoginServer::Shared {
    net::Queue<std::string> tokens;
    std::atomic<bool> stop{false};
};

namespace {

// How often a connection in progress looks at the stop flag.
constexpr std::chrono::milliseconds stop_check{100};

// One accepted connection, read and written under the request's deadline. Each wait runs the
// listener's own io_context in short slices, so a stop is noticed promptly.
class SocketLink final : public login::Link {
public:
    SocketLink(asio::io_context& io, tcp::socket& socket, std::chrono::steady_clock::time_point deadline,
               const std::atomic<bool>& stop)
            : io_(io), socket_(socket), deadline_(deadline), stop_(stop) {}

    std::optional<std::size_t> read_some(std::span<char> buffer) override {
        boost::system::error_code error;
        std::size_t n = 0;
        bool done = false;
        socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                [&](boost::system::error_code e, std::size_t k) {
                                    error = e;
                                    n = k;
                                    done = true;
                                });
        if (!wait(done)) return std::nullopt;
        if (error == asio::error::eof) return 0;
        if (error) return std::nullopt;
        return n;
    }

    bool write_all(std::string_view bytes) override {
        boost::system::error_code error;
        bool done = false;
        asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()),
                          [&](boost::system::error_code e, std::size_t) {
                              error = e;
                              done = true;
                          });
        return wait(done) && !error;
    }

    void end_writing() override {
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
    }

private:
    // Runs the io_context until the operation is done; false (with the socket closed and the
    // operation ended) when the deadline passed or the server is stopping first.
    bool wait(const bool& done) {
        while (!done) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline_ || stop_.load()) {
                boost::system::error_code ignored;
                socket_.close(ignored);
                io_.restart();
                io_.run();
                return false;
            }
            io_.restart();
            io_.run_until(std::min(deadline_, now + stop_check));
        }
        return true;
    }

    asio::io_context& io_;
    tcp::socket& socket_;
    std::chrono::steady_clock::time_point deadline_;
    const std::atomic<bool>& stop_;
};

// What one server thread owns.
struct Listener {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::string state;
    login::PageSettings page;
    std::chrono::milliseconds deadline;
    std::shared_ptr<LoginServer::Shared> shared;
};

void accept_loop(std::unique_ptr<Listener> listener) {
    for (;;) {
        tcp::socket socket(listener->io);
        boost::system::error_code error;
        listener->acceptor.accept(socket, error);
        if (listener->shared->stop.load()) return;
        if (error) {
            // A failed accept is skipped; a pause keeps a persistent failure from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        SocketLink link(listener->io, socket, std::chrono::steady_clock::now() + listener->deadline,
                        listener->shared->stop);
        login::handle(link, listener->state, listener->page, listener->shared->tokens);
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }
}

// A listener on `address` at `port` (0: any free port).
std::expected<std::unique_ptr<Listener>, std::string> listen(const asio::ip::address& address, std::uint16_t port) {
    auto listener = std::make_unique<Listener>();
    const tcp::endpoint endpoint(address, port);
    boost::system::error_code error;
    listener->acceptor.open(endpoint.protocol(), error);
    if (!error && address.is_v6()) listener->acceptor.set_option(asio::ip::v6_only(true), error);
    if (!error) listener->acceptor.bind(endpoint, error);
    if (!error) listener->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return std::unexpected(error.message());
    return listener;
}

// Opens and at once closes a connection, so that a listener blocked in accept wakes up.
// Bounded in time: a loopback connection is made at once unless something floods the port.
void knock(const asio::ip::address& address, std::uint16_t port) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.async_connect(tcp::endpoint(address, port), [](boost::system::error_code) {});
    io.run_for(std::chrono::milliseconds(250));
    boost::system::error_code ignored;
    socket.close(ignored);
    io.restart();
    io.run();
}

}  // namespace

std::optional<std::string> new_login_state() {
    std::array<std::byte, 16> bytes{};
    if (!platform::secure_random(bytes)) return std::nullopt;
    static constexpr char digits[] = "0123456789abcdef";
    std::string state;
    for (const std::byte b : bytes) {
        state += digits[std::to_integer<unsigned>(b) >> 4];
        state += digits[std::to_integer<unsigned>(b) & 0xF];
    }
    return state;
}

std::expected<LoginServer, std::string> LoginServer::start(LoginOptions options) {
    auto v4 = listen(asio::ip::address_v4::loopback(), 0);
    if (!v4) return std::unexpected(std::move(v4.error()));

    LoginServer server;
    server.port_ = (*v4)->acceptor.local_endpoint().port();
    std::optional<std::string> state = new_login_state();
    if (!state) return std::unexpected("the system's random source failed");
    server.state_ = std::move(*state);
    server.shared_ = std::make_shared<Shared>();

    // Browsers may resolve "localhost" to either address; ::1 is a bonus when it is there.
    auto v6 = listen(asio::ip::address_v6::loopback(), server.port_);
    std::vector<std::unique_ptr<Listener>> listeners;
    listeners.push_back(std::move(*v4));
    if (v6) {
        server.ipv6_ = true;
        listeners.push_back(std::move(*v6));
    }
    for (auto& listener : listeners) {
        listener->state = server.state_;
        listener->page = options.page;
        listener->deadline = options.request_deadline;
        listener->shared = server.shared_;
        // Failing to start a thread throws std::system_error: fatal, as it should be.
        std::thread(accept_loop, std::move(listener)).detach();
    }
    return server;
}

std::string LoginServer::url() const { return cat("http://localhost:", port_, "/?state=", state_); }

std::optional<std::string> LoginServer::try_token() {
    if (!shared_) return std::nullopt;
    return shared_->tokens.try_pop();
}

LoginServer& LoginServer::operator=(LoginServer&& other) noexcept {
    if (this != &other) {
        stop();
        shared_ = std::move(other.shared_);
        state_ = std::move(other.state_);
        port_ = other.port_;
        ipv6_ = other.ipv6_;
    }
    return *this;
}

LoginServer::~LoginServer() { stop(); }

void LoginServer::stop() {
    if (!shared_) return;
    shared_->stop.store(true);
    shared_->tokens.close();
    knock(asio::ip::address_v4::loopback(), port_);
    if (ipv6_) knock(asio::ip::address_v6::loopback(), port_);
    shared_.reset();
}

}  // namespace vb::account
