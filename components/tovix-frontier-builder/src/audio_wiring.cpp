/*
 * Picks the spec, sample rate, recent audio and label the audio tools work with, asking the tap or
 * the live-spec source and using fixed fallbacks when there is no tap.
 */
#include "tovix/frontier_builder/audio_wiring.hpp"

#include "tovix/json/error.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::frontier_builder {

AudioProbeWiring AudioProbeWiring::with_instance_id(std::string_view id) && {
  instance_id = std::string(id);
  return std::move(*this);
}

std::expected<spec::TovixSpec, std::string> AudioProbeWiring::resolve_spec(
    const SpecStoreHandle& store, const std::optional<std::string>& spec_id) const {
  if (!spec_id) return live_spec();
  auto lock = store->lock();
  if (lock.poisoned()) return std::unexpected(std::string(STORE_POISONED));
  auto spec = lock->get(*spec_id);
  if (!spec) {
    return std::unexpected("no such spec_id " + json::debug_quoted(*spec_id) + ": " +
                           spec.error().message());
  }
  return std::move(*spec);
}

float AudioProbeWiring::sample_rate() const {
  const float rate = tap ? tap->sample_rate() : NO_TAP_SAMPLE_RATE;
  // A tap reporting 0 yields 1, so the rate can serve as a divisor.
  return numeric::max(rate, 1.0f);
}

std::vector<float> AudioProbeWiring::snapshot(std::size_t n) const {
  return tap ? tap->snapshot(n) : std::vector<float>{};
}

std::string AudioProbeWiring::tap_label() const {
  return tap ? tap->label() : std::string(NO_TAP_LABEL);
}

LiveSpecSource live_spec_from_mutex(std::shared_ptr<const SpecCell> cell) {
  return [cell = std::move(cell)] {
    // The return value is built before the guard unlocks, so a writer holding the same mutex
    // cannot change the spec midway.
    std::lock_guard lock(cell->mutex);
    return cell->spec;
  };
}

}  // namespace tovix::frontier_builder
