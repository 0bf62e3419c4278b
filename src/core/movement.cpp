// Movement tuning: reading the movement file.
#include "core/movement.hpp"

#include <cmath>

#include "core/notation.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"

namespace vb::movement {

// The parsed tree lives only for this call, which is enough: the result holds two copied floats or
// an error text, nothing that points into the tree.
std::expected<MovementParams, std::string> parse(std::string_view text) {
    const auto document = notation::read(text);
    if (!document) return std::unexpected(document.error());
    return parse(*document);
}

std::expected<MovementParams, std::string> parse(const notation::Value& document) {
    const auto record = notation::Record::of(document);
    if (!record) return std::unexpected(record.error());

    MovementParams params;
    // Pairing each field name with a member pointer lets one loop read, check and store both
    // speeds. walk_speed comes first, so its error is the one returned when both are bad.
    for (const auto& [name, field] : {std::pair{"walk_speed", &MovementParams::walk_speed},
                                      std::pair{"sprint_speed", &MovementParams::sprint_speed}}) {
        const auto value = record->need(name);
        if (!value) return std::unexpected(value.error());
        // as_f32 lets inf and NaN through, so the range test has to stop them. It is a negated
        // "inside the range" because NaN fails every comparison.
        const auto speed = notation::as_f32(**value);
        if (!speed) return std::unexpected(speed.error());
        // A body that cannot move, moves backwards, or crosses the map in a blink (or
        // reaches infinity) cannot be played.
        if (!(*speed > 0.0f && *speed <= max_speed)) {
            return std::unexpected(
                notation::error_at((*value)->at, cat(name, " must be above 0 and at most ", shortest_f32(max_speed),
                                                     " metres per second, found ", shortest_f32(*speed))));
        }
        params.*field = *speed;
    }
    return params;
}

}  // namespace vb::movement
