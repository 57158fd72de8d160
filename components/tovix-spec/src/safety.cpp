#include "tovix/spec/safety.hpp"

#include "tovix/json/json.hpp"

namespace tovix::json {

using spec::SafetyMeta;

// Inside a "safety" object each missing member takes a default of its own; the cost defaults to
// 0.0 there, while a document without "safety" gets the record default (cost 1.0).
const Descriptor<SafetyMeta>& Describe<SafetyMeta>::get() {
  static const auto d = Record<SafetyMeta>(
      "SafetyMeta",
      {
          field("max_nodes", &SafetyMeta::max_nodes).or_default(32u).schema_members({{"minimum", 1.0}}),
          field("max_dsp_ir_nodes", &SafetyMeta::max_dsp_ir_nodes)
              .or_default(48u)
              .doc("Max nodes inside each `dsp_graph` IR (not counting outer `TovixSpec` nodes).")
              .schema_members({{"minimum", 1.0}}),
          field("estimated_cpu_relative", &SafetyMeta::estimated_cpu_relative)
              .or_default(0.0f)
              .schema_members({{"minimum", 0.0}}),
          field("estimated_heap_kib", &SafetyMeta::estimated_heap_kib).or_default(0u),
      });
  return d;
}

}  // namespace tovix::json
