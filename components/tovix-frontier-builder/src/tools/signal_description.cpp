// The signal record of a leaf op, shared by the op listings of the discovery and graph tools.
#include "tovix/frontier_builder/tools/signal_description.hpp"

namespace tovix::frontier_builder {

// Copies the op's signal facts into strings, leaving a field unset where it would tell the reader
// nothing. Only emits is filled in for every op.
SignalDescription SignalDescription::of(const dsp_ir::LeafOpDef& op) {
  const dsp_ir::OpSignal& s = op.signal;
  SignalDescription out;
  out.emits = std::string(dsp_ir::name_of(s.emits));
  // An op with no inputs has no audio inlet to describe, so its stored value is not reported.
  if (op.inputs != 0) out.audio_inlet = std::string(dsp_ir::name_of(s.audio_inlet));
  if (s.idle) out.idle = dsp_ir::idle_text(*s.idle);
  // Neutral is left unsaid, so a reader must take a missing dc as neutral.
  if (s.dc != dsp_ir::DcBehavior::Neutral) out.dc = std::string(dsp_ir::name_of(s.dc));
  return out;
}

}  // namespace tovix::frontier_builder

namespace tovix::json {

using frontier_builder::SignalDescription;

// The three fields that of() may leave unset are marked omit_default; emits is not.
const Descriptor<SignalDescription>& Describe<SignalDescription>::get() {
  static const auto d =
      Record<SignalDescription>("SignalDescription",
                                {
                                    field("emits", &SignalDescription::emits),
                                    field("audio_inlet", &SignalDescription::audio_inlet).omit_default(),
                                    field("idle", &SignalDescription::idle).omit_default(),
                                    field("dc", &SignalDescription::dc).omit_default(),
                                });
  return d;
}

}  // namespace tovix::json
