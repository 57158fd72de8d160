// The voice bank's lanes: voices whose units share one lane form run side by side, group by
// group, before the bank mixes every voice in its turn.
#include "tovix/runtime_synth/voice_bank.hpp"

// The eight-lane scan takes and gives 256-bit vectors only between always-inlined helpers built
// into the same AVX2 function, so the ABI note about passing such vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <cstring>
#include <limits>

#include "tovix/units/lanes.hpp"

namespace tovix::runtime_synth {

namespace {

// What a group's lanes hold over a chunk, lane by lane: `bad` is the sum of every x - x (0 only
// when every sample is finite), `peak` the largest |x| (meaningful when finite) and `quiet` the
// quiet count carried on from its value on entry, as the mix of one voice counts it (a sample
// below the silence floor adds one, up to the counter's top; any other sets it to 0).
struct LaneScan {
  alignas(32) float bad[units::MAX_LANES];
  alignas(32) float peak[units::MAX_LANES];
  alignas(32) std::uint32_t quiet[units::MAX_LANES];
};

template <class V, class U, bool QUIET>
[[gnu::always_inline]] inline void scan_lanes_of(const float* x, std::size_t n, std::size_t width,
                                                 LaneScan& scan) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  const U magnitude = U{} + 0x7fffffffu;
  const U top = U{} + std::numeric_limits<std::uint32_t>::max();
  const V silence = V{} + VoiceBank::SILENCE;
  const auto at = [&](std::size_t i, std::size_t h) [[gnu::always_inline]] {
    V v;
    std::memcpy(&v, x + i * width + h, sizeof v);
    return v;
  };
  for (std::size_t h = 0; h < width; h += W) {
    // Without a quiet count, four frames a step into four sums and maxima: a sum of x - x is 0
    // in any order exactly when every x is finite, and the largest of finite values is the same
    // in any order.
    V bad[4]{};
    V peak[4]{};
    std::size_t i = 0;
    if constexpr (!QUIET) {
      for (; i + 4 <= n; i += 4) {
#pragma GCC unroll 4
        for (std::size_t k = 0; k < 4; ++k) {
          const V v = at(i + k, h);
          bad[k] += v - v;
          const V a = reinterpret_cast<V>(reinterpret_cast<U>(v) & magnitude);
          peak[k] = a > peak[k] ? a : peak[k];
        }
      }
    }
    U quiet;
    std::memcpy(&quiet, scan.quiet + h, sizeof quiet);
    for (; i < n; ++i) {
      const V v = at(i, h);
      bad[0] += v - v;
      const V a = reinterpret_cast<V>(reinterpret_cast<U>(v) & magnitude);
      peak[0] = a > peak[0] ? a : peak[0];
      if constexpr (QUIET) quiet = reinterpret_cast<U>(a < silence) & (quiet - reinterpret_cast<U>(quiet != top));
    }
    const V bad_all = (bad[0] + bad[1]) + (bad[2] + bad[3]);
    const V p01 = peak[1] > peak[0] ? peak[1] : peak[0];
    const V p23 = peak[3] > peak[2] ? peak[3] : peak[2];
    const V peak_all = p23 > p01 ? p23 : p01;
    std::memcpy(scan.bad + h, &bad_all, sizeof bad_all);
    std::memcpy(scan.peak + h, &peak_all, sizeof peak_all);
    std::memcpy(scan.quiet + h, &quiet, sizeof quiet);
  }
}

using F4 = float __attribute__((vector_size(16)));
using U4 = std::uint32_t __attribute__((vector_size(16)));

template <bool QUIET>
void scan_lanes_narrow(const float* x, std::size_t n, std::size_t width, LaneScan& scan) noexcept {
  scan_lanes_of<F4, U4, QUIET>(x, n, width, scan);
}

#if defined(__x86_64__) || defined(__i386__)
// Eight lanes to a vector (groups of eight or sixteen, where the machine has AVX2).
template <bool QUIET>
__attribute__((target("avx2"))) void scan_lanes_wide(const float* x, std::size_t n, std::size_t width,
                                                     LaneScan& scan) noexcept {
  using F8 = float __attribute__((vector_size(32)));
  using U8 = std::uint32_t __attribute__((vector_size(32)));
  scan_lanes_of<F8, U8, QUIET>(x, n, width, scan);
  __builtin_ia32_vzeroupper();
}
#endif

template <bool QUIET>
void scan_lanes(const float* x, std::size_t n, std::size_t width, LaneScan& scan) noexcept {
#if defined(__x86_64__) || defined(__i386__)
  if (width >= 8 && units::has_eight_lanes()) return scan_lanes_wide<QUIET>(x, n, width, scan);
#endif
  scan_lanes_narrow<QUIET>(x, n, width, scan);
}

}  // namespace

void VoiceBank::prepare_lanes() {
  lanes_.reset();
  std::fill(std::begin(lane_group_stamps_), std::end(lane_group_stamps_), 0);
  lane_unit_.assign(voices_.size(), nullptr);
  const units::Unit& first = *voices_[0].legs[0].unit;
  if (first.outputs() == 0 || first.outputs() > 2 || first.inputs() != 0) return;
  lanes_ = first.lane_form();
  if (!lanes_) return;
  lane_out_.resize(first.outputs());
  for (std::size_t i = 0; i < voices_.size(); ++i) {
    const Voice& v = voices_[i];
    if (v.legs.size() != 1) continue;
    const units::Unit& unit = *v.legs[0].unit;
    if (unit.outputs() == first.outputs() && lanes_->accepts(unit)) lane_unit_[i] = &unit;
  }
}

