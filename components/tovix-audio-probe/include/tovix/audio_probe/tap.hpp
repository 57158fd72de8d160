// Read access to the mono signal a live instance is producing. The plug-in's output scope is the
// implementation; the probe tools read it. Shared through reference-counted handles and callable
// from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tovix::audio_probe {

class AudioTap {
 public:
  virtual ~AudioTap() = default;
  // The most recent `n` samples (or all the tap holds, when fewer), oldest first; empty for 0.
  [[nodiscard]] virtual std::vector<float> snapshot(std::size_t n) const = 0;
  // The tap's current sample rate, Hz.
  [[nodiscard]] virtual float sample_rate() const = 0;
  // The name of the tap as it stands now: a copy the caller owns.
  [[nodiscard]] virtual std::string label() const = 0;
};

}  // namespace tovix::audio_probe
