// The game server program in a process of its own. See program_harness.hpp.
#include "program_harness.hpp"

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

namespace vb::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// One line of the child's standard output, waiting at most until `deadline`.
std::optional<std::string> read_line(int fd, Clock::time_point deadline) {
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char c = 0;
        if (::read(fd, &c, 1) != 1) return std::nullopt;  // the program ended
        if (c == '\n') return line;
        line += c;
    }
}

std::optional<std::uint16_t> port_after(const std::string& line, const std::string& prefix) {
    if (!line.starts_with(prefix)) return std::nullopt;
    return static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
}

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& extra) {
    static std::atomic<int> started{0};
    log_ = std::filesystem::temp_directory_path() /
           ("vb-server-program-" + std::to_string(::getpid()) + "-" + std::to_string(started++) + ".log");
    const int log_fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int out[2];
    if (log_fd < 0 || ::pipe(out) != 0) throw std::runtime_error("cannot make the server's output files");

    std::vector<std::string> args{VOLBRAND_SERVER_PROGRAM, "--listen",   "127.0.0.1:0",
                                  "--dev-sign-in",         "--database", ":memory:"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(log_fd, STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::close(log_fd);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(log_fd);
    stdout_ = out[0];
    if (pid_ < 0) throw std::runtime_error("cannot start the server");

    const auto deadline = Clock::now() + patience;
    const auto line = read_line(stdout_, deadline);
    const auto port = line ? port_after(*line, "listening on http://127.0.0.1:") : std::nullopt;
    if (!port) throw std::runtime_error("the server did not say where it listens: " + log());
    port_ = *port;
    if (std::ranges::find(extra, "--admin-listen") != extra.end()) {
        const auto admin = read_line(stdout_, deadline);
        admin_port_ = admin ? port_after(*admin, "operators' endpoints on http://127.0.0.1:") : std::nullopt;
        if (!admin_port_) throw std::runtime_error("the server did not say where its operators' endpoints are");
    }
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);  // only now: the program may still write to it
    std::error_code ignored;
    std::filesystem::remove(log_, ignored);
}

void ServerProcess::signal(int number) const { ::kill(pid_, number); }

std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
    return status_;
}

std::string ServerProcess::log() const {
    std::ifstream in(log_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool ServerProcess::log_has(std::string_view text, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (log().find(text) != std::string::npos) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

bool Net::until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    io.restart();
    while (!done()) {
        const auto now = Clock::now();
        if (now >= deadline) return false;
        // A short slice at a time: what is awaited may come from elsewhere (another process).
        if (io.run_one_until(std::min(deadline, now + 20ms)) == 0 && io.stopped()) {
            io.restart();  // no work at all for now
            std::this_thread::sleep_for(2ms);
        }
    }
    return true;
}

namespace {

// Connects a socket to 127.0.0.1:port; the outcome, or timed_out.
boost::system::error_code connect(Net& net, tcp::socket& socket, std::uint16_t port) {
    bool done = false;
    boost::system::error_code result = asio::error::timed_out;
    socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, [&](boost::system::error_code ec) {
        result = ec;
        done = true;
    });
    if (!net.until([&] { return done; }, patience)) {
        boost::system::error_code ignored;
        socket.close(ignored);
        net.until([&] { return done; }, 5s);
        return asio::error::timed_out;
    }
    return result;
}

}  // namespace

HttpReply http(Net& net, std::uint16_t port, std::string_view method, std::string_view target, std::string_view body,
               std::string_view bearer) {
    tcp::socket socket(net.io);
    if (connect(net, socket, port)) return {};
    beast::http::request<beast::http::string_body> request;
    request.method_string(beast::string_view(method.data(), method.size()));
    request.target(beast::string_view(target.data(), target.size()));
    request.version(11);
    request.set(beast::http::field::host, "127.0.0.1");
    request.set(beast::http::field::connection, "close");
    if (!bearer.empty()) request.set(beast::http::field::authorization, "Bearer " + std::string(bearer));
    if (!body.empty()) request.set(beast::http::field::content_type, "application/json");
    request.body() = std::string(body);
    request.prepare_payload();

    beast::flat_buffer buffer;
    beast::http::response<beast::http::string_body> response;
    bool done = false;
    boost::system::error_code failed;
    beast::http::async_write(socket, request, [&](boost::system::error_code ec, std::size_t) {
        if (ec) {
            failed = ec;
            done = true;
            return;
        }
        beast::http::async_read(socket, buffer, response, [&](boost::system::error_code read_ec, std::size_t) {
            failed = read_ec;
            done = true;
        });
    });
    const bool in_time = net.until([&] { return done; }, patience);
    boost::system::error_code ignored;
    socket.close(ignored);
    if (!in_time) net.until([&] { return done; }, 5s);  // the handlers end on the closed socket
    if (!in_time || failed) return {};
    return {response.result_int(), std::string(response[beast::http::field::content_type]), response.body()};
}

std::string sign_in(Net& net, std::uint16_t port, const std::string& name) {
    const HttpReply in = http(net, port, "POST", "/api/auth/google", R"({"id_token":"dev:)" + name + "\"}");
    if (in.status != 200) return {};
    const auto parsed = nlohmann::json::parse(in.body, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("session_token")) return {};
    const std::string token = parsed["session_token"].get<std::string>();
    const HttpReply named = http(net, port, "PUT", "/api/me/username", R"({"username":")" + name + "\"}", token);
    return named.status == 200 ? token : std::string();
}

