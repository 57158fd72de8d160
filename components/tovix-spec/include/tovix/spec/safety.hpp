// The document's budget figures.
#pragma once

#include <cstdint>

#include "tovix/json/fwd.hpp"

namespace tovix::spec {

// The default value (32, 48, 1.0, 0) is what a document without a "safety" key gets. Inside a
// "safety" object, a missing member takes its own default: 32, 48, 0.0 (not 1.0), 0.
struct SafetyMeta {
  std::uint32_t max_nodes{32};         // most top-level nodes the graph may hold
  std::uint32_t max_dsp_ir_nodes{48};  // most nodes inside each dsp_graph node's graph
  float estimated_cpu_relative{1.0f};  // relative processing cost; never negative in a valid document
  std::uint32_t estimated_heap_kib{0};

  friend bool operator==(const SafetyMeta&, const SafetyMeta&) = default;
};

}  // namespace tovix::spec

namespace tovix::json {
template <>
struct Describe<spec::SafetyMeta> {
  static const Descriptor<spec::SafetyMeta>& get();
};
}  // namespace tovix::json
