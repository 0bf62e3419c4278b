// Numbers as people read them in messages and as the wire carries them: the shortest
// decimal that reads back to the same 32-bit float.
#pragma once

#include <string>

#include "core/vec2.hpp"

namespace vb {

// The shortest decimal text that reads back to exactly `value` as a 32-bit float.
//
// - Ordinary magnitudes are written in plain decimal and always keep a fractional part:
//   19.0f -> "19.0", -2.5f -> "-2.5", 0.1f -> "0.1", -0.0f -> "-0.0".
// - Non-zero magnitudes below 0.0001 and magnitudes of 1e16 or more are written in
//   exponent form with a bare exponent: "1e-5", "1.5e-5", "1e16", "3.4028235e38".
//   Both thresholds are compared as 32-bit floats (0.0001f itself prints "0.0001").
// - Non-finite values are written "inf", "-inf" and "NaN" (the sign of a NaN is dropped),
//   which are also the spellings the content notation reads back.
std::string shortest_f32(float value);

// `value` rounded to exactly `decimals` places, from its exact binary value with ties to
// even: fixed_f32(0.45f, 2) -> "0.45", fixed_f32(0.5f, 2) -> "0.50". Non-finite values as in
// `shortest_f32`.
std::string fixed_f32(float value, int decimals);

// A map point as "(x, z)", each coordinate written by `shortest_f32`: "(-2.5, -19.0)".
std::string point_text(Vec2 p);

}  // namespace vb
