// volbrand-server: the game server program. Reads its options (and the server password's
// file), opens the accounts database, starts the server, warns when names and passwords
// would cross the network in the clear, prints where it listens and then a line per event
// (rooms, matches, refusals; none with --quiet), and runs until SIGINT, which stops it at
// once, or SIGTERM, which drains it first: no new players or rooms while the running matches end,
// for at most --drain-seconds, or until a second SIGTERM or SIGINT. SIGHUP reads the keys file
// and the TLS certificate and key again, and never stops it.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "server/accounts/accounts.hpp"
#include "server/fleet/agones.hpp"
#include "server/net/api.hpp"
#include "server/accounts/id_token.hpp"
#include "server/accounts/key_source.hpp"
#include "server/base/log.hpp"
#include "server/options.hpp"
#include "server/net/server.hpp"

namespace {

using namespace vb;
using namespace vb::server;

// A small text file (a certificate, a key): at most 1 MiB.
std::expected<std::string, std::string> read_small_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(cat("cannot read ", path.string()));
    std::string text;
    char chunk[4096];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text.size() > (std::size_t{1} << 20))
            return std::unexpected(cat("cannot read ", path.string(), ": larger than 1 MiB"));
    }
    return text;
}

// How ID tokens are checked: the provider's signed tokens with the key source, and with
// --dev-sign-in also the development tokens "dev:NAME". The check runs on the database
// worker, never the server's thread, so the rare wait for a fetch of new keys holds up no tick.
IdTokenCheckFn token_check(const ServerOptions& options, std::shared_ptr<KeySource> keys) {
    return [dev = options.dev_sign_in, project = options.project,
            keys = std::move(keys)](std::string_view token) -> std::expected<std::string, std::string> {
        if (dev && token.starts_with("dev:")) return check_dev_token(token);
        if (!keys) return std::unexpected("this server takes development sign-in tokens only");
        const auto now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        const auto subject = verify_id_token(token, *keys, IdTokenCheck{project, now});
        if (!subject) return std::unexpected(subject.error());
        return cat("google:", *subject);
    };
}

// Where the keys come from: the file, or the https address kept fresh on a thread.
std::expected<std::shared_ptr<KeySource>, std::string> key_source(const ServerOptions& options) {
    if (options.id_token_keys) {
        auto loaded = load_id_token_keys(*options.id_token_keys);
        if (!loaded) return std::unexpected(loaded.error());
        return std::shared_ptr<KeySource>(KeySource::fixed(std::move(*loaded)));
    }
    if (options.id_token_keys_url.empty()) return nullptr;
    FetchLimits limits;
    if (const char* ca = std::getenv(test_keys_ca_variable); ca && *ca) limits.extra_ca_file = ca;
    auto source = KeySource::start([url = options.id_token_keys_url, limits] { return fetch_https(url, limits); },
                                   {.from = options.id_token_keys_url});
    if (!source) return std::unexpected(source.error());
    return std::shared_ptr<KeySource>(std::move(*source));
}

std::expected<TlsFiles, std::string> read_tls_files(const ServerOptions& options) {
    auto cert = read_small_file(*options.tls_cert);
    if (!cert) return std::unexpected(cert.error());
    auto key = read_small_file(*options.tls_key);
    if (!key) return std::unexpected(key.error());
    return TlsFiles{std::move(*cert), std::move(*key)};
}

// SIGHUP: the keys file and the TLS pair read again; what cannot be read or used keeps the
// old and says why.
void reload(const ServerOptions& options, Server& server, KeySource* keys) {
    if (options.id_token_keys && keys) {
        auto loaded = load_id_token_keys(*options.id_token_keys);
        if (!loaded) {
            log_line(cat("volbrand-server: SIGHUP: keeping the sign-in keys held: ", loaded.error()));
        } else {
            const std::size_t count = loaded->by_id.size();
            keys->replace(std::move(*loaded));
            log_line(
                cat("volbrand-server: SIGHUP: read ", count, " sign-in keys from ", options.id_token_keys->string()));
        }
    }
    if (options.tls_cert) {
        auto files = read_tls_files(options);
        auto taken = files ? server.reload_tls(*files) : std::unexpected(files.error());
        if (!taken)
            log_line(cat("volbrand-server: SIGHUP: keeping the TLS certificate in use: ", taken.error()));
        else
            log_line(
                cat("volbrand-server: SIGHUP: new connections get the certificate in ", options.tls_cert->string()));
    }
}

