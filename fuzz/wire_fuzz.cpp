// Fuzz target for the wire readers: any bytes go through the server-message, client-message
// and match-event readers. Nothing may crash, hang, leak or trip a sanitizer, and whatever
// reads as a message must write a text that reads back and writes the very same text again
// (save a real read past its range, below).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json_parse.hpp"
#include "core/wire.hpp"

namespace {

template <typename Message>
void check_round_trip(const nlohmann::json& parsed) {
    const auto message = Message::from_json(parsed);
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
    // Every reader starts by reading the text as JSON and stops at the same error, so the text
    // is read once here and each reader takes the value: reading it three times over was half
    // of this target's time.
    const auto parsed = vb::parse_json(text);
    if (!parsed) {
        if (parsed.error().empty()) __builtin_trap();
        return 0;
    }
    check_round_trip<vb::ServerMessage>(*parsed);
    check_round_trip<vb::ClientMessage>(*parsed);
    if (const auto event = vb::wire::event_from_json(*parsed)) {
        const std::string once = vb::wire::encode_event(*event);
        const auto again = vb::wire::decode_event(once);
        if (!again || vb::wire::encode_event(*again) != once) __builtin_trap();
    }
    return 0;
}
