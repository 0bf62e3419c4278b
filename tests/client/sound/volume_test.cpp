// The player's volumes: the master volume scales the mixer's output at once, sounds already
// playing included; the effects volume scales each effect as it starts; out-of-range values
// are held to 0..1.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "client/sound/mixer.hpp"
#include "client/sound/patches.hpp"
#include "client/sound/sound.hpp"
#include "client/sound/test_measure.hpp"

namespace vb::sound {
namespace {

constexpr std::size_t chunk = 2 * 4096;  // stereo samples rendered in all
constexpr std::size_t split = 2 * 512;   // where the volume changes, early in the click

// A quiet click (well under the limiter's ceiling) rendered in two chunks, with the master
// volume set to `first` before the first chunk and `second` before the second.
std::vector<float> click(float first, float second) {
    Mixer mixer;
    mixer.start({&patch(Effect::MenuClick), 3, 0.2f, 0.0f, false});
    std::vector<float> out(chunk);
    mixer.set_volume(first);
    mixer.render(std::span<float>(out).first(split));
    mixer.set_volume(second);
    mixer.render(std::span<float>(out).subspan(split));
    return out;
}

void expect_scaled(const std::vector<float>& got, const std::vector<float>& full, float factor, std::size_t from,
                   std::size_t to) {
    for (std::size_t i = from; i < to; ++i) ASSERT_NEAR(got[i], full[i] * factor, 1e-6f) << i;
}

TEST(SoundVolume, MasterVolumeScalesTheOutputFromTheNextBlockOn) {
    const std::vector<float> full = click(1.0f, 1.0f);
    ASSERT_GT(test::peak(full), 0.01f);
    ASSERT_LT(test::peak(full), Mixer::ceiling);  // the limiter stays out of the comparison

    const std::vector<float> half = click(0.5f, 0.5f);
    expect_scaled(half, full, 0.5f, 0, full.size());

    // Turned down while the click sounds: the rest of the same click is quieter.
    const std::vector<float> turned = click(1.0f, 0.25f);
    ASSERT_GT(test::peak(std::span<const float>(full).subspan(split)), 0.01f);
    expect_scaled(turned, full, 1.0f, 0, split);
    expect_scaled(turned, full, 0.25f, split, full.size());

    EXPECT_EQ(test::peak(click(0.0f, 0.0f)), 0.0f);
}

TEST(SoundVolume, EffectsVolumeScalesEachEffectAsItStarts) {
    const auto played = [](float master, float effects) {
        Sound sound;
        sound.set_volume(master, effects);
        sound.menu_click();
        std::vector<float> out(chunk);
        sound.mixer().render(std::span<float>(out));
        return out;
    };
    const std::vector<float> full = played(1.0f, 1.0f);
    ASSERT_GT(test::peak(full), 0.01f);
    expect_scaled(played(1.0f, 0.5f), full, 0.5f, 0, full.size());
    expect_scaled(played(0.5f, 0.5f), full, 0.25f, 0, full.size());
    EXPECT_EQ(test::peak(played(1.0f, 0.0f)), 0.0f);
}

TEST(SoundVolume, OutOfRangeVolumesAreHeldToTheRange) {
    Sound sound;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float master, effects, want_master, want_effects;
    } cases[] = {
        {2.0f, -1.0f, 1.0f, 0.0f}, {-0.5f, 7.0f, 0.0f, 1.0f}, {nan, nan, 1.0f, 1.0f}, {0.3f, 0.6f, 0.3f, 0.6f}};
    for (const Case& c : cases) {
        sound.set_volume(c.master, c.effects);
        EXPECT_EQ(sound.mixer().volume(), c.want_master);
        EXPECT_EQ(sound.effects_volume(), c.want_effects);
    }
}

}  // namespace
}  // namespace vb::sound
