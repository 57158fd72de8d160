/*
 * Builds larger audio units out of smaller ones, either by joining two at a time with pipe, stack,
 * branch and bus, or by wiring many into a Network. The four operators check their operands, pass
 * on the first error found, and otherwise move both units into a composite that is pinged from
 * ROOT_HASH. Composites hand control calls to a_ and then b_, and differ in how samples and signal
 * information travel through the pair. Network edits update the wiring first and then the cached
 * order and pointers that block processing runs on; its first failed edit sticks and turns the
 * output silent.
 */
#include "tovix/units/net.hpp"

#include <vector>

#include "tovix/units/lanes.hpp"
#include "tovix/units/simd.hpp"

namespace tovix::units {

namespace {

std::string count_text(std::size_t v) { return std::to_string(v); }

// Two members owned by a composite; shared plumbing of the four operators.
template <class D, std::uint64_t ID>
class Composite : public UnitBase<D> {
 public:
  std::uint64_t type_id() const noexcept override { return ID; }
  void set_sample_rate(double rate) override {
    a_->set_sample_rate(rate);
    b_->set_sample_rate(rate);
  }
  void reset() noexcept override {
    a_->reset();
    b_->reset();
  }
  // The setting carries no address here, so both members receive it. A unit has to ignore kinds it
  // does not handle, as the limiter does, and two units that handle the same kind both change.
  void set(const Setting& s) noexcept override {
    a_->set(s);
    b_->set(s);
  }
  void allocate() override {
    a_->allocate();
    b_->allocate();
  }
  // The hash is chained: the composite's own ID goes in first, a_ continues from that, and b_
  // continues from what a_ returned. Two equal noise units in one composite are thus seeded from
  // different points of the chain, and swapping the two calls would change the noise.
  std::uint64_t ping(bool probe, std::uint64_t hash) override {
    std::uint64_t h = hash_step(hash, ID);
    h = a_->ping(probe, h);
    return b_->ping(probe, h);
  }

 protected:
  Composite(std::size_t ins, std::size_t outs, UnitBox a, UnitBox b)
      : UnitBase<D>(ins, outs), a_(std::move(a)), b_(std::move(b)) {}
  // The members are owned boxes, so a copy clones them and the two composites run on separate unit
  // objects.
  Composite(const Composite& o) : UnitBase<D>(o), a_(o.a_->clone()), b_(o.b_->clone()) {}

  UnitBox a_;
  UnitBox b_;
};

class Pipe final : public Composite<Pipe, PIPE_ID> {
  class Lanes;

 public:
  // The sizes are read from a_ and not from the parameter a, whose unit the base constructor has
  // already moved out. The extra float keeps frame_ non-empty when the first member has no
  // outputs.
  Pipe(std::size_t ins, std::size_t outs, UnitBox a, UnitBox b)
      : Composite(ins, outs, std::move(a), std::move(b)),
        mid_(a_->outputs()),
        frame_(a_->outputs() + 1) {}
  Pipe(const Pipe& o) : Composite(o), mid_(o.mid_), frame_(o.frame_) {}

  // The first member's frame is read by the second within the same call, so the pipe itself adds
  // no delay.
  void tick(const float* input, float* output) noexcept override {
    a_->tick(input, frame_.data());
    b_->tick(frame_.data(), output);
  }
  // The first member's block lands in mid_ and the second reads it from there, so n may not exceed
  // what one channel of mid_ holds.
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override {
    if (n == 0) return;
    a_->process(n, input, mid_.outputs());
    b_->process(n, mid_.inputs(), output);
  }
  // Signal information takes the same path as the samples: a limiter in front, for instance,
  // raises the latency that the second member is given.
  void route(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs) const override {
    std::vector<SignalInfo> mid(a_->outputs());
    a_->route(inputs, mid);
    b_->route(mid, outputs);
  }
  // Of the four composites here, this is the one that overrides lane_form.
  [[nodiscard]] std::unique_ptr<LaneUnit> lane_form() const override;

