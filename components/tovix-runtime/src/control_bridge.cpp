#include "tovix/runtime/control_bridge.hpp"

#include <cmath>
#include <map>
#include <utility>

#include "tovix/json/value.hpp"
#include "tovix/node_graph/rack.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::runtime {

float smoothing_coefficient(float sample_rate) noexcept {
  const float rate = numeric::max(sample_rate, 1.0f);
  return 1.0f - std::exp(-(1.0f / rate) / CONTROL_SMOOTHING_SECONDS);
}

namespace {

// A params entry as f32, taken from the number's own kind.
std::optional<float> number_as_f32(const json::Json& value) {
  const json::View v(value);
  switch (v.kind()) {
    case json::Kind::Unsigned:
      return static_cast<float>(v.as_unsigned());
    case json::Kind::Integer:
      return static_cast<float>(v.as_integer());
    case json::Kind::Float:
      return static_cast<float>(v.as_double());
    default:
      return std::nullopt;
  }
}

const node_graph::ArgState* first_bound_arg(const std::vector<node_graph::Node>& nodes,
                                            const wire::SlotWire& wire) {
  for (const auto& node : nodes) {
    for (const auto& [arg, state] : node.args) {
      if (state.wire && *state.wire == wire) return &state;
    }
  }
  return nullptr;
}

}  // namespace

float initial_slot_value(const spec::TovixSpec& spec, const spec::SpecNodeId& id,
                         const wire::SlotWire& wire) {
  const spec::NodeSpec* node = spec.graph.node(id);
  if (node == nullptr) return 0.0f;
  if (auto it = node->params.find(wire.to_key()); it != node->params.end()) {
    if (auto v = number_as_f32(it->second)) return *v;
  }
  if (!node->dsp) return 0.0f;
  const node_graph::NodeGraph& graph = *node->dsp;
  const node_graph::ArgState* state = first_bound_arg(graph.nodes, wire);
  for (std::size_t r = 0; state == nullptr && r < graph.racks.size(); ++r) {
    state = first_bound_arg(graph.racks[r].body.nodes, wire);
  }
  if (state != nullptr) return static_cast<float>(state->value);
  if (auto depth = graph.mod_amount_bind_baked(wire)) return static_cast<float>(*depth);
  return 0.0f;
}

ControlBridge::ControlBridge(std::size_t count, NodeIndex index, float sample_rate)
    : count_(count),
      targets_(std::make_unique<std::atomic<float>[]>(count)),
      values_(std::make_unique<std::atomic<float>[]>(count)),
      index_(std::move(index)),
      coefficient_(smoothing_coefficient(sample_rate)) {}

std::shared_ptr<ControlBridge> ControlBridge::from_tovix_spec_with_sample_rate(
    const spec::TovixSpec& spec, float sample_rate) {
  // Keys ordered by node id, then wire text, both byte-wise; a later target with the same key
  // replaces the recorded wire.
  std::map<std::pair<std::string, std::string>, wire::SlotWire> keys;
  for (const auto& binding : spec.controls.bindings) {
    for (const auto& target : binding.targets) {
      keys.insert_or_assign({target.node_id.value, target.param.to_key()}, target.param);
    }
  }
  NodeIndex index;
  std::size_t i = 0;
  for (const auto& [key, wire] : keys) index[key.first][wire] = i++;

  std::shared_ptr<ControlBridge> bridge(new ControlBridge(keys.size(), std::move(index), sample_rate));
  i = 0;
  for (const auto& [key, wire] : keys) {
    const float v = initial_slot_value(spec, spec::SpecNodeId(key.first), wire);
    bridge->targets_[i].store(v, std::memory_order_relaxed);
    bridge->values_[i].store(v, std::memory_order_relaxed);
    ++i;
  }
  return bridge;
}

std::optional<std::size_t> ControlBridge::slot_index_wire(std::string_view node,
                                                          const wire::SlotWire& wire) const {
  const auto n = index_.find(node);
  if (n == index_.end()) return std::nullopt;
  const auto w = n->second.find(wire);
  if (w == n->second.end()) return std::nullopt;
  return w->second;
}

void ControlBridge::advance_smoothers() noexcept {
  const float c = coefficient_.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < count_; ++i) {
    const float v = values_[i].load(std::memory_order_relaxed);
    const float t = targets_[i].load(std::memory_order_relaxed);
    values_[i].store(v + (t - v) * c, std::memory_order_relaxed);
  }
}

void ControlBridge::set_sample_rate(float sample_rate) noexcept {
  coefficient_.store(smoothing_coefficient(sample_rate), std::memory_order_relaxed);
}

}  // namespace tovix::runtime
