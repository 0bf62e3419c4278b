// Reading one JSON text strictly, for the wire messages: a member name repeated within one
// object is an error (the JSON library alone would silently keep the last one), and nesting
// is bounded so that no input can make the reader or the value's destruction run deep.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vb {

// Deeper nesting than any message needs, by a wide margin.
inline constexpr std::size_t json_max_depth = 64;

// The value of `text`, which must be exactly one JSON value (whitespace around it allowed),
// or a description of the first problem: the JSON library's own wording for a syntax error,
// "repeated member `name`", or "nesting deeper than 64 levels".
std::expected<nlohmann::json, std::string> parse_json(std::string_view text);

}  // namespace vb
