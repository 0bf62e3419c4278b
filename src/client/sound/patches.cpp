// The patches. Guns share one recipe (a noise burst for the blast, a falling tone for the
// thump, a high click for the action) with their own numbers; each category differs in
// brightness, weight and tail. Alerts and fanfares are short sine tunes.
#include "client/sound/patches.hpp"

#include <algorithm>
#include <array>

namespace vb::sound {

namespace {

// Builds a pitched layer. Equal `from` and `to` with a glide of 0 hold a steady note, as in the
// partials of the pan's hit; a lower `to` makes the pitch fall, as in a gun's thump. Filter,
// cutoff and attack keep the defaults of Layer, so a caller who wants others wraps the result in
// filtered or rising.
Layer tone(Wave wave, float from, float to, float glide, float gain, float decay, float length, float delay = 0.0f) {
    Layer layer;
    layer.wave = wave;
    layer.pitch = from;
    layer.pitch_end = to;
    layer.glide = glide;
    layer.gain = gain;
    layer.decay = decay;
    layer.length = length;
    layer.delay = delay;
    return layer;
}

// Builds a noise layer; the pitch members are left at their defaults. The trailing arguments are
// plain floats in the order delay, attack, resonance, so a caller who wants another resonance must
// spell out the two before it: the bullet's impact passes 0, 0.001 and 2.
Layer noise(Filter filter, float cutoff, float gain, float decay, float length, float delay = 0.0f,
            float attack = 0.001f, float resonance = 0.7f) {
    Layer layer;
    layer.wave = Wave::Noise;
    layer.filter = filter;
    layer.cutoff = cutoff;
    layer.resonance = resonance;
    layer.gain = gain;
    layer.decay = decay;
    layer.length = length;
    layer.delay = delay;
    layer.attack = attack;
    return layer;
}

// Takes the layer by value and returns the changed copy, so it can wrap a call to tone inside a
// layer list. The resonance is not touched.
Layer filtered(Layer layer, Filter filter, float cutoff) {
    layer.filter = filter;
    layer.cutoff = cutoff;
    return layer;
}

// Replaces whatever attack the layer carried, so that it swells in over a longer time instead of
// starting with a click; the other members pass through.
Layer rising(Layer layer, float attack) {
    layer.attack = attack;
    return layer;
}

// Copies the layers in order and stops at Patch::max_layers. Further ones are dropped without a
// word, so put the layers that matter most first. `gain` and `jitter` belong to the patch as a
// whole, on top of each layer's own gain.
Patch make(std::initializer_list<Layer> layers, float gain, float jitter = 0.0f) {
    Patch patch;
    for (const Layer& layer : layers) {
        if (patch.count == Patch::max_layers) break;
        patch.layers[patch.count++] = layer;
    }
    patch.gain = gain;
    patch.jitter = jitter;
    return patch;
}

// A gun: blast (noise through `filter` at `cutoff`), thump (sine from `thump` Hz down to a
// half), crack (high-passed noise) and a tail (low-passed noise) of `tail` seconds.
Patch gun(Filter filter, float cutoff, float blast_decay, float thump, float thump_decay, float crack, float tail,
          float length, float gain) {
    // Blast and thump last a share of `length`, while the crack is always 0.03 long and the tail
    // runs the full length after a delay of 0.01. For the rifle, with length 0.3, the blast lasts
    // 0.18, the thump 0.21 while falling from 120 to 60 Hz, and the tail 0.3. `tail` itself is the
    // last layer's decay.
    return make(
        {
            noise(filter, cutoff, 0.9f, blast_decay, length * 0.6f),
            tone(Wave::Sine, thump, thump * 0.5f, 0.08f, 0.8f, thump_decay, length * 0.7f),
            noise(Filter::HighPass, 4500.0f, crack, 0.006f, 0.03f),
            noise(Filter::LowPass, 700.0f, 0.35f, tail, length, 0.01f),
        },
        gain, 0.04f);
}

// A tune of sine notes, each `step` seconds after the one before.
Patch tune(std::initializer_list<float> notes, float step, float note_length, float decay, float gain,
           Wave wave = Wave::Sine) {
    // Each note takes one layer, so a tune can't have more notes than Patch::max_layers; the rest
    // would be cut. Notes may overlap, since the step and the note's length are independent: the
    // victory tune's five notes start at 0, 0.13, 0.26, 0.39 and 0.52 and each lasts 0.6.
    Patch patch;
    float at = 0.0f;
    for (const float note : notes) {
        if (patch.count == Patch::max_layers) break;
        Layer layer = tone(wave, note, note, 0.0f, 0.6f, decay, note_length, at);
        layer.attack = 0.005f;
        // Waves other than a sine carry overtones, which a low-pass at three times the note's
        // pitch softens; the cutoff follows the pitch, so every note keeps a similar colour. The
        // first note of the defeat tune, a saw at 440 Hz, is cut at 1320 Hz.
        if (wave != Wave::Sine) layer = filtered(layer, Filter::LowPass, note * 3.0f);
        patch.layers[patch.count++] = layer;
        at += step;
    }
    patch.gain = gain;
    return patch;
}

std::array<Patch, effect_count> make_all() {
    std::array<Patch, effect_count> all{};
    // The effect's enum value is its index in the table, so the order of the calls below doesn't
    // matter and a second call for the same effect replaces the first. An effect without a call
    // keeps a default-made patch, and Effect::Count must not be passed, as it lies one past the
    // end.
    const auto set = [&](Effect effect, Patch patch) { all[static_cast<std::size_t>(effect)] = patch; };

    //            blast filter      cutoff  decay   thump  decay  crack tail   length gain
    set(Effect::ShotSmg, gun(Filter::BandPass, 2600.0f, 0.018f, 210.0f, 0.02f, 0.5f, 0.03f, 0.13f, 0.55f));
    set(Effect::ShotRifle, gun(Filter::LowPass, 2400.0f, 0.04f, 120.0f, 0.05f, 0.5f, 0.07f, 0.3f, 0.6f));
    set(Effect::ShotDmr, gun(Filter::LowPass, 1800.0f, 0.06f, 95.0f, 0.08f, 0.7f, 0.12f, 0.45f, 0.65f));
    set(Effect::ShotSniper, gun(Filter::LowPass, 1400.0f, 0.09f, 70.0f, 0.14f, 1.0f, 0.3f, 0.95f, 0.5f));
    set(Effect::ShotShotgun, gun(Filter::LowPass, 900.0f, 0.11f, 60.0f, 0.1f, 0.3f, 0.16f, 0.55f, 0.75f));
    set(Effect::ShotPistol, gun(Filter::BandPass, 1100.0f, 0.035f, 320.0f, 0.03f, 0.3f, 0.05f, 0.24f, 0.5f));

    // The pan: a whoosh; its hit a clang of inharmonic partials over a knock.
    set(Effect::PanSwing,
        make({rising(noise(Filter::BandPass, 900.0f, 0.8f, 0.06f, 0.22f, 0.0f, 0.08f, 1.5f), 0.08f)}, 0.5f, 0.05f));
    set(Effect::PanHit, make(
                            {
                                tone(Wave::Sine, 523.0f, 523.0f, 0.0f, 0.5f, 0.25f, 0.6f),
                                tone(Wave::Sine, 1391.0f, 1391.0f, 0.0f, 0.35f, 0.15f, 0.5f),
                                tone(Wave::Sine, 2213.0f, 2213.0f, 0.0f, 0.25f, 0.1f, 0.4f),
                                noise(Filter::LowPass, 1200.0f, 0.7f, 0.02f, 0.06f),
                            },
                            0.55f, 0.03f));

    // Bodies: a dull thwack; the local player's marks: a tick, a two-note chime.
    set(Effect::BodyHit, make({noise(Filter::LowPass, 650.0f, 0.9f, 0.035f, 0.12f),
                               tone(Wave::Sine, 160.0f, 80.0f, 0.05f, 0.6f, 0.04f, 0.12f)},
                              0.5f, 0.08f));
    set(Effect::HitMarker, make({tone(Wave::Sine, 2400.0f, 2400.0f, 0.0f, 0.5f, 0.02f, 0.06f),
                                 tone(Wave::Sine, 3600.0f, 3600.0f, 0.0f, 0.25f, 0.015f, 0.05f)},
                                0.35f));
    set(Effect::Kill, tune({880.0f, 1320.0f}, 0.07f, 0.35f, 0.12f, 0.45f));
    set(Effect::Down, make({tone(Wave::Sine, 200.0f, 70.0f, 0.2f, 0.7f, 0.12f, 0.3f),
                            noise(Filter::LowPass, 400.0f, 0.5f, 0.08f, 0.25f)},
                           0.5f));
    set(Effect::OwnDeath,
        make(
            {filtered(tone(Wave::Saw, 420.0f, 55.0f, 0.8f, 0.5f, 0.4f, 0.9f), Filter::LowPass, 1500.0f),
             tone(Wave::Sine, 110.0f, 40.0f, 0.6f, 0.6f, 0.3f, 0.8f), noise(Filter::LowPass, 500.0f, 0.4f, 0.2f, 0.6f)},
            0.6f));
    set(Effect::Impact, make({noise(Filter::BandPass, 3200.0f, 0.7f, 0.012f, 0.05f, 0.0f, 0.001f, 2.0f),
                              tone(Wave::Triangle, 1800.0f, 1200.0f, 0.03f, 0.3f, 0.015f, 0.05f)},
                             0.3f, 0.1f));

    // The weapon's mechanics: clicks of square waves and high noise.
    set(Effect::ReloadStart, make({tone(Wave::Square, 1100.0f, 900.0f, 0.01f, 0.3f, 0.006f, 0.02f),
                                   noise(Filter::HighPass, 3000.0f, 0.5f, 0.006f, 0.02f),
                                   tone(Wave::Square, 700.0f, 600.0f, 0.01f, 0.3f, 0.008f, 0.03f, 0.07f),
                                   noise(Filter::BandPass, 1500.0f, 0.5f, 0.01f, 0.03f, 0.07f)},
                                  0.4f));
    set(Effect::ReloadEnd, make({noise(Filter::BandPass, 2000.0f, 0.7f, 0.015f, 0.04f),
                                 tone(Wave::Square, 800.0f, 650.0f, 0.01f, 0.3f, 0.01f, 0.03f),
                                 tone(Wave::Square, 1400.0f, 1300.0f, 0.01f, 0.3f, 0.006f, 0.025f, 0.08f),
                                 noise(Filter::HighPass, 3500.0f, 0.6f, 0.006f, 0.025f, 0.08f)},
                                0.45f));
    set(Effect::EmptyClick, make({noise(Filter::HighPass, 3000.0f, 0.8f, 0.004f, 0.015f),
                                  tone(Wave::Triangle, 2000.0f, 2000.0f, 0.0f, 0.4f, 0.004f, 0.015f)},
                                 0.45f));
    set(Effect::WeaponSwap,
        make({rising(noise(Filter::BandPass, 1500.0f, 0.5f, 0.05f, 0.15f, 0.0f, 0.05f, 1.2f), 0.05f),
              tone(Wave::Triangle, 600.0f, 900.0f, 0.12f, 0.3f, 0.08f, 0.15f),
              tone(Wave::Square, 1000.0f, 900.0f, 0.01f, 0.25f, 0.008f, 0.03f, 0.15f)},
             0.45f));

    // The match: a rising call to start; the result a tune up, down or level.
    set(Effect::MatchStart, tune({523.25f, 659.25f, 783.99f}, 0.12f, 0.3f, 0.15f, 0.45f));
    set(Effect::Victory, tune({523.25f, 659.25f, 783.99f, 1046.5f, 1046.5f}, 0.13f, 0.6f, 0.3f, 0.45f));
    set(Effect::Defeat, tune({440.0f, 349.23f, 293.66f, 220.0f}, 0.22f, 0.7f, 0.35f, 0.5f, Wave::Saw));
    set(Effect::Draw, tune({587.33f, 587.33f}, 0.25f, 0.5f, 0.25f, 0.45f, Wave::Triangle));
    set(Effect::MenuClick, make({tone(Wave::Sine, 1000.0f, 800.0f, 0.02f, 0.5f, 0.012f, 0.04f),
                                 noise(Filter::HighPass, 4000.0f, 0.2f, 0.003f, 0.01f)},
                                0.4f));
    return all;
}

}  // namespace

// The switch has no default, so a compiler can warn when a new category is added without a case.
// Melee, and any value outside the enum, ends at the return below.
Effect shot(Category category) {
    switch (category) {
        case Category::Smg:
            return Effect::ShotSmg;
        case Category::AssaultRifle:
            return Effect::ShotRifle;
        case Category::Dmr:
            return Effect::ShotDmr;
        case Category::Sniper:
            return Effect::ShotSniper;
        case Category::Shotgun:
            return Effect::ShotShotgun;
        case Category::Pistol:
            return Effect::ShotPistol;
        case Category::Melee:
            break;
    }
    return Effect::PanSwing;
}

const Patch& patch(Effect effect) {
    // Built on the first call and kept from then on; the language makes this initialisation safe
    // when threads race to it. Mixer plays hold pointers into this table, so it must stay one
    // unchanging object and not be rebuilt per call.
    static const std::array<Patch, effect_count> all = make_all();
    // A value outside the enum is held to the last entry instead of reading past the table:
    // Effect::Count, 23, gives index 22, the menu click.
    return all[std::min(static_cast<std::size_t>(effect), effect_count - 1)];
}

std::string_view name(Effect effect) {
    // The names stand in the order of the Effect enum and must move with it. The array's size is
    // fixed by effect_count, so one name too many fails to compile, but one too few leaves an
    // empty name at the end.
    static constexpr std::array<std::string_view, effect_count> names = {
        "shot smg",    "shot rifle", "shot dmr",     "shot sniper", "shot shotgun", "shot pistol",
        "pan swing",   "pan hit",    "body hit",     "hit marker",  "kill",         "down",
        "own death",   "impact",     "reload start", "reload end",  "empty click",  "weapon swap",
        "match start", "victory",    "defeat",       "draw",        "menu click"};
    const auto index = static_cast<std::size_t>(effect);
    // Unlike patch, which falls back to the last entry, a value out of range is told apart here as
    // "none".
    return index < effect_count ? names[index] : "none";
}

}  // namespace vb::sound