 private:
  BlockBuffer mid_;
  std::vector<float> frame_;
};

// Both members in lanes, one after the other.
class Pipe::Lanes final : public LaneUnit {
 public:
  // held_mid_ is a bit mask by channel: if the first member can give channels 0 and 1 held (binary
  // 11) and the second takes channel 0 held (01), the result is 01 and channel 1 goes in full
  // frames. It calls a_ and b_, so both must stay declared ahead of it.
  explicit Lanes(const Pipe& p)
      : a_(lanes_of(*p.a_)), b_(lanes_of(*p.b_)), mid_(p.a_->outputs()),
        held_mid_(a_->held_outputs() & b_->held_inputs()) {}
  // The id has to be compared before the cast, which is valid for a Pipe alone. After that the
  // members are compared in turn, so nested pipes must match in structure all the way down.
  [[nodiscard]] bool accepts(const Unit& unit) const override {
    if (unit.type_id() != PIPE_ID) return false;
    const auto& p = static_cast<const Pipe&>(unit);
    return a_->accepts(*p.a_) && b_->accepts(*p.b_);
  }
  // Zero masks mean full frames at both outer ends; the channels between the members may still go
  // held.
  void run(std::size_t n, const LaneGroup& group, const float* const* in, float* const* out) noexcept override {
    run_both(n, group, in, out, 0, 0);
  }
  // Held inputs go to the first member, held outputs come from the second; between them a
  // channel the first gives held and the second takes held goes so.
  [[nodiscard]] std::uint32_t held_inputs() const noexcept override { return a_->held_inputs(); }
  [[nodiscard]] std::uint32_t held_outputs() const noexcept override { return b_->held_outputs(); }
  void run_held(std::size_t n, const LaneGroup& group, const float* const* in, float* const* out, std::uint32_t held_in,
                std::uint32_t held_out) noexcept override {
    run_both(n, group, in, out, held_in, held_out);
  }

 private:
  // Both runs, inlined into run and run_held alike (a call less per run). While the group is the
  // one of the slot's last look, the members' groups made then stand (a pipe's members stay the
  // same for its lifetime).
  [[gnu::always_inline]] void run_both(std::size_t n, const LaneGroup& group, const float* const* in, float* const* out,
                                       std::uint32_t held_in, std::uint32_t held_out) noexcept {
    // The remainder keeps the index inside groups_, so slot numbers LANE_SLOTS apart share one
    // entry.
    Members& m = groups_[group.slot % LANE_SLOTS];
    // Checking m.a is enough, because look fills m.a and m.b together from the same group.
    if (!made_for(m.a, group)) [[unlikely]] look(group, m);
    if ((held_in | held_mid_) != 0) {
      a_->run_held(n, m.a, in, mid_.outputs(), held_in, held_mid_);
    } else {
      a_->run(n, m.a, in, mid_.outputs());
    }
    // The second member must get the same held_mid_ that the first was given for its outputs; with
    // different masks it would read a channel in another layout than the one written.
    if ((held_mid_ | held_out) != 0) {
      b_->run_held(n, m.b, mid_.inputs(), out, held_mid_, held_out);
    } else {
      b_->run(n, m.b, mid_.inputs(), out);
    }
  }

  // The members' groups of a slot, as found for the group of its last look.
  struct Members {
    LaneGroup a;
    LaneGroup b;
  };

  // Refreshes a slot's member groups. The cast to Pipe relies on accepts having matched the units
  // beforehand.
  [[gnu::noinline]] void look(const LaneGroup& group, Members& m) noexcept {
    members_.update(group, [](Unit& unit, Unit** found) {
      auto& p = static_cast<Pipe&>(unit);
      found[0] = p.a_.get();
      // The second member goes one STRIDE after the first, which makes it row 1 in the group calls
      // below.
      found[LaneMembers::STRIDE] = p.b_.get();
    });
    m.a = members_.group(group, 0);
    m.b = members_.group(group, 1);
  }

  LaneBox a_;
  LaneBox b_;
  LaneBuffer mid_;
  std::uint32_t held_mid_;  // channels between the members that go held
  // Two rows, one for each member of a pipe, matching the indices 0 and 1 used in look.
  LaneMembers members_{2};
  Members groups_[LANE_SLOTS] = {};
};

std::unique_ptr<LaneUnit> Pipe::lane_form() const { return std::make_unique<Lanes>(*this); }

// The members sit side by side: they share no ports, and the second one's inputs and outputs are
// numbered after the first one's.
class Stack final : public Composite<Stack, STACK_ID> {
 public:
  Stack(std::size_t ins, std::size_t outs, UnitBox a, UnitBox b)
      : Composite(ins, outs, std::move(a), std::move(b)) {}

