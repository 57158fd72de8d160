#include "tovix/runtime/latency.hpp"

#include <algorithm>
#include <limits>
#include <optional>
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

  // The node's own latency added to the largest path into it, saturating.
  std::uint32_t finish(std::string_view id, std::uint32_t upstream) const {
    const auto it = by_id.find(id);
    if (it == by_id.end()) return upstream;
    const spec::NodeSpec& node = *it->second;
    if (node.type != spec::NodeType::DspGraph || !node.dsp) return upstream;
    const std::uint32_t own = graph_compile::graph_latency_samples(*node.dsp, sample_rate);
    return own > std::numeric_limits<std::uint32_t>::max() - upstream
               ? std::numeric_limits<std::uint32_t>::max()
               : upstream + own;
  }

  // A node's latency: the largest latency over its incoming connections (a node met again while
  // it is still being visited, a loop, counts 0), plus its own; each node is finished once and
  // remembered. A depth-first walk with its own stack, as deep as the longest path without any
  // recursion: each frame is one open node, the connection it looks at next and the largest
  // latency found so far.
  std::uint32_t path_latency(std::string_view start) {
    struct Frame {
      std::string_view id;
      const std::vector<const spec::ConnectionSpec*>* into;
      std::size_t next;
      std::uint32_t largest;
    };
    std::vector<Frame> stack;
    // The value of `id` when it is known at once (remembered, or a loop), else opens its frame.
    const auto enter = [&](std::string_view id) -> std::optional<std::uint32_t> {
      if (auto it = memo.find(id); it != memo.end()) return it->second;
      if (!visiting.insert(id).second) return 0;
      const auto in = incoming.find(id);
      stack.push_back(Frame{id, in == incoming.end() ? nullptr : &in->second, 0, 0});
      return std::nullopt;
    };
    if (auto known = enter(start)) return *known;
    std::uint32_t result = 0;
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.into != nullptr && top.next < top.into->size()) {
        const std::string_view from = (*top.into)[top.next++]->from_node.view();
        if (auto known = enter(from)) top.largest = std::max(top.largest, *known);
        continue;
      }
      const std::string_view id = top.id;
      result = finish(id, top.largest);
      visiting.erase(id);
      memo.emplace(id, result);
      stack.pop_back();
      if (!stack.empty()) stack.back().largest = std::max(stack.back().largest, result);
    }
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
