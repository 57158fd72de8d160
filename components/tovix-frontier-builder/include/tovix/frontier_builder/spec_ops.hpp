// Changing and reading stored specs: the locked edit transaction with its diagnostics, its
// read-only twin, their graph forms, and the diagnostics of a whole spec.
//
// Index
//   SoftFail                        a refusal: a successful reply {"errors":["..."]}
//   edit_spec_typed                 lock, copy, edit, diagnose, store (or refuse, store untouched)
//   read_spec_typed                 lock, copy, read under the lock
//   edit_graph, read_graph_typed    the same on one inner graph (voice or master)
//   graph_diagnostics               errors and warnings of a whole spec
//   with_diagnostics                a reply object with "diagnostics" and "warnings" set
//
// An edit always works on a deep copy taken under the store lock; the copy replaces the stored
// spec only after the operation, the conversion of its output and the diagnostics succeeded. The
// lock is held for the whole transaction, reply text included, so transactions on one instance
// are serialised. Nothing here compiles.
//
// Replies of an edit: an error text ("internal: spec store poisoned", "unknown spec_id {:?}",
// "update spec in place: {}"); a refusal; or the output record's fields with "diagnostics" and
// "warnings", all keys in ascending byte order ({"diagnostics":[],"node_id":3,"warnings":[]}).
//
// An operation that throws ends its own call with the error "internal error: {what}" (logged as a
// PANIC line) and leaves the store as it was and usable.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tovix/frontier_builder/graph_target.hpp"
#include "tovix/frontier_builder/spec_store.hpp"
#include "tovix/frontier_builder/tools.hpp"
#include "tovix/graph_compile/diagnostics.hpp"
#include "tovix/node_graph/graph.hpp"
#include "tovix/node_graph/rack.hpp"
#include "tovix/spec/spec.hpp"

namespace tovix::frontier_builder {

// The refusal of an edit: one message. Written compactly as {"errors":["<message>"]}.
struct SoftFail {
  std::string message;