// Runs until the server should close, then closes it: at once on SIGINT; on SIGTERM after a
// drain that ends when nothing is left running, when `drain_for` has passed, or on a second
// signal. The signals stay caught while the server closes.
void serve_until_signalled(Server& server, std::chrono::seconds drain_for, const std::function<void()>& on_hangup,
                           const std::function<void()>& on_drain) {
    using Clock = std::chrono::steady_clock;
    boost::asio::io_context io;
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    boost::asio::signal_set hangups(io, SIGHUP);
    boost::asio::steady_timer watch(io);
    std::optional<Clock::time_point> deadline;

    std::function<void()> check = [&] {
        watch.expires_after(std::chrono::milliseconds(50));
        watch.async_wait([&](boost::system::error_code ec) {
            if (ec) return;
            if (server.drained()) {
                log_line("volbrand-server: drained: every match has ended and every player has gone; closing");
                return io.stop();
            }
            if (Clock::now() >= *deadline) {
                const ServerStats stats = server.stats();
                log_line(cat("volbrand-server: the drain ran out of time; closing the running matches (", stats.matches,
                             ") and their players (", stats.playing, ")"));
                return io.stop();
            }
            check();
        });
    };
    std::function<void(boost::system::error_code, int)> on_signal = [&](boost::system::error_code ec, int number) {
        if (ec) return;
        const char* name = number == SIGTERM ? "SIGTERM" : "SIGINT";
        if (number == SIGTERM && !deadline) {
            deadline = Clock::now() + drain_for;
            log_line(
                cat("volbrand-server: SIGTERM: draining: no new connections or rooms; closing when the "
                    "running matches end or in at most ",
                    drain_for.count(), " s (another SIGTERM closes at once)"));
            server.drain();
            on_drain();
            check();
            signals.async_wait(on_signal);
            return;
        }
        log_line(cat("volbrand-server: ", name, deadline ? " during the drain" : "", ": closing at once"));
        io.stop();
    };
    std::function<void(boost::system::error_code, int)> on_hangup_signal = [&](boost::system::error_code ec, int) {
        if (ec) return;
        on_hangup();
        hangups.async_wait(on_hangup_signal);
    };
    signals.async_wait(on_signal);
    hangups.async_wait(on_hangup_signal);
    io.run();

    std::cout << "stopping" << std::endl;
    server.stop();
}

int run(const ServerOptions& options) {
    // What goes wrong from here is an operator's business: timestamped lines.
    const auto fail = [](std::string_view why) {
        log_line(cat("volbrand-server: ", why));
        return 1;
    };
    auto keys = key_source(options);
    if (!keys) return fail(keys.error());

    ServerConfig config;
    config.address = options.address;
    config.port = options.port;
    config.lobby = options.lobby;
    config.limits.max_connections = options.max_connections;
    config.limits.max_connections_per_address = options.max_connections_per_address;
    config.limits.join_burst = static_cast<double>(options.join_burst);
    config.limits.sign_ins_per_minute = static_cast<double>(options.sign_ins_per_minute);
    config.admin = options.admin_listen;
    config.sign_in.id_tokens = *keys != nullptr || options.dev_sign_in;
    config.sign_in.names = options.name_sign_in;
    config.sign_in.password = options.password;
    if (!options.advertise.empty()) config.directory = DirectorySettings{options.database.string(), options.advertise};
    // What happens, for the host: one line each on standard output, unless --quiet.
    if (!options.quiet) config.events = event_line;
    if (options.tls_cert) {
        auto files = read_tls_files(options);
        if (!files) return fail(files.error());
        config.tls = std::move(*files);
    }

    auto accounts = AccountStore::open(options.database, {.session_lifetime = std::chrono::days(options.session_days)});
    if (!accounts) return fail(accounts.error());
    auto server = Server::start(std::move(config), std::move(*accounts), token_check(options, *keys));
    if (!server) return fail(server.error());
    for (const std::string& warning : start_warnings(options)) log_line(warning);
    std::cout << "listening on " << (*server)->url() << std::endl;
    if ((*server)->admin_port()) std::cout << "operators' endpoints on " << (*server)->admin_url() << std::endl;

    // Under Agones: ready now that it listens; the room count from the server's own counter.
    std::unique_ptr<AgonesSdk> agones;
    if (options.agones) {
        agones = std::make_unique<AgonesSdk>(AgonesSettings{.address = *options.agones},
                                             [&server = **server] { return server.stats().rooms; });
        agones->ready();
    }

    serve_until_signalled(
        **server, std::chrono::seconds(options.drain_seconds), [&] { reload(options, **server, keys->get()); },
        [&] {
            if (agones) agones->stop_health();
        });
    std::signal(SIGHUP, SIG_IGN);
    if (agones && !agones->shutdown(std::chrono::seconds(5)))
        log_line("volbrand-server: Agones SDK: the sidecar did not take the shutdown; stopping all the same");
    const ServerStats stats = (*server)->stats();
    std::cout << "stopped after " << stats.connections << " connections, " << stats.messages_in << " messages in, "
              << stats.messages_out << " out" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Until the signals are caught, and while the server closes, a reload asked for is ignored
    // rather than ending the server.
    std::signal(SIGHUP, SIG_IGN);
    std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto options = ServerOptions::parse(args);
    if (!options) {
        std::cerr << "volbrand-server: " << options.error() << "\n\n" << server_usage_text << '\n';
        return 2;
    }
    if (options->help) {
        std::cout << server_usage_text << '\n';
        return 0;
    }
    return run(*options);
}
