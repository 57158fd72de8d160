// The error of compiling a spec into an engine: one case per way the spec's top-level graph or
// one of its dsp_graph nodes fails, each with a fixed display text.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include "tovix/spec/controls/spec_node_id.hpp"

namespace tovix::runtime {

using spec::SpecNodeId;

struct CompileError {
  // "duplicate node id SpecNodeId(\"a\")"
  struct DuplicateNodeId {
    SpecNodeId id;
    friend bool operator==(const DuplicateNodeId&, const DuplicateNodeId&) = default;
  };
  // "unknown node id \"x -> y\" in connection"
  struct UnknownEndpoint {
    std::string text;
    friend bool operator==(const UnknownEndpoint&, const UnknownEndpoint&) = default;
  };
  // "node SpecNodeId(\"mix\") has 2 incoming edges (only one supported in this compiler revision)"
  struct FanIn {
    SpecNodeId id;
    std::size_t count{0};
    friend bool operator==(const FanIn&, const FanIn&) = default;
  };
  // "graph contains a cycle"
  struct Cycle {
    friend bool operator==(const Cycle&, const Cycle&) = default;
  };
  // "unsupported node type for runtime: \"...\"" (reserved: node types are closed by the reader)
  struct UnsupportedNodeType {
    std::string type;
    friend bool operator==(const UnsupportedNodeType&, const UnsupportedNodeType&) = default;
  };
  // "missing graph_input or graph_output"
  struct MissingIo {
    friend bool operator==(const MissingIo&, const MissingIo&) = default;
  };
  // "failed to parse parameter {param} on node {node}: {detail}" (reserved)
  struct BadParam {
    std::string node;
    std::string param;
    std::string detail;
    friend bool operator==(const BadParam&, const BadParam&) = default;
  };
  // "dsp_graph node osc: {detail}"
  struct DspIr {
    SpecNodeId node;
    std::string detail;
    friend bool operator==(const DspIr&, const DspIr&) = default;
  };

  std::variant<DuplicateNodeId, UnknownEndpoint, FanIn, Cycle, UnsupportedNodeType, MissingIo,
               BadParam, DspIr>
      kind;

  template <class K>
  [[nodiscard]] const K* get_if() const noexcept {
    return std::get_if<K>(&kind);
  }
  // The display text: the sentence of the case, nothing before or after it.
  [[nodiscard]] std::string message() const;

  friend bool operator==(const CompileError&, const CompileError&) = default;
};

// The debug form: the case's name with its payload, e.g. FanIn(SpecNodeId("mix"), 2) or
// DspIr { node: SpecNodeId("osc"), detail: "..." }.
[[nodiscard]] std::string debug_string(const CompileError& error);

}  // namespace tovix::runtime
