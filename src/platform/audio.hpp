// Sound output: 16-bit stereo samples that a render function makes on an audio thread, streamed
// through SFML's audio module (OpenAL underneath) on Linux and macOS and through the system's
// waveOut device on Windows. With no audio device the game plays
// silently; that is not an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <span>

namespace vb::platform {

inline constexpr unsigned audio_rate = 44100;
// Stereo frames asked for at a time: about 12 ms.
inline constexpr std::size_t audio_chunk_frames = 512;

// Fills interleaved stereo samples (left, right, left, ...). Runs on the audio thread.
using AudioRender = std::function<void(std::span<std::int16_t>)>;

class AudioOutput {
public:
    // Starts streaming from `render`. With no audio device, writes one line saying the
    // game runs silent on `err` and returns nothing.
    static std::unique_ptr<AudioOutput> open(AudioRender render, std::ostream& err);

    // Stops the stream; `render` is not called after this returns.
    ~AudioOutput();

    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    class Stream;

private:
    explicit AudioOutput(std::unique_ptr<Stream> stream);

    std::unique_ptr<Stream> stream_;
};

}  // namespace vb::platform