  void tick(const float* input, float* output) noexcept override {
    a_->tick(input, output);
    // With a first member of 1 input and 2 outputs, the second reads from input 1 on and writes
    // from output 2 on.
    b_->tick(input + a_->inputs(), output + a_->outputs());
  }
  // The offsets are those of tick, but they step over channel pointers here and not over samples.
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override {
    if (n == 0) return;
    a_->process(n, input, output);
    b_->process(n, input + a_->inputs(), output + a_->outputs());
  }
  void route(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs) const override {
    a_->route(inputs.first(a_->inputs()), outputs.first(a_->outputs()));
    b_->route(inputs.subspan(a_->inputs()), outputs.subspan(a_->outputs()));
  }
};

// Both members read the same inputs, and their outputs are laid end to end.
class Branch final : public Composite<Branch, BRANCH_ID> {
 public:
  Branch(std::size_t ins, std::size_t outs, UnitBox a, UnitBox b)
      : Composite(ins, outs, std::move(a), std::move(b)) {}

  void tick(const float* input, float* output) noexcept override {
    a_->tick(input, output);
    b_->tick(input, output + a_->outputs());
  }
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override {
    if (n == 0) return;
    // The first member writes its outputs before the second reads the inputs, so output channels
    // must not overlap input channels.
    a_->process(n, input, output);
    b_->process(n, input, output + a_->outputs());
  }
  void route(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs) const override {
    a_->route(inputs, outputs.first(a_->outputs()));
    b_->route(inputs, outputs.subspan(a_->outputs()));
  }
};

// Both members read the same inputs and their outputs are added channel by channel. The first
// writes straight into the caller's output, the second into scratch storage, so one extra buffer
// is enough.
class Bus final : public Composite<Bus, BUS_ID> {
 public:
  // The scratch sizes come from b_, since the parameter b is already moved from; the extra float
  // keeps frame_ non-empty with zero outputs.
  Bus(std::size_t ins, std::size_t outs, UnitBox a, UnitBox b)
      : Composite(ins, outs, std::move(a), std::move(b)),
        side_(b_->outputs()),
        frame_(b_->outputs() + 1) {}
  Bus(const Bus& o) : Composite(o), side_(o.side_), frame_(o.frame_) {}

  void tick(const float* input, float* output) noexcept override {
    a_->tick(input, output);
    b_->tick(input, frame_.data());
    for (std::size_t c = 0; c < outputs(); ++c) output[c] += frame_[c];
  }
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override {
    if (n == 0) return;
    a_->process(n, input, output);
    b_->process(n, input, side_.outputs());
    // Rounds n down to a multiple of the vector width, which works because LANES is a power of
    // two. With four lanes and n = 10, eight samples are added in vectors and the last two one by
    // one.
    const std::size_t whole = n & ~(simd::LANES - 1);
    for (std::size_t c = 0; c < outputs(); ++c) {
      float* o = output[c];
      const float* s = side_.channel(c);
      for (std::size_t i = 0; i < whole; i += simd::LANES) simd::store(o + i, simd::load(o + i) + simd::load(s + i));
      for (std::size_t i = whole; i < n; ++i) o[i] += s[i];
    }
  }
  // Two constants add up, as the samples do: 2 and 3 give 5. Of two latencies the smaller stands,
  // since the signal first arrives by the shorter path: 64 and 10 give 10. A mix of kinds has no
  // single answer and becomes unknown.
  void route(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs) const override {
    std::vector<SignalInfo> other(b_->outputs());
    a_->route(inputs, outputs);
    b_->route(inputs, other);
    for (std::size_t c = 0; c < outputs.size(); ++c) {
      // x refers to the very slot that is overwritten below, which works because the new value is
      // computed in full before it is assigned.
      const auto& x = outputs[c];
      const auto& y = other[c];
      if (x.kind == SignalInfo::Kind::Constant && y.kind == SignalInfo::Kind::Constant) {
        outputs[c] = SignalInfo::constant(x.value + y.value);
      } else if (x.kind == SignalInfo::Kind::Latency && y.kind == SignalInfo::Kind::Latency) {
        outputs[c] = SignalInfo::latency(x.value < y.value ? x.value : y.value);
      } else {
        outputs[c] = SignalInfo::unknown();
      }
    }
  }

