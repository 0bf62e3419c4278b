// The audio output over sf::SoundStream.
#include "platform/audio.hpp"

#include <ostream>
#include <utility>
#include <vector>

#include <alc.h>
#include <SFML/Audio/SoundStream.hpp>
#include <SFML/System/Err.hpp>

namespace vb::platform {

namespace {

// Keeps SFML's error stream quiet while alive: a missing device is reported once, by us.
class QuietSfml {
public:
    QuietSfml() : saved_(sf::err().rdbuf(nullptr)) {}
    ~QuietSfml() { sf::err().rdbuf(saved_); }
    QuietSfml(const QuietSfml&) = delete;
    QuietSfml& operator=(const QuietSfml&) = delete;

private:
    std::streambuf* saved_;
};

}  // namespace

class AudioOutput::Stream : public sf::SoundStream {
public:
    explicit Stream(AudioRender render) : render_(std::move(render)), samples_(2 * audio_chunk_frames) {
        initialize(2, audio_rate);
    }
    // The audio thread must stop before the members it uses go.
    ~Stream() override { stop(); }

private:
    bool onGetData(Chunk& data) override {
        render_(samples_);
        data.samples = samples_.data();
        data.sampleCount = samples_.size();
        return true;
    }
    void onSeek(sf::Time) override {}

    AudioRender render_;
    std::vector<std::int16_t> samples_;
};

AudioOutput::AudioOutput(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}

AudioOutput::~AudioOutput() {
    const QuietSfml quiet;
    stream_.reset();
}

std::unique_ptr<AudioOutput> AudioOutput::open(AudioRender render, std::ostream& err) {
    const QuietSfml quiet;
    // SFML opens the default device with its first audio object; without a device it has no
    // OpenAL context.
    auto stream = std::make_unique<Stream>(std::move(render));
    if (alcGetCurrentContext() == nullptr) {
        stream.reset();
        err << "no audio device: the game runs without sound" << std::endl;
        return nullptr;
    }
    stream->play();
    return std::unique_ptr<AudioOutput>(new AudioOutput(std::move(stream)));
}

}  // namespace vb::platform
