/*
 * Keeps a list of meter names beside an equally long array of relaxed atomic floats, whose length
 * is settled at construction.
 */
#include "tovix/runtime/telemetry.hpp"

namespace tovix::runtime {

HostTelemetry::HostTelemetry(std::vector<std::string> names) : names_(std::move(names)) {
  // Trimmed before the array is sized, so each kept name has its meter.
  if (names_.size() > MAX_METERS) names_.resize(MAX_METERS);
  meters_ = std::make_unique<std::atomic<float>[]>(names_.size());
  for (std::size_t i = 0; i < names_.size(); ++i) meters_[i].store(0.0f, std::memory_order_relaxed);
}

std::shared_ptr<HostTelemetry> HostTelemetry::new_shared(std::vector<std::string> names) {
  return std::make_shared<HostTelemetry>(std::move(names));
}

}  // namespace tovix::runtime
