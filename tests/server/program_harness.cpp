// The game server program in a process of its own. See program_harness.hpp.
#include "program_harness.hpp"

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fcntl.h>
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

// Runs the server as a child process and talks to it over real sockets. ServerProcess sends the
// child's output to temporary files and polls them to learn which ports it took. http, sign_in and
// Player start asynchronous operations on the io_context of Net, and Net::until runs their
// handlers on the calling thread until a condition holds, so handlers and test code share state
// without locks. Handlers refer to local variables or to the Player, so whoever gives up on an
// operation closes the socket and runs the loop again until they have finished. A file that cannot
// be opened reads as empty here.
std::string whole_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The whole lines of `text` (one still being written is left out).
std::vector<std::string> lines_of(const std::string& text) {
    // A line counts once its line break is there: `a\nb` gives just `a`, so a caller that polls
    // never acts on half a port number.
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

// Line `index` of the file, waiting at most until `deadline` or until `pid` ends (then
// reaped, and `ended` set).
std::optional<std::string> line_of(const std::filesystem::path& path, std::size_t index, pid_t pid,
                                   Clock::time_point deadline, bool& ended) {
    // The file is read before the process is checked, so a line already written is returned even
    // if the server has ended since.
    for (;;) {
        const std::vector<std::string> lines = lines_of(whole_file(path));
        if (lines.size() > index) return lines[index];
        // WNOHANG makes this a check instead of a wait. Success reaps the child, after which its
        // pid may be given to another process, so the caller must learn through `ended` not to
        // signal or wait for it again.
        if (::waitpid(pid, nullptr, WNOHANG) == pid) ended = true;
        if (ended || Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

// The port of "PREFIX ADDRESS:PORT" (any address: the test connects to 127.0.0.1).
std::optional<std::uint16_t> port_after(const std::string& line, const std::string& prefix) {
    const std::size_t colon = line.rfind(':');
    if (!line.starts_with(prefix) || colon == std::string::npos || colon + 1 >= line.size()) return std::nullopt;
    return static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
}

}  // namespace

// Returns only once the server has printed where it listens, so a test can connect at once without
// retrying. Otherwise it throws with the server's standard error in the message.
ServerProcess::ServerProcess(const std::vector<std::string>& extra, bool dev_sign_in) {
    // The process id keeps apart test programs that run at the same time, and the counter keeps
    // apart the servers of one program.
    static std::atomic<int> started{0};
    const std::string stem = "vb-server-program-" + std::to_string(::getpid()) + "-" + std::to_string(started++);
    log_ = std::filesystem::temp_directory_path() / (stem + ".log");
    out_ = std::filesystem::temp_directory_path() / (stem + ".out");
    const int log_fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int out_fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (log_fd < 0 || out_fd < 0) throw std::runtime_error("cannot make the server's output files");

    // Port 0 lets the system choose a free port, so servers can run side by side, and the
    // in-memory database leaves nothing behind for the next test.
    std::vector<std::string> args{VOLBRAND_SERVER_PROGRAM, "--listen", "127.0.0.1:0", "--database", ":memory:"};
    if (dev_sign_in) args.emplace_back("--dev-sign-in");
    args.insert(args.end(), extra.begin(), extra.end());
    // The pointers refer to the strings in `args`, which must not change from here to execv. The
    // list is built before the fork so that the child has nothing to allocate, only system calls
    // to make.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    // The child must not return into the test code. If execv fails, _exit ends it at once without
    // running the exit handlers it inherited, and the parent notices the end in line_of.
    if (pid_ == 0) {
        ::dup2(out_fd, STDOUT_FILENO);
        ::dup2(log_fd, STDERR_FILENO);
        ::close(out_fd);
        ::close(log_fd);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out_fd);
    ::close(log_fd);
    if (pid_ < 0) throw std::runtime_error("cannot start the server");

    // A server that does not say where it listens is ended here: no destructor will.
    bool ended = false;
    // Never returns, so the code after each call may rely on the port being there. The kill is
    // skipped when line_of has already reaped the child, and the log is read before its file is
    // removed.
    const auto give_up = [&](const std::string& why) {
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        const std::string told = log();
        std::filesystem::remove(log_, ignored);
        std::filesystem::remove(out_, ignored);
        throw std::runtime_error(why + ": " + told);
    };
    // One deadline covers both lines, so waiting for the operators' line does not extend the
    // total.
    const auto deadline = Clock::now() + patience;
    const auto line = line_of(out_, 0, pid_, deadline, ended);
    const auto port = line ? port_after(*line, "listening on http") : std::nullopt;  // http:// or https://
    if (!port) give_up("the server did not say where it listens");
    port_ = *port;
    // The operators' address is expected as the second line, and only when the option is an
    // argument of its own in `extra`; without it nothing waits for that line and admin_port_ stays
    // empty.
    if (std::ranges::find(extra, "--admin-listen") != extra.end()) {
        const auto admin = line_of(out_, 1, pid_, deadline, ended);
        admin_port_ = admin ? port_after(*admin, "operators' endpoints on http://") : std::nullopt;
        if (!admin_port_) give_up("the server did not say where its operators' endpoints are");
    }
}

ServerProcess::~ServerProcess() {
    // A status means that wait_exit has already reaped the child, and its pid may now belong to
    // another process, which must not be killed. Otherwise the waitpid after the kill keeps a
    // zombie from staying behind.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove(log_, ignored);
    std::filesystem::remove(out_, ignored);
}

void ServerProcess::signal(int number) const { ::kill(pid_, number); }

// Polls without blocking, and gives nothing if the server is still running at the deadline. The
// status is kept, so a later call returns it at once instead of waiting for a child that is
// already reaped.
std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Follows the shell's convention for a death by signal: SIGKILL, number 9, gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
    return status_;
}

std::string ServerProcess::log() const { return whole_file(log_); }

std::string ServerProcess::output() const { return whole_file(out_); }

std::vector<std::string> ServerProcess::output_lines() const { return lines_of(output()); }

namespace {

// Reads the whole text afresh on each pass and looks before it checks the time, so even a timeout
// of zero gets one look.
bool appears(const std::function<std::string()>& read, std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (read().find(text) != std::string::npos) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace

bool ServerProcess::log_has(std::string_view text, std::chrono::milliseconds timeout) const {
    return appears([this] { return log(); }, text, timeout);
}

bool ServerProcess::output_has(std::string_view text, std::chrono::milliseconds timeout) const {
    return appears([this] { return output(); }, text, timeout);
}

// Runs handlers on the calling thread until `done` holds; false means the deadline passed first.
// The condition is tested before the time, so one that already holds succeeds even with no time
// left.
bool Net::until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // An io_context that ran out of work stays stopped and would run nothing more until it is
    // restarted.
    io.restart();
    while (!done()) {
        const auto now = Clock::now();
        if (now >= deadline) return false;
        // A short slice at a time: what is awaited may come from elsewhere (another process).
        if (io.run_one_until(std::min(deadline, now + 20ms)) == 0 && io.stopped()) {
            io.restart();  // no work at all for now
            // With no work run_one_until returns at once instead of waiting out its slice, so this
            // pause keeps the loop from spinning.
            std::this_thread::sleep_for(2ms);
        }
    }
    return true;
}

namespace {

// Connects a socket to 127.0.0.1:port; the outcome, or timed_out.
boost::system::error_code connect(Net& net, tcp::socket& socket, std::uint16_t port) {
    // The handler writes to these locals by reference, so the function must not return before it
    // has run. On a timeout, closing the socket cancels the connect, and the second wait lets the
    // handler finish. That handler overwrites `result` with the cancellation, which is why
    // timed_out is then returned explicitly.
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

// One request on a connection of its own. Failing to connect, to write, to read or to finish in
// time all give a default HttpReply, so callers need check only the status.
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
    // Works out the length header from the body, so it has to come after the body is set.
    request.prepare_payload();

    // The buffer, the response and the request above are used by the operations in flight, and
    // stay valid because the function does not leave before `done`.
    beast::flat_buffer buffer;
    beast::http::response<beast::http::string_body> response;
    bool done = false;
    boost::system::error_code failed;
    // The read starts from the write's handler, so `done` is set once for the whole exchange: by a
    // failed write, or by the end of the read.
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
    return {response.result_int(), std::string(response[beast::http::field::content_type]), response.body(),
            std::string(response[beast::http::field::retry_after])};
}

// Signs in and then sets the username with the new token; an empty string means that either step
// failed. The name goes into the JSON as it is, so it must contain nothing that needs escaping.
// `red` sends the ID token `dev:red`.
std::string sign_in(Net& net, std::uint16_t port, const std::string& name) {
    const HttpReply in = http(net, port, "POST", "/api/auth/google", R"({"id_token":"dev:)" + name + "\"}");
    if (in.status != 200) return {};
    // With exceptions turned off a malformed body gives a discarded value, which is not an object
    // and so fails the next check.
    const auto parsed = nlohmann::json::parse(in.body, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("session_token")) return {};
    const std::string token = parsed["session_token"].get<std::string>();
    const HttpReply named = http(net, port, "PUT", "/api/me/username", R"({"username":")" + name + "\"}", token);
    return named.status == 200 ? token : std::string();
}

// True for an active refusal only: a timeout or a successful connection both give false.
bool connection_refused(Net& net, std::uint16_t port) {
    tcp::socket socket(net.io);
    const auto ec = connect(net, socket, port);
    boost::system::error_code ignored;
    socket.close(ignored);
    return ec == asio::error::connection_refused;
}

// The name must match up to the space before the value, labels included. For `volbrand_rooms` the
// character at index 14 has to be that space, so a longer name with the same start is passed over.
// Comment lines start with `#` and do not match.
std::optional<double> sample(const std::string& page, std::string_view name) {
    std::istringstream lines(page);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ' ')
            return std::stod(line.substr(name.size() + 1));
    }
    return std::nullopt;
}

