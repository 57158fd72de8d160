/*
 * Builds small signal networks in two ways, by composing Net values with operators and by wiring
 * nodes into a Network, and compares the output with values worked out by hand. A Net carries a
 * composition error along until into_unit() gives either a runnable unit or that error, while a
 * Network runs directly and falls silent after a bad connection. Where block and tick processing
 * are compared, the second run uses a clone or copy taken before the first, so both start from
 * equal state. Ramps of whole numbers keep the float arithmetic exact, which is why those tests
 * can compare with equality.
 */
#include "tovix/units/net.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <numeric>
#include <thread>

#include "run_unit.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/noise.hpp"

namespace tovix::units {
namespace {

using testing::Channels;
using testing::run_blocks;
using testing::run_ticks;

// Counts up by 1 from start, so ramp(3, -40.0f) is -40, -39, -38. Neighbouring samples differ, so
// a result shifted by one frame fails the comparison.
std::vector<float> ramp(std::size_t n, float start = 1.0f) {
  std::vector<float> x(n);
  std::iota(x.begin(), x.end(), start);
  return x;
}

// The template operator accepts a lane type as well as float, which lets Map take its vector path.
// A callable limited to float is run one sample at a time.
struct Add {
  template <class V>
  V operator()(V a, V b) const noexcept {
    return a + b;
  }
};
// The two outputs differ for nonzero input, so swapped channels show up: 3 gives {3, -6}.
struct Split {
  std::array<float, 2> operator()(float x) const noexcept { return {x, -2.0f * x}; }
};

TEST(Net, MismatchedChannelCountsAreReportedNotFatal) {
  struct Case {
    const char* name;
    Net net;
    NetErrorKind kind;
    const char* message;
  };
  Case cases[] = {
      {"pipe 2 into 1", Net(Pass(2)) >> Net(Pass(1)), NetErrorKind::PipeArity,
       "pipe: left side produces 2 outputs but right side expects 1 inputs"},
      {"branch 1 and 2", Net(Pass(1)) ^ Net(Pass(2)), NetErrorKind::BranchArity,
       "branch: both sides must take the same inputs; got 1 and 2"},
      {"bus 1/1 and 1/2", Net(Pass(1)) & Net(map<1, 2>(Split{})), NetErrorKind::BusArity,
       "bus: both sides must have identical input and output counts; got 1 in / 1 out and 1 in / 2 out"},
      {"empty", Net(), NetErrorKind::Empty, "network holds no unit"},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.net.ok()) << c.name;
    EXPECT_EQ(c.net.error()->kind, c.kind) << c.name;
    EXPECT_EQ(c.net.error()->message(), c.message) << c.name;
    // A failed net reports no ports at all, even though both of its sides had some.
    EXPECT_EQ(c.net.inputs(), 0u);
    EXPECT_EQ(c.net.outputs(), 0u);
    // into_unit() consumes the net, so the checks on c.net.error() have to come before it. The
    // same kind of error must then come out of the returned result.
    auto boxed = std::move(c.net).into_unit();
    ASSERT_FALSE(boxed.has_value());
    EXPECT_EQ(boxed.error().kind, c.kind);
  }
}

TEST(Net, FirstErrorSurvivesFurtherComposition) {
  Net bad = Net(Pass(2)) >> Net(Pass(3));
  // Copied by value because bad is moved from on the next line.
  const NetError first = *bad.error();
  // Since >> binds tighter than &, this reads ((constant | bad) >> Pass(1)) & Pass(7). The bus has
  // a mismatch of its own, 1 output against 7, but the pipe error from 2 into 3 must be the one
  // that is kept.
  Net worse = (Net(Constant(1.0f)) | std::move(bad)) >> Net(Pass(1)) & Net(Pass(7));
  ASSERT_FALSE(worse.ok());
  EXPECT_EQ(*worse.error(), first);
}

TEST(Net, ValidCompositionsHaveTheExpectedCounts) {
  struct Case {
    const char* name;
    Net net;
    std::size_t inputs, outputs;
  };
  // A pipe takes the inputs of its left side and the outputs of its right side. A stack adds both
  // counts: 2 + 0 + 4 inputs and 2 + 1 + 0 outputs. A branch shares its inputs and adds its
  // outputs, 1 + 2, and a bus keeps the common shape because it sums the outputs.
  Case cases[] = {
      {"pipe", Net(Pass(2)) >> Net(map<2, 1>(Add{})), 2, 1},
      {"stack", Net(Pass(2)) | Net(Constant(3.0f)) | Net(Sink(4)), 6, 3},
      {"branch", Net(Pass(1)) ^ Net(map<1, 2>(Split{})), 1, 3},
      {"bus", Net(Pass(1)) & Net(scale_by(2.0f)), 1, 1},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(c.net.ok()) << c.name;
    EXPECT_EQ(c.net.inputs(), c.inputs) << c.name;
    EXPECT_EQ(c.net.outputs(), c.outputs) << c.name;
  }
}

TEST(Net, OperatorsComputeWhatTheyPromise) {
  // Longer than two blocks of 64, so the last block is a partial one of 22 frames.
  const std::size_t n = 150;
  const auto a = ramp(n), b = ramp(n, -40.0f);
  struct Case {
    const char* name;
    Net net;
    Channels input;
    std::function<std::vector<float>(std::size_t)> want;  // per frame: all outputs
  };
  // For the bus at frame 0, a is 1: Split gives {1, -2}, the branch gives {1, 3}, and the sums are
  // {2, 1}. The lambdas refer to a and b, which outlive the array.
  Case cases[] = {
      {"pipe", (Net(Pass(2)) >> Net(map<2, 1>(Add{}))) >> Net(scale_by(0.5f)), {a, b},
       [&](std::size_t i) { return std::vector<float>{(a[i] + b[i]) * 0.5f}; }},
      {"stack", Net(scale_by(2.0f)) | Net(Constant(7.0f)) | Net(scale_by(-1.0f)), {a, b},
       [&](std::size_t i) { return std::vector<float>{2.0f * a[i], 7.0f, -b[i]}; }},
      {"branch", Net(scale_by(3.0f)) ^ Net(map<1, 2>(Split{})), {a},
       [&](std::size_t i) { return std::vector<float>{3.0f * a[i], a[i], -2.0f * a[i]}; }},
      {"bus", Net(map<1, 2>(Split{})) & (Net(Pass(1)) ^ Net(scale_by(3.0f))), {a},
       [&](std::size_t i) { return std::vector<float>{a[i] + a[i], -2.0f * a[i] + 3.0f * a[i]}; }},
  };
  for (auto& c : cases) {
    // The message is streamed only when the assertion fails, so error() is read only for a net
    // that has one.
    ASSERT_TRUE(c.net.ok()) << c.name << ": " << c.net.error()->message();
    UnitBox u = std::move(c.net).into_unit().value();
    // Cloned before the first run, so the tick run does not start from state left by the block
    // run.
    UnitBox t = u->clone();
    const auto blocks = run_blocks(*u, c.input, n, 64);
    const auto ticks = run_ticks(*t, c.input, n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto w = c.want(i);
      ASSERT_EQ(blocks.size(), w.size()) << c.name;
      for (std::size_t o = 0; o < w.size(); ++o) {
        ASSERT_EQ(blocks[o][i], w[o]) << c.name << " output " << o << " frame " << i;
        ASSERT_EQ(ticks[o][i], w[o]) << c.name << " output " << o << " frame " << i;
      }
    }
  }
}

TEST(Net, EachMemberRunsTheWholeBlockBeforeTheNext) {
  // A monitor writes a cell; a reader later in the same network sees the block's last sample.
  SharedCell cell = make_cell(0.0f);
  // The sink swallows the monitor's output. The stack then has one output, the reader's, and index
  // 0 below refers to it.
  Net writer = Net(CellMonitor(cell)) >> Net(Sink(1));
  Net net = std::move(writer) | Net(CellReader(cell));
  UnitBox u = std::move(net).into_unit().value();
  const auto x = ramp(100);
  const auto y = run_blocks(*u, Channels{x}, 100, 64)[0];
  // The first block carries 1 to 64 and the second 65 to 100. The monitor has finished the block
  // before the reader starts, so the reader holds the last sample for the whole block. Swapping
  // the two sides of the stack would make it read the value from the block before.
  for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(y[i], 64.0f) << i;
  for (std::size_t i = 64; i < 100; ++i) EXPECT_EQ(y[i], 100.0f) << i;
  // Ticked, the reader sees each sample as it is written.
  SharedCell c2 = make_cell(0.0f);
  UnitBox v = ((Net(CellMonitor(c2)) >> Net(Sink(1))) | Net(CellReader(c2))).into_unit().value();
  const auto z = run_ticks(*v, Channels{x}, 100)[0];
  EXPECT_EQ(z, x);
}

TEST(Net, ClonesAreDeepButShareTheirCells) {
  SharedCell gain = make_cell(2.0f);
  Net net = (Net(Pass(1)) | Net(CellReader(gain))) >> Net(multiply());
  UnitBox original = std::move(net).into_unit().value();
  UnitBox copy = original->clone();
  // Set after the clone was made. Frame 3 of the ramp is 4, so both units must give 4 × 5 = 20; a
  // clone with a cell of its own would still give 4 × 2 = 8.
  gain->set(5.0f);
  const auto x = ramp(10);
  EXPECT_EQ(run_blocks(*original, Channels{x}, 10)[0][3], 20.0f);
  EXPECT_EQ(run_blocks(*copy, Channels{x}, 10)[0][3], 20.0f);
  // The cell lives as long as any holder.
  std::weak_ptr<Cell> weak = gain;
  gain.reset();
  original.reset();
  // The test's handle and the original unit are gone, so the reader inside the copy is what keeps
  // the cell alive.
  EXPECT_FALSE(weak.expired());
  copy.reset();
  EXPECT_TRUE(weak.expired());
}

TEST(Net, CopiedNetIsIndependentInState) {
  Net a = Net(WhiteNoise()) >> Net(scale_by(0.5f));
  Net b = a;
  ASSERT_TRUE(b.ok());
  UnitBox ua = std::move(a).into_unit().value();
  UnitBox ub = std::move(b).into_unit().value();
  const auto ya = run_blocks(*ua, {}, 64)[0];
  const auto yb = run_blocks(*ub, {}, 64)[0];
  EXPECT_EQ(ya, yb);  // equal state at the copy, then each runs on its own
  // Moves ua one block ahead, so the next line compares its third block with the second block of
  // ub. This relies on run_blocks continuing from the current state and not resetting the unit.
  run_blocks(*ua, {}, 64);
  EXPECT_NE(run_blocks(*ua, {}, 64)[0], run_blocks(*ub, {}, 64)[0]);
}

TEST(Net, MembersGetDistinctSeedsAndEqualNetworksEqualOnes) {
  auto make = [] { return (Net(WhiteNoise()) | Net(WhiteNoise())).into_unit().value(); };
  UnitBox a = make();
  UnitBox b = make();
  const auto ya = run_blocks(*a, {}, 256);
  const auto yb = run_blocks(*b, {}, 256);
  // Two generators of the same type in one network must not produce the same noise, yet the
  // network built the same way a second time must repeat both channels exactly.
  EXPECT_NE(ya[0], ya[1]);
  EXPECT_EQ(ya, yb);
  // Probing does not reseed.
  const std::uint64_t h1 = a->ping(true, ROOT_HASH);
  const std::uint64_t h2 = b->ping(true, ROOT_HASH);
  EXPECT_EQ(h1, h2);
  EXPECT_EQ(run_blocks(*a, {}, 16), run_blocks(*b, {}, 16));
}

// A composition probes as it was written: its identifier, then the left side, then the right
// side, at every level of nesting, whichever way a chain of one operator was grouped.
TEST(Net, ProbeFollowsTheNesting) {
  struct Case {
    const char* name;
    std::uint64_t id;
    // The operators in function form, so one loop can build the same groupings with each of them.
    // The members have one input and one output, a shape that pipe, stack and branch all accept.
    Net (*op)(Net, Net);
  };
  const Case cases[] = {{"pipe", PIPE_ID, pipe}, {"stack", STACK_ID, stack}, {"branch", BRANCH_ID, branch}};
  const std::uint64_t ta = Pass(1).type_id();
  const std::uint64_t tb = scale_by(2.0f).type_id();
  // An arbitrary nonzero start, which shows that ping continues from the hash it is handed.
  const std::uint64_t h = 99;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnitBox left = c.op(c.op(Net(Pass(1)), Net(scale_by(2.0f))), Net(Pass(1))).into_unit().value();
    UnitBox right = c.op(Net(Pass(1)), c.op(Net(scale_by(2.0f)), Net(Pass(1)))).into_unit().value();
    UnitBox four = c.op(c.op(Net(Pass(1)), Net(Pass(1))), c.op(Net(scale_by(2.0f)), Net(Pass(1)))).into_unit().value();
    // Hash steps do not commute, so the grouping is visible. The left grouping visits id, id,
    // Pass, scale, Pass, and the right one visits id, Pass, id, scale, Pass.
    EXPECT_EQ(left->ping(true, h), hash_step(hash_step(hash_step(hash_step(hash_step(h, c.id), c.id), ta), tb), ta));
    EXPECT_EQ(right->ping(true, h), hash_step(hash_step(hash_step(hash_step(hash_step(h, c.id), ta), c.id), tb), ta));
    EXPECT_EQ(four->ping(true, h),
              hash_step(hash_step(hash_step(hash_step(hash_step(hash_step(hash_step(h, c.id), c.id), ta), ta), c.id), tb), ta));
  }
}

