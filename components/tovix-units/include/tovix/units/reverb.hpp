// Stereo feedback-delay-network reverb, two inputs and two outputs (wet signal only).
//
// Design: each input channel passes through four short Schroeder allpasses (diffusion) and is
// spread with its own sign pattern over eight delay lines. The lines feed back through a one-pole
// lowpass (damping) and a gain that makes each line lose 60 dB in the decay time, then through
// an 8×8 Hadamard matrix (orthogonal, so the loop itself neither gains nor loses energy). The two
// outputs are sums of the line outputs with two further sign patterns.
//
// Parameters: room size in metres (the line delays are spread between 0.45 and 0.97 times the
// time sound takes to cross the room), decay time to −60 dB in seconds, damping in [0, 1] (the
// loop lowpass falls from 20 kHz at 0 to 500 Hz at 1). Values are held to [1, FDN_MAX_ROOM_M]
// metres, [0.1, FDN_MAX_DECAY_S] seconds and [0, 1]; NaN counts as the lower end.
//
// Settings (held as the constructor holds them; the state is kept): Time sets the decay time and
// Damping the damping. Room sets the room size of a reverb built with a movable room, whose lines
// hold room for the largest size: the lines and diffusers take the lengths of the new size at once
// and go on from their contents (a reverb built without one ignores Room).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tovix/units/unit.hpp"

namespace tovix::units {

inline constexpr float FDN_MAX_ROOM_M = 100.0f;
inline constexpr float FDN_MAX_DECAY_S = 100.0f;

class FdnReverb final : public FrameUnit<FdnReverb, 2, 2> {
 public:
  static constexpr std::uint64_t ID = 0x75a2000000000014ULL;
  static constexpr std::size_t LINES = 8;
  static constexpr std::size_t DIFFUSERS = 4;

  FdnReverb(float room_m, float time_s, float damping, bool movable_room = false);

  void step(const float* in, float* out) noexcept;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;

  [[nodiscard]] std::uint64_t type_id() const noexcept override { return ID; }
  void set_sample_rate(double rate) override;
  void reset() noexcept override;
  void set(const Setting& setting) noexcept override;

  [[nodiscard]] float room() const noexcept { return room_m_; }
  [[nodiscard]] float decay() const noexcept { return time_s_; }
  [[nodiscard]] float damping() const noexcept { return damping_; }
  // Delay of line i in samples and its loop gain, at the current rate.
  [[nodiscard]] std::size_t line_length(std::size_t i) const noexcept { return lines_[i].size(); }
  [[nodiscard]] float line_gain(std::size_t i) const noexcept { return gains_[i]; }

 private:
  // A ring of `length` samples at the start of `data` (which may hold more, for a movable room).
  struct Ring {
    std::vector<float> data;
    std::size_t length{1};
    std::size_t pos{0};
    [[nodiscard]] std::size_t size() const noexcept { return length; }
  };

  void update();
  // Ring lengths, loop gains and the lowpass coefficient from the parameters (no allocation).
  void retune() noexcept;
  void update_gains() noexcept;
  void update_lowpass() noexcept;
  void run(std::size_t n, const float* in_left, const float* in_right, float* out_left,
           float* out_right) noexcept;
  void run_chunk(std::size_t m, const float* in_left, const float* in_right, float* out_left,
                 float* out_right) noexcept;

  // parameters
  float room_m_;
  float time_s_;
  float damping_;
  bool movable_room_;
  double rate_{DEFAULT_SAMPLE_RATE};
  // derived
  std::array<float, LINES> gains_{};
  float lowpass_a_{1};
  // state
  std::array<Ring, LINES> lines_;
  std::array<float, LINES> lowpass_{};
  std::array<std::array<Ring, DIFFUSERS>, 2> diffusers_;
};

}  // namespace tovix::units
