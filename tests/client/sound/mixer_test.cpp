// The synthesiser and the mixer rendered into buffers: every effect sounds, within its
// length and under full scale; the gun categories sound apart; placement, the limiter and
// the voice cap do what the game relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "client/sound/mixer.hpp"
#include "client/sound/patches.hpp"
#include "client/sound/placement.hpp"
#include "client/sound/synth.hpp"
#include "client/sound/test_measure.hpp"
#include "core/map.hpp"

namespace vb::sound {
namespace {

using test::audible_length;
using test::centroid;
using test::channel;
using test::peak;
using test::rms;

std::size_t frames(float seconds) { return static_cast<std::size_t>(seconds * sample_rate); }

// `seconds` of the mixer's stereo output.
std::vector<float> mix(Mixer& mixer, float seconds) {
    std::vector<float> out(2 * frames(seconds));
    mixer.render(out);
    return out;
}

std::vector<float> mix_one(Effect effect, const Placement& where, float seconds) {
    Mixer mixer;
    mixer.start({&patch(effect), 7, where.gain, where.pan, where.muffled});
    return mix(mixer, seconds);
}

TEST(SoundPatches, EveryEffectSoundsWithinItsLengthAndUnderFullScale) {
    for (std::size_t i = 0; i < effect_count; ++i) {
        const Effect effect = static_cast<Effect>(i);
        SCOPED_TRACE(name(effect));
        const Patch& p = patch(effect);
        const float length = p.length();
        EXPECT_GT(length, 0.005f);
        EXPECT_LE(length, 3.0f);

        const std::vector<float> samples = render(p, 42, length + 0.25f);
        const std::span<const float> body(samples.data(), frames(length));
        const std::span<const float> after(samples.data() + frames(length) + 1, samples.size() - frames(length) - 1);
        EXPECT_GT(rms(body), 0.01f);
        EXPECT_LT(peak(body), 1.0f);
        EXPECT_EQ(peak(after), 0.0f);

        // Through the mixer at full gain, centred: still under full scale, and the voice ends.
        Mixer mixer;
        mixer.start({&p, 42, 1.0f, 0.0f, false});
        const std::vector<float> out = mix(mixer, length + 0.05f);
        EXPECT_LT(peak(out), 1.0f);
        EXPECT_GT(rms(out), 0.005f);
        EXPECT_EQ(mixer.active(), 0u);
    }
}

TEST(SoundPatches, SameSeedSameSoundAndAnotherSeedAnother) {
    const Patch& p = patch(Effect::ShotRifle);
    EXPECT_EQ(render(p, 5, 0.4f), render(p, 5, 0.4f));
    EXPECT_NE(render(p, 5, 0.4f), render(p, 6, 0.4f));

    // Block by block gives the same samples as one go.
    Voice voice(p, 5);
    std::vector<float> pieces(frames(0.4f));
    for (std::size_t at = 0; at < pieces.size(); at += 100) {
        voice.render(std::span<float>(pieces).subspan(at, std::min<std::size_t>(100, pieces.size() - at)));
    }
    EXPECT_EQ(pieces, render(p, 5, 0.4f));
}

TEST(SoundPatches, EachGunCategorySoundsApart) {
    struct Gun {
        Category category;
        float brightness = 0.0f;  // spectral centroid, Hz
        float heard = 0.0f;       // seconds above -40 dB
    };
    std::vector<Gun> guns = {{Category::Smg},    {Category::AssaultRifle}, {Category::Dmr},
                             {Category::Sniper}, {Category::Shotgun},      {Category::Pistol}};
    for (Gun& gun : guns) {
        const std::vector<float> samples = render(patch(shot(gun.category)), 3, 1.2f);
        gun.brightness = centroid(samples);
        gun.heard = audible_length(samples);
        std::printf("%-14s centroid %6.0f Hz  heard %.2f s\n", std::string(to_string(gun.category)).c_str(),
                    static_cast<double>(gun.brightness), static_cast<double>(gun.heard));
    }
    // Any two differ by a fifth in brightness or in how long they are heard.
    const auto apart = [](float a, float b) { return std::abs(a - b) > 0.2f * std::max(a, b); };
    for (std::size_t i = 0; i < guns.size(); ++i) {
        for (std::size_t j = i + 1; j < guns.size(); ++j) {
            EXPECT_TRUE(apart(guns[i].brightness, guns[j].brightness) || apart(guns[i].heard, guns[j].heard))
                << to_string(guns[i].category) << " and " << to_string(guns[j].category) << " sound alike";
        }
    }
    // The heavy guns last longer than the light ones.
    EXPECT_GT(guns[3].heard, guns[0].heard);
    EXPECT_GT(guns[3].heard, guns[5].heard);
}

TEST(SoundPlacement, PanFollowsTheSideAndGainTheDistance) {
    const Listener ears{{10.0f, 10.0f}, {}};
    const Placement left = place(ears, {4.0f, 10.0f});
    const Placement right = place(ears, {16.0f, 10.0f});
    const Placement ahead = place(ears, {10.0f, 4.0f});
    EXPECT_LT(left.pan, -0.3f);
    EXPECT_GT(right.pan, 0.3f);
    EXPECT_FLOAT_EQ(ahead.pan, 0.0f);
    EXPECT_FLOAT_EQ(left.gain, right.gain);
    EXPECT_FALSE(left.muffled);

    // Rendered: more energy on the side of the source.
    const std::vector<float> l = mix_one(Effect::ShotRifle, left, 0.3f);
    EXPECT_GT(rms(channel(l, 0)), 2.0f * rms(channel(l, 1)));
    const std::vector<float> r = mix_one(Effect::ShotRifle, right, 0.3f);
    EXPECT_GT(rms(channel(r, 1)), 2.0f * rms(channel(r, 0)));
    const std::vector<float> c = mix_one(Effect::ShotRifle, ahead, 0.3f);
    EXPECT_NEAR(rms(channel(c, 0)), rms(channel(c, 1)), 1e-6f);

    // Farther is quieter, step by step.
    float last = 2.0f;
    for (const float metres : {0.0f, 2.0f, 8.0f, 20.0f, 60.0f}) {
        const Placement at = place(ears, {10.0f, 10.0f + metres});
        EXPECT_LT(at.gain, last) << metres << " m";
        last = at.gain;
    }
    const float near = rms(mix_one(Effect::ShotRifle, place(ears, {10.0f, 12.0f}), 0.3f));
    const float far = rms(mix_one(Effect::ShotRifle, place(ears, {10.0f, 30.0f}), 0.3f));
    EXPECT_LT(far, 0.5f * near);
}

TEST(SoundPlacement, AShotBehindAWallIsMuffled) {
    const std::vector<Piece> wall = {Piece{PieceKind::Wall, {10.0f, 15.0f}, {6.0f, 1.0f}}};
    const Listener ears{{10.0f, 10.0f}, wall};
    const Placement hidden = place(ears, {10.0f, 20.0f});
    const Placement seen = place(Listener{{10.0f, 10.0f}, {}}, {10.0f, 20.0f});
    EXPECT_TRUE(hidden.muffled);
    EXPECT_FALSE(seen.muffled);
    EXPECT_LT(hidden.gain, seen.gain);

    const std::vector<float> dull = channel(mix_one(Effect::ShotSmg, hidden, 0.1f), 0);
    const std::vector<float> clear = channel(mix_one(Effect::ShotSmg, seen, 0.1f), 0);
    EXPECT_LT(centroid(dull), 0.6f * centroid(clear));
}

TEST(SoundMixer, SixteenGunsAtOnceStayUnderFullScale) {
    Mixer mixer;
    for (std::uint32_t i = 0; i < 16; ++i) {
        const Effect effect = shot(static_cast<Category>(i % 6));
        ASSERT_TRUE(mixer.post({&patch(effect), i, 1.0f, 0.0f, false}));
    }
    const std::vector<float> out = mix(mixer, 1.0f);
    EXPECT_LE(peak(out), Mixer::ceiling + 1e-4f);
    EXPECT_GT(peak(out), 0.5f);  // loud, held at the ceiling rather than squashed to nothing

    // 16-bit output of the same: never at the rails.
    Mixer again;
    for (std::uint32_t i = 0; i < 16; ++i)
        again.post({&patch(shot(static_cast<Category>(i % 6))), i, 1.0f, 0.0f, false});
    std::vector<std::int16_t> pcm(2 * frames(0.5f));
    again.render(pcm);
    const auto [low, high] = std::ranges::minmax(pcm);
    EXPECT_GT(low, -32767);
    EXPECT_LT(high, 32767);
}

TEST(SoundMixer, TheVoiceCapHoldsAndTheQuietestVoiceGoes) {
    Mixer mixer;
    const Patch& long_sound = patch(Effect::Victory);
    for (std::uint32_t i = 0; i < 40; ++i) mixer.start({&long_sound, i, 1.0f, 0.0f, false});
    EXPECT_EQ(mixer.active(), Mixer::max_voices);

    // Among equals the oldest goes: the first 16 were stolen by the last 16.
    std::vector<std::uint32_t> seeds = mixer.seeds();
    std::ranges::sort(seeds);
    EXPECT_EQ(seeds.front(), 16u);
    EXPECT_EQ(seeds.back(), 39u);

    // A quiet voice goes before any louder, older one.
    Mixer quiet;
    for (std::uint32_t i = 0; i < Mixer::max_voices; ++i) {
        quiet.start({&long_sound, i, i == 20 ? 0.05f : 1.0f, 0.0f, false});
    }
    quiet.start({&long_sound, 100, 1.0f, 0.0f, false});
    seeds = quiet.seeds();
    EXPECT_EQ(seeds.size(), Mixer::max_voices);
    EXPECT_EQ(std::ranges::count(seeds, 20u), 0);
    EXPECT_EQ(std::ranges::count(seeds, 0u), 1);
    EXPECT_EQ(std::ranges::count(seeds, 100u), 1);
}

TEST(SoundMixer, TheQueueIsBoundedAndDropsRatherThanWaits) {
    Mixer mixer;
    std::size_t taken = 0;
    for (std::uint32_t i = 0; i < 2 * Mixer::queue_size; ++i) {
        if (mixer.post({&patch(Effect::MenuClick), i, 1.0f, 0.0f, false})) ++taken;
    }
    EXPECT_EQ(taken, Mixer::queue_size - 1);
    std::vector<float> out(2 * 64);
    mixer.render(out);
    EXPECT_EQ(mixer.active(), Mixer::max_voices);
    // Rendering emptied the queue: posting works again.
    EXPECT_TRUE(mixer.post({&patch(Effect::MenuClick), 1, 1.0f, 0.0f, false}));
}

}  // namespace
}  // namespace vb::sound
