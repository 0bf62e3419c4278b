// The provider's keys kept fresh. See key_source.hpp.
//
// The fetch uses Beast's HTTP client over Asio's OpenSSL stream rather than libcurl: the
// server already links both Boost and OpenSSL, and its build on a host without a display
// (the `server` preset) keeps curl out of reach. The fetch runs on a private io_context on
// the source's own thread, never the server's, and run_for bounds it as a whole.
#include "server/accounts/key_source.hpp"

// Asio's coroutine support uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <random>

#include <openssl/err.h>

#include "core/text.hpp"
#include "server/base/log.hpp"

namespace vb::server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct Address {
    std::string host;
    std::string port = "443";
    std::string target = "/";
};

std::expected<Address, std::string> https_address(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme)) return std::unexpected(cat("the keys address must be https://, not ", url));
    url.remove_prefix(scheme.size());
    const std::size_t slash = url.find('/');
    std::string_view authority = url.substr(0, slash);
    Address address;
    if (slash != std::string_view::npos) address.target = std::string(url.substr(slash));
    if (authority.find('@') != std::string_view::npos) return std::unexpected("the keys address must not hold a user");
    std::string_view port;
    // An IPv6 host has colons of its own, so the brackets have to be taken off before a colon can
    // mean a port.
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::unexpected("the keys address has a bad IPv6 host");
        address.host = std::string(authority.substr(1, close - 1));
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return std::unexpected("the keys address has a bad port");
            port = authority.substr(close + 2);
        }
    } else {
        const std::size_t colon = authority.find(':');
        address.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (address.host.empty()) return std::unexpected("the keys address has no host");
    if (!port.empty()) {
        unsigned number = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
        // from_chars stops at the first character that is not a digit, so "443x" parses as 443;
        // comparing end with the end of the text is what refuses it.
        if (ec != std::errc{} || end != port.data() + port.size() || number == 0 || number > 65535)
            return std::unexpected("the keys address has a bad port");
        address.port = std::string(port);
    }
    return address;
}

// GCC 12 warns falsely here that Asio's coroutine frame is freed by a mismatched operator
// delete: Asio gives the frame its own pair (a recycling allocator), which GCC does not see.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> get(Address address, asio::ssl::context& tls, FetchLimits limits,
                          std::shared_ptr<std::expected<KeyFetch, std::string>> result) {
    auto executor = co_await asio::this_coro::executor;
    boost::system::error_code ec;
    // Holds ec by reference, so the message is that of the step that has just failed. It must be
    // called before ec is used again.
    const auto failed = [&](std::string_view step) { *result = std::unexpected(cat(step, ": ", ec.message())); };
    tcp::resolver resolver(executor);
    const auto endpoints =
        co_await resolver.async_resolve(address.host, address.port, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return failed(cat("cannot find ", address.host));

    beast::ssl_stream<beast::tcp_stream> stream(executor, tls);
    // The name the certificate must carry, and the one sent for the server to choose it by.
    stream.set_verify_mode(asio::ssl::verify_peer);
    stream.set_verify_callback(asio::ssl::host_name_verification(address.host));
    // A failure here is tolerated: the handshake goes on without the name, and the error is
    // cleared so that later TLS calls on this thread do not take it for their own.
    if (!SSL_set_tlsext_host_name(stream.native_handle(), address.host.c_str())) ERR_clear_error();
    // Set once and not renewed, so connecting, the handshake, the request and the answer share
    // this one deadline. The name lookup above is not under it; only run_for in fetch_https limits
    // that.
    beast::get_lowest_layer(stream).expires_after(limits.timeout);
    co_await beast::get_lowest_layer(stream).async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return failed(cat("cannot connect to ", address.host));
    co_await stream.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return failed(cat("no TLS with ", address.host));

    http::request<http::empty_body> request{http::verb::get, address.target, 11};
    request.set(http::field::host, address.host);
    request.set(http::field::user_agent, "volbrand-server");
    request.set(http::field::accept, "application/json");
    request.set(http::field::connection, "close");
    co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return failed("cannot send the request");

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    // Past this size the read ends with body_limit instead of growing the string further, and that
    // error gets its own message below.
    parser.body_limit(limits.max_body);
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::body_limit) {
        *result = std::unexpected(cat("the answer is larger than ", limits.max_body, " bytes"));
        co_return;
    }
    if (ec) co_return failed("no whole answer");
    const auto& response = parser.get();
    // Redirects are not followed: a 301 or 302 is a failure like any other status but 200.
    if (response.result_int() != 200) {
        *result = std::unexpected(cat("the answer is HTTP ", response.result_int()));
        co_return;
    }
    // An absent header reads as empty text, for which max_age_of answers nothing and
    // refresh_interval falls back to its default.
    const auto cache = response[http::field::cache_control];
    *result = KeyFetch{response.body(), max_age_of(std::string_view(cache.data(), cache.size()))};
    // The connection closes as the stream goes; a close_notify is not waited for.
}
#pragma GCC diagnostic pop

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::expected<KeyFetch, std::string> fetch_https(std::string_view url, const FetchLimits& limits) {
    const auto address = https_address(url);
    if (!address) return std::unexpected(address.error());

    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                    asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    boost::system::error_code ec;
    tls.set_default_verify_paths(ec);
    if (ec) return std::unexpected(cat("cannot read the system's certificate authorities: ", ec.message()));
    // Added to the system's authorities, not used in their place.
    if (limits.extra_ca_file) {
        tls.load_verify_file(limits.extra_ca_file->string(), ec);
        if (ec) return std::unexpected(cat("cannot read ", limits.extra_ca_file->string(), ": ", ec.message()));
    }

    // Starts out as the timeout error, which get() overwrites once it has an outcome. If run_for
    // gives up first, this is what the caller receives.
    auto result = std::make_shared<std::expected<KeyFetch, std::string>>(
        std::unexpected(cat("no answer within ", limits.timeout.count(), " ms")));
    {
        // The block destroys the io_context, and with it an unfinished get() and its stream,
        // before the error queue is cleared and the result read. The coroutine refers to tls, so
        // tls has to outlive it.
        asio::io_context io{1};
        asio::co_spawn(io, get(*address, tls, limits, result), asio::detached);
        // Returns as soon as get() has finished and no work is left; the timeout is only the upper
        // limit.
        io.run_for(limits.timeout);
        // Whatever is still under way is dropped with the io_context, the result untouched.
        io.stop();
    }
    ERR_clear_error();
    return *result;
}

