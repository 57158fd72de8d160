// Shared helpers of the listening-tool tests: a tap that plays a fixed signal, and a home folder
// of the test's own (the render cache and the reference library live there).
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "tovix/frontier_builder/audio_wiring.hpp"

namespace tovix::frontier_builder::testing {

// A tap holding at most 4096 samples of a sine, like a plug-in's output scope.
class TapDouble final : public AudioTap {
 public:
  explicit TapDouble(float rate = 48000.0f, std::string label = "tovix-shell:abc", std::size_t held = 4096)
      : rate_(rate), label_(std::move(label)) {
    for (std::size_t i = 0; i < held; ++i) samples_.push_back(0.5f * std::sin(0.05f * static_cast<float>(i)));
  }
  [[nodiscard]] std::vector<float> snapshot(std::size_t n) const override {
    const std::size_t k = std::min(n, samples_.size());
    return {samples_.end() - static_cast<std::ptrdiff_t>(k), samples_.end()};
  }
  [[nodiscard]] float sample_rate() const override { return rate_; }
  [[nodiscard]] std::string label() const override { return label_; }

 private:
  float rate_;
  std::string label_;
  std::vector<float> samples_;
};

// A wiring over a TapDouble whose live spec is `live`.
inline AudioProbeWiring wiring_with(spec::TovixSpec live, float rate = 48000.0f) {
  return AudioProbeWiring{std::nullopt, std::make_shared<TapDouble>(rate),
                          [live = std::move(live)] { return live; }};
}

// HOME points at a fresh folder of the test for its lifetime.
class TempHome {
 public:
  TempHome() {
    static int serial = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("tovix_fb_home_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    std::filesystem::create_directories(dir_);
    if (const char* home = std::getenv("HOME")) old_ = home;
    ::setenv("HOME", dir_.c_str(), 1);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& dir() const noexcept { return dir_; }
  [[nodiscard]] std::filesystem::path tovix() const { return dir_ / ".tovix"; }

 private:
  std::filesystem::path dir_;
  std::optional<std::string> old_;
};

// An effect spec: the input through a lowpass.
inline spec::TovixSpec lowpass_effect() {
  ng::NodeGraph g;
  const ng::NodeId lp = g.add_node_full("lowpass_hz", {{"cutoff_hz", 800.0}, {"q", 0.7}}, {});
  g.connect(ng::Source(ng::GraphInput{}), lp, ng::Inlet(ng::AudioInlet{}));
  g.output = lp;
  return effect_with(std::move(g));
}

// A store whose lock was released while an exception unwound: poisoned for good.
inline SpecStoreHandle poisoned_store() {
  SpecStoreHandle store = new_spec_store();
  try {
    auto lock = store->lock();
    throw std::runtime_error("while holding the lock");
  } catch (const std::runtime_error&) {
  }
  return store;
}

}  // namespace tovix::frontier_builder::testing
