// The game service's HTTP API client: exchanging a sign-in provider's ID token for a session,
// reading the signed-in account and choosing its username. Every call blocks, so the App
// runs them through `spawn` on a background thread and polls the result once per frame.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "client/net/queue.hpp"

namespace vb {

// The signed-in account as the service describes it.
struct Player {
    std::string id;
    std::optional<std::string> username;

    friend bool operator==(const Player&, const Player&) = default;
};

struct BackendError {
    // The server no longer accepts the session (it answered 401).
    struct Unauthorized {
        friend bool operator==(const Unauthorized&, const Unauthorized&) = default;
    };
    // The server answered, but not with what was asked for; the text is shown as it is.
    struct Reply {
        std::string text;
        friend bool operator==(const Reply&, const Reply&) = default;
    };
    // No answer: name resolution, connection, TLS, time limit or I/O failed.
    struct Unreachable {
        std::string description;
        friend bool operator==(const Unreachable&, const Unreachable&) = default;
    };

    std::variant<Unauthorized, Reply, Unreachable> detail;

    friend bool operator==(const BackendError&, const BackendError&) = default;

    bool unauthorized() const { return std::holds_alternative<Unauthorized>(detail); }
    // What the App shows.
    std::string text() const;
};

template <typename T>
using BackendResult = std::expected<T, BackendError>;

// What a sign-in gives: the service's session token and the account.
struct SignedIn {
    std::string token;
    Player player;

    friend bool operator==(const SignedIn&, const SignedIn&) = default;
};

struct BackendOptions {
    // The limit on one whole request, from resolving the name to the last byte of the reply.
    std::chrono::milliseconds timeout{10000};
    // The longest reply body read; a longer one fails the call as a transport error.
    std::size_t max_reply_bytes = std::size_t{1} << 20;
};

class Backend {
public:
    // A client for the service at `server` ("https://volbrand.example/"); trailing slashes
    // are dropped so that paths join without a double slash.
    explicit Backend(std::string_view server, BackendOptions options = {});

    // The server address without trailing slashes; every request URL starts with it.
    const std::string& base() const { return base_; }

    // POST /api/auth/google with {"id_token":...}: the session token and the account.
    BackendResult<SignedIn> sign_in(std::string_view id_token) const;
    // GET /api/me with the session: the account.
    BackendResult<Player> me(std::string_view token) const;
    // PUT /api/me/username with {"username":...}: the account after the change.
    BackendResult<Player> pick_username(std::string_view token, std::string_view username) const;

    // Copies share one connection pool, DNS cache and TLS session cache.
    struct Agent;

private:
    std::string base_;
    std::shared_ptr<Agent> agent_;
};

// The standard reason phrase of an HTTP status code ("Service Unavailable" for 503), or an
// empty text for a code without one.
std::string_view reason_phrase(long status);

// Reads a `Player` from a reply: an object with a string `id` and an optional `username`
// that is a string or null; other members are ignored.
BackendResult<Player> parse_player(const nlohmann::json& value);

// How a reply that arrived is read, by status and body: a sign-in's, and an account's (the
// replies of `me` and `pick_username`).
BackendResult<SignedIn> read_sign_in_reply(long status, std::string_view body);
BackendResult<Player> read_player_reply(long status, std::string_view body);

// The receiving end of one background call: `poll` hands over the single result once it
// has arrived. Dropping it discards a result that comes later.
template <typename T>
class Pending {
public:
    explicit Pending(std::shared_ptr<Queue<T>> queue) : queue_(std::move(queue)) {}
    Pending(Pending&&) noexcept = default;
    Pending& operator=(Pending&& other) noexcept {
        if (this != &other) {
            close();
            queue_ = std::move(other.queue_);
        }
        return *this;
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() { close(); }

    // The result, once, without waiting.
    std::optional<T> poll() { return queue_ ? queue_->try_pop() : std::nullopt; }

private:
    void close() {
        if (queue_) queue_->close();
    }
    std::shared_ptr<Queue<T>> queue_;
};

// Runs `job` on a detached thread of its own and returns the end its result arrives on.
// Failing to start the thread throws std::system_error, which the program treats as fatal.
template <typename Job>
auto spawn(Job job) -> Pending<std::invoke_result_t<Job&>> {
    using Result = std::invoke_result_t<Job&>;
    auto queue = std::make_shared<Queue<Result>>();
    std::thread([queue, job = std::move(job)]() mutable {
        // A queue closed by now belongs to a screen that lost interest: the push is refused.
        queue->push(job());
    }).detach();
    return Pending<Result>(std::move(queue));
}

}  // namespace vb
