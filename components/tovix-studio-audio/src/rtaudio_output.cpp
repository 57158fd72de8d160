// The system's output host over RtAudio.
//
// RtAudio converts our f32 samples into whatever the device takes, so a stream's format is always
// f32 here. Its "default configuration" is the default output device's preferred rate (48 kHz, or
// the first rate it lists, when it names none) and its stereo pair (one channel on a mono
// device): the audition writes two channels and nothing more.
//
// With an error callback installed, RtAudio may report a failure through it rather than by
// throwing. For the calls made here it runs on the caller's thread, so such reports are caught per
// thread and returned as the call's error; reports from the stream's own thread later on (a device
// lost) are printed.
#include <alsa/asoundlib.h>
#include <RtAudio.h>

#include <cstdio>
#include <mutex>
#include <optional>

#include "tovix/studio_audio/output.hpp"

namespace tovix::studio_audio {

namespace {

constexpr unsigned int REQUESTED_BLOCK_FRAMES = 512;
constexpr unsigned int FALLBACK_RATE = 48000;

// The report caught on this thread while a call runs; none outside one.
thread_local std::optional<std::string>* caught_report = nullptr;

void on_stream_error(RtAudioError::Type type, const std::string& text) {
  if (type == RtAudioError::DEBUG_WARNING) return;
  if (caught_report != nullptr) {
    if (!*caught_report) *caught_report = text;
    return;
  }
  std::fprintf(stderr, "tovix-studio-audio: stream error: %s\n", text.c_str());
}

// Runs one RtAudio call, giving the failure it reported (thrown or through the callback).
template <class F>
std::optional<std::string> attempt(F&& call) {
  std::optional<std::string> report;
  caught_report = &report;
  try {
    call();
  } catch (const RtAudioError& e) {
    if (!report) report = e.getMessage();
  }
  caught_report = nullptr;
  return report;
}

// ALSA's own library writes its complaints (no sound card, ...) straight to standard error;
// RtAudio reports what matters, so the library is kept quiet.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

class RtStream final : public OutputStream {
 public:
  RtStream(std::unique_ptr<RtAudio> dac, std::size_t channels, DataCallback callback)
      : dac_(std::move(dac)), channels_(channels), callback_(std::move(callback)) {}
  RtStream(const RtStream&) = delete;
  RtStream& operator=(const RtStream&) = delete;
  ~RtStream() override {
    (void)attempt([&] {
      if (dac_->isStreamRunning()) dac_->stopStream();
      if (dac_->isStreamOpen()) dac_->closeStream();
    });
  }

  // Opens the device's stream with this object as the callback's target; the object stays where
  // it is from here on.
  std::expected<void, std::string> open(const OutputConfig& config) {
    RtAudio::StreamParameters params;
    params.deviceId = dac_->getDefaultOutputDevice();
    params.nChannels = config.channels;
    RtAudio::StreamOptions options;
    options.streamName = "Tovix MIDI Studio";
    unsigned int frames = REQUESTED_BLOCK_FRAMES;
    const auto report = attempt([&] {
      dac_->openStream(&params, nullptr, RTAUDIO_FLOAT32, config.sample_rate, &frames, &RtStream::trampoline, this,
                       &options, &on_stream_error);
    });
    if (report || !dac_->isStreamOpen()) return std::unexpected(report.value_or("the stream did not open"));
    return {};
  }

  std::expected<void, std::string> play() override {
    const auto report = attempt([&] { dac_->startStream(); });
    if (report || !dac_->isStreamRunning()) return std::unexpected(report.value_or("the stream did not start"));
    return {};
  }

 private:
  static int trampoline(void* out, void*, unsigned int frames, double, RtAudioStreamStatus, void* user) {
    auto* self = static_cast<RtStream*>(user);
    self->callback_(std::span<float>(static_cast<float*>(out), std::size_t{frames} * self->channels_));
    return 0;
  }

  std::unique_ptr<RtAudio> dac_;
  std::size_t channels_;
  DataCallback callback_;
};

class RtDevice final : public OutputDevice {
 public:
  explicit RtDevice(std::unique_ptr<RtAudio> dac) : dac_(std::move(dac)) {}

  std::expected<OutputConfig, std::string> default_output_config() override {
    RtAudio::DeviceInfo info;
    const auto report = attempt([&] { info = dac_->getDeviceInfo(dac_->getDefaultOutputDevice()); });
    if (report) return std::unexpected(*report);
    if (!info.probed) return std::unexpected("the device could not be probed");
    OutputConfig config;
    config.channels = static_cast<std::uint16_t>(info.outputChannels >= 2 ? 2 : info.outputChannels);
    config.sample_rate = info.preferredSampleRate != 0 ? info.preferredSampleRate
                         : info.sampleRates.empty()    ? FALLBACK_RATE
                                                       : info.sampleRates.front();
    config.format = SampleFormat::F32;
    return config;
  }

  std::expected<std::unique_ptr<OutputStream>, std::string> build_output_stream(const OutputConfig& config,
                                                                                 DataCallback callback) override {
    if (!dac_) return std::unexpected("the device has already made its stream");
    auto stream = std::make_unique<RtStream>(std::move(dac_), config.channels, std::move(callback));
    if (auto opened = stream->open(config); !opened) return std::unexpected(std::move(opened.error()));
    return stream;
  }

 private:
  std::unique_ptr<RtAudio> dac_;
};

class RtHost final : public OutputHost {
 public:
  std::unique_ptr<OutputDevice> default_output_device() override {
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(&quiet_alsa); });
    std::unique_ptr<RtAudio> dac;
    unsigned int count = 0;
    const auto report = attempt([&] {
      dac = std::make_unique<RtAudio>();
      dac->showWarnings(false);
      count = dac->getDeviceCount();
    });
    if (report || !dac || count == 0) return nullptr;
    RtAudio::DeviceInfo info;
    if (attempt([&] { info = dac->getDeviceInfo(dac->getDefaultOutputDevice()); }) || info.outputChannels == 0)
      return nullptr;
    return std::make_unique<RtDevice>(std::move(dac));
  }
};

}  // namespace

std::string_view format_name(SampleFormat format) noexcept {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  return "?";
}

OutputHost& system_output_host() {
  static RtHost host;
  return host;
}

}  // namespace tovix::studio_audio
