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
  for (std::size_t h = 0; h < width; h += W) {
    V bad{};
    V peak{};
    U quiet;
    std::memcpy(&quiet, scan.quiet + h, sizeof quiet);
    for (std::size_t i = 0; i < n; ++i) {
      V v;
      std::memcpy(&v, x + i * width + h, sizeof v);
      bad += v - v;
      const V a = reinterpret_cast<V>(reinterpret_cast<U>(v) & magnitude);
      peak = a > peak ? a : peak;
      if constexpr (QUIET) quiet = reinterpret_cast<U>(a < silence) & (quiet - reinterpret_cast<U>(quiet != top));
    }
    std::memcpy(scan.bad + h, &bad, sizeof bad);
    std::memcpy(scan.peak + h, &peak, sizeof peak);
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
// Eight lanes to a vector: lane_width() is 8 only where the machine has AVX2.
template <bool QUIET>
__attribute__((target("avx2"))) void scan_lanes_wide(const float* x, std::size_t n, LaneScan& scan) noexcept {
  using F8 = float __attribute__((vector_size(32)));
  using U8 = std::uint32_t __attribute__((vector_size(32)));
  scan_lanes_of<F8, U8, QUIET>(x, n, 8, scan);
  __builtin_ia32_vzeroupper();
}
#endif

template <bool QUIET>
void scan_lanes(const float* x, std::size_t n, std::size_t width, LaneScan& scan) noexcept {
#if defined(__x86_64__) || defined(__i386__)
  if (width == 8) return scan_lanes_wide<QUIET>(x, n, scan);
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

bool VoiceBank::lanes_mix_directly(bool stereo_out) const noexcept {
  if (stereo_out || lane_out_.channels() != 1) return false;
  for (std::size_t i = 0; i < voices_.size(); ++i) {
    const Voice& v = voices_[i];
    if (!v.active) continue;
    if (!runs_in_lanes(i) || v.fading || v.declicking || v.fade_gain * v.declick_gain != 1.0f) return false;
  }
  return true;
}

bool VoiceBank::mix_lane_group(std::size_t len, std::size_t width, const std::size_t* members,
                               std::size_t count) noexcept {
  LaneScan scan;
  bool any_released = false;
  for (std::size_t l = 0; l < width; ++l) {
    const bool live = l < count;
    scan.quiet[l] = live ? voices_[members[l]].quiet_count : 0;
    any_released |= live && !voices_[members[l]].gate;
  }
  const float* frames = lane_out_.channel(0);
  if (any_released) {
    scan_lanes<true>(frames, len, width, scan);
  } else {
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

void VoiceBank::run_lane_voices(std::size_t len, float glide, bool direct) noexcept {
  static constexpr const float* NO_INPUT[1] = {nullptr};
  const std::size_t width = units::lane_width();
  units::Unit* group[units::MAX_LANES];
  std::size_t members[units::MAX_LANES];
  std::size_t count = 0;
  std::size_t slot = 0;
  const std::size_t channels = lane_out_.channels();
  const auto flush = [&] {
    if (count == 1) {
      // One voice alone runs on its own.
      float* const out[2] = {voice_out(members[0], 0), voice_out(members[0], 1)};
      group[0]->process(len, NO_INPUT, out);
      direct = false;
    } else {
      for (std::size_t l = count; l < width; ++l) group[l] = group[0];
      lanes_->run(len, units::LaneGroup{group, count, width, slot, group_stamp(slot, group, width)}, NO_INPUT,
                  lane_out_.outputs());
      ++slot;
      // A group that cannot go straight into the mix sends every later group to the voices'
      // outputs too, so that the mix still adds the voices in their order.
      direct = direct && mix_lane_group(len, width, members, count);
      if (!direct) {
        for (std::size_t c = 0; c < channels; ++c) {
          float* to[units::MAX_LANES];
          for (std::size_t l = 0; l < count; ++l) to[l] = voice_out(members[l], c);
          units::take_lanes(lane_out_.channel(c), len, width, count, to);
        }
      }
    }
    count = 0;
  };
  for (std::size_t i = 0; i < voices_.size(); ++i) {
    lane_ran_[i] = 0;
    if (!runs_in_lanes(i)) continue;
    Voice& v = voices_[i];
    write_cells(v, begin_chunk(v, glide));
    lane_ran_[i] = RAN;
    members[count] = i;
    group[count++] = v.legs[0].unit.get();
    if (count == width) flush();
  }
  if (count > 0) flush();
}

}  // namespace tovix::runtime_synth
