// Numbers as text: the shortest decimal that reads back to the same float, as messages and
// the content notation write it (`shortest_f32`, bare exponents such as "1e-5") and as the
// wire writes it (core/wire.cpp through `append_shortest` with `ExponentForm::with_point`,
// "1.0e-5").
#pragma once

#include <string>

#include "core/vec2.hpp"

namespace vb {

// How the exponent form of `append_shortest` spells its mantissa.
enum class ExponentForm {
    bare,        // "1e-5", "1.5e-5", "1e16": messages and the content notation
    with_point,  // "1.0e-5", "1.5e-5", "1.0e16": the wire, whose numbers always have a point
};

// Appends the shortest decimal text that reads back to exactly `value` (finite) in its own
// type. Magnitudes below 0.0001 (non-zero) and from 1e16 on, both thresholds compared in
// that type, take the exponent form, spelled as `form` says; all others are plain decimal
// with a fractional part: "19.0", "-2.5", "0.0001", "-0.0".
void append_shortest(std::string& out, float value, ExponentForm form);
void append_shortest(std::string& out, double value, ExponentForm form);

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
