// What the authoring tools report of a spec's control surface, the faceplate's own description of
// its controls, so that the headings a tool names are the ones the user reads.
//
// The derivation itself belongs to the control surface; a program that links it installs it once
// at start-up (`install_surface_deriver`), and the tools then ask `derive_surface` on every call.
// Without an installed derivation the summary lists no controls and labels each modulation route
// by its ops' display names; every tool still answers from the graphs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tovix/spec/spec.hpp"

namespace tovix::frontier_builder {

// One control of the surface, as far as the tools need it.
struct SurfaceControlRef {
  std::string graph;            // the spec graph node whose dsp graph holds the control
  std::uint32_t node_id = 0;    // the node (or rack) of that graph the control belongs to
  std::string module;           // the heading of the faceplate box holding the control
  bool host_slot_knob = false;  // the control of a host-slot control binding
  std::string label;            // the control's own label (may be empty)

  friend bool operator==(const SurfaceControlRef&, const SurfaceControlRef&) = default;
};

// One modulation route of the surface.
struct SurfaceModRoute {
  std::string graph;
  std::string source_label;
  std::string target_label;
  std::string arg;
  double amount = 0;
  std::uint32_t source = 0;
  std::uint32_t target = 0;

  friend bool operator==(const SurfaceModRoute&, const SurfaceModRoute&) = default;
};

// The instrument's voice settings.
struct SurfaceVoice {
  std::uint32_t voice_count = 0;
  double glide_s = 0;

  friend bool operator==(const SurfaceVoice&, const SurfaceVoice&) = default;
};

struct SurfaceSummary {
  std::vector<SurfaceControlRef> controls;  // in surface order
  std::vector<SurfaceModRoute> mod_routes;  // in surface order
  std::optional<SurfaceVoice> voice;        // present exactly for an instrument spec
};

using SurfaceDeriver = std::function<SurfaceSummary(const spec::TovixSpec&)>;

// Makes `deriver` the process's derivation (an empty function restores the built-in one).
// Thread-safe; meant to be called once, before the first tool runs.
void install_surface_deriver(SurfaceDeriver deriver);

// The summary of `spec` by the installed derivation, or the built-in one.
[[nodiscard]] SurfaceSummary derive_surface(const spec::TovixSpec& spec);

// The built-in summary: no controls; the modulation routes of every dsp graph (in spec order,
// then route order) labelled with their ops' display names (else the op names); the voice
// settings of an instrument.
[[nodiscard]] SurfaceSummary graph_only_surface(const spec::TovixSpec& spec);

}  // namespace tovix::frontier_builder
