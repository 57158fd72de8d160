// Host telemetry: a small set of named meters that an engine offers to the host side. The audio
// thread writes the meters with atomic stores; any thread reads them.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tovix::runtime {

class HostTelemetry {
 public:
  // The most meters a telemetry set holds; further names are dropped.
  static constexpr std::size_t MAX_METERS = 32;

  // Keeps the first MAX_METERS names, with one meter at 0 for each.
  explicit HostTelemetry(std::vector<std::string> names);
  HostTelemetry(const HostTelemetry&) = delete;
  HostTelemetry& operator=(const HostTelemetry&) = delete;

  [[nodiscard]] static std::shared_ptr<HostTelemetry> new_shared(std::vector<std::string> names);

  [[nodiscard]] const std::vector<std::string>& names() const noexcept { return names_; }
  [[nodiscard]] std::size_t size() const noexcept { return names_.size(); }
  // Meter i (i < size()).
  [[nodiscard]] float meter(std::size_t i) const noexcept {
    return meters_[i].load(std::memory_order_relaxed);
  }
  void set_meter(std::size_t i, float value) noexcept {
    meters_[i].store(value, std::memory_order_relaxed);
  }

 private:
  std::vector<std::string> names_;
  std::unique_ptr<std::atomic<float>[]> meters_;
};

}  // namespace tovix::runtime
