// The prediction's own rules: replaying what the server has not stepped, fading corrections
// instead of jumping, snapping a teleport, and a bounded memory of inputs.
#include "client/view/prediction.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vb::view {
namespace {

constexpr float tick = 1.0f / 60.0f;
const MovementParams movement{4.5f, 6.5f};

InputState right() {
    InputState input;
    input.move_axis = {1.0f, 0.0f};
    return input;
}

TEST(Prediction, ReplaysTheInputsTheServerHasNotSteppedFromItsPosition) {
    Prediction p(movement, tick);
    EXPECT_EQ(p.position(), std::nullopt);  // nothing to show before the server's word
    p.sent(right(), 1, {}, {});
    p.sent(right(), 2, {}, {});
    p.sent(right(), 3, {}, {});
    p.reconcile({0.0f, 0.0f}, 1, {}, {});
    // Two inputs after the one stepped: two ticks of walking from the server's place.
    ASSERT_TRUE(p.position().has_value());
    EXPECT_NEAR(p.position()->x, 2 * 4.5f * tick, 1e-5f);
    EXPECT_EQ(p.waiting(), 2u);

    // Between inputs the figure walks on by the time since the last one.
    p.frame(right(), tick / 2, 0.0f, {}, {});
    EXPECT_NEAR(p.position()->x, 2.5f * 4.5f * tick, 1e-5f);
    p.sent(right(), 4, {}, {});
    p.frame(right(), 0.0f, 0.0f, {}, {});
    EXPECT_NEAR(p.position()->x, 3 * 4.5f * tick, 1e-5f);
}

TEST(Prediction, ACorrectionFadesAndATeleportSnaps) {
    Prediction p(movement, tick);
    p.reconcile({0.0f, 0.0f}, 0, {}, {});
    // The server has the player 10 cm further: nothing jumps, the offset fades.
    p.reconcile({0.1f, 0.0f}, 0, {}, {});
    EXPECT_NEAR(p.position()->x, 0.0f, 1e-6f);
    float largest_step = 0.0f;
    float previous = p.position()->x;
    for (int frame = 0; frame < 60; ++frame) {
        p.frame(InputState{}, 0.0f, 1.0f / 144.0f, {}, {});
        largest_step = std::max(largest_step, p.position()->x - previous);
        previous = p.position()->x;
    }
    EXPECT_LT(largest_step, 0.02f);
    EXPECT_NEAR(p.position()->x, 0.1f, 0.001f);

    // A respawn across the map is shown at once.
    p.reconcile({20.0f, -5.0f}, 0, {}, {});
    EXPECT_EQ(p.position(), (Vec2{20.0f, -5.0f}));
    // After a death the next life starts from the server's word, without an offset.
    p.reset();
    EXPECT_EQ(p.position(), std::nullopt);
    p.reconcile({1.0f, 1.0f}, 0, {}, {});
    EXPECT_EQ(p.position(), (Vec2{1.0f, 1.0f}));
}

TEST(Prediction, WalksIntoPiecesAsTheServerDoesAndKeepsABoundedMemory) {
    // A wall one metre to the east: the replay stops at it as the server's walk would.
    const Piece wall{PieceKind::Wall, {1.5f, 0.0f}, {1.0f, 1.0f}};
    Prediction p(movement, tick);
    for (std::uint32_t seq = 1; seq <= 120; ++seq) p.sent(right(), seq, {}, {&wall, 1});
    p.reconcile({0.0f, 0.0f}, 0, {}, {&wall, 1});
    EXPECT_LT(p.position()->x, 1.0f);
    EXPECT_GT(p.position()->x, 0.5f);

    // A link that never answers: the memory stays bounded.
    for (std::uint32_t seq = 121; seq <= 2000; ++seq) p.sent(right(), seq, {}, {});
    EXPECT_EQ(p.waiting(), Prediction::max_inputs);
}

}  // namespace
}  // namespace vb::view
