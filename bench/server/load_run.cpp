// A load run of the real game server over loopback sockets: starts `volbrand-server` as its
// own process, signs in 8 x MATCHES players through its API, connects them all as WebSocket
// clients on one thread, fills MATCHES rooms of 4 against 4, starts every match and sends
// every player's input 30 times a second for SECONDS seconds. Prints the server's CPU time,
// the snapshots delivered against those expected, the longest gap between two snapshots of
// one client, and how old each client's latest snapshot was at the end.
//
// usage: server_load_run PATH_TO_VOLBRAND_SERVER [MATCHES=50] [SECONDS=20] [soak MATCH_SECONDS]
//        server_load_run PATH_TO_VOLBRAND_SERVER MATCHES SECONDS relayed POSTGRESQL_URI
// With "soak", every match lasts MATCH_SECONDS and its host starts the next one as soon as
// the room comes back, match after match; the run then also reports the server's and this
// program's resident memory at the start and the end, and how many matches were played.
// With "relayed", two servers share the PostgreSQL database: each room's host is on the
// first, and its seven other players join through the second, which carries their traffic
// on to the room's server; the CPU time of each server is reported.
// Linux only: the server's CPU time and memory are read from /proc.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/wire.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct ServerProcess {
    pid_t pid = -1;
    std::uint16_t port = 0;
};

// Two different loopback ports, free at the moment of asking.
std::pair<std::uint16_t, std::uint16_t> free_ports() {
    asio::io_context io;
    const tcp::endpoint any(asio::ip::make_address("127.0.0.1"), 0);
    tcp::acceptor first(io, any), second(io, any);
    return {first.local_endpoint().port(), second.local_endpoint().port()};
}

// Starts the server and reads its "listening on http://127.0.0.1:PORT" line. Without a
// database address it gets a SQLite file of its own and any free port; with one, the port
// given, and it tells the shared directory that its rooms are there.
ServerProcess start_server(const std::string& program, std::size_t clients, const std::string& match_seconds,
                           const std::string& shared_database = "", std::uint16_t port = 0) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    std::string database = shared_database;
    if (database.empty()) {
        database = "/tmp/volbrand-load-" + std::to_string(getpid()) + ".db";
        std::remove(database.c_str());
    }
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    const std::string per_address = std::to_string(clients + 16);
    const std::string joins = std::to_string(4 * (clients + 16));  // room for joins asked again
    std::vector<std::string> arguments{program,
                                       "--listen",
                                       listen,
                                       "--dev-sign-in",
                                       "--database",
                                       database,
                                       "--match-seconds",
                                       match_seconds,
                                       "--results-pause",
                                       "1",
                                       "--max-connections-per-address",
                                       per_address,
                                       "--join-burst",
                                       joins,
                                       "--sign-ins-per-minute",
                                       per_address,
                                       "--quiet"};
    if (!shared_database.empty()) {
        arguments.push_back("--advertise");
        arguments.push_back("ws://" + listen);
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    const std::string prefix = "listening on http://127.0.0.1:";
    if (!line.starts_with(prefix)) throw std::runtime_error("the server said: " + line);
    return {pid, static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())))};
}

// Resident memory in KiB ("VmRSS").
long resident_kib(const std::string& pid) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;  // fields 3..13
    unsigned long long utime = 0, stime = 0;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Signs in dev:NAME, picks NAME; the session token.
std::string sign_in(tcp::socket& socket, const std::string& name) {
    const auto call = [&](http::verb verb, const std::string& target, const std::string& body,
                          const std::string& token) {
        http::request<http::string_body> request{verb, target, 11};
        request.set(http::field::host, "127.0.0.1");
        request.set(http::field::content_type, "application/json; charset=utf-8");
        if (!token.empty()) request.set(http::field::authorization, "Bearer " + token);
        request.body() = body;
        request.prepare_payload();
        http::write(socket, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(socket, buffer, response);
        if (response.result_int() != 200) throw std::runtime_error("API: " + response.body());
        return response.body();
    };
    const std::string signed_in = call(http::verb::post, "/api/auth/google", R"({"id_token":"dev:)" + name + "\"}", "");
    const std::size_t at = signed_in.find(R"("session_token":")") + 17;
    const std::string token = signed_in.substr(at, signed_in.find('"', at) - at);
    call(http::verb::put, "/api/me/username", R"({"username":")" + name + "\"}", token);
    return token;
}

