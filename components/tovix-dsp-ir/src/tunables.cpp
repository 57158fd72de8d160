/*
 * Gives the tunable kinds and control classes their text names and builds their JSON descriptors
 * from those same names. Because the descriptors call name_of, renaming a value there also changes
 * the JSON it is read from and written as.
 */
#include "tovix/dsp_ir/tunables.hpp"

#include "tovix/dsp_ir/error.hpp"

namespace tovix::dsp_ir {

// The switch has no default, which lets a compiler warn when a new enumerator lacks a name. A
// value outside the enumerators falls through to broken_invariant.
std::string_view name_of(TunableKind v) noexcept {
  switch (v) {
    case TunableKind::FilterCutoff:
      return "filter_cutoff";
    case TunableKind::FilterQ:
      return "filter_q";
    case TunableKind::FeedbackGain:
      return "feedback_gain";
    case TunableKind::OutputGain:
      return "output_gain";
    case TunableKind::OscillatorFreq:
      return "oscillator_freq";
    case TunableKind::DelayTime:
      return "delay_time";
    case TunableKind::FeedbackDelayTime:
      return "feedback_delay_time";
    case TunableKind::DcValue:
      return "dc_value";
    case TunableKind::EnvelopeTime:
      return "envelope_time";
    case TunableKind::Generic:
      return "generic";
  }
  broken_invariant("invalid TunableKind code");
}

std::string_view name_of(ControlClass v) noexcept {
  switch (v) {
    case ControlClass::Macro:
      return "macro";
    case ControlClass::Setting:
      return "setting";
  }
  broken_invariant("invalid ControlClass code");
}

}  // namespace tovix::dsp_ir

const tovix::json::Descriptor<tovix::dsp_ir::TunableKind>&
tovix::json::Describe<tovix::dsp_ir::TunableKind>::get() {
  using K = tovix::dsp_ir::TunableKind;
  static const auto d = [] {
    std::vector<json::EnumName<K>> names;
    // Relies on the codes running from 0 without gaps and on Generic being last. An enumerator
    // placed after Generic would be left out of the JSON names, and a gap would make name_of hit
    // broken_invariant while the descriptor is being built.
    for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(K::Generic); ++i)
      names.push_back({static_cast<K>(i), tovix::dsp_ir::name_of(static_cast<K>(i))});
    return json::Enum<K>("TunableKind", std::move(names));
  }();
  return d;
}

const tovix::json::Descriptor<tovix::dsp_ir::ControlClass>&
tovix::json::Describe<tovix::dsp_ir::ControlClass>::get() {
  using C = tovix::dsp_ir::ControlClass;
  // The two values are listed by hand, so a new class must be added here as well as in name_of.
  static const auto d =
      json::Enum<C>("ControlClass", {
                                        {C::Macro, tovix::dsp_ir::name_of(C::Macro)},
                                        {C::Setting, tovix::dsp_ir::name_of(C::Setting)},
                                    });
  return d;
}