std::size_t VoiceBank::lane_voices() const noexcept {
  if (!lanes_) return 0;
  return static_cast<std::size_t>(
      std::count_if(lane_unit_.begin(), lane_unit_.end(), [](const units::Unit* u) { return u != nullptr; }));
}

std::uint64_t VoiceBank::group_stamp(std::size_t slot, units::Unit* const* group, std::size_t width) noexcept {
  if (slot >= units::LANE_SLOTS) return 0;
  units::Unit** last = lane_group_units_[slot];
  if (lane_group_stamps_[slot] != 0 && std::equal(group, group + width, last)) return lane_group_stamps_[slot];
  std::copy(group, group + width, last);
  std::fill(last + width, last + units::MAX_LANES, nullptr);
  lane_group_stamps_[slot] = ++lane_stamp_count_;
  return lane_group_stamps_[slot];
}

bool VoiceBank::mix_lane_group(std::size_t len, std::size_t width, const std::size_t* members,
                               std::size_t count) noexcept {
  LaneScan scan;
  bool any_released = false;
  for (std::size_t l = 0; l < count; ++l) any_released |= !voices_[members[l]].gate;
  const float* frames = lane_out_.channel(0);
  if (any_released) {
    for (std::size_t l = 0; l < width; ++l) scan.quiet[l] = l < count ? voices_[members[l]].quiet_count : 0;
    scan_lanes<true>(frames, len, width, scan);
  } else {
    std::fill(std::begin(scan.quiet), std::end(scan.quiet), 0u);
    scan_lanes<false>(frames, len, width, scan);
  }
  for (std::size_t l = 0; l < count; ++l) {
    if (scan.bad[l] != 0.0f) return false;
  }
  units::add_lanes(frames, len, width, count, mix_l_.data());
  for (std::size_t l = 0; l < count; ++l) {
    Voice& v = voices_[members[l]];
    v.peak = scan.peak[l] > v.peak ? scan.peak[l] : v.peak;
    v.quiet_count = v.gate ? 0 : scan.quiet[l];
    lane_ran_[members[l]] = MIXED;
  }
  return true;
}

void VoiceBank::run_lane_voices(std::size_t len, float glide, bool stereo_out) noexcept {
  static constexpr const float* NO_INPUT[1] = {nullptr};
  // One look at the voices: the cells of those that run in lanes, in order, and whether their
  // groups can go straight into the mix.
  bool direct = !stereo_out && lane_out_.channels() == 1;
  std::size_t lane_count = 0;
  for (std::size_t i = 0; i < voices_.size(); ++i) {
    Voice& v = voices_[i];
    lane_ran_[i] = 0;
    if (!v.active) continue;
    if (!runs_in_lanes(i)) {
      direct = false;
      continue;
    }
    direct = direct && !v.fading && !v.declicking && v.fade_gain * v.declick_gain == 1.0f;
    // A voice in lanes has one leg.
    const UnisonLeg& leg = v.legs[0];
    const float gate_value = begin_chunk(v, glide);
    write_leg_cells(leg, v.current_hz, gate_value);
    lane_ran_[i] = RAN;
    lane_units_[lane_count] = leg.unit.get();
    lane_members_[lane_count++] = i;
  }
  const std::size_t widest = units::lane_width();
  const std::size_t channels = lane_out_.channels();
  std::size_t slot = 0;
  for (std::size_t first = 0, width = widest; first < lane_count; first += width) {
    // Sixteen lanes where more than eight voices are left, eight for the rest: a half-empty group
    // of sixteen costs what a full one does.
    width = widest == 16 && lane_count - first <= 8 ? 8 : widest;
    const std::size_t* members = lane_members_.data() + first;
    const std::size_t count = std::min(width, lane_count - first);
    units::Unit* group[units::MAX_LANES];
    for (std::size_t l = 0; l < count; ++l) group[l] = lane_units_[first + l];
    if (count == 1) {
      // One voice alone runs on its own.
      float* const out[2] = {voice_out(members[0], 0), voice_out(members[0], 1)};
      group[0]->process(len, NO_INPUT, out);
      continue;
    }
    for (std::size_t l = count; l < width; ++l) group[l] = group[0];
    lanes_->run(len, units::LaneGroup{group, count, width, slot, group_stamp(slot, group, width)}, NO_INPUT,
                lane_out_.outputs());
    ++slot;
    // A group that cannot go straight into the mix sends every later group to the voices' outputs
    // too, so that the mix still adds the voices in their order.
    direct = direct && mix_lane_group(len, width, members, count);
    if (direct) continue;
    for (std::size_t c = 0; c < channels; ++c) {
      float* to[units::MAX_LANES];
      for (std::size_t l = 0; l < count; ++l) to[l] = voice_out(members[l], c);
      units::take_lanes(lane_out_.channel(c), len, width, count, to);
    }
  }
}

}  // namespace tovix::runtime_synth
