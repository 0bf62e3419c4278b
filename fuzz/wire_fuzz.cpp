// Fuzz target for the wire readers: any bytes go through the server-message, client-message
// and match-event readers. Nothing may crash, hang, leak or trip a sanitizer, and whatever
// reads as a message must write a text that reads back and writes the very same text again
// (save a real read past its range, below).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/wire.hpp"

namespace {

template <typename Message>
void check_round_trip(std::string_view text) {
    const auto message = Message::decode(text);
    if (!message) {
        (void)message.error().size();
        return;
    }
    const std::string once = message->encode();
    const auto again = Message::decode(once);
    if (!again) {
        // A number beyond a real's range reads as infinite, which the writer can only put
        // as null, and server messages refuse null in their reals: the one way a message
        // that was read may not read back.
        if (again.error().find("expected a number, found null") == std::string::npos) __builtin_trap();
        return;
    }
    if (again->encode() != once) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_round_trip<vb::ServerMessage>(text);
    check_round_trip<vb::ClientMessage>(text);
    if (const auto event = vb::wire::decode_event(text)) {
        const std::string once = vb::wire::encode_event(*event);
        const auto again = vb::wire::decode_event(once);
        if (!again || vb::wire::encode_event(*again) != once) __builtin_trap();
    }
    return 0;
}
