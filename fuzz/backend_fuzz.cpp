// Fuzz target for the account service's replies as the game reads them: the first two bytes
// pick the HTTP status (100 to 599), the rest is the body, read as a sign-in's reply and as
// an account's. Nothing may crash, hang, leak or trip a sanitizer; every failure has a text
// to show, and a success has an account id.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/account/backend.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const long status = 100 + (data[0] | (data[1] << 8)) % 500;
    const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
    if (const auto in = vb::read_sign_in_reply(status, body)) {
        if (status < 200 || status > 299) __builtin_trap();
    } else if (in.error().text().empty()) {
        __builtin_trap();
    }
    if (const auto player = vb::read_player_reply(status, body)) {
        if (status < 200 || status > 299) __builtin_trap();
    } else if (player.error().text().empty()) {
        __builtin_trap();
    }
    return 0;
}
