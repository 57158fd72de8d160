#include "tovix/spec/safety.hpp"

#include <cmath>

#include "tovix/json/json.hpp"

namespace tovix::json {

using spec::SafetyMeta;

namespace {

// Any JSON number, to the nearest f32; a finite number beyond the f32 range is refused, since it
// would turn into an infinity that the writer can only write as null (an unreadable document).
Result<float> read_cost(View v, ReadContext ctx) {
  auto r = read<float>(v, ctx);
  if (r && !std::isfinite(*r)) return std::unexpected(Error(invalid_value(v.describe(), EXPECT_F32)));
  return r;
}

}  // namespace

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
              .read_with(read_cost)
              .schema_members({{"minimum", 0.0}}),
          field("estimated_heap_kib", &SafetyMeta::estimated_heap_kib).or_default(0u),
      });
  return d;
}

}  // namespace tovix::json
