// What the probe and render tools of an instance are given: its id, read access to the audio it
// is producing, and a source of its live spec.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/spec/spec.hpp"

namespace tovix::frontier_builder {

// Read access to the mono signal of a live instance (a plug-in's output scope, a probe's tap).
// Shared through reference-counted handles and callable from any thread.
class AudioTap {
 public:
  AudioTap() = default;
  AudioTap(const AudioTap&) = delete;
  AudioTap& operator=(const AudioTap&) = delete;
  virtual ~AudioTap() = default;

  // The newest `n` samples, oldest first (all the tap holds when it holds fewer; none for 0).
  [[nodiscard]] virtual std::vector<float> snapshot(std::size_t n) const = 0;
  // The tap's sample rate in Hz.
  [[nodiscard]] virtual float sample_rate() const = 0;
  // The text that names the tap.
  [[nodiscard]] virtual std::string label() const = 0;
};

// A shared callable that returns a copy of an instance's live spec at each call.
using LiveSpecSource = std::function<spec::TovixSpec()>;

struct AudioProbeWiring {
  std::optional<std::string> instance_id;
  std::shared_ptr<AudioTap> tap;
  LiveSpecSource live_spec;

  // The same wiring with its instance id set to a copy of `id`; the tap and source are shared.
  [[nodiscard]] AudioProbeWiring with_instance_id(std::string_view id) &&;
};

// A spec behind a lock of its own.
struct SpecCell {
  mutable std::mutex mutex;
  spec::TovixSpec spec;
};

// A source that locks the cell and copies its spec at each call.
[[nodiscard]] LiveSpecSource live_spec_from_mutex(std::shared_ptr<const SpecCell> cell);

}  // namespace tovix::frontier_builder
