// Tile classification for the shadow blur: mark the tiles near the union's edges, then
// decide the rest by a single point each.
#include "platform/shadow_tiles.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <tuple>

namespace vb::shadow_tiles {

namespace {

// A convex polygon (a shape as drawn, or one cut to the area of interest), with its bounding
// box.
struct Polygon {
    static constexpr int max_corners = 8;

    std::array<Vec2, max_corners> p{};
    int n = 0;
    Vec2 lo, hi;

    void add(Vec2 c) { p[static_cast<std::size_t>(n++)] = c; }

    void bound() {
        if (n == 0) return;
        lo = hi = p[0];
        for (int i = 1; i < n; ++i) {
            const Vec2 c = p[static_cast<std::size_t>(i)];
            lo = {std::min(lo.x, c.x), std::min(lo.z, c.z)};
            hi = {std::max(hi.x, c.x), std::max(hi.z, c.z)};
        }
    }

    Vec2 centroid() const {
        Vec2 sum;
        for (int i = 0; i < n; ++i) sum += p[static_cast<std::size_t>(i)];
        return sum * (1.0f / static_cast<float>(n));
    }

    // Inside or on the border, whatever the winding; a degenerate polygon holds nothing.
    bool holds(Vec2 q) const {
        if (n < 3 || q.x < lo.x || q.x > hi.x || q.z < lo.z || q.z > hi.z) return false;
        bool negative = false, positive = false;
        for (int i = 0; i < n; ++i) {
            const Vec2 a = p[static_cast<std::size_t>(i)];
            const Vec2 b = p[static_cast<std::size_t>((i + 1) % n)];
            const float side = cross(b - a, q - a);
            negative = negative || side < 0.0f;
            positive = positive || side > 0.0f;
        }
        return !(negative && positive) && (negative || positive);
    }
};

Polygon polygon(std::initializer_list<Vec2> corners) {
    Polygon poly;
    for (const Vec2 c : corners) poly.add(c);
    poly.bound();
    return poly;
}

// The part of a convex polygon inside the rectangle lo..hi (Sutherland and Hodgman).
Polygon cut(const Polygon& poly, Vec2 lo, Vec2 hi) {
    Polygon in = poly;
    // Each side of the rectangle as "keep where inside(v) >= 0".
    const auto side = [&](int k, Vec2 v) {
        switch (k) {
            case 0:
                return v.x - lo.x;
            case 1:
                return hi.x - v.x;
            case 2:
                return v.z - lo.z;
            default:
                return hi.z - v.z;
        }
    };
    for (int k = 0; k < 4 && in.n > 0; ++k) {
        Polygon out;
        for (int i = 0; i < in.n; ++i) {
            const Vec2 a = in.p[static_cast<std::size_t>(i)];
            const Vec2 b = in.p[static_cast<std::size_t>((i + 1) % in.n)];
            const float sa = side(k, a), sb = side(k, b);
            if (sa >= 0.0f) out.add(a);
            if ((sa >= 0.0f) != (sb >= 0.0f)) out.add(a + (b - a) * (sa / (sa - sb)));
        }
        in = out;
    }
    in.bound();
    return in;
}

bool convex(Vec2 a, Vec2 b, Vec2 c, Vec2 d) {
    const float s[] = {cross(b - a, c - b), cross(c - b, d - c), cross(d - c, a - d), cross(a - d, b - a)};
    const bool all_positive = std::all_of(std::begin(s), std::end(s), [](float v) { return v > 0.0f; });
    const bool all_negative = std::all_of(std::begin(s), std::end(s), [](float v) { return v < 0.0f; });
    return all_positive || all_negative;
}

bool all_finite(Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.z); }

struct Edge {
    Vec2 a, b;   // a before b in (x, z) order
    Vec2 inner;  // the owning polygon's centroid
    bool kept = true;
};

bool before(Vec2 u, Vec2 v) { return std::tie(u.x, u.z) < std::tie(v.x, v.z); }

// Clips the segment to the rectangle; false when nothing of it is inside.
bool clip(Vec2& a, Vec2& b, Vec2 lo, Vec2 hi) {
    float t0 = 0.0f, t1 = 1.0f;
    const Vec2 d = b - a;
    const float p[] = {-d.x, d.x, -d.z, d.z};
    const float q[] = {a.x - lo.x, hi.x - a.x, a.z - lo.z, hi.z - a.z};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0f) {
            if (q[i] < 0.0f) return false;
            continue;
        }
        const float t = q[i] / p[i];
        if (p[i] < 0.0f) {
            t0 = std::max(t0, t);
        } else {
            t1 = std::min(t1, t);
        }
        if (t0 > t1) return false;
    }
    const Vec2 start = a;
    a = start + d * t0;
    b = start + d * t1;
    return true;
}

}  // namespace