  [[nodiscard]] std::string to_text() const;
  friend bool operator==(const SoftFail&, const SoftFail&) = default;
};

// "output serialization failed — {}"
[[nodiscard]] std::string output_not_convertible_text(std::string_view reason);
// "internal error: {}", the text of an exception that ended a tool's call.
[[nodiscard]] std::string internal_error_text(std::string_view reason);
// Inside a catch block: logs the exception being handled as a PANIC line (at `where`) and returns
// its "internal error: {}" text. Tools that hold the spec store answer a failure with it before the
// store is released, so that the failure ends their call only and never poisons the store.
[[nodiscard]] std::string internal_failure_text(std::string_view where);

// ---- Diagnostics -------------------------------------------------------------------------------

using graph_compile::Diagnostic;
using DiagnosticLists =
    std::pair<std::vector<Diagnostic>, std::vector<Diagnostic>>;  // errors, warnings

// The diagnostics of a whole spec: the voice graph's validation, knob resonance and repair
// notices; the master graph's validation and repair notices; global effects inside a polyphonic
// voice graph; then dead knobs and orphan binds. Never fails; never changes the spec.
[[nodiscard]] DiagnosticLists graph_diagnostics(const spec::TovixSpec& spec);

// The reply object of an edit: `value`'s object (an empty object when it is none) with
// "diagnostics" and "warnings" set to the spec's two lists.
[[nodiscard]] json::Json with_diagnostics(json::Json value, const spec::TovixSpec& spec);

// One warning per top-level node of the voice graph whose op belongs in the shared master
// section, naming the effective voice count.
[[nodiscard]] std::vector<Diagnostic> global_fx_in_voice_warnings(
    const node_graph::NodeGraph& voice, std::uint32_t voices);

// The top-level nodes, then the nodes of each rack body (one level of racks).
[[nodiscard]] std::vector<const node_graph::Node*> all_graph_leaves(
    const node_graph::NodeGraph& graph);
// The top-level edges, then the edges of each rack body (one level of racks).
[[nodiscard]] std::vector<const node_graph::Edge*> all_graph_edges(
    const node_graph::NodeGraph& graph);

// ---- Transactions ------------------------------------------------------------------------------

namespace detail {

using JsonEdit = std::function<std::expected<json::Json, SoftFail>(spec::TovixSpec&)>;
using SpecRead = std::function<void(const spec::TovixSpec&)>;

// The edit transaction over an operation that yields the reply object before diagnostics.
[[nodiscard]] ToolOutcome edit_spec_json(const SpecStoreHandle& store, std::string_view spec_id,
                                         const JsonEdit& edit);
// The read transaction: runs `read` on a copy under the lock; the error text on failure.
[[nodiscard]] std::expected<void, std::string> read_spec_with(const SpecStoreHandle& store,
                                                              std::string_view spec_id,
                                                              const SpecRead& read);

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <class Out>
json::Json output_value(const Out& out) {
  if constexpr (std::is_same_v<Out, NoOutput>) {
    return json::Json::object();
  } else if constexpr (std::is_same_v<Out, json::Json>) {
    return out;
  } else {
    return json::to_value(out);
  }
}

}  // namespace detail

// The result of an edit operation: its output record, or a refusal.
template <class Out>
using EditResult = std::expected<Out, SoftFail>;

// Runs `edit` (spec::TovixSpec& -> EditResult<Out>) on a copy of the spec stored under `spec_id`
// and stores the copy with the reply of the output record and the copy's diagnostics, or replies
// the refusal and stores nothing.
template <class Edit>
[[nodiscard]] ToolOutcome edit_spec_typed(const SpecStoreHandle& store, std::string_view spec_id,
                                          Edit&& edit) {
  return detail::edit_spec_json(
      store, spec_id, [&edit](spec::TovixSpec& working) -> std::expected<json::Json, SoftFail> {
        auto out = edit(working);
        if (!out) return std::unexpected(std::move(out.error()));
        try {
          return detail::output_value(*out);
        } catch (...) {
          return std::unexpected(
              SoftFail{output_not_convertible_text(exception_text(std::current_exception()))});
        }
      });
}

// Runs `read` (const spec::TovixSpec& -> R) on a copy of the stored spec while the store is
// locked; R, or "internal: spec store poisoned" / "unknown spec_id {:?}" / "internal error: {}".
template <class Read>
[[nodiscard]] auto read_spec_typed(const SpecStoreHandle& store, std::string_view spec_id,
                                   Read&& read)
    -> std::expected<std::invoke_result_t<Read&, const spec::TovixSpec&>, std::string> {
  using R = std::invoke_result_t<Read&, const spec::TovixSpec&>;
  std::optional<R> result;
  auto done = detail::read_spec_with(store, spec_id,
                                     [&](const spec::TovixSpec& s) { result.emplace(read(s)); });
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(*result);
}

// The edit operation of a graph tool: resolves `target` on the working spec (which may add the
// master node), runs `op` (node_graph::NodeGraph&, In&&) -> EditResult<Out> on a copy of that
// node's graph (an empty graph when it holds none) and writes the copy back only on success.
template <class In, class GraphOp>
[[nodiscard]] auto edit_graph(GraphTarget target, GraphOp op, In input) {
  using Result = std::invoke_result_t<GraphOp&, node_graph::NodeGraph&, In&&>;
  static_assert(detail::is_expected<Result>::value, "a graph operation returns EditResult<Out>");
  return [target, op = std::move(op),
          input = std::move(input)](spec::TovixSpec& working) mutable -> Result {
    auto idx = resolve_graph_idx(working, target);
    if (!idx) return std::unexpected(SoftFail{std::move(idx.error())});
    spec::NodeSpec& node = working.graph.nodes[*idx];
    node_graph::NodeGraph graph = node.dsp ? *node.dsp : node_graph::NodeGraph{};
    Result out = op(graph, std::move(input));
    if (out) node.dsp = std::move(graph);
    return out;
  };
}

// The read operation of a graph reader: the first dsp_graph node with the target's role, its
// graph copied (an empty graph when there is no such node or it holds none) and handed to
// `read` (node_graph::NodeGraph -> R). Never adds a node.
template <class GraphRead>
[[nodiscard]] auto read_graph_typed(GraphTarget target, GraphRead read) {
  return [target, read = std::move(read)](const spec::TovixSpec& spec) {
    node_graph::NodeGraph graph;
    if (auto idx = find_graph_node(spec, target)) {
      if (const auto& dsp = spec.graph.nodes[*idx].dsp) graph = *dsp;
    }
    return read(std::move(graph));
  };
}

}  // namespace tovix::frontier_builder
