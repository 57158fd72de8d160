/*
 * Works out which signal domain a source delivers and reports a wire that brings a known non-audio
 * domain into an audio inlet that does not accept every domain. The detail functions work on a
 * prebuilt index; the public wrappers build one per call, while domain_rules shares one index and
 * one memo over all edges. An empty domain means unknown and raises no error. The memo is keyed by
 * node id alone, so it holds only for the graph it was filled from.
 */
#include "tovix/graph_compile/domain.hpp"

#include <unordered_set>

#include "domain_detail.hpp"

namespace tovix::graph_compile {

namespace detail {

std::optional<SignalDomain> effective_domain(const GraphIndex& index, const Source& source,
                                             DomainMemo& memo, std::vector<NodeId>& stack) {
  const auto start = node_graph::source_node(source);
  if (!start) return SignalDomain::Audio;

  // Follow the chain of passthrough nodes through their first audio inputs until a node with a
  // known or own domain; then every node passed on the way takes that domain. The caller's stack
  // counts as already being worked out.
  std::unordered_set<std::uint32_t> on_stack;
  for (const NodeId n : stack) on_stack.insert(n.value);
  // Only entries above this mark belong to this call; the caller's part of the stack is neither
  // popped nor memoised here.
  const std::size_t base = stack.size();

  std::optional<SignalDomain> result;
  NodeId id = *start;
  for (;;) {
    // A stored empty domain also ends the walk: it means the node was already found to be unknown.
    if (const auto it = memo.find(id.value); it != memo.end()) {
      result = it->second;
      break;
    }
    const node_graph::Node* node = index.node(id);
    if (node == nullptr) {
      result = std::nullopt;  // not memoised
      break;
    }
    if (const auto own = node->op->signal.emits.signal_domain()) {
      result = own;
      memo[id.value] = own;
      break;
    }
    // The passthrough nodes form a cycle, so no domain can be found; without this test the walk
    // would never end.
    if (on_stack.contains(id.value)) {
      result = std::nullopt;
      memo[id.value] = std::nullopt;
      break;
    }
    // First audio edge into the node, in edge order.
    std::optional<Source> first;
    for (const std::uint32_t e : index.into(id)) {
      if (node_graph::is_audio(index.edge(e).inlet)) {
        first = index.edge(e).from;
        break;
      }
    }
    stack.push_back(id);
    on_stack.insert(id.value);
    if (!first) {
      result = std::nullopt;
      break;
    }
    const auto next = node_graph::source_node(*first);
    if (!next) {
      result = SignalDomain::Audio;
      break;
    }
    id = *next;
  }
  // If 5 reads 4 and 4 reads 3, which has its own domain, the walk stores 3 itself and this loop
  // stores 4 and then 5. A later query that meets 4 stops at the memo.
  while (stack.size() > base) {
    memo[stack.back().value] = result;
    stack.pop_back();
  }
  return result;
}

std::optional<TovixError> check_edge(const GraphIndex& index, const Source& source, NodeId target,
                                     const Inlet& inlet, DomainMemo& memo) {
  if (!node_graph::is_audio(inlet)) return std::nullopt;
  const node_graph::Node* node = index.node(target);
  if (node == nullptr) return std::nullopt;
  const dsp_ir::LeafOpDef& op = node->op.def();
  // A node without inputs, or one whose audio inlet takes any domain, cannot be wired wrongly, so
  // the upstream walk is skipped.
  if (op.inputs == 0 || op.signal.audio_inlet == dsp_ir::InletAcceptance::Any)
    return std::nullopt;
  std::vector<NodeId> stack;
  const auto domain = effective_domain(index, source, memo, stack);
  if (!domain || *domain == SignalDomain::Audio) return std::nullopt;
  return TovixError::CrossDomainWire{std::string(op.name), source, target, *domain};
}

}  // namespace detail

std::optional<SignalDomain> effective_domain(const NodeGraph& graph, const Source& source,
                                             DomainMemo& memo, std::vector<NodeId>& stack) {
  return detail::effective_domain(detail::GraphIndex(graph), source, memo, stack);
}

std::optional<TovixError> check_edge(const NodeGraph& graph, const Source& source, NodeId target,
                                     const Inlet& inlet, DomainMemo& memo) {
  return detail::check_edge(detail::GraphIndex(graph), source, target, inlet, memo);
}

void domain_rules(const NodeGraph& graph, Errors& errors) {
  const detail::GraphIndex index(graph);
  DomainMemo memo;
  for (const node_graph::Edge& e : graph.edges)
    if (auto err = detail::check_edge(index, e.from, e.to, e.inlet, memo))
      errors.push_back(std::move(*err));
}

// The proposed edge need not be in the graph: the check reads only the target's op and what lies
// upstream of the source.
std::optional<TovixError> check_proposed_edge(const NodeGraph& graph, const Source& source,
                                              NodeId target, const Inlet& inlet) {
  DomainMemo memo;
  return check_edge(graph, source, target, inlet, memo);
}

}  // namespace tovix::graph_compile
