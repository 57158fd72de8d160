#include "tovix/runtime/latency.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tovix/graph_compile/latency.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::runtime {

namespace {

struct LatencyWalk {
  std::unordered_map<std::string_view, const spec::NodeSpec*> by_id;
  std::unordered_map<std::string_view, std::vector<const spec::ConnectionSpec*>> incoming;
  std::unordered_map<std::string_view, std::uint32_t> memo;
  std::unordered_set<std::string_view> visiting;
  float sample_rate;

  std::uint32_t path_latency(std::string_view id) {
    if (auto it = memo.find(id); it != memo.end()) return it->second;
    if (!visiting.insert(id).second) return 0;  // a cycle
    std::uint32_t result = 0;
    if (auto it = incoming.find(id); it != incoming.end()) {
      for (const spec::ConnectionSpec* c : it->second) {
        result = std::max(result, path_latency(c->from_node.view()));
      }
    }
    visiting.erase(id);
    if (auto it = by_id.find(id); it != by_id.end()) {
      const spec::NodeSpec& node = *it->second;
      if (node.type == spec::NodeType::DspGraph && node.dsp) {
        const std::uint32_t own = graph_compile::graph_latency_samples(*node.dsp, sample_rate);
        result = own > std::numeric_limits<std::uint32_t>::max() - result
                     ? std::numeric_limits<std::uint32_t>::max()
                     : result + own;
      }
    }
    memo.emplace(id, result);
    return result;
  }
};

}  // namespace

std::uint32_t graph_latency_samples(std::span<const spec::NodeSpec> nodes,
                                    std::span<const spec::ConnectionSpec> connections,
                                    float sample_rate) {
  const auto is = [](spec::NodeType t) {
    return [t](const spec::NodeSpec& n) { return n.type == t; };
  };
  const auto output = std::find_if(nodes.begin(), nodes.end(), is(spec::NodeType::GraphOutput));
  if (output == nodes.end()) return 0;
  if (std::none_of(nodes.begin(), nodes.end(), is(spec::NodeType::GraphInput))) return 0;

  LatencyWalk walk;
  walk.sample_rate = numeric::max(sample_rate, 1.0f);
  for (const spec::NodeSpec& n : nodes) walk.by_id.emplace(n.id.view(), &n);  // first id wins
  for (const spec::ConnectionSpec& c : connections) walk.incoming[c.to_node.view()].push_back(&c);
  return walk.path_latency(output->id.view());
}

}  // namespace tovix::runtime
