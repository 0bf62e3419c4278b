// Movement tuning: reading the movement file.
#include "core/movement.hpp"

#include "core/notation.hpp"

namespace vb::movement {

std::expected<MovementParams, std::string> parse(std::string_view text) {
    const auto document = notation::read(text);
    if (!document) return std::unexpected(document.error());
    const auto record = notation::Record::of(*document);
    if (!record) return std::unexpected(record.error());

    MovementParams params;
    for (const auto& [name, field] : {std::pair{"walk_speed", &MovementParams::walk_speed},
                                      std::pair{"sprint_speed", &MovementParams::sprint_speed}}) {
        const auto value = record->need(name);
        if (!value) return std::unexpected(value.error());
        const auto speed = notation::as_f32(**value);
        if (!speed) return std::unexpected(speed.error());
        params.*field = *speed;
    }
    return params;
}

}  // namespace vb::movement
