// What the graph compiler says about a node graph: one `TovixError` per finding or repair, and
// the `Diagnostic` record (rule, location, severity, fix hint, message) that tools hand to an AI
// client.
//
// Index
//   1. Rule, Severity     the 45 rule ids and the two severities
//   2. Loc, FixHint       where a finding points and what the author could do about it
//   3. TovixError         39 variants, one per rule 0..38, with message, location and hint
//   4. Diagnostic         the record handed out, and the conversions into it
//   5. JSON               write forms of Rule, Severity, Loc, FixHint and Diagnostic
//
// Everything here is pure data. Messages are fixed templates: node ids read "n12", sources "n7"
// or "the graph input", floats in their shortest decimal form without exponent (0.95, 2, NaN,
// inf), argument and port names as ArgName("q") and PortName("depth").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tovix/dsp_ir/arg.hpp"
#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/json/json.hpp"
#include "tovix/node_graph/graph.hpp"
#include "tovix/node_graph/port_name.hpp"

namespace tovix::graph_compile {

using dsp_ir::ArgName;
using dsp_ir::SignalDomain;
using node_graph::Inlet;
using node_graph::NodeGraph;
using node_graph::NodeId;
using node_graph::PortName;
using node_graph::Source;

// ------------------------------------------------------------------------------------------------
// 1. Rule, Severity
// ------------------------------------------------------------------------------------------------

enum class Rule : std::uint8_t {
  EdgeFromMissing = 0,
  EdgeToMissing,
  AudioInletOnSource,
  UnknownParamInlet,
  NoOutput,
  OutputMissing,
  DanglingAudioInput,
  CrossDomainWire,
  RequiredArgMissing,
  ArgOutOfRange,
  ArgTypeMismatch,  // 10
  ArgNotBindable,
  ParamFedByRawInput,
  StructArgMissing,
  StructArgMalformed,
  EnumArgInvalid,
  ResonantSelfOscillation,
  HostZeroableAmpGate,
  ModulationFeedback,
  CoupledFeedbackLoop,
  MultiEntryLoop,  // 20
  LoopTailAmbiguous,
  ExternalSignalIntoLoop,
  LoopTappedMidLoop,
  OutputInsideLoop,
  FeedbackArity,
  InsertedAmpTerminus,
  InsertedDcBlock,
  InsertedFeedbackLeak,
  StereoFoldedToMono,
  BindUnresolved,  // 30
  ResidualCycle,
  NetAssemblyError,
  CpuRelativeNegative,
  RackNested,
  RackOutputMissing,
  RackPortTargetMissing,
  RackDuplicatePort,
  RackPortUnknown,
  // Rules about a whole TovixSpec document, built as Diagnostic records by the tools' checks.
  UnnamedModule,
  DuplicateControlName,  // 40
  UngroupedNodes,
  GlobalFxInVoice,
  DeadKnob,
  OrphanBind,
};

inline constexpr std::size_t RULE_COUNT = 45;

// The snake_case rule id ("edge_from_missing", ..., "orphan_bind").
[[nodiscard]] std::string_view rule_id(Rule rule) noexcept;

enum class Severity : std::uint8_t { Error = 0, Warning = 1 };

// "error", "warning".
[[nodiscard]] std::string_view name_of(Severity severity) noexcept;

// The rules reported as warnings: 9, 16, 17, 26 to 29 and 33. Everything else is an error.
inline constexpr std::uint64_t WARNING_RULES = 0x23c030200ULL;
// The rules that stop a strict compile before any unit is built.
inline constexpr std::uint64_t STRICT_ABORT_RULES = 0x7c03fc00ffULL;

[[nodiscard]] constexpr bool is_warning_rule(Rule rule) noexcept {
  const auto n = static_cast<unsigned>(rule);
  return n <= 33 && ((WARNING_RULES >> n) & 1U) != 0;
}
[[nodiscard]] constexpr bool is_strict_abort_rule(Rule rule) noexcept {
  const auto n = static_cast<unsigned>(rule);
  return n < 64 && ((STRICT_ABORT_RULES >> n) & 1U) != 0;
}

// ------------------------------------------------------------------------------------------------
// 2. Loc, FixHint
// ------------------------------------------------------------------------------------------------

struct Loc {
  struct Graph {
    friend bool operator==(const Graph&, const Graph&) = default;
  };
  struct Node {
    NodeId id;
    friend bool operator==(const Node&, const Node&) = default;
  };
  struct Arg {
    NodeId id;
    ArgName arg;
    friend bool operator==(const Arg&, const Arg&) = default;
  };
  struct Edge {
    Source from;
    NodeId to;
    Inlet inlet;
    friend bool operator==(const Edge&, const Edge&) = default;
  };
  struct Output {
    NodeId id;
    friend bool operator==(const Output&, const Output&) = default;
  };
  struct Module {
    std::string node;
    std::uint32_t module{0};
    friend bool operator==(const Module&, const Module&) = default;
  };