struct Player {
    explicit Player(asio::io_context& io) : ws(io) {}
    websocket::stream<tcp::socket> ws;
    beast::flat_buffer buffer;
    std::deque<std::string> outbox;
    bool writing = false;
    std::string room_code;
    bool in_room = false;
    std::uint64_t snapshots = 0;
    Clock::time_point last_snapshot{};
    Clock::duration longest_gap{};
    std::uint64_t errors = 0;
    std::uint64_t messages = 0;
    bool host = false;
    bool playing = false;
    std::uint64_t matches_done = 0;
    bool closed = false;
    bool asking = false;        // a room asked for or a join sent, neither done nor refused
    std::uint64_t retries = 0;  // refused with "try again": asked again
    std::string first_error;
};

void send(Player& p, std::string text);

void write_next(Player& p) {
    if (p.writing || p.outbox.empty() || p.closed) return;
    p.writing = true;
    p.ws.async_write(asio::buffer(p.outbox.front()), [&p](beast::error_code ec, std::size_t) {
        p.writing = false;
        p.outbox.pop_front();
        if (ec) {
            p.closed = true;
            return;
        }
        write_next(p);
    });
}

void send(Player& p, std::string text) {
    if (p.outbox.size() > 64) return;  // never let the load client's own queue grow
    p.outbox.push_back(std::move(text));
    write_next(p);
}

void read_loop(Player& p) {
    p.ws.async_read(p.buffer, [&p](beast::error_code ec, std::size_t) {
        if (ec) {
            p.closed = true;
            return;
        }
        const auto data = p.buffer.cdata();
        const std::string_view text(static_cast<const char*>(data.data()), data.size());
        ++p.messages;
        if (text.starts_with(R"({"type":"snapshot")")) {
            const auto now = Clock::now();
            if (p.snapshots > 0) p.longest_gap = std::max(p.longest_gap, now - p.last_snapshot);
            p.last_snapshot = now;
            ++p.snapshots;
        } else if (auto message = vb::ServerMessage::decode(text)) {
            if (const auto* room = std::get_if<vb::RoomState>(&message->detail)) {
                p.room_code = room->code;
                p.in_room = true;
                if (p.playing && !room->playing) {
                    ++p.matches_done;
                    // In a soak the host starts the next match at once.
                    if (p.host) send(p, vb::ClientMessage{vb::ClientMessage::StartMatch{}}.encode());
                }
                p.playing = room->playing;
            } else if (const auto* error = std::get_if<vb::ServerMessage::Error>(&message->detail)) {
                // A server sharing its rooms through the directory has a few codes in hand,
                // past them a new room waits for the next claim; and a burst of joins to look
                // up in the directory can find its database queue full. Both say try again.
                if (p.asking && !p.in_room && error->message.find("try again") != std::string::npos) {
                    p.asking = false;
                    ++p.retries;
                } else {
                    if (p.errors++ == 0) p.first_error = error->message;
                }
            }
        }
        p.buffer.clear();
        read_loop(p);
    });
}

std::string input_text(std::size_t i, std::uint64_t t) {
    vb::InputState input;
    input.move_axis = {(t / 20 + i) % 2 ? 1.0f : -1.0f, (t / 30 + i) % 2 ? 1.0f : -1.0f};
    input.aim_at = {static_cast<float>(t % 10) - 5.0f, (i % 8) < 4 ? 12.0f : -12.0f};
    input.fire_held = true;
    input.fire_pressed = t % 3 == 0;
    return vb::ClientMessage{vb::ClientMessage::Input{input}}.encode();
}

// Runs the io_context until `done` holds or `limit` passes.
template <class Done>
bool run_until(asio::io_context& io, Done done, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until) return false;
        io.run_for(std::chrono::milliseconds(10));
        io.restart();
    }
    return true;
}

