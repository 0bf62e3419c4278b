// The game server's command line. See options.hpp.
#include "server/options.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/text.hpp"
#include "server/accounts/accounts.hpp"
#include "server/accounts/key_source.hpp"
#include "server/fleet/room_directory.hpp"
#include "server/net/server.hpp"

namespace vb::server {
namespace {

// Reads the whole of `text` as one number, or gives nothing. A sign the type cannot hold, a
// leading space or an overflow is refused: "-1" fails for an unsigned type and "70000" for a
// 16-bit one.
template <class Number>
std::optional<Number> number(std::string_view text) {
    Number value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first character that does not fit, so "80x" would pass as 80
    // without the test on `end`.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "ADDRESS:PORT" or "[IPV6]:PORT", the value of `flag`.
std::expected<ListenAddress, std::string> listen_address(std::string_view flag, std::string_view text) {
    std::string_view host;
    std::string_view port;
    if (text.starts_with('[')) {
        // The brackets keep the colons of an IPv6 address apart from the one before the port. For
        // "[::1]:8080", `close` is 4, so the host is the 3 characters from 1, "::1", and the port
        // starts at 6.
        const std::size_t close = text.find("]:");
        if (close == std::string_view::npos) return std::unexpected(cat(flag, ": `", text, "` is not [ADDRESS]:PORT"));
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::unexpected(cat(flag, ": `", text, "` is not ADDRESS:PORT"));
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    const auto number_port = number<std::uint16_t>(port);
    // An empty port has already failed in number(), while port 0 passes and means a free one. The
    // host is only checked for being there, not for being an address.
    if (host.empty() || !number_port)
        return std::unexpected(cat(flag, ": `", text, "` needs an address and a port from 0 to 65535"));
    return ListenAddress{std::string(host), *number_port};
}

}  // namespace

// Works in two passes: the loop checks each value by itself, and the checks after it compare
// options with each other, so their order on the command line does not matter. The first error
// ends the parse; a repeated option overwrites its earlier value. `args` must not include the
// program's name, since args[0] is already read as an option.
std::expected<ServerOptions, std::string> ServerOptions::parse(std::span<const std::string_view> args) {
    ServerOptions o;
    bool agones = false;  // --agones, without an address of the sidecar so far
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view flag = args[i];
        if (flag == "--help" || flag == "-h") {
            o.help = true;
            continue;
        }
        if (flag == "--dev-sign-in") {
            o.dev_sign_in = true;
            continue;
        }
        if (flag == "--name-sign-in") {
            o.name_sign_in = true;
            continue;
        }
        if (flag == "--quiet") {
            o.quiet = true;
            continue;
        }
        if (flag == "--agones") {
            agones = true;
            continue;
        }
        // The options that stand alone have been dealt with above, so whatever gets here must be
        // followed by a value.
        if (i + 1 >= args.size()) {
            if (flag.starts_with("--")) return std::unexpected(cat(flag, " needs a value"));
            return std::unexpected(cat("unknown argument `", flag, "`"));
        }
        // Steps over the value, so that the loop's own increment lands on the next option. The
        // helpers below read `flag` and `value` by reference; each returns the error's text, or
        // nothing after storing the number, and leaves `out` alone on failure.
        const std::string_view value = args[++i];
        const auto rate = [&](unsigned& out) -> std::optional<std::string> {
            const auto n = number<unsigned>(value);
            if (!n || *n < 1 || *n > 1000)
                return cat(flag, " needs a whole number from 1 to 1000, found `", value, "`");
            out = *n;
            return std::nullopt;
        };
        const auto seconds = [&](float& out, int low, int high) -> std::optional<std::string> {
            const auto n = number<float>(value);
            // from_chars accepts "nan" and "inf" for a float, and a NaN compares false with both
            // bounds, so the range test alone would let it through.
            if (!n || !std::isfinite(*n) || *n < static_cast<float>(low) || *n > static_cast<float>(high))
                return cat(flag, " needs seconds from ", low, " to ", high, ", found `", value, "`");
            out = *n;
            return std::nullopt;
        };
        const auto count = [&](std::size_t& out) -> std::optional<std::string> {
            const auto n = number<std::size_t>(value);
            if (!n || *n < 1) return cat(flag, " needs a whole number of at least 1, found `", value, "`");
            out = *n;
            return std::nullopt;
        };
        const auto whole = [&](unsigned& out, unsigned high) -> std::optional<std::string> {
            const auto n = number<unsigned>(value);
            if (!n || *n < 1 || *n > high)
                return cat(flag, " needs a whole number from 1 to ", high, ", found `", value, "`");
            out = *n;
            return std::nullopt;
        };
        // Set by the branches that use the helpers and looked at once, after the chain; the other
        // branches return their errors directly.
        std::optional<std::string> problem;
        if (flag == "--listen") {
            const auto parsed = listen_address(flag, value);
            if (!parsed) return std::unexpected(parsed.error());
            o.address = parsed->address;
            o.port = parsed->port;
        } else if (flag == "--admin-listen") {
            auto parsed = listen_address(flag, value);
            if (!parsed) return std::unexpected(parsed.error());
            o.admin_listen = std::move(*parsed);
        } else if (flag == "--drain-seconds") {
            // Not left to whole(), because 0 is a valid value here.
            const auto n = number<unsigned>(value);
            if (!n || *n > 86400)
                return std::unexpected(cat(flag, " needs whole seconds from 0 to 86400, found `", value, "`"));
            o.drain_seconds = *n;
        } else if (flag == "--sign-ins-per-minute") {
            problem = whole(o.sign_ins_per_minute, 10000);
        } else if (flag == "--session-days") {
            problem = whole(o.session_days, 3650);
        } else if (flag == "--agones-sdk") {
            auto address = parse_agones_address(value);
            if (!address) return std::unexpected(address.error());
            o.agones = std::move(*address);
        } else if (flag == "--advertise") {
            // The result serves only as a check of the form; the text is kept as it was given.
            if (!advertised_address(value, 1))
                return std::unexpected(cat(flag, ": `", value, "` is not ws://HOST[:PORT] with HOST an IP address"));
            o.advertise = value;
        } else if (flag == "--database") {
            o.database = value;
        } else if (flag == "--password-file") {
            o.password_file = value;
        } else if (flag == "--id-token-keys") {
            if (value.starts_with("https://"))
                o.id_token_keys_url = value;
            else if (value.find("://") != std::string_view::npos)
                return std::unexpected(cat(flag, ": the keys are fetched over https:// only, not `", value, "`"));
            else
                o.id_token_keys = value;
        } else if (flag == "--project") {
            o.project = value;
        } else if (flag == "--tls-cert") {
            o.tls_cert = value;
        } else if (flag == "--tls-key") {
            o.tls_key = value;
        } else if (flag == "--tick") {
            problem = rate(o.lobby.tick_hz);
        } else if (flag == "--snapshot-rate") {
            problem = rate(o.lobby.snapshot_hz);
        } else if (flag == "--match-seconds") {
            problem = seconds(o.lobby.match_seconds, 1, 86400);
        } else if (flag == "--results-pause") {
            problem = seconds(o.lobby.results_pause, 0, 600);
        } else if (flag == "--max-connections") {
            problem = count(o.max_connections);
        } else if (flag == "--max-connections-per-address") {
            problem = count(o.max_connections_per_address);
        } else if (flag == "--join-burst") {
            problem = count(o.join_burst);
        } else {
            return std::unexpected(cat("unknown option `", flag, "`"));
        }
        if (problem) return std::unexpected(*problem);
    }
    // Help skips the checks between options and the reading of the password file, so `--help`
    // alone does not fail for want of a sign-in method. A malformed option beside it has still
    // been refused in the loop.
    if (o.help) return o;

    if (!o.advertise.empty() && !is_database_address(o.database.string()))
        return std::unexpected("--advertise shares rooms through the database: give a PostgreSQL --database");
    // An address from --agones-sdk wins, before or after --agones; the environment is consulted
    // only without one.
    if (agones && !o.agones) {
        auto address = agones_address_from_environment(agones_port_variable);
        if (!address) return std::unexpected(cat("--agones: ", address.error()));
        o.agones = std::move(*address);
    }

    // Compared after the loop so that a rate left at its default is checked against the one given.
    // Equal rates pass; --tick 20 with --snapshot-rate 30 does not.
    if (o.lobby.snapshot_hz > o.lobby.tick_hz)
        return std::unexpected(
            cat("--snapshot-rate (", o.lobby.snapshot_hz, ") must not exceed --tick (", o.lobby.tick_hz, ")"));
    if (o.tls_cert.has_value() != o.tls_key.has_value()) return std::unexpected("--tls-cert and --tls-key go together");
    if ((o.id_token_keys || !o.id_token_keys_url.empty()) && o.project.empty())
        return std::unexpected("--id-token-keys needs --project");
    // The provider's own address when the project is given alone.
    if (!o.project.empty() && !o.id_token_keys && o.id_token_keys_url.empty())
        o.id_token_keys_url = default_id_token_keys_url;
    // A project has its keys by now, given or by the default URL, so the project alone tells
    // whether ID tokens can be used.
    if (o.project.empty() && !o.dev_sign_in && !o.name_sign_in)
        return std::unexpected(
            "nobody could sign in: give --id-token-keys and --project, --dev-sign-in or --name-sign-in");
    if (o.password_file && !o.name_sign_in)
        return std::unexpected("--password-file is the password of name sign-in: give --name-sign-in too");
    if (o.dev_sign_in && !is_loopback(o.address))
        return std::unexpected(
            cat("--dev-sign-in lets anyone sign in as anyone, so it listens on a loopback "
                "address only (127.0.0.1 or ::1), not ",
                o.address));
    // Left until last, so the file is opened only for a command line that has passed every other
    // check.
    if (o.password_file) {
        auto password = read_password_file(*o.password_file);
        if (!password) return std::unexpected(password.error());
        o.password = std::move(*password);
    }
    return o;
}

// Unlike the errors of parse(), these do not make the options invalid. Loopback addresses are left
// out because their traffic stays on the machine.
std::vector<std::string> start_warnings(const ServerOptions& options) {
    std::vector<std::string> warnings;
    if (options.name_sign_in && !options.tls_cert && !is_loopback(options.address))
        warnings.emplace_back(
            "warning: names and passwords cross the network in the clear; give --tls-cert and --tls-key to "
            "encrypt them");
    return warnings;
}

// Reads the file to its end, up to a limit, and drops one line ending. Each failure comes back as
// a message that names the file but never quotes its contents.
std::expected<std::string, std::string> read_password_file(const std::filesystem::path& file) {
    constexpr std::size_t most = 64 * 1024;
    const auto cannot = [&](std::string_view reason) {
        return std::unexpected(cat("cannot read the password file ", file.string(), ": ", reason));
    };
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return cannot(std::strerror(errno));
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // A signal can interrupt the read before any data arrives; that is no failure, so it is
        // tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // close() may overwrite errno, so the reason is saved first.
            const int error = errno;
            ::close(fd);
            return cannot(std::strerror(error));
        }
        if (got == 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
        // Checked after every chunk, so an endless source such as a device is given up after at
        // most one chunk beyond the limit. The line ending counts: exactly 65536 bytes pass, 65537
        // do not.
        if (text.size() > most) {
            ::close(fd);
            return cannot("larger than 64 KiB");
        }
    }
    ::close(fd);
    // "\r\n" is tested first, since it also ends in '\n' and would otherwise leave its '\r' in the
    // password. Only one ending goes: "secret\n\n" becomes "secret\n", and spaces stay.
    if (text.ends_with("\r\n"))
        text.resize(text.size() - 2);
    else if (text.ends_with('\n'))
        text.resize(text.size() - 1);
    // Tested after the trim, so a file with nothing but a line break counts as empty too.
    if (text.empty()) return std::unexpected(cat("the password file ", file.string(), " is empty"));
    return text;
}

}  // namespace vb::server