// Takes the first max-age that has a value: "public, max-age=19845, must-revalidate" gives 19845
// seconds. Names are compared without regard to case, and a malformed number gives nothing even if
// another directive follows.
std::optional<std::chrono::seconds> max_age_of(std::string_view cache_control) {
    while (!cache_control.empty()) {
        const std::size_t comma = cache_control.find(',');
        const std::string_view directive = trimmed(cache_control.substr(0, comma));
        cache_control = comma == std::string_view::npos ? std::string_view{} : cache_control.substr(comma + 1);
        constexpr std::string_view name = "max-age=";
        // Also guards the comparison below, which reads name.size() characters of the directive
        // without checking its length.
        if (directive.size() <= name.size()) continue;
        if (!std::equal(name.begin(), name.end(), directive.begin(),
                        [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
            continue;
        const std::string_view value = directive.substr(name.size());
        std::int64_t seconds = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
        // A number too large for 64 bits still means a very long time, so it becomes 2^40 seconds,
        // which refresh_interval then cuts to a day.
        if (ec == std::errc::result_out_of_range) return std::chrono::seconds(std::int64_t{1} << 40);
        if (ec != std::errc{} || end != value.data() + value.size() || seconds < 0) return std::nullopt;
        return std::chrono::seconds(seconds);
    }
    return std::nullopt;
}

std::chrono::seconds refresh_interval(std::optional<std::chrono::seconds> max_age) {
    using std::chrono::seconds;
    if (!max_age) return std::chrono::hours(1);
    // A max-age of 0 still leaves a minute between refreshes, and one of a week is cut to a day.
    return std::clamp(*max_age, seconds(60), seconds(24 * 3600));
}

// Doubles from 5 s with each failure in a row: 1 gives 5 s, 2 gives 10 s, 6 gives 160 s, and from
// 7 on it is the 300 s ceiling. Jitter then takes off up to half, so the first retry comes after
// 2.5 to 5 s.
std::chrono::milliseconds retry_delay(unsigned failures, double jitter) {
    using std::chrono::milliseconds;
    const milliseconds ceiling = std::chrono::minutes(5);
    milliseconds delay = std::chrono::seconds(5);
    // Stopping at the ceiling also keeps a long run of failures from overflowing the delay.
    for (unsigned i = 1; i < failures && delay < ceiling; ++i) delay *= 2;
    delay = std::min(delay, ceiling);
    jitter = std::clamp(jitter, 0.0, 1.0);
    return milliseconds(static_cast<std::int64_t>(static_cast<double>(delay.count()) * (1.0 - jitter / 2)));
}

// ---- KeySource

KeySource::KeySource(Fetch fetch, Settings settings, std::shared_ptr<const IdTokenKeys> keys)
        : fetch_(std::move(fetch)), settings_(std::move(settings)), keys_(std::move(keys)) {
    if (!settings_.log) settings_.log = [](std::string_view line) { log_line(line); };
}

// The first fetch runs on the caller's thread and blocks it. A source is made only once usable
// keys are in hand, so run() has a set to keep when a later refresh fails.
std::expected<std::unique_ptr<KeySource>, std::string> KeySource::start(Fetch fetch, Settings settings) {
    const auto first = fetch();
    if (!first) return std::unexpected(cat("cannot fetch the sign-in keys from ", settings.from, ": ", first.error()));
    auto keys = parse_id_token_keys(first->body);
    if (!keys) return std::unexpected(cat("the sign-in keys from ", settings.from, " cannot be used: ", keys.error()));
    std::unique_ptr<KeySource> source(
        new KeySource(std::move(fetch), std::move(settings), std::make_shared<const IdTokenKeys>(std::move(*keys))));
    // due_ and fetches_ are written without the lock, which is sound only because the thread does
    // not exist yet; it has to be started last.
    source->due_ = source->settings_.now() + refresh_interval(first->max_age);
    source->fetches_ = 1;
    // The thread keeps a plain pointer. It stays good when the unique_ptr is moved, and the
    // destructor joins before the object goes.
    source->thread_ = std::thread([raw = source.get()] { raw->run(); });
    return source;
}

// No thread is started, so the empty fetch is not called, and after_unknown_key sees an unjoinable
// thread and answers at once with the keys held.
std::unique_ptr<KeySource> KeySource::fixed(IdTokenKeys keys) {
    return std::unique_ptr<KeySource>(new KeySource({}, {}, std::make_shared<const IdTokenKeys>(std::move(keys))));
}

KeySource::~KeySource() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so run() cannot test the flag, miss the change and then go to sleep
        // past the notification.
        stopping_ = true;
    }
    wake_.notify_all();
    done_.notify_all();
    // A fetch under way is not interrupted: run() looks at stopping_ again only after fetch_ has
    // returned, and the join waits for that.
    if (thread_.joinable()) thread_.join();
}

std::shared_ptr<const IdTokenKeys> KeySource::current() const {
    std::lock_guard lock(mutex_);
    // The caller gets its own share of an immutable set, so it can go on using it without the lock
    // while a refresh puts another in place.
    return keys_;
}

// The refresh schedule is left as it is, so the next successful fetch replaces these keys too.
void KeySource::replace(IdTokenKeys keys) {
    auto fresh = std::make_shared<const IdTokenKeys>(std::move(keys));
    std::lock_guard lock(mutex_);
    keys_ = std::move(fresh);
}

std::uint64_t KeySource::fetches() const {
    std::lock_guard lock(mutex_);
    return fetches_;
}

std::shared_ptr<const IdTokenKeys> KeySource::after_unknown_key() {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) return keys_;
    const auto now = settings_.now();
    // Tokens naming unknown keys may come in numbers; within the gap after the last request they
    // get the held set at once, without a fetch or a wait.
    if (last_unknown_ && now - *last_unknown_ < settings_.unknown_key_gap) return keys_;
    last_unknown_ = now;
    asked_ = true;
    const std::uint64_t before = fetches_;
    wake_.notify_all();
    // The fetch asked for is the one that ends after this one is taken up by the thread: the
    // count moves past one that was already under way.
    done_.wait_for(lock, settings_.unknown_key_wait, [&] { return stopping_ || (fetches_ > before && !asked_); });
    // Also reached when the wait runs out, the fetch fails or the source is stopping, so the set
    // may still lack the key.
    return keys_;
}

