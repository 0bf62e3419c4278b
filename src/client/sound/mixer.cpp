// Voices, the queue between the threads, panning, muffling and the limiter.
#include "client/sound/mixer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vb::sound {

// One place in the ring always stays empty, so that equal indices can only mean an empty queue:
// with a queue_size of 256 at most 255 plays wait and the next is refused. From tail 255 the next
// index wraps to 0. The tail is loaded and stored as two separate steps, so only one thread may
// post.
bool Mixer::post(const Play& play) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t next = (tail + 1) % queue_size;
    if (next == head_.load(std::memory_order_acquire)) return false;
    queue_[tail] = play;
    // The release store publishes the play written just above; it pairs with the acquire load of
    // the tail in take_queue, so the audio thread can't see the new index before the entry is
    // complete.
    tail_.store(next, std::memory_order_release);
    return true;
}

void Mixer::set_volume(float gain) {
    // NaN would pass through std::clamp unchanged, so it is caught first; like an infinite gain it
    // becomes full volume.
    volume_.store(std::isfinite(gain) ? std::clamp(gain, 0.0f, 1.0f) : 1.0f, std::memory_order_relaxed);
}

void Mixer::take_queue() {
    std::size_t head = head_.load(std::memory_order_relaxed);
    // The tail is read once: a play posted during the loop waits for the next render, which bounds
    // the work done here.
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    while (head != tail) {
        start(queue_[head]);
        head = (head + 1) % queue_size;
    }
    // The places are handed back only after start has used them, so post can't overwrite an entry
    // still being read.
    head_.store(head, std::memory_order_release);
}

void Mixer::start(const Play& play) {
    if (play.patch == nullptr || play.patch->count == 0) return;
    Slot* slot = nullptr;
    for (Slot& s : slots_) {
        if (!s.on) {
            slot = &s;
            break;
        }
    }
    if (slot == nullptr) {
        // Everything sounds: steal the voice that is quietest now, the oldest among equals.
        const auto cost = [](const Slot& s) { return s.voice.level() * std::max(s.left, s.right); };
        slot = &*std::ranges::min_element(slots_, [&](const Slot& a, const Slot& b) {
            const float ca = cost(a);
            const float cb = cost(b);
            return ca < cb || (ca == cb && a.order < b.order);
        });
    }
    // Equal-power pan.
    const float pan = std::clamp(play.pan, -1.0f, 1.0f);
    // Pan -1, 0 and 1 give the angles 0, pi/4 and pi/2. With the factor sqrt(2) below, a centred
    // sound has the plain gain in both ears, and a hard-panned one about 1.41 times the gain in
    // one ear and none in the other.
    const float angle = (pan + 1.0f) * 0.25f * std::numbers::pi_v<float>;
    const float gain = std::max(play.gain, 0.0f);
    slot->voice = Voice(*play.patch, play.seed);
    slot->order = ++started_;
    slot->seed = play.seed;
    slot->left = gain * std::cos(angle) * std::numbers::sqrt2_v<float>;
    slot->right = gain * std::sin(angle) * std::numbers::sqrt2_v<float>;
    slot->muffle =
        play.muffled ? 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * muffle_cutoff / sample_rate) : 0.0f;
    slot->state = 0.0f;
    slot->on = true;
}

std::size_t Mixer::active() const {
    return static_cast<std::size_t>(std::ranges::count_if(slots_, [](const Slot& s) { return s.on; }));
}

std::vector<std::uint32_t> Mixer::seeds() const {
    std::vector<std::uint32_t> seeds;
    for (const Slot& s : slots_) {
        if (s.on) seeds.push_back(s.seed);
    }
    return seeds;
}

void Mixer::render(std::span<float> out) {
    take_queue();
    // The mono buffer holds one block, so longer requests are split: 600 frames are mixed as 256,
    // 256 and 88.
    for (std::size_t at = 0; at < out.size(); at += 2 * block) {
        mix(out.subspan(at, std::min(2 * block, out.size() - at)));
    }
}

void Mixer::render(std::span<std::int16_t> out) {
    if (scratch_.size() < out.size()) scratch_.resize(out.size());
    const std::span<float> mixed(scratch_.data(), out.size());
    render(mixed);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::int16_t>(std::lround(std::clamp(mixed[i], -1.0f, 1.0f) * 32767.0f));
    }
}

void Mixer::mix(std::span<float> out) {
    std::ranges::fill(out, 0.0f);
    const std::size_t frames = out.size() / 2;
    const std::span<float> mono(mono_.data(), frames);
    for (Slot& slot : slots_) {
        if (!slot.on) continue;
        slot.voice.render(mono);
        if (slot.muffle > 0.0f) {
            // A one-pole low-pass: a sound behind a wall loses its edge.
            float state = slot.state;
            for (float& s : mono) {
                state += slot.muffle * (s - state);
                s = state;
            }
            slot.state = state;
        }
        for (std::size_t i = 0; i < frames; ++i) {
            out[2 * i] += mono[i] * slot.left;
            out[2 * i + 1] += mono[i] * slot.right;
        }
        if (slot.voice.done()) slot.on = false;
    }

    // The limiter: its gain drops at once to hold the peak at the ceiling and recovers
    // smoothly, so loud moments duck instead of clipping.
    const float recover = 1.0f - std::exp(-1.0f / (release * sample_rate));
    float limit = limit_;
    const float gain = master_gain * volume_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < frames; ++i) {
        const float l = out[2 * i] * gain;
        const float r = out[2 * i + 1] * gain;
        const float peak = std::max(std::abs(l), std::abs(r));
        // Recovery comes before the peak test, so the test has the last word. A peak of 1.78 at
        // limit 1 sets the limit to 0.5 and leaves at 0.89. Both channels share one limit, which
        // keeps the pan.
        limit += recover * (1.0f - limit);
        if (peak * limit > ceiling) limit = ceiling / peak;
        out[2 * i] = l * limit;
        out[2 * i + 1] = r * limit;
    }
    limit_ = limit;
}

}  // namespace vb::sound