 private:
  BlockBuffer side_;
  std::vector<float> frame_;
};

// The left counts come from a and the right ones from b, the layout that message() reads for the
// arity errors.
NetError counts_error(NetErrorKind kind, const Net& a, const Net& b) {
  return NetError{kind, a.inputs(), a.outputs(), b.inputs(), b.outputs()};
}

// The first error of two operands, if any.
const NetError* first_error(const Net& a, const Net& b) {
  // The left operand's error wins when both have failed. Callers copy the error at once, while the
  // operands are still alive.
  if (!a.ok()) return a.error();
  if (!b.ok()) return b.error();
  return nullptr;
}

// Box a finished composite and give its members their hashes.
Net finish(UnitBox unit) {
  // The ping covers the whole tree from the root again, so hashes that a member got while it was a
  // network of its own are replaced by ones for its new place. It has to come after the members
  // are in the composite.
  unit->ping(false, ROOT_HASH);
  return Net(std::move(unit));
}

}  // namespace

std::string NetError::message() const {
  switch (kind) {
    case NetErrorKind::PipeArity:
      return "pipe: left side produces " + count_text(left_outputs) +
             " outputs but right side expects " + count_text(right_inputs) + " inputs";
    case NetErrorKind::BranchArity:
      return "branch: both sides must take the same inputs; got " + count_text(left_inputs) +
             " and " + count_text(right_inputs);
    case NetErrorKind::BusArity:
      return "bus: both sides must have identical input and output counts; got " +
             count_text(left_inputs) + " in / " + count_text(left_outputs) + " out and " +
             count_text(right_inputs) + " in / " + count_text(right_outputs) + " out";
    case NetErrorKind::Empty:
      return "network holds no unit";
    case NetErrorKind::BadConnection:
      // This kind reuses the count fields: left_inputs is the node, left_outputs the port,
      // right_inputs the number of ports, and a non-zero right_outputs marks a port of the network
      // itself. Asking for input 5 of a network with 2 inputs gives "network port 5" and "(2
      // ports)". A node index out of range is reported with 0 ports.
      if (right_outputs != 0) {
        return "network: connection names network port " + count_text(left_outputs) +
               ", which does not exist (" + count_text(right_inputs) + " ports)";
      }
      return "network: connection names port " + count_text(left_outputs) + " of node " +
             count_text(left_inputs) + ", which does not exist (" + count_text(right_inputs) + " ports)";
    case NetErrorKind::Cycle:
      return "network: connecting node " + count_text(left_inputs) + " to node " + count_text(right_inputs) +
             " would close a loop";
  }
  // Reached for a kind outside the cases above, so that the function still returns a text.
  return "network holds no unit";
}

Net::Net(UnitBox unit) noexcept : unit_(std::move(unit)) {}

// The result holds an error and no unit, which is how a failure travels through further operators.
Net Net::failed(NetError error) noexcept {
  Net n;
  n.error_ = error;
  return n;
}

Net::Net(const Net& other) : unit_(other.unit_ ? other.unit_->clone() : nullptr), error_(other.error_) {}

Net& Net::operator=(const Net& other) {
  // Self-assignment would give the same result; the test spares a needless clone.
  if (this != &other) {
    unit_ = other.unit_ ? other.unit_->clone() : nullptr;
    error_ = other.error_;
  }
  return *this;
}

// Callable on an expiring Net alone, as it gives the unit away and leaves the Net without one. A
// Net that has no unit yields its error instead.
std::expected<UnitBox, NetError> Net::into_unit() && {
  if (!unit_) return std::unexpected(error_);
  return std::move(unit_);
}

Net pipe(Net a, Net b) {
  if (const NetError* e = first_error(a, b)) return Net::failed(*e);
  if (a.outputs() != b.inputs()) return Net::failed(counts_error(NetErrorKind::PipeArity, a, b));
  // The counts are read before the call that moves the units out. Inside one argument list the
  // order of evaluation is not fixed, so reading them there could meet an emptied Net.
  const std::size_t ins = a.inputs(), outs = b.outputs();
  return finish(std::make_unique<Pipe>(ins, outs, std::move(a).into_unit().value(), std::move(b).into_unit().value()));
}

// There is no arity check, because the two sides share no ports and their counts simply add.
Net stack(Net a, Net b) {
  if (const NetError* e = first_error(a, b)) return Net::failed(*e);
  const std::size_t ins = a.inputs() + b.inputs(), outs = a.outputs() + b.outputs();
  return finish(std::make_unique<Stack>(ins, outs, std::move(a).into_unit().value(), std::move(b).into_unit().value()));
}

// The input counts must agree because both sides read the same channels; the output counts may
// differ.
Net branch(Net a, Net b) {
  if (const NetError* e = first_error(a, b)) return Net::failed(*e);
  if (a.inputs() != b.inputs()) return Net::failed(counts_error(NetErrorKind::BranchArity, a, b));
  const std::size_t ins = a.inputs(), outs = a.outputs() + b.outputs();
  return finish(std::make_unique<Branch>(ins, outs, std::move(a).into_unit().value(), std::move(b).into_unit().value()));
}

Net bus(Net a, Net b) {
  if (const NetError* e = first_error(a, b)) return Net::failed(*e);
  if (a.inputs() != b.inputs() || a.outputs() != b.outputs()) {
    return Net::failed(counts_error(NetErrorKind::BusArity, a, b));
  }
  const std::size_t ins = a.inputs(), outs = a.outputs();
  return finish(std::make_unique<Bus>(ins, outs, std::move(a).into_unit().value(), std::move(b).into_unit().value()));
}


// ---- wired graph ----

Network::Network(std::size_t inputs, std::size_t outputs) : UnitBase(inputs, outputs), outputs_(outputs) {}

// Each node gets a cloned unit and a fresh output buffer, but the copied in_ptrs still point into
// the other network's buffers. The rewire at the end replaces them and builds run_, input_feeds_
// and out_srcs_, which are not copied; it needs order_ to be in place.
Network::Network(const Network& other)
    : UnitBase(other),
      outputs_(other.outputs_),
      order_(other.order_),
      zeros_(1),
      failed_(other.failed_),
      error_(other.error_) {
  nodes_.reserve(other.nodes_.size());
  for (const Node& n : other.nodes_) {
    nodes_.push_back(Node{n.unit->clone(), n.sources, BlockBuffer(n.unit->outputs()), n.in_ptrs, n.frame_in,
                          n.frame_out});
  }
  rewire();
}

// The first error is kept. Later connections return early, and process and tick give silence from
// then on.
void Network::fail(NetError e) noexcept {
  if (failed_) return;
  failed_ = true;
  error_ = e;
}

// A null unit fails the network and returns an index that no node has. The extra element in the
// vectors keeps them non-empty for units without inputs or outputs.
Network::NodeIndex Network::push(UnitBox unit) {
  if (!unit) {
    fail(NetError{NetErrorKind::Empty});
    return nodes_.size();
  }
  const std::size_t ins = unit->inputs();
  const std::size_t outs = unit->outputs();
  nodes_.push_back(Node{std::move(unit), std::vector<Source>(ins), BlockBuffer(outs),
                        std::vector<const float*>(ins + 1, nullptr), std::vector<float>(ins + 1, 0.0f),
                        std::vector<float>(outs + 1, 0.0f)});
  reorder();
  // Adding a node can move nodes_ in memory, so the node pointers in run_ must be rebuilt here
  // before the next block.
  rewire();
  // Hashes follow order_, so this comes after reorder. It covers the whole network, and white
  // noise nodes pushed earlier are reseeded too.
  ping(false, ROOT_HASH);
  return nodes_.size() - 1;
}

// Walks backwards from source through what it reads. With 0 feeding 1 and 1 feeding 2, connecting
// 2 to 0 visits 2, then 1, finds 0 and returns true. Both indices must be valid, which connect
// checks first.
bool Network::would_cycle(NodeIndex source, NodeIndex target) const {
  // A loop closes when the source already reads, directly or not, from the target.
  if (source == target) return true;
  std::vector<NodeIndex> stack{source};
  std::vector<bool> seen(nodes_.size(), false);
  while (!stack.empty()) {
    const NodeIndex i = stack.back();
    stack.pop_back();
    // A node reached by two paths is expanded once, which keeps the walk short where branches
    // rejoin.
    if (seen[i]) continue;
    seen[i] = true;
    for (const Source& s : nodes_[i].sources) {
      if (s.kind != Source::Kind::Node) continue;
      if (s.index == target) return true;
      stack.push_back(s.index);
    }
  }
  return false;
}

void Network::reorder() {
  // Every node after the nodes it reads; among ready nodes the earliest pushed first.
  const std::size_t count = nodes_.size();
  std::vector<bool> placed(count, false);
  order_.clear();
  while (order_.size() < count) {
    bool progressed = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (placed[i]) continue;
      bool ready = true;
      for (const Source& s : nodes_[i].sources) {
        if (s.kind == Source::Kind::Node && !placed[s.index]) ready = false;
      }
      if (ready) {
        placed[i] = true;
        order_.push_back(i);
        progressed = true;
        // The search restarts at node 0 after each placement, which gives the lowest ready index
        // its turn first. With three nodes where 0 reads from 2, the order becomes 1, 2, 0.
        break;
      }
    }
    if (!progressed) return;  // cannot happen: connections that would loop are refused
  }
}