TEST(Net, SettingsAndSampleRateReachEveryMember) {
  UnitBox u = (Net(Constant(1.0f)) | Net(Constant(2.0f))).into_unit().value();
  // A setting is not addressed to one member: this single call replaces both the 1 and the 2.
  u->set(Setting::value(9.0f));
  const auto y = run_blocks(*u, {}, 4);
  EXPECT_EQ(y[0][0], 9.0f);
  EXPECT_EQ(y[1][0], 9.0f);
}

TEST(Net, RoutingCarriesConstantsThroughTheNetwork) {
  UnitBox u = ((Net(Constant(2.0f)) ^ Net(Constant(3.0f))) >> Net(Pass(2))).into_unit().value();
  // The caller sizes the output span, one entry for each output of the unit; the input span is
  // empty because constants take no input.
  std::vector<SignalInfo> out(2);
  u->route({}, out);
  EXPECT_EQ(out[0].kind, SignalInfo::Kind::Constant);
  EXPECT_EQ(out[0].value, 2.0);
  EXPECT_EQ(out[1].value, 3.0);
  UnitBox v = (Net(Constant(2.0f)) & Net(Constant(3.0f))).into_unit().value();
  std::vector<SignalInfo> sum(1);
  v->route({}, sum);
  EXPECT_EQ(sum[0].kind, SignalInfo::Kind::Constant);
  // The bus adds its sides during routing as it does for samples, 2 + 3, and the result is still
  // known to be constant.
  EXPECT_EQ(sum[0].value, 5.0);
}

