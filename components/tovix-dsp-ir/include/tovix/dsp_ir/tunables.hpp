// Classes of tunable numeric arguments and how each is best exposed.
#pragma once

#include <cstdint>
#include <string_view>

#include "tovix/json/json.hpp"

namespace tovix::dsp_ir {

enum class TunableKind : std::uint8_t {
  FilterCutoff = 0,
  FilterQ = 1,
  FeedbackGain = 2,
  OutputGain = 3,
  OscillatorFreq = 4,
  DelayTime = 5,
  FeedbackDelayTime = 6,
  DcValue = 7,
  EnvelopeTime = 8,
  Generic = 9,
};

enum class ControlClass : std::uint8_t {
  Macro = 0,
  Setting = 1,
};

// "filter_cutoff", "filter_q", "feedback_gain", "output_gain", "oscillator_freq", "delay_time",
// "feedback_delay_time", "dc_value", "envelope_time", "generic".
[[nodiscard]] std::string_view name_of(TunableKind v) noexcept;
// "macro", "setting".
[[nodiscard]] std::string_view name_of(ControlClass v) noexcept;

}  // namespace tovix::dsp_ir

// JSON forms: the names above as strings. These are written by tool replies; nothing reads them.
template <>
struct tovix::json::Describe<tovix::dsp_ir::TunableKind> {
  static const tovix::json::Descriptor<tovix::dsp_ir::TunableKind>& get();
};
template <>
struct tovix::json::Describe<tovix::dsp_ir::ControlClass> {
  static const tovix::json::Descriptor<tovix::dsp_ir::ControlClass>& get();
};