void Network::connect(NodeIndex source, std::size_t output, NodeIndex target, std::size_t input) {
  if (failed_) return;
  if (source >= nodes_.size()) return fail(NetError{NetErrorKind::BadConnection, source, output, 0, 0});
  if (target >= nodes_.size()) return fail(NetError{NetErrorKind::BadConnection, target, input, 0, 0});
  if (output >= nodes_[source].unit->outputs()) {
    return fail(NetError{NetErrorKind::BadConnection, source, output, nodes_[source].unit->outputs(), 0});
  }
  if (input >= nodes_[target].unit->inputs()) {
    return fail(NetError{NetErrorKind::BadConnection, target, input, nodes_[target].unit->inputs(), 0});
  }
  if (would_cycle(source, target)) return fail(NetError{NetErrorKind::Cycle, source, 0, target, 0});
  // An input has one source, so a second connection to the same input replaces the first and is
  // not added to it.
  nodes_[target].sources[input] = Source{Source::Kind::Node, source, output};
  reorder();
  rewire();
  ping(false, ROOT_HASH);
}

void Network::connect_input(std::size_t network_input, NodeIndex target, std::size_t input) {
  if (failed_) return;
  if (network_input >= inputs()) return fail(NetError{NetErrorKind::BadConnection, 0, network_input, inputs(), 1});
  if (target >= nodes_.size()) return fail(NetError{NetErrorKind::BadConnection, target, input, 0, 0});
  if (input >= nodes_[target].unit->inputs()) {
    return fail(NetError{NetErrorKind::BadConnection, target, input, nodes_[target].unit->inputs(), 0});
  }
  nodes_[target].sources[input] = Source{Source::Kind::NetworkInput, network_input, 0};
  // No reorder is needed: a network input makes no node wait for another, and dropping a node
  // source leaves the old order valid.
  rewire();
}

