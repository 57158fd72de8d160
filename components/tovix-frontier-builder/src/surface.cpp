/*
 * Summarises a spec's modulation routes and voice settings, through a process-wide replaceable
 * deriver if one is installed and otherwise from the graphs alone. The installed function is
 * shared state behind a mutex.
 */
#include "tovix/frontier_builder/surface.hpp"

#include <memory>
#include <mutex>

#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/graph_compile/tunables.hpp"

namespace tovix::frontier_builder {

namespace {

std::mutex deriver_mutex;
std::shared_ptr<const SurfaceDeriver> installed;  // guarded by deriver_mutex

std::string op_label(const std::string& op) {
  if (auto display = dsp_ir::op_display_name(op)) return std::string(*display);
  return op;
}

}  // namespace

void install_surface_deriver(SurfaceDeriver deriver) {
  // An empty function is stored as a null pointer, so installing one restores the graph-only
  // fallback.
  auto next = deriver ? std::make_shared<const SurfaceDeriver>(std::move(deriver)) : nullptr;
  std::lock_guard lock(deriver_mutex);
  installed = std::move(next);
}

SurfaceSummary derive_surface(const spec::TovixSpec& spec) {
  std::shared_ptr<const SurfaceDeriver> deriver;
  {
    // Only the pointer is copied under the lock. The deriver then runs unlocked, and the local
    // copy keeps it alive even if another thread replaces it meanwhile.
    std::lock_guard lock(deriver_mutex);
    deriver = installed;
  }
  return deriver ? (*deriver)(spec) : graph_only_surface(spec);
}

SurfaceSummary graph_only_surface(const spec::TovixSpec& spec) {
  SurfaceSummary out;
  for (const spec::NodeSpec& node : spec.graph.nodes) {
    // A DSP node may have no graph yet; it adds no routes.
    if (node.type != spec::NodeType::DspGraph || !node.dsp) continue;
    for (const graph_compile::GraphModRoute& r : graph_compile::graph_mod_routes(*node.dsp)) {
      out.mod_routes.push_back(SurfaceModRoute{node.id.value, op_label(r.source_op),
                                               op_label(r.target_op), r.param, r.amount.value(),
                                               r.source.value, r.target.value});
    }
  }
  if (spec.synth) out.voice = SurfaceVoice{spec.synth->voice_count, spec.synth->glide_s};
  return out;
}

}  // namespace tovix::frontier_builder
