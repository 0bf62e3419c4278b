// The service API client on libcurl: one easy handle per call, all of them on one share
// handle (connections, DNS answers and TLS sessions are reused across calls and threads).
#include "client/account/backend.hpp"

#include <curl/curl.h>

#include <array>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/json_parse.hpp"
#include "core/text.hpp"
#include "platform/trust.hpp"

namespace vb::account {

// std::visit picks the overload for the alternative held in `detail`, so an alternative that no
// overload accepts stops the build. An empty `Refused` reason falls back to the sign-in text,
// while an empty `Reply` text is passed on unchanged.
std::string BackendError::text() const {
    struct Text {
        std::string operator()(const Unauthorized&) const { return "please sign in again"; }
        std::string operator()(const Refused& refused) const {
            return refused.reason.empty() ? "please sign in again" : refused.reason;
        }
        std::string operator()(const Reply& reply) const { return reply.text; }
        std::string operator()(const Unreachable& u) const {
            return cat("cannot reach the server (", u.description, ")");
        }
    };
    return std::visit(Text{}, detail);
}

// ---- The shared agent ---------------------------------------------------------------------------

struct Backend::Agent {
    // Stays null when libcurl cannot make the share handle. The constructor does not throw then;
    // send checks for null on each call and answers `Unreachable`.
    CURLSH* share = nullptr;
    // One lock per kind of shared data, as libcurl asks for them.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    BackendOptions options;

    // The global setup must come before other libcurl calls and run once per process, however many
    // agents are made, hence the static once_flag. The lock callbacks and their user data are set
    // before any kind of data is shared, so libcurl has no shared data without a lock.
    explicit Agent(BackendOptions settings) : options(settings) {
        static std::once_flag global;
        std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        share = curl_share_init();
        if (share == nullptr) return;
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Agent::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Agent::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    // The cleanup may itself call the lock callbacks. It runs in the destructor's body, before the
    // members are destroyed, so `locks` still exists at that point.
    ~Agent() {
        if (share != nullptr) curl_share_cleanup(share);
    }
    // The share handle keeps `this` as its user data and owns libcurl state that is freed once. A
    // copy would free the same handle a second time, and its callbacks would still point at the
    // first agent.
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // libcurl takes and releases a lock in two separate calls, so no scoped guard can be used
    // here. The access argument, shared or single, is ignored: readers exclude each other too,
    // which is stricter than libcurl asks.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Agent*>(self)->locks.at(static_cast<std::size_t>(data)).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Agent*>(self)->locks.at(static_cast<std::size_t>(data)).unlock();
    }
};

namespace {

// What came back from one request before it is read as a reply.
struct Response {
    // Remains 0 until libcurl reports a status. send returns a Response only after a completed
    // transfer.
    long status = 0;
    std::string body;
};

// Passed to collect through libcurl's untyped user pointer. It owns nothing: the body and the sink
// are locals of send and must outlive curl_easy_perform.
struct Sink {
    std::string* body;
    std::size_t limit;
};

// libcurl calls this once per piece of the body, so the limit is checked against the running
// total. With a limit of 100 and 60 bytes held, a piece of 40 fits exactly, while one of 41
// returns 0 and the call ends as `Unreachable`, whatever the status was.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t bytes = size * count;
    // Anything short of taking every byte makes libcurl fail the transfer.
    if (sink->body->size() + bytes > sink->limit) return 0;
    sink->body->append(data, bytes);
    return bytes;
}

// Owns the header list for the length of one request. libcurl does not copy a list given as
// CURLOPT_HTTPHEADER, so this object has to live until the transfer is over.
struct Headers {
    curl_slist* list = nullptr;
    void add(const std::string& line) {
        // curl_slist_append returns null on failure and leaves the old list intact. Assigning its
        // result straight to `list` would lose the headers already added. The text itself is
        // copied, so temporary strings may be passed.
        if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
    }
    ~Headers() { curl_slist_free_all(list); }
};

// Sends one request. `method` is "GET", "POST" or "PUT"; `body` goes out as JSON when given.
std::expected<Response, BackendError> send(const Backend::Agent& agent, const std::string& url, const char* method,
                                           std::optional<std::string_view> token,
                                           const std::optional<std::string>& body) {
    auto unreachable = [](std::string description) {
        return std::unexpected(BackendError{BackendError::Unreachable{std::move(description)}});
    };
    CURL* easy = curl_easy_init();
    // Either handle may be missing. The easy handle is freed here because the normal cleanup
    // further down is not reached on this path.
    if (easy == nullptr || agent.share == nullptr) {
        if (easy != nullptr) curl_easy_cleanup(easy);
        return unreachable("the HTTP client could not be set up");
    }

    Response response;
    Sink sink{&response.body, agent.options.max_reply_bytes};
    std::array<char, CURL_ERROR_SIZE> error{};
    Headers headers;
    // libcurl's own extras are switched off: only these headers are the program's.
    headers.add("Accept:");
    // A name with nothing after the colon removes the header libcurl would add by itself. Without
    // this line, libcurl may send "Expect: 100-continue" with a larger body and wait for the
    // server's go-ahead.
    headers.add("Expect:");
    if (token) headers.add(cat("Authorization: Bearer ", *token));
    if (body) headers.add("Content-Type: application/json; charset=utf-8");

    curl_easy_setopt(easy, CURLOPT_SHARE, agent.share);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // A URL with any other scheme makes the transfer fail, which comes back as `Unreachable`.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which is needed when several threads make
    // calls.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // The limit covers the whole transfer, from name lookup to the last byte of the body, and not
    // just the connecting. libcurl takes 0 as no limit.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(agent.options.timeout.count()));
    // Certificates and host names are checked against the system's root authorities.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if constexpr (platform::native_root_store) {
        curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    }
    // libcurl writes into this buffer during the transfer, so it must outlive the easy handle. It
    // starts zeroed, so an empty first character later means that no detailed message was written.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error.data());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
    if (body) {
        // libcurl keeps this pointer without copying the bytes, so the caller's body must stay
        // alive and unchanged until the transfer ends. Setting it also turns the request into a
        // POST. The explicit size saves libcurl from looking for a terminating zero.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    // A body alone already means POST and no body means GET, so only a PUT with a body needs its
    // verb replaced. The body is still sent the way a POST sends it.
    if (std::string_view(method) != "POST" && body) {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method);
    }