  using Data = std::variant<Graph, Node, Arg, Edge, Output, Module>;
  Data data;

  friend bool operator==(const Loc&, const Loc&) = default;
};

struct FixHint {
  struct CallListNodeOps {
    friend bool operator==(const CallListNodeOps&, const CallListNodeOps&) = default;
  };
  struct SetOutput {
    friend bool operator==(const SetOutput&, const SetOutput&) = default;
  };
  struct WireAudioInto {
    NodeId id;
    friend bool operator==(const WireAudioInto&, const WireAudioInto&) = default;
  };
  struct RemoveParamWire {
    NodeId id;
    ArgName arg;
    friend bool operator==(const RemoveParamWire&, const RemoveParamWire&) = default;
  };
  struct SetArgInRange {
    NodeId id;
    ArgName arg;
    double min{0.0};
    double max{0.0};
    friend bool operator==(const SetArgInRange&, const SetArgInRange&) = default;
  };
  struct SetArg {
    NodeId id;
    ArgName arg;
    friend bool operator==(const SetArg&, const SetArg&) = default;
  };
  struct SetStructArg {
    NodeId id;
    ArgName arg;
    std::string shape;
    friend bool operator==(const SetStructArg&, const SetStructArg&) = default;
  };
  struct InsertGeneratorBeforeParam {
    NodeId id;
    ArgName arg;
    friend bool operator==(const InsertGeneratorBeforeParam&,
                           const InsertGeneratorBeforeParam&) = default;
  };
  struct RewireToParamInlet {
    Source from;
    NodeId to;
    friend bool operator==(const RewireToParamInlet&, const RewireToParamInlet&) = default;
  };
  struct SetOutputToLoopTail {
    NodeId tail;
    friend bool operator==(const SetOutputToLoopTail&, const SetOutputToLoopTail&) = default;
  };
  struct SplitFeedbackLoop {
    friend bool operator==(const SplitFeedbackLoop&, const SplitFeedbackLoop&) = default;
  };
  struct UseBindableArg {
    NodeId id;
    ArgName arg;
    friend bool operator==(const UseBindableArg&, const UseBindableArg&) = default;
  };
  struct Reduce {
    std::string what;
    friend bool operator==(const Reduce&, const Reduce&) = default;
  };
  struct SetModuleName {
    std::string node;
    std::uint32_t module{0};
    std::string current;
    friend bool operator==(const SetModuleName&, const SetModuleName&) = default;
  };
  struct MoveToMasterFx {
    std::string op;
    friend bool operator==(const MoveToMasterFx&, const MoveToMasterFx&) = default;
  };
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };

  using Data =
      std::variant<CallListNodeOps, SetOutput, WireAudioInto, RemoveParamWire, SetArgInRange,
                   SetArg, SetStructArg, InsertGeneratorBeforeParam, RewireToParamInlet,
                   SetOutputToLoopTail, SplitFeedbackLoop, UseBindableArg, Reduce, SetModuleName,
                   MoveToMasterFx, None>;
  Data data;

  friend bool operator==(const FixHint&, const FixHint&) = default;
};

// ------------------------------------------------------------------------------------------------
// 3. TovixError
// ------------------------------------------------------------------------------------------------

