// Live runtime health of plug-in instances.
//
// The audio thread adds to a registration's atomic counters once per block (`note_block`, lock-
// and allocation-free). One sampler thread per process ("tovix-telemetry", started by `init`)
// takes and resets them every 2 s into a ring of 15 samples per instance and, while diagnostics
// are on, writes rate-limited "audio" lines and overload warnings. Snapshots read the ring.
#pragma once

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/json/fwd.hpp"

namespace tovix::observability::telemetry {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t HISTORY_LEN = 15;
inline constexpr auto SAMPLE_PERIOD = std::chrono::seconds(2);

// The shared counters of one registration. `peak_bits` and `dc_bits` hold non-negative f32 values
// as bit patterns, which order like the values.
struct Telemetry {
  // Running totals since creation, written by the audio thread alone: the sampler takes the
  // difference from the totals it saw last, so the audio thread adds without a locked write.
  std::atomic<std::uint64_t> blocks{0};
  std::atomic<std::uint64_t> busy_ns{0};
  std::atomic<std::uint64_t> xruns{0};
  // Since the sampler last took them (it clears them).
  std::atomic<std::uint64_t> max_block_ns{0};
  std::atomic<std::uint32_t> peak_bits{0};
  std::atomic<std::uint32_t> dc_bits{0};
  // The latest block's.
  std::atomic<std::uint64_t> budget_ns{0};
  std::atomic<std::uint32_t> voices{0};

  // One processed block: its length in samples, the sample rate, the processing time, the output's
  // peak and DC level (their magnitudes count) and the active voices. Audio thread, one thread at
  // a time for one Telemetry; no allocation, no lock.
  [[gnu::always_inline]] void note_block(std::uint32_t block_len, double sample_rate, std::uint64_t elapsed_ns,
                                         float peak, float dc, std::uint32_t active_voices) noexcept {
    // A block's length and rate rarely change: the division is made when they do.
    if (block_len != budget_len_ || std::bit_cast<std::uint64_t>(sample_rate) != std::bit_cast<std::uint64_t>(budget_rate_))
        [[unlikely]]
      take_budget(block_len, sample_rate);
    const std::uint64_t budget = budget_;
    // The only writer of the totals: a plain load and store add to them.
    blocks.store(blocks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    busy_ns.store(busy_ns.load(std::memory_order_relaxed) + elapsed_ns, std::memory_order_relaxed);
    raise_to(max_block_ns, elapsed_ns);
    budget_ns.store(budget, std::memory_order_relaxed);
    if (budget != 0 && elapsed_ns > budget) xruns.store(xruns.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    raise_to(peak_bits, std::bit_cast<std::uint32_t>(peak) & 0x7fffffffu);
    raise_to(dc_bits, std::bit_cast<std::uint32_t>(dc) & 0x7fffffffu);
    voices.store(active_voices, std::memory_order_relaxed);
  }

 private:
  // The budget of a block length and rate, kept for the blocks that follow.
  void take_budget(std::uint32_t block_len, double sample_rate) noexcept;
  // `cell` raised to `value` when that is more (the sampler may clear it meanwhile).
  template <class T>
  static void raise_to(std::atomic<T>& cell, T value) noexcept {
    T seen = cell.load(std::memory_order_relaxed);
    while (value > seen && !cell.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
  }

  // The audio thread's: the budget of the last block length and rate it saw.
  std::uint32_t budget_len_ = 0;
  double budget_rate_ = 0.0;
  std::uint64_t budget_ = 0;
};

// The real-time budget of a block in nanoseconds: len × 1e9 ÷ rate, rounded down, saturating;
// 0 when the rate is not above 0.
[[nodiscard]] std::uint64_t block_budget_ns(std::uint32_t block_len, double sample_rate) noexcept;

struct DiagnosticsSample {
  float cpu_pct = 0;
  float peak = 0;
  float dc = 0;
  std::uint32_t voices = 0;
  std::uint64_t xruns = 0;
  float max_block_ms = 0;
  float deadline_ms = 0;
  friend bool operator==(const DiagnosticsSample&, const DiagnosticsSample&) = default;
};

struct DiagnosticsSnapshot {
  std::string instance;
  std::string kind;
  bool logging_on = false;
  bool active = false;
  std::optional<DiagnosticsSample> latest;
  float max_cpu_pct = 0;
  std::uint64_t recent_xruns = 0;
  std::vector<DiagnosticsSample> history;
};

// One registry entry.
struct Registered {
  std::string label;
  std::deque<DiagnosticsSample> history;  // oldest first, at most HISTORY_LEN
  std::optional<Clock::time_point> last_active;
  std::string kind;
  std::shared_ptr<Telemetry> telemetry;
  // The sampler's: the telemetry's running totals at its last pass.
  std::uint64_t seen_blocks = 0;
  std::uint64_t seen_busy_ns = 0;
  std::uint64_t seen_xruns = 0;

  [[nodiscard]] DiagnosticsSnapshot to_snapshot(Clock::time_point now = Clock::now()) const;
};

// A registration; destroying it removes every entry with its label.
class TelemetryHandle {
 public:
  TelemetryHandle(std::string label, std::shared_ptr<Telemetry> telemetry)
      : label_(std::move(label)), telemetry_(std::move(telemetry)) {}
  TelemetryHandle(TelemetryHandle&& other) noexcept = default;  // the moved-from handle removes nothing
  TelemetryHandle& operator=(TelemetryHandle&& other) noexcept;
  TelemetryHandle(const TelemetryHandle&) = delete;
  TelemetryHandle& operator=(const TelemetryHandle&) = delete;
  ~TelemetryHandle();

  [[nodiscard]] const std::string& label() const noexcept { return label_; }
  [[nodiscard]] Telemetry& telemetry() const noexcept { return *telemetry_; }
  [[nodiscard]] const std::shared_ptr<Telemetry>& shared() const noexcept { return telemetry_; }

 private:
  std::string label_;
  std::shared_ptr<Telemetry> telemetry_;
};

// Adds a registry entry (a label already present gets a second entry). Never fails.
[[nodiscard]] TelemetryHandle register_instance(std::string_view label, std::string_view kind);
// The snapshot of the first entry with this label.
[[nodiscard]] std::optional<DiagnosticsSnapshot> snapshot(std::string_view label);

// The sampler's record of the last line written for a label.
struct EmitMemo {
  Clock::time_point at;
  std::uint32_t voices = 0;
  bool sounding = false;
  int band = 0;
};

// One sampling pass over the registry at `now`, with the sampler's memo map (the thread calls it
// every 2 s; exposed so that its effect can be checked without waiting).
void sample_pass(Clock::time_point now, std::map<std::string, EmitMemo>& memo);

// Starts the sampler thread once per process (a thread that cannot start is passed over).
void start_sampler();

}  // namespace tovix::observability::telemetry

namespace tovix::json {
template <>
struct Describe<observability::telemetry::DiagnosticsSample> {
  static const Descriptor<observability::telemetry::DiagnosticsSample>& get();
};
template <>
struct Describe<observability::telemetry::DiagnosticsSnapshot> {
  static const Descriptor<observability::telemetry::DiagnosticsSnapshot>& get();
};
}  // namespace tovix::json
