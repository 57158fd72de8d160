// The timer of the audio thread's blocks: the nanoseconds the monotonic clock (steady_clock)
// counts between a block's start and its end.
//
// A read of the monotonic clock is a library call that orders itself against everything before
// it (a fenced read of the processor's time-stamp counter, where the system clock runs on it):
// tens of nanoseconds, twice a block. Where the system's monotonic clock is that counter (an
// x86 processor whose counter runs at a constant rate in every power state, and the kernel's
// clock source "tsc"), the timer reads the counter itself, unfenced, and turns its ticks into
// nanoseconds at the rate it measured against the clock: over the first 10 ms of blocks, which
// it times by the clock meanwhile, then again about once a second over the whole time since. A
// counter whose rate over the second since the last check is more than 0.1% off the rate so far
// (a counter that does not follow the clock) sends the timer back to the clock and to a new
// measure. A reading of the counter and
// the clock together that took too long (the thread preempted between them) is not used.
#pragma once

#include <chrono>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace tovix::daw_shell {

// The machine's counter and clock.
struct MachineTicks {
  // Whether the time-stamp counter is what the monotonic clock counts (looked at once a process).
  [[nodiscard]] static bool usable() noexcept;
  [[nodiscard]] static std::uint64_t ticks() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return 0;
#endif
  }
  [[nodiscard]] static std::int64_t clock_ns() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

// Source: static usable(), ticks() and clock_ns() as MachineTicks has them.
template <class Source>
class BasicBlockClock {
 public:
  // The clock's span over which the first rate is measured, and the counter's span (in the
  // clock's time) between two checks of the rate.
  static constexpr std::int64_t CALIBRATION_NS = 10'000'000;
  static constexpr double CHECK_NS = 1e9;

  // Main thread (the source's `usable` may read the system's settings).
  BasicBlockClock() noexcept : mode_(Source::usable() ? Mode::Measuring : Mode::Clock) {}

  struct Start {
    std::uint64_t ticks = 0;
    std::int64_t ns = 0;
    bool on_ticks = false;
  };

  // Audio thread, at the block's start.
  [[nodiscard]] Start start() noexcept {
    if (mode_ == Mode::Ticks) return Start{Source::ticks(), 0, true};
    return Start{0, Source::clock_ns(), false};
  }

  // Audio thread, at the block's end: the nanoseconds since `since` (0 when the end reads
  // earlier than the start, as a counter read on another processor may).
  [[nodiscard]] std::uint64_t elapsed_ns(const Start& since) noexcept {
    if (since.on_ticks) [[likely]] {
      const std::uint64_t now = Source::ticks();
      // (A block is far shorter than 2^63 ticks: a difference that reads negative is an end
      // before the start.)
      const auto ticks = static_cast<std::int64_t>(now - since.ticks);
      const std::int64_t ns = ticks > 0 ? static_cast<std::int64_t>(static_cast<double>(ticks) * ns_per_tick_) : 0;
      if (now - anchor_.ticks >= check_after_ticks_) [[unlikely]]
        check_rate();
      return static_cast<std::uint64_t>(ns);
    }
    return elapsed_on_clock(since);
  }

  // Whether the blocks are timed by the counter now.
  [[nodiscard]] bool on_ticks() const noexcept { return mode_ == Mode::Ticks; }

 private:
  enum class Mode : std::uint8_t { Clock, Measuring, Ticks };

  // The clock and the counter read together: the counter's mid-point around the clock's read,
  // and the ticks the three reads took.
  struct Reading {
    std::uint64_t ticks = 0;
    std::int64_t ns = 0;
    std::uint64_t width = 0;
  };

  [[gnu::noinline]] std::uint64_t elapsed_on_clock(const Start& since) noexcept {
    if (mode_ != Mode::Measuring) {
      const std::int64_t end = Source::clock_ns();
      return end > since.ns ? static_cast<std::uint64_t>(end - since.ns) : 0;
    }
    const Reading r = read_both();
    measure(r);
    return r.ns > since.ns ? static_cast<std::uint64_t>(r.ns - since.ns) : 0;
  }

  static Reading read_both() noexcept {
    const std::uint64_t before = Source::ticks();
    const std::int64_t ns = Source::clock_ns();
    const std::uint64_t after = Source::ticks();
    if (after < before) return Reading{before, ns, UINT64_MAX};
    return Reading{before + (after - before) / 2, ns, after - before};
  }

  // Two readings `span` ticks apart measure a rate when each of them took under 1/5000 of it:
  // the rate is then within 0.02% (a read takes well under a microsecond, and the first rate,
  // over 10 ms, is then within a few millionths).
  static bool narrow_enough(const Reading& a, const Reading& b, std::uint64_t span) noexcept {
    return a.width < span / 5'000 && b.width < span / 5'000;
  }

  void measure(const Reading& r) noexcept {
    if (!anchored_) {
      anchor_ = r;
      anchored_ = true;
      return;
    }
    if (r.ns - anchor_.ns < CALIBRATION_NS) return;
    const std::uint64_t span = r.ticks > anchor_.ticks ? r.ticks - anchor_.ticks : 0;
    if (span == 0 || !narrow_enough(anchor_, r, span)) {
      anchor_ = r;  // measured again from here
      return;
    }
    ns_per_tick_ = static_cast<double>(r.ns - anchor_.ns) / static_cast<double>(span);
    checked_ = r;
    schedule_check(r.ticks);
    mode_ = Mode::Ticks;
  }

  // The rate over the time since the last check against the rate so far: within 0.1%, the rate
  // over the whole time since the anchor is taken; else the counter is measured afresh.
  [[gnu::noinline, gnu::cold]] void check_rate() noexcept {
    const Reading r = read_both();
    const std::uint64_t recent = r.ticks > checked_.ticks ? r.ticks - checked_.ticks : 0;
    if (recent == 0) {
      restart();
      return;
    }
    if (!narrow_enough(checked_, r, recent)) {
      check_after_ticks_ = r.ticks - anchor_.ticks;  // another look at the next block's end
      return;
    }
    const double rate = static_cast<double>(r.ns - checked_.ns) / static_cast<double>(recent);
    if (!(rate > ns_per_tick_ * 0.999 && rate < ns_per_tick_ * 1.001)) {
      restart();
      return;
    }
    ns_per_tick_ = static_cast<double>(r.ns - anchor_.ns) / static_cast<double>(r.ticks - anchor_.ticks);
    checked_ = r;
    schedule_check(r.ticks);
  }

  // The next check about CHECK_NS after the counter's `now`.
  void schedule_check(std::uint64_t now) noexcept {
    check_after_ticks_ = (now - anchor_.ticks) + static_cast<std::uint64_t>(CHECK_NS / ns_per_tick_);
  }

  void restart() noexcept {
    mode_ = Mode::Measuring;
    anchored_ = false;
  }

  Mode mode_;
  bool anchored_ = false;
  Reading anchor_;   // where the measure of the rate started
  Reading checked_;  // the last check of the rate
  double ns_per_tick_ = 0.0;
  std::uint64_t check_after_ticks_ = UINT64_MAX;  // since the anchor
};

using BlockClock = BasicBlockClock<MachineTicks>;

}  // namespace tovix::daw_shell
