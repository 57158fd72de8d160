// What the probe and render tools of an instance are given: its id, read access to the audio it
// is producing, and a source of its live spec; and the rule that picks the spec a render works on.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/audio_probe/tap.hpp"
#include "tovix/frontier_builder/spec_store.hpp"
#include "tovix/spec/spec.hpp"

namespace tovix::frontier_builder {

// Read access to the mono signal of a live instance (a plug-in's output scope, a probe's tap).
using AudioTap = audio_probe::AudioTap;

// A shared callable that returns a copy of an instance's live spec at each call.
using LiveSpecSource = std::function<spec::TovixSpec()>;

// What a wiring without a tap reports: no samples, this rate, this label.
inline constexpr float NO_TAP_SAMPLE_RATE = 48000.0f;
inline constexpr std::string_view NO_TAP_LABEL = "unknown";

struct AudioProbeWiring {
  std::optional<std::string> instance_id;
  std::shared_ptr<AudioTap> tap;
  LiveSpecSource live_spec;

  // The same wiring with its instance id set to a copy of `id`; the tap and source are shared.
  [[nodiscard]] AudioProbeWiring with_instance_id(std::string_view id) &&;

  // The spec a render works on: without `spec_id` a copy of the live spec (the store is not
  // touched); with one, a copy of that stored spec, the store locked only while copying.
  // Failures: "spec store poisoned"; "no such spec_id {id:?}: unknown spec_id {id:?}".
  [[nodiscard]] std::expected<spec::TovixSpec, std::string> resolve_spec(
      const SpecStoreHandle& store, const std::optional<std::string>& spec_id) const;

  // The tap's rate raised to at least 1 Hz: the rate at which renders run.
  [[nodiscard]] float sample_rate() const;
  // The newest `n` samples of the tap, oldest first.
  [[nodiscard]] std::vector<float> snapshot(std::size_t n) const;
  // The tap's label.
  [[nodiscard]] std::string tap_label() const;
};

// A spec behind a lock of its own.
struct SpecCell {
  mutable std::mutex mutex;
  spec::TovixSpec spec;
};

// A source that locks the cell and copies its spec at each call.
[[nodiscard]] LiveSpecSource live_spec_from_mutex(std::shared_ptr<const SpecCell> cell);

}  // namespace tovix::frontier_builder