    const CURLcode code = curl_easy_perform(easy);
    // The status has to be read before the cleanup, which frees the handle it is stored in.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    curl_easy_cleanup(easy);
    // Only transport failures end here. A 404 or 500 is a completed transfer and goes back as a
    // Response for `read` to judge. Redirects are not followed, so a 302 also arrives as a plain
    // status.
    if (code != CURLE_OK) {
        return unreachable(error[0] != '\0' ? std::string(error.data()) : curl_easy_strerror(code));
    }
    return response;
}

// What a 401 answers: a call made with a session (the session is dead), or the sign-in (the
// ID token was refused).
enum class Credential { Session, IdToken };

// The `error` text of a reply's JSON object, if it has one.
std::optional<std::string> error_text(const nlohmann::json& value) {
    // An `error` member that is not a string counts as absent, so {"error":5} gets the text made
    // from the status. An empty string counts as present.
    if (!value.is_object()) return std::nullopt;
    const auto error = value.find("error");
    if (error == value.end() || !error->is_string()) return std::nullopt;
    return error->get<std::string>();
}

// The reply's JSON value, or the error its status stands for.
std::expected<nlohmann::json, BackendError> read(const Response& response, Credential sent) {
    // An empty body or one that is not JSON reads as null.
    nlohmann::json value = parse_json(response.body).value_or(nullptr);
    // 401 is handled before the general `error` text because its meaning depends on the credential
    // sent. For a session the body is ignored; for an ID token the server's reason is kept, and a
    // missing one becomes an empty string that BackendError::text replaces.
    if (response.status == 401) {
        if (sent == Credential::Session) return std::unexpected(BackendError{BackendError::Unauthorized{}});
        return std::unexpected(BackendError{BackendError::Refused{error_text(value).value_or("")}});
    }
    // A success with an unreadable body returns null here rather than an error. The callers then
    // refuse it, because null is not the object they need.
    if (response.status >= 200 && response.status <= 299) return value;
    if (auto error = error_text(value)) return std::unexpected(BackendError{BackendError::Reply{std::move(*error)}});
    // For example, 503 gives "the server answered 503 Service Unavailable", while 599, which has
    // no phrase, gives "the server answered 599".
    std::string text = cat("the server answered ", response.status);
    if (const std::string_view phrase = reason_phrase(response.status); !phrase.empty()) {
        text += cat(' ', phrase);
    }
    return std::unexpected(BackendError{BackendError::Reply{std::move(text)}});
}

// Compact JSON; text that is not valid UTF-8 has its bad bytes replaced rather than failing.
std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

BackendError reply(std::string text) { return BackendError{BackendError::Reply{std::move(text)}}; }

}  // namespace

// Checks each member's type before reading it, since nlohmann's get throws on a mismatch. `id` is
// required, though it may be empty; a `username` that is absent or null leaves the player without
// one.
BackendResult<Player> parse_player(const nlohmann::json& value) {
    auto unexpected = [](std::string_view why) { return std::unexpected(reply(cat("unexpected reply: ", why))); };
    if (!value.is_object()) {
        return unexpected(cat("expected an account object, got ", value.type_name()));
    }
    const auto id = value.find("id");
    if (id == value.end()) return unexpected("missing member `id`");
    if (!id->is_string()) return unexpected(cat("`id` is ", id->type_name(), ", not a string"));
    Player player{id->get<std::string>(), std::nullopt};
    if (const auto name = value.find("username"); name != value.end() && !name->is_null()) {
        if (!name->is_string()) {
            return unexpected(cat("`username` is ", name->type_name(), ", not a string or null"));
        }
        player.username = name->get<std::string>();
    }
    return player;
}

Backend::Backend(std::string_view server, BackendOptions options) : agent_(std::make_shared<Agent>(options)) {
    while (server.ends_with('/')) server.remove_suffix(1);
    base_ = std::string(server);
}

