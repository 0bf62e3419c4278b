// A bare HTTP exchange for tests: the request's bytes out as they are, everything the server
// sends back until it closes. What a browser page's fetch would do, without a browser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vb::test {

// Sends `request` to 127.0.0.1:`port` and returns the whole answer ("" when the server
// closed without one or could not be reached). Gives up after 10 s in all.
std::string http_exchange(std::uint16_t port, std::string_view request);

// Posts `token` to a sign-in server as its page does, given the address the App opened
// ("http://localhost:PORT/?state=STATE"); returns the whole answer.
std::string post_token(std::string_view sign_in_url, std::string_view token);

}  // namespace vb::test
