// The output scope of a plug-in instance: the newest 4096 samples of its output, folded to mono,
// for the editor's oscilloscope and spectrum and for the bridge's probe tools (it is the instance's
// audio tap).
//
// The audio thread writes each block under a try-lock of the ring and drops the block when a
// reader holds it, so it never waits. Readers copy under the ring lock; the spectrum's transform
// runs after the copy, under a lock of its own, in buffers made once at creation.
#pragma once

#include <array>
#include <atomic>
#include <complex>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tovix/audio_probe/tap.hpp"
#include "tovix/frontier_builder/audio_wiring.hpp"
#include "tovix/units/fft.hpp"

namespace tovix::daw_shell_state {

class OutputScope final : public audio_probe::AudioTap {
 public:
  static constexpr std::size_t RING = 4096;
  static constexpr std::size_t SNAPSHOT = 512;

  OutputScope();
  [[nodiscard]] static std::shared_ptr<OutputScope> new_shared() { return std::make_shared<OutputScope>(); }

  // Audio thread: frame i becomes (left[i] + right[i]) × 0.5 (left[i] alone without a right list,
  // and (l + l) × 0.5 past the end of a shorter one). Skipped whole when a reader holds the ring.
  void push_samples(std::span<const float> left, std::optional<std::span<const float>> right) noexcept;

  // Audio thread: the ring's next n places, held for a writer that fills every one of them with
  // a frame folded as push_samples folds it, then commits them. Empty (no places, nothing held)
  // when a reader holds the ring or when the n places would run past the ring's end; the writer
  // then pushes its block as usual. The ring is held until the window goes.
  class Window {
   public:
    Window(Window&& other) noexcept
        : scope_(std::exchange(other.scope_, nullptr)), to_(std::exchange(other.to_, nullptr)), n_(other.n_) {}
    Window& operator=(Window&&) = delete;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window() {
      if (scope_ != nullptr) scope_->ring_lock_.unlock();
    }

    [[nodiscard]] explicit operator bool() const noexcept { return scope_ != nullptr; }
    [[nodiscard]] float* data() const noexcept { return to_; }
    // The places count as written: the newest n samples from now on.
    void commit() noexcept;

   private:
    friend class OutputScope;
    Window() noexcept = default;
    Window(OutputScope* scope, float* to, std::size_t n) noexcept : scope_(scope), to_(to), n_(n) {}

    OutputScope* scope_ = nullptr;
    float* to_ = nullptr;
    std::size_t n_ = 0;
  };
  [[nodiscard]] Window reserve(std::size_t n) noexcept;

  // Stores max(rate, 1); a rate that is not a number stores 1.
  void set_sample_rate(float rate) noexcept;
  void set_label(std::string label);

  // The newest 512 samples, oldest first.
  [[nodiscard]] std::vector<float> snapshot() const { return snapshot_n(SNAPSHOT); }
  // The newest min(n, 4096) samples, oldest first; empty for 0.
  [[nodiscard]] std::vector<float> snapshot_n(std::size_t n) const;
  // The level (0..1) of each of `bins` log-spaced bins of the whole ring's spectrum (Hann window).
  [[nodiscard]] std::vector<float> spectrum(std::size_t bins) const;

  // ---- AudioTap (the tool host takes the same interface) ----
  [[nodiscard]] std::vector<float> snapshot(std::size_t n) const override { return snapshot_n(n); }
  [[nodiscard]] float sample_rate() const override { return sample_rate_.load(std::memory_order_relaxed); }
  // The label as it stands now ("unknown" until the instance registers).
  [[nodiscard]] std::string label() const override;

 private:
  [[nodiscard]] std::vector<float> copy_newest(std::size_t m) const;

  // The ring's lock: one flag the audio thread only tries (one exchange, no call) and a reader
  // takes, giving its turn away while another holds it (the audio thread's hold is one block's
  // fold; a reader's, one copy of the ring).
  class RingLock {
   public:
    [[nodiscard]] bool try_lock() noexcept { return !held_.exchange(true, std::memory_order_acquire); }
    void lock() noexcept;
    void unlock() noexcept { held_.store(false, std::memory_order_release); }

   private:
    std::atomic<bool> held_{false};
  };

  mutable RingLock ring_lock_;
  std::array<float, RING> ring_{};
  std::atomic<std::size_t> write_pos_{0};

  struct Spectrum {
    units::RealFft fft{RING};
    std::vector<float> window;
    std::vector<float> input;
    std::vector<std::complex<float>> output;
  };
  mutable std::mutex spectrum_mutex_;
  mutable Spectrum spectrum_;

  std::atomic<float> sample_rate_{48000.0f};
  mutable std::mutex label_mutex_;
  std::string label_ = "unknown";
};

// Inline: the audio thread takes a window once a block.
inline OutputScope::Window OutputScope::reserve(std::size_t n) noexcept {
  if (!ring_lock_.try_lock()) return Window();
  const std::size_t pos = write_pos_.load(std::memory_order_relaxed);
  if (n > RING - pos) {
    ring_lock_.unlock();
    return Window();
  }
  return Window(this, ring_.data() + pos, n);
}

inline void OutputScope::Window::commit() noexcept {
  if (scope_ == nullptr) return;
  const std::size_t pos = scope_->write_pos_.load(std::memory_order_relaxed);
  scope_->write_pos_.store((pos + n_) & (RING - 1), std::memory_order_relaxed);
  n_ = 0;
}

}  // namespace tovix::daw_shell_state