void Network::connect_output(NodeIndex source, std::size_t output, std::size_t network_output) {
  if (failed_) return;
  if (network_output >= outputs()) {
    return fail(NetError{NetErrorKind::BadConnection, 0, network_output, outputs(), 1});
  }
  if (source >= nodes_.size()) return fail(NetError{NetErrorKind::BadConnection, source, output, 0, 0});
  if (output >= nodes_[source].unit->outputs()) {
    return fail(NetError{NetErrorKind::BadConnection, source, output, nodes_[source].unit->outputs(), 0});
  }
  // Outputs are read after the nodes have run, so this leaves order_ and the hashes as they are.
  outputs_[network_output] = Source{Source::Kind::Node, source, output};
  rewire();
}

void Network::rewire() {
  // Node output buffers keep their storage when the node list grows, so the pointers hold until
  // the next edit; a copy rewires its own.
  run_.clear();
  input_feeds_.clear();
  for (const NodeIndex i : order_) run_.push_back(&nodes_[i]);
  for (NodeIndex i = 0; i < nodes_.size(); ++i) {
    Node& node = nodes_[i];
    for (std::size_t j = 0; j < node.sources.size(); ++j) {
      const Source& s = node.sources[j];
      if (s.kind == Source::Kind::NetworkInput) {
        // The caller's channel pointers can change from block to block, so these ports are listed
        // here and filled in at the start of process.
        input_feeds_.push_back(InputFeed{i, j, s.index});
        node.in_ptrs[j] = nullptr;
      } else {
        // Passing null for the inputs is fine, as the branch above has taken out the one kind that
        // reads them.
        node.in_ptrs[j] = block_source(s, nullptr);
      }
    }
  }
  // A null left here marks an output taken directly from a network input, which process looks up
  // in its own input.
  out_srcs_.assign(outputs_.size(), nullptr);
  for (std::size_t o = 0; o < outputs_.size(); ++o) {
    if (outputs_[o].kind != Source::Kind::NetworkInput) out_srcs_[o] = block_source(outputs_[o], nullptr);
  }
}