// Sends every player for whom `done` does not hold yet its `request`, and again each time
// one is refused with "try again" (read_loop clears `asking` then), until `done` holds for
// all or 30 s pass.
template <class Done, class Request>
bool ask_all(asio::io_context& io, std::vector<std::unique_ptr<Player>>& players, Done done, Request request) {
    for (auto& p : players) p->asking = false;
    return run_until(
        io,
        [&] {
            bool all = true;
            for (std::size_t i = 0; i < players.size(); ++i) {
                Player& p = *players[i];
                if (done(i, p)) continue;
                all = false;
                if (!p.asking) {
                    p.asking = true;
                    send(p, request(i));
                }
            }
            return all;
        },
        std::chrono::seconds(30));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: server_load_run PATH_TO_VOLBRAND_SERVER [MATCHES=50] [SECONDS=20] "
                     "[soak MATCH_SECONDS | relayed POSTGRESQL_URI]\n";
        return 2;
    }
    const std::size_t matches = argc > 2 ? std::stoul(argv[2]) : 50;
    const int seconds = argc > 3 ? std::stoi(argv[3]) : 20;
    const bool soak = argc > 5 && std::string_view(argv[4]) == "soak";
    const bool relayed = argc > 5 && std::string_view(argv[4]) == "relayed";
    const std::string match_seconds = soak ? argv[5] : "3600";
    const std::size_t count = matches * 8;
    const auto [port, relay_port] = relayed ? free_ports() : std::pair<std::uint16_t, std::uint16_t>{0, 0};
    const ServerProcess server = start_server(argv[1], count, match_seconds, relayed ? argv[5] : "", port);
    // The second server, that the players who join reach the rooms through.
    const ServerProcess relay =
        relayed ? start_server(argv[1], count, match_seconds, argv[5], relay_port) : ServerProcess{};
    const auto stop_servers = [&] {
        std::fflush(stdout);
        for (const pid_t pid : {server.pid, relay.pid}) {
            if (pid <= 0) continue;
            kill(pid, SIGINT);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    };
    asio::io_context io;
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), server.port);
    const tcp::endpoint joiners_endpoint(asio::ip::make_address("127.0.0.1"), relayed ? relay.port : server.port);

    std::vector<std::unique_ptr<Player>> players;
    {
        tcp::socket api(io);
        api.connect(endpoint);
        for (std::size_t i = 0; i < count; ++i) {
            auto p = std::make_unique<Player>(io);
            p->host = i % 8 == 0;
            const std::string token = sign_in(api, "load" + std::to_string(i));
            p->ws.next_layer().connect(p->host ? endpoint : joiners_endpoint);
            p->ws.next_layer().set_option(tcp::no_delay(true));
            p->ws.handshake("127.0.0.1", "/api/ws");
            p->ws.text(true);
            p->ws.write(asio::buffer(vb::ClientMessage{vb::ClientMessage::Hello{vb::wire_version, token}}.encode()));
            read_loop(*p);
            players.push_back(std::move(p));
        }
    }
    std::cout << "connected " << count << " clients" << std::endl;

    // Rooms: the first of every eight creates (again after a "try again"), the other seven
    // join, the host starts.
    const auto create = [](std::size_t) { return vb::ClientMessage{vb::ClientMessage::CreateRoom{4}}.encode(); };
    if (!ask_all(
            io, players, [](std::size_t i, const Player& p) { return i % 8 != 0 || !p.room_code.empty(); }, create)) {
        std::cerr << "rooms were not created in time\n";
        stop_servers();
        return 1;
    }
    ask_all(
        io, players, [](std::size_t, const Player& p) { return p.in_room; },
        [&](std::size_t i) {
            return vb::ClientMessage{vb::ClientMessage::JoinRoom{players[i / 8 * 8]->room_code}}.encode();
        });
    for (std::size_t m = 0; m < matches; ++m)
        send(*players[m * 8], vb::ClientMessage{vb::ClientMessage::StartMatch{}}.encode());
    run_until(
        io, [&] { return std::ranges::all_of(players, [](const auto& p) { return p->snapshots > 0; }); },
        std::chrono::seconds(20));
    for (auto& p : players) {
        p->snapshots = 0;
        p->longest_gap = {};
    }

    // The measured run: inputs at 30 Hz from every player.
    const long server_rss_before = resident_kib(std::to_string(server.pid));
    const long own_rss_before = resident_kib("self");
    const double cpu_before = cpu_seconds(server.pid);
    const double relay_cpu_before = relayed ? cpu_seconds(relay.pid) : 0.0;
    const auto began = Clock::now();
    asio::steady_timer ticker(io);
    std::uint64_t tick = 0;
    std::function<void()> schedule = [&] {
        ticker.expires_at(began + std::chrono::microseconds(33'333 * (tick + 1)));
        ticker.async_wait([&](beast::error_code ec) {
            if (ec) return;
            for (std::size_t i = 0; i < players.size(); ++i) send(*players[i], input_text(i, tick));
            ++tick;
            schedule();
        });
    };
    schedule();
    run_until(
        io, [&] { return Clock::now() - began >= std::chrono::seconds(seconds); }, std::chrono::seconds(seconds + 5));
    const auto ended = Clock::now();
    const double cpu_after = cpu_seconds(server.pid);
    const double relay_cpu_after = relayed ? cpu_seconds(relay.pid) : 0.0;
    const long server_rss_after = resident_kib(std::to_string(server.pid));
    const long own_rss_after = resident_kib("self");
    ticker.cancel();

    const double elapsed = std::chrono::duration<double>(ended - began).count();
    std::uint64_t snapshots = 0, errors = 0, closed = 0, messages = 0, matches_played = 0;
    Clock::duration longest_gap{}, oldest_latest{};
    for (const auto& p : players) {
        snapshots += p->snapshots;
        errors += p->errors;
        closed += p->closed;
        messages += p->messages;
        if (p->host) matches_played += p->matches_done;
        longest_gap = std::max(longest_gap, p->longest_gap);
        oldest_latest = std::max(oldest_latest, ended - p->last_snapshot);
    }
    const double expected = 30.0 * elapsed * static_cast<double>(count);
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("matches %zu, clients %zu, %.1f s measured\n", matches, count, elapsed);
    std::printf("server CPU: %.2f s = %.1f%% of one core (%.2f ms per match-second)\n", cpu_after - cpu_before,
                100.0 * (cpu_after - cpu_before) / elapsed,
                1000.0 * (cpu_after - cpu_before) / (elapsed * static_cast<double>(matches)));
    if (relayed) {
        const double relay_cpu = relay_cpu_after - relay_cpu_before;
        std::printf(
            "relaying server CPU: %.2f s = %.1f%% of one core (%.2f ms per match-second; %.3f ms per second "
            "of each of the %zu players it carries)\n",
            relay_cpu, 100.0 * relay_cpu / elapsed, 1000.0 * relay_cpu / (elapsed * static_cast<double>(matches)),
            1000.0 * relay_cpu / (elapsed * static_cast<double>(matches * 7)), matches * 7);
        std::uint64_t retries = 0;
        for (const auto& p : players) retries += p->retries;
        std::printf("both servers: %.2f ms per match-second; rooms and joins asked for again (\"try again\"): %llu\n",
                    1000.0 * (cpu_after - cpu_before + relay_cpu) / (elapsed * static_cast<double>(matches)),
                    static_cast<unsigned long long>(retries));
    }
    std::printf("snapshots delivered: %llu of %.0f expected at 30 Hz (%.2f%%)\n",
                static_cast<unsigned long long>(snapshots), expected,
                100.0 * static_cast<double>(snapshots) / expected);
    std::printf(
        "longest gap between two snapshots of one client: %.1f ms; latest snapshot at the end at most %.1f ms old\n",
        ms(longest_gap), ms(oldest_latest));
    std::printf("messages received: %llu; matches played to the end: %llu\n", static_cast<unsigned long long>(messages),
                static_cast<unsigned long long>(matches_played));
    std::printf(
        "resident memory: server %ld KiB at the start, %ld KiB at the end (%+.1f%%); this client %ld KiB, %ld KiB\n",
        server_rss_before, server_rss_after,
        100.0 * static_cast<double>(server_rss_after - server_rss_before) / static_cast<double>(server_rss_before),
        own_rss_before, own_rss_after);
    std::printf("errors from the server: %llu, connections lost: %llu\n", static_cast<unsigned long long>(errors),
                static_cast<unsigned long long>(closed));
    std::map<std::string, std::size_t> first_errors;  // each player's first, by text
    for (const auto& p : players)
        if (p->errors > 0) ++first_errors[p->first_error];
    for (const auto& [text, players_told] : first_errors)
        std::printf("  first error of %zu players: %s\n", players_told, text.c_str());

    // SIGINT stops the servers at once; SIGTERM would drain them, waiting for the matches
    // this run leaves playing.
    stop_servers();
    return closed == 0 && errors == 0 ? 0 : 1;
}
