// A one-line-per-item text of a control surface, for comparing whole surfaces in tests.
#pragma once

#include <cstdio>
#include <string>
#include <variant>

#include "tovix/control_surface/model.hpp"

namespace tovix::control_surface::test {

// Six significant digits with trailing zeros dropped: 1/3 gives 0.333333 and 48000.0 gives 48000.
// Values that differ only beyond the sixth digit read the same, so compare the fields directly
// where that matters.
inline std::string num(double v) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.6g", v);
  return buffer;
}

// A missing text reads as a dash, which keeps the parts of a line in their places.
inline std::string opt_text(const std::optional<std::string>& t) { return t ? *t : "-"; }

// The branch is chosen by type at compile time, once per alternative. The visitor names its return
// type because `std::visit` needs the same one for every alternative, while the power toggle's
// branch returns a plain literal.
inline std::string render_text(const RenderSurface& render) {
  return std::visit(
      [](const auto& r) -> std::string {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, HostSlotKnob>) {
          return "slot " + r.slot;
        } else if constexpr (std::is_same_v<R, RateOrSync>) {
          std::string t = "rate " + r.arg + " bound=" + opt_text(r.bound_slot);
          // Synced timing gives its length in beats; otherwise the timing must hold a free rate,
          // as `std::get` throws on anything else.
          if (const auto* s = std::get_if<SyncedRate>(&r.timing.data)) return t + " synced " + num(s->beats);
          const auto& f = std::get<FreeRate>(r.timing.data);
          return t + " free " + opt_text(f.unit) + " " + num(f.value) + " [" + num(f.min) + "," + num(f.max) + "]";
        } else if constexpr (std::is_same_v<R, DirectionChoice>) {
          // Written as the enumerator's number, so reordering the enumeration changes the text.
          return "direction " + std::to_string(static_cast<int>(r.direction));
        } else if constexpr (std::is_same_v<R, EnumChoice>) {
          return "enum " + r.arg + "=" + r.value + " of " + std::to_string(r.options.size());
        } else if constexpr (std::is_same_v<R, PowerToggle>) {
          return r.enabled ? "power on" : "power off";
        } else if constexpr (std::is_same_v<R, NumberKnob>) {
          return "knob " + r.arg + " " + opt_text(r.unit) + " " + num(r.value) + " [" + num(r.min) + "," + num(r.max) +
                 "]" + (r.modulation ? " mod " + num(*r.modulation) : "");
        } else if constexpr (std::is_same_v<R, IntegerStepper>) {
          return "stepper " + r.arg + " " + std::to_string(r.value) + " [" + std::to_string(r.min) + "," +
                 std::to_string(r.max) + "]";
        } else if constexpr (std::is_same_v<R, Adsr>) {
          return "adsr " + num(r.attack_s) + " " + num(r.decay_s) + " " + num(r.sustain) + " " + num(r.release_s) +
                 " max " + num(r.attack_max_s) + " " + num(r.decay_max_s) + " " + num(r.release_max_s);
        } else if constexpr (std::is_same_v<R, ModShape>) {
          // Only the number of points is written, here and for the previews, frames and overviews
          // below; a changed waveform of the same length gives the same text.
          return "shape " + std::to_string(r.cycle.size()) + " phase " + num(r.phase);
        } else if constexpr (std::is_same_v<R, OpVariant>) {
          return "variant " + r.op + " of " + std::to_string(r.variants.size()) + " preview " +
                 std::to_string(r.preview.size());
        } else if constexpr (std::is_same_v<R, OscillatorSource>) {
          return "osc " + r.source_name + " preview " + std::to_string(r.preview.size()) + " frames " +
                 std::to_string(r.frames.size());
        } else if constexpr (std::is_same_v<R, SampleSlot>) {
          return "sample rate " + num(r.sample_rate) + " overview " + std::to_string(r.overview.size()) +
                 (r.loopable ? " loopable" : "");
        } else if constexpr (std::is_same_v<R, WavetableChoice>) {
          return "wavetable " + opt_text(r.table) + " preview " + std::to_string(r.preview.size());
        } else {
          // Takes whatever type has no branch above and reads its `bus`, so a new alternative
          // without that member fails to compile until it gets its own branch.
          return "key " + std::to_string(r.bus);
        }
      },
      render);
}

// "graph|module|label|node|depth|category|render" per control.
inline std::string control_lines(const ControlSurface& surface) {
  std::string out;
  for (const SurfaceControl& c : surface.controls) {
    out += c.graph + "|" + c.module + "|" + c.label + "|n" + std::to_string(c.node_id) + "|" + std::to_string(c.depth) +
           "|" + std::string(dsp_ir::name_of(c.category)) + "|" + render_text(c.render) + "\n";
  }
  return out;
}

// One line per modulation route, such as "voice|A -> B|cutoff_hz|0.5|n1->n2"; the node ids tell
// apart routes whose labels match. An empty list gives an empty string.
inline std::string route_lines(const ControlSurface& surface) {
  std::string out;
  for (const ModRouteControl& r : surface.mod_routes)
    out += r.graph + "|" + r.source_label + " -> " + r.target_label + "|" + r.arg + "|" + num(r.amount) + "|n" +
           std::to_string(r.source) + "->n" + std::to_string(r.target) + "\n";
  return out;
}

// One line per audio edge, such as "voice|n0->n1", in list order, so reordering the edges changes
// the text.
inline std::string edge_lines(const ControlSurface& surface) {
  std::string out;
  for (const AudioEdge& e : surface.audio_edges)
    out += e.graph + "|n" + std::to_string(e.from) + "->n" + std::to_string(e.to) + "\n";
  return out;
}

}  // namespace tovix::control_surface::test