// Ends in one of three states: `ended` without `connected` when the connection or handshake
// failed, `connected` alone when no session was given or no welcome came, or `welcomed` as well.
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
    // Reading starts before the hello is sent, so whatever the server answers, a close included,
    // is recorded.
    read();
    if (!session.empty()) {
        send({ClientMessage::Hello{wire_version, std::move(session)}});
        welcomed = next<ServerMessage::Welcome>().has_value();
    }
}

// Closing the socket makes the pending read fail, which sets `ended`. A player that never
// connected has no read outstanding, hence the second half of the condition.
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

// A websocket stream allows one write at a time, so later messages wait in outbox_ and each
// handler starts the next. The message stays at the front until its handler runs, because the
// buffer only refers to its bytes. After an error the rest stays unsent.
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

// Keeps one read outstanding by starting the next from the handler, until an error sets `ended`
// for good.
void Player::read() {
    ws_.async_read(buffer_, [this](boost::system::error_code ec, std::size_t) {
        if (ec) {
            ended = true;
            // Tells a proper websocket close by the server from a connection that simply broke
            // off.
            close_frame = ec == websocket::error::closed;
            return;
        }
        const auto data = buffer_.cdata();
        // texts, received and received_at grow together, so one index finds a message's text,
        // decoded form and time. A text that cannot be decoded is stored as an Error to keep them
        // in step.
        texts.emplace_back(static_cast<const char*>(data.data()), data.size());
        auto message = ServerMessage::decode(texts.back());
        received.push_back(message ? std::move(*message)
                                   : ServerMessage{ServerMessage::Error{"undecodable: " + message.error()}});
        received_at.push_back(Clock::now());
        // async_read appends to the buffer, so without this the next message would arrive stuck to
        // the end of this one.
        buffer_.clear();
        read();
    });
}

}  // namespace vb::test
