// Movement tuning: how fast bodies walk and sprint.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vb {

struct MovementParams {
    float walk_speed = 0.0f;    // metres per second
    float sprint_speed = 0.0f;  // metres per second
};

namespace movement {

// Reads one movement record; errors are the reader's description.
std::expected<MovementParams, std::string> parse(std::string_view text);

}  // namespace movement
}  // namespace vb
