// The audio output device, as the audition needs it: the default output device of the platform's
// default audio host, its default configuration, and a running f32 output stream that calls one
// callback per device block. The system's host goes through the audio output library; tests put
// hosts of their own in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tovix::studio_audio {

enum class SampleFormat : std::uint8_t { I8, I16, I24, I32, F32, F64 };

// "I16", "F32", ...
[[nodiscard]] std::string_view format_name(SampleFormat format) noexcept;

struct OutputConfig {
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 48000;
  SampleFormat format = SampleFormat::F32;
};

// Called on the device's real-time thread with one block of interleaved samples to fill.
using DataCallback = std::move_only_function<void(std::span<float> interleaved) noexcept>;

// A stream that runs until it is destroyed; destroying it stops the device callback first and then
// frees the callback with everything it owns.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  [[nodiscard]] virtual std::expected<void, std::string> play() = 0;
};

class OutputDevice {
 public:
  virtual ~OutputDevice() = default;
  [[nodiscard]] virtual std::expected<OutputConfig, std::string> default_output_config() = 0;
  // An f32 stream of the configuration's channels and rate with the library's buffer size.
  [[nodiscard]] virtual std::expected<std::unique_ptr<OutputStream>, std::string> build_output_stream(
      const OutputConfig& config, DataCallback callback) = 0;
};

class OutputHost {
 public:
  virtual ~OutputHost() = default;
  // None when the host has no output device.
  [[nodiscard]] virtual std::unique_ptr<OutputDevice> default_output_device() = 0;
};

// The platform's default host (through RtAudio: JACK, PulseAudio or ALSA, the first with devices).
// Stream errors after the start are printed to standard error as
// "tovix-studio-audio: stream error: {}".
[[nodiscard]] OutputHost& system_output_host();

}  // namespace tovix::studio_audio