bool connection_refused(Net& net, std::uint16_t port) {
    tcp::socket socket(net.io);
    const auto ec = connect(net, socket, port);
    boost::system::error_code ignored;
    socket.close(ignored);
    return ec == asio::error::connection_refused;
}

std::optional<double> sample(const std::string& page, std::string_view name) {
    std::istringstream lines(page);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ' ')
            return std::stod(line.substr(name.size() + 1));
    }
    return std::nullopt;
}

Player::Player(Net& net, std::uint16_t port, std::string session) : net_(net), ws_(net.io) {
    if (connect(net, ws_.next_layer(), port)) {
        ended = true;
        return;
    }
    bool done = false;
    boost::system::error_code result;
    ws_.async_handshake("127.0.0.1:" + std::to_string(port), "/api/ws", [&](boost::system::error_code ec) {
        result = ec;
        done = true;
    });
    if (!net.until([&] { return done; }, patience) || result) {
        boost::system::error_code ignored;
        ws_.next_layer().close(ignored);
        net.until([&] { return done; }, 5s);
        ended = true;
        return;
    }
    connected = true;
    read();
    if (!session.empty()) {
        send({ClientMessage::Hello{wire_version, std::move(session)}});
        welcomed = next<ServerMessage::Welcome>().has_value();
    }
}

Player::~Player() {
    boost::system::error_code ignored;
    ws_.next_layer().close(ignored);
    // Every handler still to come refers to this player: let them end first.
    net_.until([&] { return (ended || !connected) && !writing_; }, 5s);
}

void Player::send(const ClientMessage& message) {
    outbox_.push_back(message.encode());
    write();
}

void Player::write() {
    if (writing_ || outbox_.empty() || ended) return;
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(outbox_.front()), [this](boost::system::error_code ec, std::size_t) {
        writing_ = false;
        outbox_.pop_front();
        if (!ec) write();
    });
}

void Player::read() {
    ws_.async_read(buffer_, [this](boost::system::error_code ec, std::size_t) {
        if (ec) {
            ended = true;
            close_frame = ec == websocket::error::closed;
            return;
        }
        const auto data = buffer_.cdata();
        auto message = ServerMessage::decode({static_cast<const char*>(data.data()), data.size()});
        received.push_back(message ? std::move(*message)
                                   : ServerMessage{ServerMessage::Error{"undecodable: " + message.error()}});
        received_at.push_back(Clock::now());
        buffer_.clear();
        read();
    });
}

}  // namespace vb::test