// One finding or repair. Alternative i of `data` is rule i.
struct TovixError {
  struct EdgeFromMissing {
    NodeId from;  // the missing source node
    NodeId to;
    friend bool operator==(const EdgeFromMissing&, const EdgeFromMissing&) = default;
  };
  struct EdgeToMissing {
    NodeId to;
    friend bool operator==(const EdgeToMissing&, const EdgeToMissing&) = default;
  };
  struct AudioInletOnSource {
    std::string op;
    NodeId node;
    friend bool operator==(const AudioInletOnSource&, const AudioInletOnSource&) = default;
  };
  struct UnknownParamInlet {
    std::string op;
    ArgName param;
    NodeId node;
    friend bool operator==(const UnknownParamInlet&, const UnknownParamInlet&) = default;
  };
  struct NoOutput {
    friend bool operator==(const NoOutput&, const NoOutput&) = default;
  };
  struct OutputMissing {
    NodeId node;
    friend bool operator==(const OutputMissing&, const OutputMissing&) = default;
  };
  struct DanglingAudioInput {
    std::string op;
    NodeId node;
    friend bool operator==(const DanglingAudioInput&, const DanglingAudioInput&) = default;
  };
  struct CrossDomainWire {
    std::string op;  // the target's op
    Source source;
    NodeId to;
    SignalDomain domain{SignalDomain::Control};  // the source's domain
    friend bool operator==(const CrossDomainWire&, const CrossDomainWire&) = default;
  };
  struct RequiredArgMissing {
    ArgName arg;
    NodeId node;
    friend bool operator==(const RequiredArgMissing&, const RequiredArgMissing&) = default;
  };
  struct ArgOutOfRange {
    ArgName arg;
    double value{0.0};
    double min{0.0};
    double max{0.0};
    NodeId node;
    friend bool operator==(const ArgOutOfRange&, const ArgOutOfRange&) = default;
  };
  struct ArgTypeMismatch {
    ArgName arg;
    NodeId node;
    friend bool operator==(const ArgTypeMismatch&, const ArgTypeMismatch&) = default;
  };
  struct ArgNotBindable {
    ArgName arg;
    NodeId node;
    friend bool operator==(const ArgNotBindable&, const ArgNotBindable&) = default;
  };
  struct ParamFedByRawInput {
    ArgName arg;
    NodeId node;
    friend bool operator==(const ParamFedByRawInput&, const ParamFedByRawInput&) = default;
  };
  struct StructArgMissing {
    ArgName arg;
    NodeId node;
    friend bool operator==(const StructArgMissing&, const StructArgMissing&) = default;
  };
  struct StructArgMalformed {
    ArgName arg;
    std::string expected;  // the struct kind's name
    NodeId node;
    friend bool operator==(const StructArgMalformed&, const StructArgMalformed&) = default;
  };
  struct EnumArgInvalid {
    ArgName arg;
    NodeId node;
    friend bool operator==(const EnumArgInvalid&, const EnumArgInvalid&) = default;
  };
  struct ResonantSelfOscillation {
    std::string op;
    ArgName arg;
    double value{0.0};
    double threshold{0.0};
    NodeId node;
    bool bound{false};  // the value is a knob's maximum rather than a plain setting
    friend bool operator==(const ResonantSelfOscillation&,
                           const ResonantSelfOscillation&) = default;
  };
  struct HostZeroableAmpGate {
    ArgName param;
    NodeId from;  // the envelope
    NodeId to;    // the amp
    friend bool operator==(const HostZeroableAmpGate&, const HostZeroableAmpGate&) = default;
  };
  struct ModulationFeedback {
    NodeId node;  // the modulator
    NodeId into;  // the modulated node
    friend bool operator==(const ModulationFeedback&, const ModulationFeedback&) = default;
  };
  struct CoupledFeedbackLoop {
    friend bool operator==(const CoupledFeedbackLoop&, const CoupledFeedbackLoop&) = default;
  };
  struct MultiEntryLoop {
    friend bool operator==(const MultiEntryLoop&, const MultiEntryLoop&) = default;
  };
  struct LoopTailAmbiguous {
    friend bool operator==(const LoopTailAmbiguous&, const LoopTailAmbiguous&) = default;
  };
  struct ExternalSignalIntoLoop {
    friend bool operator==(const ExternalSignalIntoLoop&, const ExternalSignalIntoLoop&) = default;
  };
  struct LoopTappedMidLoop {
    friend bool operator==(const LoopTappedMidLoop&, const LoopTappedMidLoop&) = default;
  };
  struct OutputInsideLoop {
    NodeId tail;
    friend bool operator==(const OutputInsideLoop&, const OutputInsideLoop&) = default;
  };
  struct FeedbackArity {
    std::uint32_t inputs{0};
    std::uint32_t outputs{0};
    friend bool operator==(const FeedbackArity&, const FeedbackArity&) = default;
  };
  struct InsertedAmpTerminus {
    NodeId vca;  // the inserted amp, now the output
    NodeId env;  // the amp envelope
    friend bool operator==(const InsertedAmpTerminus&, const InsertedAmpTerminus&) = default;
  };
  struct InsertedDcBlock {
    NodeId source;   // the DC-accumulating node
    NodeId dcblock;  // the inserted blocker
    friend bool operator==(const InsertedDcBlock&, const InsertedDcBlock&) = default;
  };
  struct InsertedFeedbackLeak {
    NodeId tail;     // the loop tail
    NodeId dcblock;  // the inserted blocker
    friend bool operator==(const InsertedFeedbackLeak&, const InsertedFeedbackLeak&) = default;
  };
  struct StereoFoldedToMono {
    std::string op;
    NodeId node;
    friend bool operator==(const StereoFoldedToMono&, const StereoFoldedToMono&) = default;
  };
  struct BindUnresolved {
    std::string slot;  // the binding's slot wire text
    friend bool operator==(const BindUnresolved&, const BindUnresolved&) = default;
  };
  struct ResidualCycle {
    friend bool operator==(const ResidualCycle&, const ResidualCycle&) = default;
  };
  struct NetAssemblyError {
    std::string message;
    friend bool operator==(const NetAssemblyError&, const NetAssemblyError&) = default;
  };
  struct CpuRelativeNegative {
    friend bool operator==(const CpuRelativeNegative&, const CpuRelativeNegative&) = default;
  };
  struct RackNested {
    NodeId rack;
    friend bool operator==(const RackNested&, const RackNested&) = default;
  };
  struct RackOutputMissing {
    NodeId rack;
    friend bool operator==(const RackOutputMissing&, const RackOutputMissing&) = default;
  };
  struct RackPortTargetMissing {
    PortName port;
    ArgName arg;
    NodeId rack;
    NodeId node;  // the port target
    friend bool operator==(const RackPortTargetMissing&, const RackPortTargetMissing&) = default;
  };
  struct RackDuplicatePort {
    PortName port;
    NodeId rack;
    friend bool operator==(const RackDuplicatePort&, const RackDuplicatePort&) = default;
  };
  struct RackPortUnknown {
    PortName port;  // the name the wire asked for
    NodeId rack;
    friend bool operator==(const RackPortUnknown&, const RackPortUnknown&) = default;
  };

