// An HTTP server for tests, on loopback: answers each request through a handler the test
// gives, and records every request exactly as it arrived (method, target, header lines in
// order, body). Keeps connections alive as HTTP/1.1 clients expect.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vb::test {

struct HttpRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
    std::string body;

    // The first header of that name (case-insensitive), or an empty text.
    std::string header(std::string_view name) const;
};

struct HttpReply {
    unsigned status = 200;
    std::string body;
    std::string content_type = "application/json";
};

class HttpFixture {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    explicit HttpFixture(Handler handler);
    ~HttpFixture();
    HttpFixture(const HttpFixture&) = delete;
    HttpFixture& operator=(const HttpFixture&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>".
    std::string address() const;

    // How many TCP connections were accepted.
    std::size_t connections() const;
    // Every request answered so far.
    std::vector<HttpRequest> requests() const;
    // The requests once there are at least `count`, or when the time is up.
    std::vector<HttpRequest> wait_for_requests(std::size_t count,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace vb::test
