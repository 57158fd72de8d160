// The leaf factory's error: one case per way a leaf (or, for the graph compiler, a composition of
// leaves) fails to build, each with a fixed display text.
//
// Cases 0 to 6 describe compositions of expression trees and are made by the graph compiler; the
// leaf factory itself makes cases 7 to 11. Texts that a case marks as fixed are the catalogue's
// own names (string views into constant data); the others are owned copies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "tovix/dsp_ir/error.hpp"

namespace tovix::dsp_compile {

struct CompileError {
  // "at path {path}: chain stage {stage} produces {outputs} outputs but next stage expects
  //  {inputs} inputs"
  struct ChainArity {
    std::uint32_t stage{0};
    std::uint32_t outputs{0};
    std::uint32_t inputs{0};
    dsp_ir::Path path;
    friend bool operator==(const ChainArity&, const ChainArity&) = default;
  };
  // "at path {path}: parallel branches must share arity for stacking; got mixed shapes"
  struct ParallelArity {
    dsp_ir::Path path;
    friend bool operator==(const ParallelArity&, const ParallelArity&) = default;
  };
  // "at path {path}: bus branches must have identical input and output arity"
  struct BusArity {
    dsp_ir::Path path;
    friend bool operator==(const BusArity&, const BusArity&) = default;
  };
  // "at path {path}: branch branches must accept the same input arity"
  struct BranchArity {
    dsp_ir::Path path;
    friend bool operator==(const BranchArity&, const BranchArity&) = default;
  };
  // "at path {path}: feedback body must have equal inputs and outputs; got {inputs} in /
  //  {outputs} out"
  struct FeedbackArity {
    std::uint32_t inputs{0};
    std::uint32_t outputs{0};
    dsp_ir::Path path;
    friend bool operator==(const FeedbackArity&, const FeedbackArity&) = default;
  };
  // "at path {path}: composition op {op} requires at least {minimum} child(ren), got {actual}"
  struct ChildCount {
    std::uint32_t minimum{0};
    std::uint32_t actual{0};
    std::string_view op;
    dsp_ir::Path path;
    friend bool operator==(const ChildCount&, const ChildCount&) = default;
  };
  // "at path {path}: net composition rejected: {message}"
  struct NetRejected {
    dsp_ir::Path path;
    std::string message;
    friend bool operator==(const NetRejected&, const NetRejected&) = default;
  };
  // "at path {path}: leaf op {op:?} arg {arg:?} is bound to slot {slot:?} but no `SharedCell`
  //  was registered for that slot"
  struct UnboundSlot {
    std::string_view arg;
    dsp_ir::Path path;
    std::string op;
    std::string slot;
    friend bool operator==(const UnboundSlot&, const UnboundSlot&) = default;
  };
  // "at path {path}: leaf op {op:?} arg {arg:?} does not support binding (only static values)"
  struct NotBindable {
    std::string_view arg;
    dsp_ir::Path path;
    std::string op;
    friend bool operator==(const NotBindable&, const NotBindable&) = default;
  };
  // "leaf op {op:?} arg {arg:?} is modulated but no modulator unit was supplied — the graph
  //  compiler must pass it via compile_leaf_with_modulators"
  struct MissingModulator {
    std::string_view op;
    std::string_view arg;
    friend bool operator==(const MissingModulator&, const MissingModulator&) = default;
  };
  // "expected leaf op {expected:?}, got {actual:?}"
  struct WrongOp {
    std::string_view expected;
    std::string_view actual;
    friend bool operator==(const WrongOp&, const WrongOp&) = default;
  };
  // "at path {path}: {op}.{arg}: {detail}"
  struct InvalidArg {
    std::string_view arg;
    dsp_ir::Path path;
    std::string op;
    std::string detail;
    friend bool operator==(const InvalidArg&, const InvalidArg&) = default;
  };

  // The case number is the variant's index.
  std::variant<ChainArity, ParallelArity, BusArity, BranchArity, FeedbackArity, ChildCount,
               NetRejected, UnboundSlot, NotBindable, MissingModulator, WrongOp, InvalidArg>
      kind;

  [[nodiscard]] std::size_t case_number() const noexcept { return kind.index(); }
  template <class K>
  [[nodiscard]] const K* get_if() const noexcept {
    return std::get_if<K>(&kind);
  }

  // The display text of the case.
  [[nodiscard]] std::string message() const;

  // ---- Constructors of the cases the leaf factory makes ----
  [[nodiscard]] static CompileError unbound_slot(std::string_view arg, dsp_ir::Path path,
                                                 std::string_view op, std::string_view slot);
  [[nodiscard]] static CompileError not_bindable(std::string_view arg, dsp_ir::Path path,
                                                 std::string_view op);
  [[nodiscard]] static CompileError missing_modulator(std::string_view op, std::string_view arg);
  [[nodiscard]] static CompileError wrong_op(std::string_view expected, std::string_view actual);
  [[nodiscard]] static CompileError invalid_arg(std::string_view arg, dsp_ir::Path path,
                                                std::string_view op, std::string detail);
  [[nodiscard]] static CompileError net_rejected(dsp_ir::Path path, std::string message);

  friend bool operator==(const CompileError&, const CompileError&) = default;
};

// The display text (same as `error.message()`).
[[nodiscard]] inline std::string to_string(const CompileError& error) {
  return error.message();
}

}  // namespace tovix::dsp_compile
