// An output host for tests: its device, configuration, stream and start are scripted, and its
// stream lets the test run the callback as the device thread would.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tovix/studio_audio/output.hpp"

namespace tovix::studio_audio::test {

struct FakeHost final : OutputHost {
  struct Stream final : OutputStream {
    Stream(FakeHost& host, DataCallback callback) : host(host), callback(std::move(callback)) {}
    ~Stream() override { host.stream = nullptr; }
    std::expected<void, std::string> play() override {
      if (host.play_error) return std::unexpected(*host.play_error);
      return {};
    }
    FakeHost& host;
    DataCallback callback;
  };
  struct Device final : OutputDevice {
    explicit Device(FakeHost& host) : host(host) {}
    std::expected<OutputConfig, std::string> default_output_config() override {
      if (host.config_error) return std::unexpected(*host.config_error);
      return host.config;
    }
    std::expected<std::unique_ptr<OutputStream>, std::string> build_output_stream(const OutputConfig&,
                                                                                   DataCallback callback) override {
      if (host.build_error) return std::unexpected(*host.build_error);
      auto stream = std::make_unique<Stream>(host, std::move(callback));
      host.stream = stream.get();
      return stream;
    }
    FakeHost& host;
  };

  std::unique_ptr<OutputDevice> default_output_device() override {
    if (!has_device) return nullptr;
    return std::make_unique<Device>(*this);
  }
  // One device block of `frames` frames, as the device thread would ask for it.
  std::vector<float> pump(std::size_t frames) {
    std::vector<float> out(frames * config.channels);
    stream->callback(out);
    return out;
  }

  bool has_device = true;
  OutputConfig config{2, 48000, SampleFormat::F32};
  std::optional<std::string> config_error, build_error, play_error;
  Stream* stream = nullptr;
};

}  // namespace tovix::studio_audio::test
