/*
 * Builds compile errors and turns them into readable text. Each factory packs its details into one
 * alternative of the error's variant, and `message` visits that variant to word it. Nothing is
 * formatted until the message is asked for, so an error can be passed up through the builders
 * first.
 */
#include "tovix/dsp_compile/error.hpp"

#include "tovix/json/error.hpp"

namespace tovix::dsp_compile {
namespace {

using dsp_ir::debug_string;
using json::debug_quoted;

// Ends in a colon and a space, so the callers append their sentence directly.
std::string at(const dsp_ir::Path& path) {
  return "at path " + debug_string(path) + ": ";
}

// One overload for each kind of error: `std::visit` does not compile if a kind has none, so a new
// kind cannot be left without a text.
struct Display {
  // A stage 1 with two outputs ahead of a stage with one input reads "chain stage 1 produces 2
  // outputs but next stage expects 1 inputs".
  std::string operator()(const CompileError::ChainArity& e) const {
    return at(e.path) + "chain stage " + std::to_string(e.stage) + " produces " +
           std::to_string(e.outputs) + " outputs but next stage expects " +
           std::to_string(e.inputs) + " inputs";
  }
  std::string operator()(const CompileError::ParallelArity& e) const {
    return at(e.path) + "parallel branches must share arity for stacking; got mixed shapes";
  }
  std::string operator()(const CompileError::BusArity& e) const {
    return at(e.path) + "bus branches must have identical input and output arity";
  }
  std::string operator()(const CompileError::BranchArity& e) const {
    return at(e.path) + "branch branches must accept the same input arity";
  }
  std::string operator()(const CompileError::FeedbackArity& e) const {
    return at(e.path) + "feedback body must have equal inputs and outputs; got " +
           std::to_string(e.inputs) + " in / " + std::to_string(e.outputs) + " out";
  }
  std::string operator()(const CompileError::ChildCount& e) const {
    return at(e.path) + "composition op " + std::string(e.op) + " requires at least " +
           std::to_string(e.minimum) + " child(ren), got " + std::to_string(e.actual);
  }
  std::string operator()(const CompileError::NetRejected& e) const {
    return at(e.path) + "net composition rejected: " + e.message;
  }
  std::string operator()(const CompileError::UnboundSlot& e) const {
    return at(e.path) + "leaf op " + debug_quoted(e.op) + " arg " + debug_quoted(e.arg) +
           " is bound to slot " + debug_quoted(e.slot) +
           " but no `SharedCell` was registered for that slot";
  }
  std::string operator()(const CompileError::NotBindable& e) const {
    return at(e.path) + "leaf op " + debug_quoted(e.op) + " arg " + debug_quoted(e.arg) +
           " does not support binding (only static values)";
  }
  // This kind is made without a path, so the text starts at the op. The escapes are the UTF-8
  // bytes of a dash, and the space after them ends the last escape.
  std::string operator()(const CompileError::MissingModulator& e) const {
    return "leaf op " + debug_quoted(e.op) + " arg " + debug_quoted(e.arg) +
           " is modulated but no modulator unit was supplied \xE2\x80\x94 the graph compiler must "
           "pass it via compile_leaf_with_modulators";
  }
  std::string operator()(const CompileError::WrongOp& e) const {
    return "expected leaf op " + debug_quoted(e.expected) + ", got " + debug_quoted(e.actual);
  }
  // Op and argument are joined by a dot without quotes, as in "delay.time_s: " followed by the
  // detail.
  std::string operator()(const CompileError::InvalidArg& e) const {
    return at(e.path) + e.op + "." + std::string(e.arg) + ": " + e.detail;
  }
};

}  // namespace

std::string CompileError::message() const {
  return std::visit(Display{}, kind);
}

// The op and slot names are copied, but `arg` is passed on as a view, so its text must outlive the
// error. The same holds for `arg` in the other factories.
CompileError CompileError::unbound_slot(std::string_view arg, dsp_ir::Path path,
                                        std::string_view op, std::string_view slot) {
  return {UnboundSlot{arg, std::move(path), std::string(op), std::string(slot)}};
}

CompileError CompileError::not_bindable(std::string_view arg, dsp_ir::Path path,
                                        std::string_view op) {
  return {NotBindable{arg, std::move(path), std::string(op)}};
}

// Neither name is copied here, so both must refer to text that lives at least as long as the
// error, such as a string literal.
CompileError CompileError::missing_modulator(std::string_view op, std::string_view arg) {
  return {MissingModulator{op, arg}};
}

CompileError CompileError::wrong_op(std::string_view expected, std::string_view actual) {
  return {WrongOp{expected, actual}};
}

CompileError CompileError::invalid_arg(std::string_view arg, dsp_ir::Path path,
                                       std::string_view op, std::string detail) {
  return {InvalidArg{arg, std::move(path), std::string(op), std::move(detail)}};
}

// The message is taken over as text, so the error does not depend on the network that failed.
CompileError CompileError::net_rejected(dsp_ir::Path path, std::string message) {
  return {NetRejected{std::move(path), std::move(message)}};
}

}  // namespace tovix::dsp_compile
