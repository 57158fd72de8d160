// External side-chain feed: the host's auxiliary input carried into a compiled graph.
//
// Once per process call the plug-in copies each auxiliary bus into its `ExternalFeed`
// (`write_block` for mono, `write_block_stereo` for stereo, folded to mono). Inside the graph an
// `ExternalInput` replays the current block of one feed sample by sample: it restarts at the
// first sample of every new write and plays it once, then outputs silence until the next write.
//
// The feed's samples and valid length are relaxed atomics and its generation counter is bumped
// after them, so the editor's thread can read `ExternalBuses::levels` without a lock (a level
// read during a write may mix two blocks). Writes and reads allocate nothing; the buffer is
// allocated once, when the feed is created.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tovix/units/simd.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::dsp_exec {

// One auxiliary bus's current block, shared by the process call that writes it and every unit
// that reads it.
class ExternalFeed {
 public:
  // Longest block a feed holds; longer writes are cut to their first FEED_CAPACITY samples.
  static constexpr std::size_t FEED_CAPACITY = 8192;

  ExternalFeed() = default;
  ExternalFeed(const ExternalFeed&) = delete;
  ExternalFeed& operator=(const ExternalFeed&) = delete;

  // A feed of FEED_CAPACITY zeros, generation 0, valid length 0.
  [[nodiscard]] static std::shared_ptr<ExternalFeed> new_shared();

  // Stores a mono block (audio thread; no allocation).
  void write_block(std::span<const float> samples) noexcept;
  // Stores (left + right) * 0.5 over the shorter of the two lengths (audio thread).
  void write_block_stereo(std::span<const float> left, std::span<const float> right) noexcept;

  [[nodiscard]] std::uint64_t generation() const noexcept {
    return generation_.load(std::memory_order_acquire);
  }
  [[nodiscard]] std::size_t valid_length() const noexcept {
    return valid_.load(std::memory_order_relaxed);
  }
  // Sample i of the buffer (i < FEED_CAPACITY).
  [[nodiscard]] float sample(std::size_t i) const noexcept {
    return samples_[i].load(std::memory_order_relaxed);
  }
  // Largest absolute value among the valid samples, NaN ignored; 0 when there are none.
  [[nodiscard]] float level() const noexcept;

 private:
  // Stores the values at [i, i + 4) (or at i) whose bits differ from what the feed holds: a
  // side chain that repeats itself, silence most of all, costs no stores.
  void publish(std::size_t i, units::simd::F4 v) noexcept;
  void publish(std::size_t i, float v) noexcept;
  // publish over the folds (left + right) x 0.5 at [0, w), w a multiple of 4.
  void publish_folded(const float* left, const float* right, std::size_t w) noexcept;

  std::array<std::atomic<float>, FEED_CAPACITY> samples_{};
  // The samples as last stored, read only by the writer.
  alignas(16) std::array<float, FEED_CAPACITY> held_{};
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::size_t> valid_{0};
};

// The feeds of a compile, one per auxiliary bus, in bus order.
struct ExternalBuses {
  std::vector<std::shared_ptr<ExternalFeed>> feeds;

  // One level per feed, in list order (see ExternalFeed::level).
  [[nodiscard]] std::vector<float> levels() const;
};

// A unit with no inputs and one output that replays the current block of one feed.
class ExternalInput final : public units::UnitBase<ExternalInput> {
 public:
  static constexpr std::uint64_t ID = 0x9eda15b151dec8a1ULL;

  explicit ExternalInput(std::shared_ptr<ExternalFeed> feed) noexcept;

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  // Back to the first sample; the remembered generation stays.
  void reset() noexcept override { position_ = 0; }

  [[nodiscard]] const std::shared_ptr<ExternalFeed>& feed() const noexcept { return feed_; }

 private:
  float next() noexcept;

  std::shared_ptr<ExternalFeed> feed_;
  std::size_t position_{0};
  std::uint64_t seen_generation_{0};
};

}  // namespace tovix::dsp_exec