TEST(Map, VectorPathMatchesScalarPathAtEveryBlockLength) {
  const auto x = testing::noise(64), y = testing::noise(64, 1.0f, 99u);
  auto vector_map = map<2, 1>(Add{});  // callable with lanes: runs four at a time
  // The lambda takes plain floats only, so this map runs the scalar path and serves as the
  // reference.
  auto scalar_map = map<2, 1>([](float a, float b) { return a + b; });
  // Covers each remainder after groups of four; 7 frames, for example, are one group and three
  // left over. With 0 frames the block length is still passed as 1, so it is never zero.
  for (std::size_t n = 0; n <= 64; ++n) {
    const auto a = run_blocks(vector_map, Channels{x, y}, n, n == 0 ? 1 : n);
    const auto b = run_blocks(scalar_map, Channels{x, y}, n, n == 0 ? 1 : n);
    ASSERT_EQ(a, b) << n;
  }
}

TEST(Cell, ReadersAndWritersAcrossThreadsSeeWholeValues) {
  SharedCell cell = make_cell(0.0f);
  CellReader reader(cell);
  std::atomic<bool> stop{false};
  // The writer alternates between two values and raises stop after its last write, which ends the
  // reading loop. The flag is atomic because both threads use it.
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) cell->set(i % 2 == 0 ? 1.5f : -2.25f);
    stop = true;
  });
  float out[MAX_BLOCK];
  float* outs[1] = {out};
  while (!stop) {
    // A reader has no inputs, so the input pointer may be null.
    reader.process(MAX_BLOCK, nullptr, outs);
    // Only values that were stored in the cell are accepted. The 0.0f is the initial one, seen
    // when a block is read before the first set.
    for (float v : out) ASSERT_TRUE(v == 0.0f || v == 1.5f || v == -2.25f);
  }
  writer.join();
}

}  // namespace
}  // namespace tovix::units

