// The voice bank's lanes: voices whose units share one lane form run side by side, group by
// group, before the bank mixes every voice in its turn.
#include <algorithm>

#include "tovix/runtime_synth/voice_bank.hpp"
#include "tovix/units/lanes.hpp"

namespace tovix::runtime_synth {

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

void VoiceBank::run_lane_voices(std::size_t len, float glide) noexcept {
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
    } else {
      for (std::size_t l = count; l < width; ++l) group[l] = group[0];
      lanes_->run(len, units::LaneGroup{group, count, width, slot, group_stamp(slot, group, width)}, NO_INPUT,
                  lane_out_.outputs());
      ++slot;
      for (std::size_t c = 0; c < channels; ++c) {
        float* to[units::MAX_LANES];
        for (std::size_t l = 0; l < count; ++l) to[l] = voice_out(members[l], c);
        units::take_lanes(lane_out_.channel(c), len, width, count, to);
      }
    }
    count = 0;
  };
  for (std::size_t i = 0; i < voices_.size(); ++i) {
    Voice& v = voices_[i];
    lane_ran_[i] = 0;
    if (!v.active || lane_unit_[i] == nullptr || v.legs.size() != 1 || v.legs[0].unit.get() != lane_unit_[i]) continue;
    write_cells(v, begin_chunk(v, glide));
    lane_ran_[i] = 1;
    members[count] = i;
    group[count++] = v.legs[0].unit.get();
    if (count == width) flush();
  }
  if (count > 0) flush();
}

}  // namespace tovix::runtime_synth
