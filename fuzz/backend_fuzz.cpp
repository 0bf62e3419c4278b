// Fuzz target for the account service's replies as the game reads them: the first two bytes
// pick the HTTP status (100 to 599), the rest is the body, read as a sign-in's reply and as
// an account's. Nothing may crash, hang, leak or trip a sanitizer; a success needs a 2xx
// status, and every failure has a text to show, save a server's own empty `error` text,
// which is shown as it is.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "client/account/backend.hpp"

namespace {

// Whether the body is an object whose `error` is the empty string.
bool empty_error(std::string_view body) {
    const auto value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return false;
    const auto error = value.find("error");
    return error != value.end() && error->is_string() && error->get<std::string>().empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const long status = 100 + (data[0] | (data[1] << 8)) % 500;
    const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
    if (const auto in = vb::account::read_sign_in_reply(status, body)) {
        if (status < 200 || status > 299) __builtin_trap();
    } else if (in.error().text().empty() && !empty_error(body)) {
        __builtin_trap();
    }
    if (const auto player = vb::account::read_player_reply(status, body)) {
        if (status < 200 || status > 299) __builtin_trap();
    } else if (player.error().text().empty() && !empty_error(body)) {
        __builtin_trap();
    }
    return 0;
}