namespace tovix::units {
namespace {

// A named type, so that Map<2, 1, Sum2> can be spelled out where nodes are created with
// make_unique. Its template operator works on lanes as well as on single floats.
struct Sum2 {
  template <class V>
  V operator()(V a, V b) const noexcept {
    return a + b;
  }
};

TEST(Network, SumsSourcesThroughAnAdderChain) {
  // Three one-input units on the network input, summed left to right.
  Network net(1, 1);
  const auto a = net.push(std::make_unique<Map<1, 1, ScaleBy>>(scale_by(1.0f)));
  const auto b = net.push(std::make_unique<Map<1, 1, ScaleBy>>(scale_by(10.0f)));
  const auto c = net.push(std::make_unique<Constant>(100.0f));
  // Only the two scalers read the network input; the constant has no input port to connect.
  for (auto u : {a, b}) net.connect_input(0, u, 0);
  const auto add1 = net.push(std::make_unique<Map<2, 1, Sum2>>(Sum2{}));
  const auto add2 = net.push(std::make_unique<Map<2, 1, Sum2>>(Sum2{}));
  // Arguments run from source to destination: source node, its output port, destination node, its
  // input port.
  net.connect(a, 0, add1, 0);
  net.connect(b, 0, add1, 1);
  net.connect(add1, 0, add2, 0);
  net.connect(c, 0, add2, 1);
  net.connect_output(add2, 0, 0);
  ASSERT_TRUE(net.ok());
  const auto x = ramp(130);
  // Copied before net runs, so the tick run starts from the same state as the block run.
  Network copy = net;
  const auto yb = run_blocks(net, Channels{x}, 130)[0];
  const auto yt = run_ticks(copy, Channels{x}, 130)[0];
  for (std::size_t i = 0; i < x.size(); ++i) {
    // The chain computes (x + 10x) + 100, so the first sample, 1, becomes 111.
    ASSERT_EQ(yb[i], 11.0f * x[i] + 100.0f) << i;
    ASSERT_EQ(yt[i], yb[i]) << i;
  }
}

TEST(Network, RunsReadersAfterTheirSourcesWhateverThePushOrder) {
  Network net(0, 1);
  // The reader is pushed first and gets the lower index. Run in push order, it would read its
  // source before the 3 was written; the expected 6 in the very first frame requires an order
  // taken from the connections.
  const auto reader = net.push(std::make_unique<Map<1, 1, ScaleBy>>(scale_by(2.0f)));
  const auto source = net.push(std::make_unique<Constant>(3.0f));
  net.connect(source, 0, reader, 0);
  net.connect_output(reader, 0, 0);
  EXPECT_EQ(run_blocks(net, {}, 5)[0], std::vector<float>(5, 6.0f));
}

TEST(Network, UnconnectedPortsReadSilence) {
  Network net(2, 2);
  const auto m = net.push(std::make_unique<Map<2, 1, Sum2>>(Sum2{}));
  net.connect_input(1, m, 1);  // input 0 of the adder stays open
  net.connect_output(m, 0, 0);  // network output 1 stays open
  // The two inputs carry different ramps, so reading network input 0 by mistake would show. The
  // open adder port counts as 0, which leaves input 1 unchanged on output 0.
  const auto y = run_blocks(net, Channels{ramp(10), ramp(10, 5.0f)}, 10);
  EXPECT_EQ(y[0], ramp(10, 5.0f));
  EXPECT_EQ(y[1], std::vector<float>(10, 0.0f));
}

TEST(Network, InvalidConnectionsAreReportedAndSilenceTheNetwork) {
  struct Case {
    const char* name;
    // Makes the faulty connection on a network that is valid so far. The two indices are those of
    // the nodes pushed first and second, 0 and 1, as the messages show.
    std::function<void(Network&, Network::NodeIndex, Network::NodeIndex)> wire;
    NetErrorKind kind;
    const char* message;
  };
  const Case cases[] = {
      {"missing node", [](Network& n, auto a, auto) { n.connect(a, 0, 7, 0); }, NetErrorKind::BadConnection,
       "network: connection names port 0 of node 7, which does not exist (0 ports)"},
      {"missing output port", [](Network& n, auto a, auto b) { n.connect(a, 3, b, 0); },
       NetErrorKind::BadConnection, "network: connection names port 3 of node 0, which does not exist (1 ports)"},
      {"missing network input", [](Network& n, auto a, auto) { n.connect_input(4, a, 0); },
       NetErrorKind::BadConnection, "network: connection names network port 4, which does not exist (1 ports)"},
      {"missing network output", [](Network& n, auto a, auto) { n.connect_output(a, 0, 2); },
       NetErrorKind::BadConnection, "network: connection names network port 2, which does not exist (1 ports)"},
      {"loop", [](Network& n, auto a, auto b) {
         n.connect(a, 0, b, 0);
         // The first connection is legal by itself; this one closes the loop, so the message names
         // node 1 as the source and node 0 as the destination.
         n.connect(b, 0, a, 0);
       },
       NetErrorKind::Cycle, "network: connecting node 1 to node 0 would close a loop"},
      {"self loop", [](Network& n, auto a, auto) { n.connect(a, 0, a, 0); }, NetErrorKind::Cycle,
       "network: connecting node 0 to node 0 would close a loop"},
  };
  for (const auto& c : cases) {
    Network net(1, 1);
    const auto a = net.push(std::make_unique<Pass>(1));
    const auto b = net.push(std::make_unique<Pass>(1));
    net.connect_input(0, a, 0);
    // With this wiring the ramp would pass straight through to the output, so the zeros expected
    // below can only come from the error.
    net.connect_output(a, 0, 0);
    c.wire(net, a, b);
    ASSERT_FALSE(net.ok()) << c.name;
    EXPECT_EQ(net.error()->kind, c.kind) << c.name;
    EXPECT_EQ(net.error()->message(), c.message) << c.name;
    // Unlike a failed Net, which reports no ports, a failed Network keeps its output channel and
    // fills it with zeros.
    EXPECT_EQ(run_blocks(net, Channels{ramp(8)}, 8)[0], std::vector<float>(8, 0.0f)) << c.name;
  }
}

// A copy reads its own node buffers and its own inputs: run side by side on different inputs,
// each gives its own result.
TEST(Network, CopyRunsOnItsOwnBuffers) {
  Network net(2, 2);
  const auto sum = net.push(std::make_unique<Map<2, 1, Sum2>>(Sum2{}));
  const auto scaled = net.push(std::make_unique<decltype(scale_by(3.0f))>(scale_by(3.0f)));
  // The inputs are crossed on purpose, network input 1 to port 0 and input 0 to port 1, so both
  // connections have to be carried over by the copy.
  net.connect_input(1, sum, 0);
  net.connect_input(0, sum, 1);
  net.connect(sum, 0, scaled, 0);
  net.connect_output(scaled, 0, 0);
  Network copy = net;
  const Channels a{ramp(16), std::vector<float>(16, 1.0f)};
  const Channels c{std::vector<float>(16, 2.0f), std::vector<float>(16, -0.5f)};
  // Runs the original first, leaving its buffers filled with other values. If the copy still read
  // from them, its result would differ from (-0.5 + 2) × 3 = 4.5.
  run_blocks(net, a, 16, 8);
  const Channels y = run_blocks(copy, c, 16, 8);
  EXPECT_EQ(y[0], std::vector<float>(16, 4.5f));
  EXPECT_EQ(y[1], std::vector<float>(16, 0.0f));  // an output with no source
}

TEST(Network, CopiesAreDeepAndNoiseNodesGetDistinctSeeds) {
  Network net(0, 2);
  const auto a = net.push(std::make_unique<WhiteNoise>());
  const auto b = net.push(std::make_unique<WhiteNoise>());
  net.connect_output(a, 0, 0);
  net.connect_output(b, 0, 1);
  // Copied before the first run, so the copy must repeat the noise of both channels from the
  // start.
  Network copy = net;
  const auto y = run_blocks(net, {}, 64);
  EXPECT_NE(y[0], y[1]);
  EXPECT_EQ(run_blocks(copy, {}, 64), y);
  // Inside the operators, a wired graph is one more unit.
  Net wrapped = Net(std::move(copy)) >> Net(map<2, 1>(Sum2{}));
  EXPECT_TRUE(wrapped.ok());
  EXPECT_EQ(wrapped.inputs(), 0u);
}

}  // namespace
}  // namespace tovix::units