  using Data =
      std::variant<EdgeFromMissing, EdgeToMissing, AudioInletOnSource, UnknownParamInlet,
                   NoOutput, OutputMissing, DanglingAudioInput, CrossDomainWire,
                   RequiredArgMissing, ArgOutOfRange, ArgTypeMismatch, ArgNotBindable,
                   ParamFedByRawInput, StructArgMissing, StructArgMalformed, EnumArgInvalid,
                   ResonantSelfOscillation, HostZeroableAmpGate, ModulationFeedback,
                   CoupledFeedbackLoop, MultiEntryLoop, LoopTailAmbiguous, ExternalSignalIntoLoop,
                   LoopTappedMidLoop, OutputInsideLoop, FeedbackArity, InsertedAmpTerminus,
                   InsertedDcBlock, InsertedFeedbackLeak, StereoFoldedToMono, BindUnresolved,
                   ResidualCycle, NetAssemblyError, CpuRelativeNegative, RackNested,
                   RackOutputMissing, RackPortTargetMissing, RackDuplicatePort, RackPortUnknown>;
  static_assert(std::variant_size_v<Data> == 39);

  Data data;

  TovixError() = default;
  // Any variant converts: errors.push_back(TovixError::NoOutput{}).
  template <class V>
    requires std::is_constructible_v<Data, V&&> && (!std::is_same_v<std::decay_t<V>, TovixError>)
  TovixError(V&& v) : data(std::forward<V>(v)) {}  // NOLINT: implicit by design

