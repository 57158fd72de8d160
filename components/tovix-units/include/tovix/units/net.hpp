// Networks of units: the four composition operators, the network value that carries either a
// finished unit or the reason it could not be built, and the wired graph (`Network`, below) for
// shapes the operators do not express.
//
//   pipe(a, b)    a >> b   outputs of a feed the inputs of b (a.outputs == b.inputs)
//   stack(a, b)   a | b    side by side: inputs and outputs concatenated (always valid)
//   branch(a, b)  a ^ b    one input set fed to both, outputs concatenated (a.inputs == b.inputs)
//   bus(a, b)     a & b    one input set fed to both, outputs summed (same inputs and outputs)
//
// The operators keep C++ precedence: >> binds first, then &, then ^, then |; parenthesise mixed
// expressions.
//
// A composition of mismatched channel counts does not stop the program: the resulting `Net` is
// in an error state (`ok()` false, `error()` says why), and every further composition with it
// stays in that error state, keeping the first error. `into_unit` hands out the boxed unit or
// the error.
//
// Processing: a composed network runs each member over the whole block, in order (for pipe, the
// left member first; for stack, branch and bus, the left member first). So a member that writes
// a shared cell (a monitor) finishes the block before a later member reads the cell, and sees
// the block's last sample as its value for that block. Intermediate signals live in block
// buffers allocated when the network is composed; processing allocates nothing and makes one
// virtual call per member per block.
//
// Example (a 220 Hz saw through a lowpass, then a gain of 0.5):
//   Net voice = Net(Constant(220.0f)) >> Net(saw()) >>
//               Net(Svf<float>(SvfMode::Lowpass, 1000.0f, 0.707f)) >> Net(scale_by(0.5f));
//   if (!voice.ok()) return voice.error()->message();
//   UnitBox unit = std::move(voice).into_unit().value();
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tovix/units/unit.hpp"

namespace tovix::units {

// Why a composition was rejected.
enum class NetErrorKind : std::uint8_t {
  PipeArity,    // left outputs differ from right inputs
  BranchArity,  // the two members take different input counts
  BusArity,     // the two members differ in inputs or outputs
  Empty,        // a network that holds no unit was composed or unboxed
  BadConnection,  // a wired graph connection names a node, input or output that does not exist
  Cycle,          // the connections of a wired graph form a loop
};

struct NetError {
  NetErrorKind kind{NetErrorKind::Empty};
  // Channel counts of the two members: (left inputs, left outputs, right inputs, right outputs).
  // For a bad connection of a wired graph: the node index (or the graph's own ports when it names
  // them), the port number given, and how many such ports exist, in the first three fields.
  std::size_t left_inputs{0};
  std::size_t left_outputs{0};
  std::size_t right_inputs{0};
  std::size_t right_outputs{0};

  // Fixed display text of the error, with the channel counts filled in.
  [[nodiscard]] std::string message() const;
  friend bool operator==(const NetError&, const NetError&) = default;
};

// A network under construction: a boxed unit, or the error that stopped its composition.
class Net {
 public:
  // An empty network (an error state of kind Empty).
  Net() = default;
  explicit Net(UnitBox unit) noexcept;
  // Box a unit value.
  template <class U>
    requires(std::derived_from<std::remove_cvref_t<U>, Unit> &&
             !std::same_as<std::remove_cvref_t<U>, Net>)
  Net(U&& unit) : Net(UnitBox(std::make_unique<std::remove_cvref_t<U>>(std::forward<U>(unit)))) {}
  static Net failed(NetError error) noexcept;

  Net(Net&&) noexcept = default;
  Net& operator=(Net&&) noexcept = default;
  // A deep copy: members cloned, shared cells shared, errors copied.
  Net(const Net& other);
  Net& operator=(const Net& other);

  [[nodiscard]] bool ok() const noexcept { return unit_ != nullptr; }
  // The error when not ok, else nullptr.
  [[nodiscard]] const NetError* error() const noexcept { return ok() ? nullptr : &error_; }

  // Channel counts (0 and 0 in the error state).
  [[nodiscard]] std::size_t inputs() const noexcept { return ok() ? unit_->inputs() : 0; }
  [[nodiscard]] std::size_t outputs() const noexcept { return ok() ? unit_->outputs() : 0; }

  // The unit inside (nullptr in the error state).
  [[nodiscard]] Unit* unit() noexcept { return unit_.get(); }
  [[nodiscard]] const Unit* unit() const noexcept { return unit_.get(); }

  // Hand out the finished unit, or the error.
  [[nodiscard]] std::expected<UnitBox, NetError> into_unit() &&;

