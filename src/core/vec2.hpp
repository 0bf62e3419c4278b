// Points and vectors of the map plane: metres as 32-bit floats, x east, z south.
#pragma once

#include <cmath>

namespace vb {

struct Vec2 {
    float x = 0.0f;
    float z = 0.0f;

    friend constexpr Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.z + b.z}; }
    friend constexpr Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.z - b.z}; }
    friend constexpr Vec2 operator-(Vec2 a) { return {-a.x, -a.z}; }
    friend constexpr Vec2 operator*(Vec2 a, float k) { return {a.x * k, a.z * k}; }
    friend constexpr Vec2 operator*(float k, Vec2 a) { return {a.x * k, a.z * k}; }
    friend constexpr bool operator==(Vec2 a, Vec2 b) = default;
    constexpr Vec2& operator+=(Vec2 b) {
        x += b.x;
        z += b.z;
        return *this;
    }
    constexpr Vec2& operator-=(Vec2 b) {
        x -= b.x;
        z -= b.z;
        return *this;
    }
};

constexpr float dot(Vec2 a, Vec2 b) { return a.x * b.x + a.z * b.z; }
// The z component of the 3D cross product: positive when b lies counter-clockwise of a
// in a right-handed (x, z) frame.
constexpr float cross(Vec2 a, Vec2 b) { return a.x * b.z - a.z * b.x; }
inline float length(Vec2 a) { return std::sqrt(a.x * a.x + a.z * a.z); }

// Degrees to radians, the factor every content angle is converted with.
inline constexpr float deg_to_rad = 0.017453292f;

}  // namespace vb