  [[nodiscard]] Rule rule() const noexcept { return static_cast<Rule>(data.index()); }
  [[nodiscard]] Severity severity() const noexcept {
    return is_warning_rule(rule()) ? Severity::Warning : Severity::Error;
  }
  [[nodiscard]] bool is_warning() const noexcept { return severity() == Severity::Warning; }
  // The fixed message text.
  [[nodiscard]] std::string message() const;
  [[nodiscard]] Loc loc() const;
  [[nodiscard]] FixHint fix_hint() const;

  template <class V>
  [[nodiscard]] const V* get_if() const noexcept {
    return std::get_if<V>(&data);
  }

  friend bool operator==(const TovixError&, const TovixError&) = default;
};

using Errors = std::vector<TovixError>;

// The text form of an error is its message.
[[nodiscard]] inline std::string to_string(const TovixError& error) {
  return error.message();
}

// "feedback body must be 1→1, got {}→{}", with the stereo-op sentence when either count is
// above 1. Shared by the `feedback_arity` rule and the compile error of the same name.
[[nodiscard]] std::string feedback_arity_text(std::uint32_t inputs, std::uint32_t outputs);

// The shortest decimal text of a float without exponent: 0.95, 2, 20000, NaN, inf, -inf.
[[nodiscard]] std::string float_text(double value);

// ------------------------------------------------------------------------------------------------
// 4. Diagnostic
// ------------------------------------------------------------------------------------------------

struct Diagnostic {
  Rule rule{Rule::EdgeFromMissing};
  Loc loc;
  Severity severity{Severity::Error};
  FixHint hint;
  std::string message;

  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

[[nodiscard]] Diagnostic to_diagnostic(const TovixError& error);

// (errors, warnings), each in input order.
[[nodiscard]] std::pair<std::vector<Diagnostic>, std::vector<Diagnostic>> split_diagnostics(
    const Errors& errors);

// The messages of every entry, of the error-severity entries only, and of the loop rules 18 to
// 24 only; each in list order.
[[nodiscard]] std::vector<std::string> messages(const Errors& errors);
[[nodiscard]] std::vector<std::string> error_messages(const Errors& errors);
[[nodiscard]] std::vector<std::string> loop_messages(const Errors& errors);

// True when some entry is not a warning.
[[nodiscard]] bool has_errors(const Errors& errors) noexcept;

}  // namespace tovix::graph_compile

// ------------------------------------------------------------------------------------------------
// 5. JSON
// ------------------------------------------------------------------------------------------------
//
// {"rule":"no_output","loc":"graph","severity":"error","hint":"set_output","message":"..."}.
// Locations and hints without fields are bare strings, the others one-key objects holding their
// fields in order ({"arg":{"id":3,"arg":"q"}}); a non-finite bound is written as null. Written
// for clients only; the system never reads these records back.
namespace tovix::json {
template <>
struct Describe<graph_compile::Rule> {
  static const Descriptor<graph_compile::Rule>& get();
};
template <>
struct Describe<graph_compile::Severity> {
  static const Descriptor<graph_compile::Severity>& get();
};
template <>
struct Describe<graph_compile::Loc::Data> {
  static const Descriptor<graph_compile::Loc::Data>& get();
};
template <>
struct Describe<graph_compile::FixHint::Data> {
  static const Descriptor<graph_compile::FixHint::Data>& get();
};
template <>
struct Describe<graph_compile::Loc> {
  static const Descriptor<graph_compile::Loc>& get();
};
template <>
struct Describe<graph_compile::FixHint> {
  static const Descriptor<graph_compile::FixHint>& get();
};
template <>
struct Describe<graph_compile::Diagnostic> {
  static const Descriptor<graph_compile::Diagnostic>& get();
};
}  // namespace tovix::json