Grid classify(std::span<const Vec2> points, Vec2 window, Vec2 reach, float tile_size) {
    Grid grid;
    grid.size = tile_size;
    grid.cols = std::max(1, static_cast<int>(std::ceil(window.x / tile_size)));
    grid.rows = std::max(1, static_cast<int>(std::ceil(window.z / tile_size)));
    grid.tiles.assign(static_cast<std::size_t>(grid.cols * grid.rows), Tile::Clear);

    // The shapes, quadrilaterals put back together.
    std::vector<Polygon> polygons;
    polygons.reserve(points.size() / 3);
    bool odd = false;  // a point that is not a number: nothing can be promised
    for (std::size_t i = 0; i + 2 < points.size();) {
        const Vec2 a = points[i], b = points[i + 1], c = points[i + 2];
        if (!all_finite(a) || !all_finite(b) || !all_finite(c)) odd = true;
        if (i + 5 < points.size() && points[i + 3] == a && points[i + 4] == c && convex(a, b, c, points[i + 5])) {
            polygons.push_back(polygon({a, b, c, points[i + 5]}));
            if (!all_finite(points[i + 5])) odd = true;
            i += 6;
        } else {
            polygons.push_back(polygon({a, b, c}));
            i += 3;
        }
    }
    if (odd) {
        std::fill(grid.tiles.begin(), grid.tiles.end(), Tile::Edge);
        return grid;
    }
    if (polygons.empty()) return grid;

    // Their edges. An edge that two shapes share from opposite sides lies inside the union.
    std::vector<Edge> edges;
    for (const Polygon& poly : polygons) {
        const Vec2 inner = poly.centroid();
        for (int i = 0; i < poly.n; ++i) {
            Vec2 a = poly.p[static_cast<std::size_t>(i)];
            Vec2 b = poly.p[static_cast<std::size_t>((i + 1) % poly.n)];
            if (before(b, a)) std::swap(a, b);
            edges.push_back({a, b, inner, true});
        }
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& e, const Edge& f) {
        return std::tie(e.a.x, e.a.z, e.b.x, e.b.z) < std::tie(f.a.x, f.a.z, f.b.x, f.b.z);
    });
    for (std::size_t i = 0; i < edges.size();) {
        std::size_t j = i + 1;
        while (j < edges.size() && edges[j].a == edges[i].a && edges[j].b == edges[i].b) ++j;
        if (j - i == 2) {
            const Vec2 d = edges[i].b - edges[i].a;
            const float s1 = cross(d, edges[i].inner - edges[i].a);
            const float s2 = cross(d, edges[i + 1].inner - edges[i].a);
            if ((s1 < 0.0f && s2 > 0.0f) || (s1 > 0.0f && s2 < 0.0f)) {
                edges[i].kept = edges[i + 1].kept = false;
            }
        }
        i = j;
    }

    // Tiles within reach of a kept edge: row by row, the piece of the edge inside the row's
    // reach in z, widened by the reach in x.
    std::vector<std::uint8_t> near_edge(grid.tiles.size(), 0);
    const Vec2 lo{-reach.x, -reach.z};
    const Vec2 hi{window.x + reach.x, window.z + reach.z};
    const auto first_tile = [&](float v, int count) {
        return std::clamp(static_cast<int>(std::ceil(v / tile_size)) - 1, 0, count - 1);
    };
    const auto last_tile = [&](float v, int count) {
        return std::clamp(static_cast<int>(std::floor(v / tile_size)), 0, count - 1);
    };
    for (Edge edge : edges) {
        if (!edge.kept || !clip(edge.a, edge.b, lo, hi)) continue;
        const Vec2 d = edge.b - edge.a;
        const int r0 = first_tile(std::min(edge.a.z, edge.b.z) - reach.z, grid.rows);
        const int r1 = last_tile(std::max(edge.a.z, edge.b.z) + reach.z, grid.rows);
        for (int r = r0; r <= r1; ++r) {
            const float z0 = static_cast<float>(r) * tile_size - reach.z;
            const float z1 = static_cast<float>(r + 1) * tile_size + reach.z;
            float t0 = 0.0f, t1 = 1.0f;
            if (d.z != 0.0f) {
                const float ta = (z0 - edge.a.z) / d.z, tb = (z1 - edge.a.z) / d.z;
                t0 = std::max(t0, std::min(ta, tb));
                t1 = std::min(t1, std::max(ta, tb));
                if (t0 > t1) continue;
            } else if (edge.a.z < z0 || edge.a.z > z1) {
                continue;
            }
            const float xa = edge.a.x + d.x * t0, xb = edge.a.x + d.x * t1;
            const int c0 = first_tile(std::min(xa, xb) - reach.x, grid.cols);
            const int c1 = last_tile(std::max(xa, xb) + reach.x, grid.cols);
            for (int c = c0; c <= c1; ++c) near_edge[static_cast<std::size_t>(r * grid.cols + c)] = 1;
        }
    }

    // What lies outside the area of interest tells nothing about a tile.
    std::vector<Polygon> near;
    near.reserve(polygons.size());
    for (const Polygon& poly : polygons) {
        Polygon part = cut(poly, lo, hi);
        if (part.n >= 3) near.push_back(part);
    }
    const auto inside_any = [&](Vec2 q) {
        return std::any_of(near.begin(), near.end(), [&](const Polygon& poly) { return poly.holds(q); });
    };

    // A tile near an edge may still lie wholly inside one shape (an edge buried in another).
    // A convex shape's left border is a convex function of z and its right border a concave
    // one, so a box lies inside the shape exactly when its left side is right of the left
    // border at the box's top and bottom, and likewise on the right.
    std::vector<std::uint8_t> covered(grid.tiles.size(), 0);
    for (const Polygon& poly : near) {
        const auto span = [&](float z, float& left, float& right) {
            left = std::numeric_limits<float>::infinity();
            right = -left;
            for (int i = 0; i < poly.n; ++i) {
                const Vec2 a = poly.p[static_cast<std::size_t>(i)];
                const Vec2 b = poly.p[static_cast<std::size_t>((i + 1) % poly.n)];
                if (z < std::min(a.z, b.z) || z > std::max(a.z, b.z)) continue;
                if (a.z == b.z) {
                    left = std::min({left, a.x, b.x});
                    right = std::max({right, a.x, b.x});
                    continue;
                }
                const float x = a.x + (z - a.z) / (b.z - a.z) * (b.x - a.x);
                left = std::min(left, x);
                right = std::max(right, x);
            }
        };
        for (int r = 0; r < grid.rows; ++r) {
            const float z0 = static_cast<float>(r) * tile_size - reach.z;
            const float z1 = static_cast<float>(r + 1) * tile_size + reach.z;
            if (z0 < poly.lo.z || z1 > poly.hi.z) continue;
            float l0, r0, l1, r1;
            span(z0, l0, r0);
            span(z1, l1, r1);
            const float left = std::max(l0, l1), right = std::min(r0, r1);
            if (!(left < right)) continue;
            const int c0 = std::max(0, static_cast<int>(std::ceil((left + reach.x) / tile_size)));
            const int c1 = std::min(grid.cols - 1, static_cast<int>(std::floor((right - reach.x) / tile_size)) - 1);
            for (int c = c0; c <= c1; ++c) covered[static_cast<std::size_t>(r * grid.cols + c)] = 1;
        }
    }
    for (std::size_t index = 0; index < grid.tiles.size(); ++index) {
        if (near_edge[index]) grid.tiles[index] = covered[index] ? Tile::Full : Tile::Edge;
    }

    // The other tiles have no edge within reach, so each is uniform; neighbours share part of
    // their reach, so a connected group of them is uniform too: one point decides the group.
    std::vector<std::uint8_t> done = near_edge;
    std::vector<std::size_t> stack;
    for (std::size_t seed = 0; seed < grid.tiles.size(); ++seed) {
        if (done[seed]) continue;
        const int seed_col = static_cast<int>(seed) % grid.cols, seed_row = static_cast<int>(seed) / grid.cols;
        const Vec2 centre{(static_cast<float>(seed_col) + 0.5f) * tile_size,
                          (static_cast<float>(seed_row) + 0.5f) * tile_size};
        const Tile kind = inside_any(centre) ? Tile::Full : Tile::Clear;
        stack.push_back(seed);
        done[seed] = 1;
        while (!stack.empty()) {
            const std::size_t at = stack.back();
            stack.pop_back();
            grid.tiles[at] = kind;
            const int c = static_cast<int>(at) % grid.cols, r = static_cast<int>(at) / grid.cols;
            const auto visit = [&](int cc, int rr) {
                if (cc < 0 || rr < 0 || cc >= grid.cols || rr >= grid.rows) return;
                const std::size_t next = static_cast<std::size_t>(rr * grid.cols + cc);
                if (done[next]) return;
                done[next] = 1;
                stack.push_back(next);
            };
            visit(c - 1, r);
            visit(c + 1, r);
            visit(c, r - 1);
            visit(c, r + 1);
        }
    }
    return grid;
}

}  // namespace vb::shadow_tiles
