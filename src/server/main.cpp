// volbrand-server: the game server program. Reads its options, opens the accounts database,
// starts the server, prints where it listens, and runs until SIGINT or SIGTERM.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "server/accounts.hpp"
#include "server/api.hpp"
#include "server/id_token.hpp"
#include "server/options.hpp"
#include "server/server.hpp"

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

// How ID tokens are checked: the provider's signed tokens with the key file, and with
// --dev-sign-in also the development tokens "dev:NAME".
IdTokenCheckFn token_check(const ServerOptions& options, std::shared_ptr<const IdTokenKeys> keys) {
    return [dev = options.dev_sign_in, project = options.project,
            keys = std::move(keys)](std::string_view token) -> std::expected<std::string, std::string> {
        if (dev && token.starts_with("dev:")) return check_dev_token(token);
        if (!keys) return std::unexpected("this server accepts development sign-ins only");
        const auto now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        const auto subject = verify_id_token(token, *keys, IdTokenCheck{project, now});
        if (!subject) return std::unexpected(subject.error());
        return cat("google:", *subject);
    };
}

int run(const ServerOptions& options) {
    std::shared_ptr<const IdTokenKeys> keys;
    if (options.id_token_keys) {
        auto loaded = load_id_token_keys(*options.id_token_keys);
        if (!loaded) {
            std::cerr << "volbrand-server: " << loaded.error() << '\n';
            return 1;
        }
        keys = std::make_shared<const IdTokenKeys>(std::move(*loaded));
    }

    ServerConfig config;
    config.address = options.address;
    config.port = options.port;
    config.lobby = options.lobby;
    config.limits.max_connections = options.max_connections;
    config.limits.max_connections_per_address = options.max_connections_per_address;
    config.limits.join_burst = static_cast<double>(options.join_burst);
    if (options.tls_cert) {
        auto cert = read_small_file(*options.tls_cert);
        auto key = cert ? read_small_file(*options.tls_key) : cert;
        if (!cert || !key) {
            std::cerr << "volbrand-server: " << (cert ? key.error() : cert.error()) << '\n';
            return 1;
        }
        config.tls = TlsFiles{std::move(*cert), std::move(*key)};
    }

    auto accounts = AccountStore::open(options.database);
    if (!accounts) {
        std::cerr << "volbrand-server: " << accounts.error() << '\n';
        return 1;
    }
    auto server = Server::start(std::move(config), std::move(*accounts), token_check(options, keys));
    if (!server) {
        std::cerr << "volbrand-server: " << server.error() << '\n';
        return 1;
    }
    std::cout << "listening on " << (*server)->url() << std::endl;

    boost::asio::io_context signals_io;
    boost::asio::signal_set signals(signals_io, SIGINT, SIGTERM);
    signals.async_wait([](boost::system::error_code, int) {});
    signals_io.run();  // returns once a signal has come

    std::cout << "stopping" << std::endl;
    (*server)->stop();
    const ServerStats stats = (*server)->stats();
    std::cout << "stopped after " << stats.connections << " connections, " << stats.messages_in << " messages in, "
              << stats.messages_out << " out" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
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