BackendResult<SignedIn> read_sign_in_reply(long status, std::string_view body) {
    auto value = read(Response{status, std::string(body)}, Credential::IdToken);
    if (!value) return std::unexpected(std::move(value.error()));

    // Points into `value`, so `value` must stay alive and unmodified until the session text is
    // copied out at the end.
    const nlohmann::json* session = nullptr;
    if (value->is_object()) {
        if (const auto found = value->find("session_token"); found != value->end()) session = &*found;
    }
    if (session == nullptr || !session->is_string()) {
        return std::unexpected(reply("the server sent no session"));
    }
    // Stands in for an absent `user`, so that absent and null take the same path and parse_player
    // reports both as "expected an account object, got null".
    static const nlohmann::json missing = nullptr;
    const auto user = value->find("user");
    auto player = parse_player(user != value->end() ? *user : missing);
    if (!player) return std::unexpected(std::move(player.error()));
    return SignedIn{session->get<std::string>(), std::move(*player)};
}

// Passing `Credential::Session` makes a 401 come back as `Unauthorized`, which callers can tell
// apart from a refused sign-in.
BackendResult<Player> read_player_reply(long status, std::string_view body) {
    auto value = read(Response{status, std::string(body)}, Credential::Session);
    if (!value) return std::unexpected(std::move(value.error()));
    return parse_player(*value);
}

BackendResult<SignedIn> Backend::sign_in(std::string_view id_token) const {
    const std::string body = compact(nlohmann::json{{"id_token", id_token}});
    auto response = send(*agent_, base_ + "/api/auth/google", "POST", std::nullopt, body);
    if (!response) return std::unexpected(std::move(response.error()));
    return read_sign_in_reply(response->status, response->body);
}

// Does not go through `read`: any status outside 4xx other than 200 gets one fixed text, even when
// the body carries an `error` of its own.
BackendResult<SignInMethods> read_methods_reply(long status, std::string_view body) {
    // A service that has no such address refuses it with a 4xx of its own choosing.
    if (status >= 400 && status <= 499) return SignInMethods{.google = true};
    const auto not_ours = [] { return std::unexpected(reply("the answer is not a game server's")); };
    if (status != 200) return not_ours();
    const auto value = parse_json(body);
    if (!value || !value->is_object()) return not_ours();
    const auto methods = value->find("methods");
    if (methods == value->end() || !methods->is_array()) return not_ours();
    SignInMethods offered;
    for (const nlohmann::json& method : *methods) {
        if (!method.is_string()) return not_ours();
        // Or-ing keeps a method once it is found, whatever the order or repeats. Unknown names are
        // passed over, so a server may list methods this client does not know, but a single entry
        // that is not a string rejects the whole answer.
        offered.google = offered.google || method == "google";
        offered.name = offered.name || method == "name";
    }
    // An absent `password` keeps the default of SignInMethods. A null one is rejected, as it is
    // not a boolean.
    if (const auto password = value->find("password"); password != value->end()) {
        if (!password->is_boolean()) return not_ours();
        offered.password = password->get<bool>();
    }
    return offered;
}

BackendResult<SignedIn> Backend::sign_in_by_name(std::string_view username,
                                                 std::optional<std::string_view> password) const {
    nlohmann::json request{{"username", username}};
    // The member is left out when no password is given. An empty password that was given is still
    // sent, as "".
    if (password) request["password"] = *password;
    auto response = send(*agent_, base_ + "/api/auth/name", "POST", std::nullopt, compact(request));
    if (!response) return std::unexpected(std::move(response.error()));
    return read_sign_in_reply(response->status, response->body);
}

// A transport failure is returned as an error and never read as a 4xx, so an unreachable server is
// not mistaken for one that offers Google sign-in.
BackendResult<SignInMethods> Backend::sign_in_methods() const {
    auto response = send(*agent_, base_ + "/api/sign-in-methods", "GET", std::nullopt, std::nullopt);
    if (!response) return std::unexpected(std::move(response.error()));
    return read_methods_reply(response->status, response->body);
}

BackendResult<Player> Backend::me(std::string_view token) const {
    auto response = send(*agent_, base_ + "/api/me", "GET", token, std::nullopt);
    if (!response) return std::unexpected(std::move(response.error()));
    return read_player_reply(response->status, response->body);
}

// The body makes send replace the verb with PUT. The reply is read like that of `me`, so a dead
// session shows up as `Unauthorized` here too.
BackendResult<Player> Backend::pick_username(std::string_view token, std::string_view username) const {
    const std::string body = compact(nlohmann::json{{"username", username}});
    auto response = send(*agent_, base_ + "/api/me/username", "PUT", token, body);
    if (!response) return std::unexpected(std::move(response.error()));
    return read_player_reply(response->status, response->body);
}

// Scans the table from the top and returns an empty view for a code it does not list, such as 306
// or 599. The views point at string literals, so callers may keep them.
std::string_view reason_phrase(long status) {
    struct Phrase {
        long code;
        std::string_view text;
    };
    static constexpr Phrase phrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (const Phrase& p : phrases) {
        if (p.code == status) return p.text;
    }
    return {};
}

}  // namespace vb::account
