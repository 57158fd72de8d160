/*
 * Turns a compile error, held as a variant in `kind`, into text in two forms: a readable sentence
 * and a constructor-like dump. Both functions visit the variant and choose the branch at compile
 * time from the decayed type of the alternative it holds, so neither needs a type tag and neither
 * changes the error.
 */
#include "tovix/runtime/error.hpp"

#include <type_traits>

#include "tovix/json/json.hpp"

namespace tovix::runtime {

// The closing else takes any alternative not tested above it. A new alternative with fitting
// `node` and `detail` members would therefore compile and be worded as a dsp_graph error until it
// gets its own branch here and in debug_string.
std::string CompileError::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using K = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<K, DuplicateNodeId>) {
          return "duplicate node id " + spec::debug_string(e.id);
        } else if constexpr (std::is_same_v<K, UnknownEndpoint>) {
          // The whole text is quoted as one string and need not be a bare id: topological_order
          // puts both ends of the connection in it, as in a -> b.
          return "unknown node id " + json::debug_quoted(e.text) + " in connection";
        } else if constexpr (std::is_same_v<K, FanIn>) {
          return "node " + spec::debug_string(e.id) + " has " + std::to_string(e.count) +
                 " incoming edges (only one supported in this compiler revision)";
        } else if constexpr (std::is_same_v<K, Cycle>) {
          return "graph contains a cycle";
        } else if constexpr (std::is_same_v<K, UnsupportedNodeType>) {
          return "unsupported node type for runtime: " + json::debug_quoted(e.type);
        } else if constexpr (std::is_same_v<K, MissingIo>) {
          return "missing graph_input or graph_output";
        } else if constexpr (std::is_same_v<K, BadParam>) {
          // Here `node` is already text and is joined as it stands; the last branch holds an id
          // that has to go through spec::to_string.
          return "failed to parse parameter " + e.param + " on node " + e.node + ": " + e.detail;
        } else {
          return "dsp_graph node " + spec::to_string(e.node) + ": " + e.detail;
        }
      },
      kind);
}

// Alternatives with several named fields print in braces and the shorter ones in parentheses, so a
// fan-in of 3 ends in ", 3)". Free text is quoted here even where message() joins it raw.
std::string debug_string(const CompileError& error) {
  using E = CompileError;
  return std::visit(
      [](const auto& e) -> std::string {
        using K = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<K, E::DuplicateNodeId>) {
          return "DuplicateNodeId(" + spec::debug_string(e.id) + ")";
        } else if constexpr (std::is_same_v<K, E::UnknownEndpoint>) {
          return "UnknownEndpoint(" + json::debug_quoted(e.text) + ")";
        } else if constexpr (std::is_same_v<K, E::FanIn>) {
          return "FanIn(" + spec::debug_string(e.id) + ", " + std::to_string(e.count) + ")";
        } else if constexpr (std::is_same_v<K, E::Cycle>) {
          return "Cycle";
        } else if constexpr (std::is_same_v<K, E::UnsupportedNodeType>) {
          return "UnsupportedNodeType(" + json::debug_quoted(e.type) + ")";
        } else if constexpr (std::is_same_v<K, E::MissingIo>) {
          return "MissingIo";
        } else if constexpr (std::is_same_v<K, E::BadParam>) {
          return "BadParam { node: " + json::debug_quoted(e.node) +
                 ", param: " + json::debug_quoted(e.param) +
                 ", detail: " + json::debug_quoted(e.detail) + " }";
        } else {
          return "DspIr { node: " + spec::debug_string(e.node) +
                 ", detail: " + json::debug_quoted(e.detail) + " }";
        }
      },
      error.kind);
}

}  // namespace tovix::runtime
