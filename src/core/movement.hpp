// Movement tuning: how fast bodies walk and sprint.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vb::notation {
struct Value;
}

namespace vb {

struct MovementParams {
    float walk_speed = 0.0f;    // metres per second
    float sprint_speed = 0.0f;  // metres per second
};

namespace movement {

// The fastest a body may walk or sprint, metres per second.
inline constexpr float max_speed = 100.0f;

// Reads one movement record; errors are the reader's description, or name the speed that
// is not above 0 and at most `max_speed`.
std::expected<MovementParams, std::string> parse(std::string_view text);
// The same from a movement record already read into notation.
std::expected<MovementParams, std::string> parse(const notation::Value& document);

}  // namespace movement
}  // namespace vb
