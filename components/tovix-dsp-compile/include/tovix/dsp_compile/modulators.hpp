// The per-node record the graph compiler hands, by mutable reference, to the leaf factory and on
// to the builder: already compiled modulator units of the node's modulated arguments, the node's
// playhead publisher, the oversampling factor and the two-channel flag of gain-type nodes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "tovix/dsp_exec/mod_motion.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::dsp_compile {

struct Modulators {
  // One compiled unit per modulated argument, by argument name. Argument resolution takes a unit
  // out when it resolves that argument; what is left is the caller's to drop.
  std::map<std::string, units::UnitBox, std::less<>> arg_units;
  // Publisher of the node's playhead cell (phasor, lfo and curve nodes).
  std::optional<dsp_exec::ModMotionPublisher> playhead;
  // Oversampling factor, at least 1. A builder that oversamples its own kernel sets it to 1.
  std::uint32_t oversample{1};
  // The node carries two audio channels under one mono control (gain_db, vca, bitcrush).
  bool stereo_audio{false};
};

}  // namespace tovix::dsp_compile