// Holds the lock except while fetching, parsing and logging, so current() does not wait for the
// network.
void KeySource::run() {
    std::mt19937 random{std::random_device{}()};
    std::uniform_real_distribution<double> jitter(0.0, 1.0);
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // due_ is measured on settings_.now(), so it is compared after each poll rather than slept
        // until. A scheduled refresh can therefore start up to about one poll late; a request
        // wakes the thread at once.
        wake_.wait_for(lock, settings_.poll, [&] { return stopping_ || asked_; });
        if (stopping_) break;
        if (!asked_ && settings_.now() < due_) continue;
        // Cleared before the fetch, not after, so that a request made while it runs stays set and
        // brings another round.
        asked_ = false;
        lock.unlock();
        auto got = fetch_();
        std::expected<IdTokenKeys, std::string> keys =
            got ? parse_id_token_keys(got->body) : std::unexpected(got.error());
        lock.lock();
        ++fetches_;
        if (keys) {
            keys_ = std::make_shared<const IdTokenKeys>(std::move(*keys));
            failures_ = 0;
            due_ = settings_.now() + refresh_interval(got->max_age);
        } else {
            // Counted up first, so the first failure passes 1 and gets the shortest delay. A body
            // that does not parse counts as a failure just as a failed fetch does.
            const auto delay = retry_delay(++failures_, jitter(random));
            due_ = settings_.now() + delay;
            // Read before unlocking, because replace() may change keys_ while the line is being
            // logged.
            const std::size_t kept = keys_->by_id.size();
            lock.unlock();
            // The delay is rounded to the nearest second for the log: 2500 ms is shown as 3 s.
            settings_.log(cat("volbrand-server: cannot refresh the sign-in keys from ", settings_.from, ": ",
                              keys.error(), "; keeping the ", kept, " keys held; trying again in ",
                              (delay.count() + 500) / 1000, " s"));
            lock.lock();
        }
        // Done after failures as well, so a caller in after_unknown_key need not sit out its whole
        // wait.
        done_.notify_all();
    }
}

std::expected<std::string, std::string> verify_id_token(std::string_view token, KeySource& keys,
                                                        const IdTokenCheck& check) {
    auto set = keys.current();
    const auto kid = id_token_key_id(token);
    // The key id is read before any signature check and serves only to decide whether to ask for
    // fresh keys. A token without a readable one goes straight to the full check, which refuses
    // it.
    if (kid && !set->by_id.contains(*kid)) set = keys.after_unknown_key();
    return verify_id_token(token, *set, check);
}

}  // namespace vb::server
