// Where the sign-in provider's keys come from while the server runs: a file read at start
// (and again on SIGHUP), or the provider's https address, fetched at start, again when its
// Cache-Control max-age runs out, and at once when a token names a key id the set lacks (at
// most once a minute). Fetching runs on a thread of the source's own; the key set is
// swapped whole under a mutex, so a reader holds one set, old or new, for as long as it
// checks a token.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "server/accounts/id_token.hpp"

namespace vb::server {

// The provider's published address for its ID-token certificates (key id -> PEM certificate).
inline constexpr std::string_view default_id_token_keys_url =
    "https://www.googleapis.com/robot/v1/metadata/x509/securetoken@system.gserviceaccount.com";

// Names a PEM file of extra certificate authorities that key fetches trust besides the
// system's. Only the tests set it, for the authority they make at run time; a server in
// service never needs it.
inline constexpr const char* test_keys_ca_variable = "VOLBRAND_TEST_ONLY_KEYS_CA_FILE";

// One fetched key set: the body and the Cache-Control max-age, when it has one.
struct KeyFetch {
    std::string body;
    std::optional<std::chrono::seconds> max_age;
};

struct FetchLimits {
    std::size_t max_body = std::size_t{1} << 20;  // 1 MiB
    std::chrono::milliseconds timeout{10000};     // the whole fetch: resolving to the last byte
    std::optional<std::filesystem::path> extra_ca_file;
};

// GET over https only, the certificate and host name checked against the system's roots
// (and `extra_ca_file`); a status other than 200, a body over the limit or a fetch over the
// time are failures, described.
std::expected<KeyFetch, std::string> fetch_https(std::string_view url, const FetchLimits& limits = {});

// The max-age of a Cache-Control header's value, if it has a well-formed one.
std::optional<std::chrono::seconds> max_age_of(std::string_view cache_control);

// How long a fetched set is used before the next fetch: its max-age within 60 s and 24 h,
// or 1 h when it has none.
std::chrono::seconds refresh_interval(std::optional<std::chrono::seconds> max_age);

// How long after the `failures`-th failure in a row the next try comes: 5 s doubling up to
// 5 min, of which `jitter` (0 to 1) takes away up to half, so that many servers do not try
// again in step.
std::chrono::milliseconds retry_delay(unsigned failures, double jitter);

class KeySource {
public:
    using Clock = std::chrono::steady_clock;
    using Fetch = std::function<std::expected<KeyFetch, std::string>()>;

    struct Settings {
        std::string from;  // what is fetched, for the log lines
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        std::chrono::milliseconds poll{1000};              // how often the thread looks at the clock
        std::chrono::seconds unknown_key_gap{60};          // at most one fetch for unknown keys per this
        std::chrono::milliseconds unknown_key_wait{3000};  // how long a token check waits for it
        std::function<void(std::string_view)> log;         // failures; log_line when empty
    };

    // Fetches once now (a failure is returned) and then keeps the set fresh on a thread.
    static std::expected<std::unique_ptr<KeySource>, std::string> start(Fetch fetch, Settings settings);
    // A set that changes only when replaced (a key file).
    static std::unique_ptr<KeySource> fixed(IdTokenKeys keys);

    ~KeySource();
    KeySource(const KeySource&) = delete;
    KeySource& operator=(const KeySource&) = delete;

    std::shared_ptr<const IdTokenKeys> current() const;
    void replace(IdTokenKeys keys);
    // For a token whose key id the current set lacks: asks for a fetch now unless one was
    // asked for this way within the gap, waits for it at most the wait, and returns the set
    // then current.
    std::shared_ptr<const IdTokenKeys> after_unknown_key();
    // Fetches finished, good or not, since start.
    std::uint64_t fetches() const;

private:
    KeySource(Fetch fetch, Settings settings, std::shared_ptr<const IdTokenKeys> keys);
    void run();

    Fetch fetch_;
    Settings settings_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;  // the thread: stop, or a fetch asked for
    std::condition_variable done_;  // the waiters: a fetch finished
    std::shared_ptr<const IdTokenKeys> keys_;
    Clock::time_point due_;
    std::optional<Clock::time_point> last_unknown_;
    unsigned failures_ = 0;
    std::uint64_t fetches_ = 0;
    bool asked_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// Checks a token against the source's set; when its key id is not in the set, once more
// against the set after_unknown_key gives.
std::expected<std::string, std::string> verify_id_token(std::string_view token, KeySource& keys,
                                                        const IdTokenCheck& check);

}  // namespace vb::server