 private:
  UnitBox unit_;
  NetError error_{};
};

[[nodiscard]] Net pipe(Net a, Net b);
[[nodiscard]] Net stack(Net a, Net b);
[[nodiscard]] Net branch(Net a, Net b);
[[nodiscard]] Net bus(Net a, Net b);

[[nodiscard]] inline Net operator>>(Net a, Net b) { return pipe(std::move(a), std::move(b)); }
[[nodiscard]] inline Net operator|(Net a, Net b) { return stack(std::move(a), std::move(b)); }
[[nodiscard]] inline Net operator^(Net a, Net b) { return branch(std::move(a), std::move(b)); }
[[nodiscard]] inline Net operator&(Net a, Net b) { return bus(std::move(a), std::move(b)); }

// A wired graph: a network with fixed input and output counts whose member units (nodes) are
// connected port by port, for shapes the four operators do not express (sums of many sources, a
// node read by several others).
//
//   Network net(1, 1);
//   const auto osc = net.push(std::make_unique<Sine>());
//   const auto amp = net.push(std::make_unique<Map<2, 1, Product>>(Product{}));
//   net.connect_input(0, osc, 0);        // network input 0 -> oscillator frequency
//   net.connect(osc, 0, amp, 0);         // oscillator -> multiplier input 0
//   net.connect_output(amp, 0, 0);       // multiplier -> network output 0
//
// Each input port has at most one source (connecting again replaces it); an input with no source
// reads silence, and so does a network output with none. Nodes run in an order where every node
// follows the nodes it reads (ties in the order they were pushed), each over the whole block. A
// connection that names a missing node or port, or that closes a loop, is not made: the network
// enters an error state (`ok()` false, `error()` says why; the first error is kept) and then
// outputs silence.
class Network final : public UnitBase<Network> {
 public:
  static constexpr std::uint64_t ID = 0x70e7000000000005ULL;
  using NodeIndex = std::size_t;

  Network(std::size_t inputs, std::size_t outputs);
  Network(const Network& other);

  // Adds a unit and returns its node index (control thread: allocates).
  NodeIndex push(UnitBox unit);
  void connect(NodeIndex source, std::size_t output, NodeIndex target, std::size_t input);
  void connect_input(std::size_t network_input, NodeIndex target, std::size_t input);
  void connect_output(NodeIndex source, std::size_t output, std::size_t network_output);

  [[nodiscard]] bool ok() const noexcept { return !failed_; }
  [[nodiscard]] const NetError* error() const noexcept { return failed_ ? &error_ : nullptr; }
  [[nodiscard]] std::size_t size() const noexcept { return nodes_.size(); }
  [[nodiscard]] Unit& node(NodeIndex i) noexcept { return *nodes_[i].unit; }

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override;
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override;
  void set_sample_rate(double rate) override;
  void reset() noexcept override;
  void set(const Setting& s) noexcept override;
  void allocate() override;
  std::uint64_t ping(bool probe, std::uint64_t hash) override;
  void route(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs) const override;

 private:
  // Where an input port or a network output reads from.
  struct Source {
    enum class Kind : std::uint8_t { None, NetworkInput, Node } kind{Kind::None};
    std::size_t index{0};    // network input number, or source node index
    std::size_t channel{0};  // output channel of the source node
  };
  struct Node {
    UnitBox unit;
    std::vector<Source> sources;         // one per input port
    BlockBuffer out;                     // block outputs
    std::vector<const float*> in_ptrs;   // block input pointers (node and silent sources wired by rewire)
    std::vector<float> frame_in;         // tick frames
    std::vector<float> frame_out;
  };

  void fail(NetError e) noexcept;
  [[nodiscard]] bool would_cycle(NodeIndex source, NodeIndex target) const;
  void reorder();
  void rewire();
  [[nodiscard]] const float* block_source(const Source& s, const float* const* input) const noexcept;

  // A node input port read straight from a network input: patched at each block.
  struct InputFeed {
    NodeIndex node;
    std::size_t port;
    std::size_t input;
  };

  std::vector<Node> nodes_;
  std::vector<Source> outputs_;
  std::vector<NodeIndex> order_;
  // Block wiring, fixed between edits (rewire): nodes in run order, the ports fed by network
  // inputs, and each output's source when it is not a network input (else null).
  std::vector<Node*> run_;
  std::vector<InputFeed> input_feeds_;
  std::vector<const float*> out_srcs_;
  BlockBuffer zeros_{1};
  bool failed_{false};
  NetError error_{};
};

// Type identifiers of the composite units, mixed into the hash by their probes.
inline constexpr std::uint64_t PIPE_ID = 0x70e7000000000001ULL;
inline constexpr std::uint64_t STACK_ID = 0x70e7000000000002ULL;
inline constexpr std::uint64_t BRANCH_ID = 0x70e7000000000003ULL;
inline constexpr std::uint64_t BUS_ID = 0x70e7000000000004ULL;

}  // namespace tovix::units