const float* Network::block_source(const Source& s, const float* const* input) const noexcept {
  switch (s.kind) {
    case Source::Kind::NetworkInput: return input[s.index];
    case Source::Kind::Node: return nodes_[s.index].out.channel(s.channel);
    case Source::Kind::None: break;
  }
  // Unconnected ports share this one silent block, so nothing may write to it.
  return zeros_.channel(0);
}

void Network::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  if (n == 0) return;
  if (failed_) {
    for (std::size_t o = 0; o < outputs(); ++o) simd::fill(output[o], n, 0.0f);
    return;
  }
  // The input pointers must be in place before the first node runs, as a node early in run_ may
  // read one.
  for (const InputFeed& f : input_feeds_) nodes_[f.node].in_ptrs[f.port] = input[f.input];
  for (Node* node : run_) node->unit->process(n, node->in_ptrs.data(), node->out.outputs());
  for (std::size_t o = 0; o < outputs(); ++o) {
    const float* src = out_srcs_[o] != nullptr ? out_srcs_[o] : input[outputs_[o].index];
    simd::copy(output[o], src, n);
  }
}

// Works frame by frame through frame_in and frame_out and follows the sources directly, without
// the block buffers or cached pointers. Walking order_ ensures that a node reads values its
// sources made in this same frame.
void Network::tick(const float* input, float* output) noexcept {
  if (failed_) {
    for (std::size_t o = 0; o < outputs(); ++o) output[o] = 0.0f;
    return;
  }
  auto value = [&](const Source& s) -> float {
    switch (s.kind) {
      case Source::Kind::NetworkInput: return input[s.index];
      case Source::Kind::Node: return nodes_[s.index].frame_out[s.channel];
      case Source::Kind::None: break;
    }
    return 0.0f;
  };
  for (const NodeIndex i : order_) {
    Node& node = nodes_[i];
    for (std::size_t j = 0; j < node.sources.size(); ++j) node.frame_in[j] = value(node.sources[j]);
    node.unit->tick(node.frame_in.data(), node.frame_out.data());
  }
  for (std::size_t o = 0; o < outputs(); ++o) output[o] = value(outputs_[o]);
}

void Network::set_sample_rate(double rate) {
  for (Node& n : nodes_) n.unit->set_sample_rate(rate);
}
void Network::reset() noexcept {
  for (Node& n : nodes_) n.unit->reset();
}
void Network::set(const Setting& s) noexcept {
  for (Node& n : nodes_) n.unit->set(s);
}
void Network::allocate() {
  for (Node& n : nodes_) n.unit->allocate();
}
// Chained along order_ and not by index, so a connection that changes the order can also change
// the hashes the units get.
std::uint64_t Network::ping(bool probe, std::uint64_t hash) {
  std::uint64_t h = hash_step(hash, ID);
  for (const NodeIndex i : order_) h = nodes_[i].unit->ping(probe, h);
  return h;
}

// Follows order_ so that the sources' information is filled in before a node asks for it. An
// unconnected port counts as constant 0, matching the silence it carries, and an input beyond the
// given span is unknown.
void Network::route(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs) const {
  std::vector<std::vector<SignalInfo>> info(nodes_.size());
  auto value = [&](const Source& s) -> SignalInfo {
    switch (s.kind) {
      case Source::Kind::NetworkInput: return s.index < inputs.size() ? inputs[s.index] : SignalInfo::unknown();
      case Source::Kind::Node: return info[s.index][s.channel];
      case Source::Kind::None: break;
    }
    return SignalInfo::constant(0.0);
  };
  for (const NodeIndex i : order_) {
    std::vector<SignalInfo> in;
    for (const Source& s : nodes_[i].sources) in.push_back(value(s));
    // The unit writes through a span, so its slots must exist before route is called.
    info[i].resize(nodes_[i].unit->outputs());
    nodes_[i].unit->route(in, info[i]);
  }
  for (std::size_t o = 0; o < outputs.size(); ++o) {
    outputs[o] = failed_ ? SignalInfo::constant(0.0) : value(outputs_[o]);
  }
}

}  // namespace tovix::units
