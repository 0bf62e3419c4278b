// The audio output: over sf::SoundStream (OpenAL) on Linux and macOS, over the system's own
// waveOut device on Windows.
#include "platform/audio.hpp"

#include <ostream>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include "platform/windows_api.hpp"
#include <mmsystem.h>

#include <array>
#include <atomic>
#include <thread>
#else
#include <alc.h>
#include <SFML/Audio/SoundStream.hpp>
#include <SFML/System/Err.hpp>
#endif

namespace vb::platform {

#if defined(_WIN32)

// A few chunks queued on the device at all times; the audio thread refills each one as the
// device hands it back, so the sound runs about four chunks (some 46 ms) behind the game.
class AudioOutput::Stream {
public:
    static std::unique_ptr<Stream> open(AudioRender render) {
        std::unique_ptr<Stream> stream(new Stream(std::move(render)));
        if (stream->done_ == nullptr) return nullptr;
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = 2;
        format.nSamplesPerSec = audio_rate;
        format.wBitsPerSample = 16;
        format.nBlockAlign = static_cast<WORD>(format.nChannels * format.wBitsPerSample / 8);
        format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
        if (waveOutOpen(&stream->device_, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(stream->done_), 0,
                        CALLBACK_EVENT) != MMSYSERR_NOERROR) {
            stream->device_ = nullptr;
            return nullptr;
        }
        for (Buffer& buffer : stream->buffers_) {
            buffer.header.lpData = reinterpret_cast<LPSTR>(buffer.samples.data());
            buffer.header.dwBufferLength = static_cast<DWORD>(buffer.samples.size() * sizeof(std::int16_t));
            if (waveOutPrepareHeader(stream->device_, &buffer.header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
                return nullptr;
            }
            buffer.prepared = true;
        }
        stream->thread_ = std::thread([raw = stream.get()] { raw->run(); });
        return stream;
    }

    ~Stream() {
        stopping_ = true;
        if (thread_.joinable()) {
            SetEvent(done_);
            thread_.join();
        }
        if (device_ != nullptr) {
            // Hands every queued buffer back at once, marked done.
            waveOutReset(device_);
            for (Buffer& buffer : buffers_) {
                if (buffer.prepared) waveOutUnprepareHeader(device_, &buffer.header, sizeof(WAVEHDR));
            }
            waveOutClose(device_);
        }
        if (done_ != nullptr) CloseHandle(done_);
    }

    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

private:
    static constexpr std::size_t queued = 4;
    struct Buffer {
        std::vector<std::int16_t> samples = std::vector<std::int16_t>(2 * audio_chunk_frames);
        WAVEHDR header{};
        bool prepared = false;
    };

    explicit Stream(AudioRender render)
            : render_(std::move(render)), done_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

    // Renders into `buffer` and queues it on the device.
    void submit(Buffer& buffer) {
        render_(buffer.samples);
        buffer.header.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
        waveOutWrite(device_, &buffer.header, sizeof(WAVEHDR));
    }

    // The audio thread: keeps every buffer queued until the stream stops.
    void run() {
        for (Buffer& buffer : buffers_) submit(buffer);
        while (!stopping_) {
            // The device signals the event as each buffer finishes; the time limit only bounds
            // how long a missed signal could stall the sound.
            WaitForSingleObject(done_, 100);
            for (Buffer& buffer : buffers_) {
                if (stopping_) return;
                if ((buffer.header.dwFlags & WHDR_DONE) != 0) submit(buffer);
            }
        }
    }

    AudioRender render_;
    HANDLE done_ = nullptr;
    HWAVEOUT device_ = nullptr;
    std::array<Buffer, queued> buffers_;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};

AudioOutput::AudioOutput(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}

AudioOutput::~AudioOutput() = default;

std::unique_ptr<AudioOutput> AudioOutput::open(AudioRender render, std::ostream& err) {
    auto stream = Stream::open(std::move(render));
    if (!stream) {
        err << "no audio device: the game runs without sound" << std::endl;
        return nullptr;
    }
    return std::unique_ptr<AudioOutput>(new AudioOutput(std::move(stream)));
}

#else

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

#endif

}  // namespace vb::platform
