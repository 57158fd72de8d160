/*
 * Checks the listing of the adjustable numbers in an expression tree: which arguments appear, in
 * what order, under what path, and how each is classified. Most tests pass JSON text through
 * tunables_of, which parses it, builds the expression and calls tunable_args. Where only place and
 * kind matter, briefly() cuts the entries down to a form that can be compared as a whole list. The
 * mapping from hint to kind is also tested directly, without a tree.
 */
#include "tovix/dsp_ir/tunable_args.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tovix/dsp_ir/expr.hpp"
#include "tovix/json/json.hpp"

namespace tovix::dsp_ir {
namespace {

namespace json = tovix::json;

// Uses EXPECT because gtest's ASSERT macros only work in functions returning void. When the
// expression cannot be read the list comes back empty, but the failed EXPECT still marks the test,
// so the tests that expect an empty list cannot pass on a bad expression.
std::vector<TunableArg> tunables_of(std::string_view text) {
  json::Result<json::Json> v = json::parse_value(text);
  EXPECT_TRUE(v) << text;
  json::Result<DspExpr> e = read_expr(*v);
  EXPECT_TRUE(e) << text << ": " << (e ? "" : e.error().bare_message());
  return e ? tunable_args(*e) : std::vector<TunableArg>{};
}

// One entry in brief: where, which, and its kind.
struct Brief {
  std::string path;
  std::string op;
  std::string arg;
  double value;
  TunableKind kind;
  // Defaulted equality lets whole vectors of entries be compared in a single EXPECT_EQ.
  friend bool operator==(const Brief&, const Brief&) = default;
};

// gtest finds this operator by argument-dependent lookup and prints entries with it on failure, so
// it has to stay in the same namespace as Brief.
std::ostream& operator<<(std::ostream& os, const Brief& b) {
  return os << b.path << " " << b.op << "." << b.arg << "=" << b.value << " " << name_of(b.kind);
}

// Range, bindability and control class are dropped here, so tests that care about them must look
// at the full TunableArg.
std::vector<Brief> briefly(const std::vector<TunableArg>& list) {
  std::vector<Brief> out;
  for (const TunableArg& t : list) out.push_back({debug_string(t.path), t.op, t.arg, t.current_value, t.kind});
  return out;
}

using K = TunableKind;

TEST(TunableArgs, LeafAtTheRoot) {
  const auto list = tunables_of(R"({"op": "lowpass_hz", "cutoff_hz": 800, "q": 0.7})");
  ASSERT_EQ(list.size(), 2u);
  // The empty braces are the path, since the leaf is itself the root. After the current value 800
  // come the range limits 20 and 20000.
  const TunableArg cutoff{{}, "lowpass_hz", "cutoff_hz", 800, 20, 20000, K::FilterCutoff, true, ControlClass::Macro};
  EXPECT_EQ(list[0], cutoff);
  EXPECT_EQ(list[1].arg, "q");
  EXPECT_EQ(list[1].kind, K::FilterQ);
  EXPECT_TRUE(list[1].path.empty());
}

TEST(TunableArgs, FeedbackChangesGainsAndDelayTimes) {
  struct Case {
    std::string_view leaf;
    std::string arg;
    TunableKind outside;
    TunableKind inside;
  };
  // The last two columns are the kinds expected outside and inside a feedback body. They differ
  // for the gains and the delay time, while the cutoff and dc rows guard against the flag changing
  // too much.
  const Case cases[] = {
      {R"({"op": "lowpass_hz", "cutoff_hz": 800, "q": 0.7})", "cutoff_hz", K::FilterCutoff, K::FilterCutoff},
      {R"({"op": "vca", "gain": 0.5})", "gain", K::OutputGain, K::FeedbackGain},
      {R"({"op": "gain_db", "gain_db": -6})", "gain_db", K::OutputGain, K::FeedbackGain},
      {R"({"op": "delay", "time_s": 0.2})", "time_s", K::DelayTime, K::FeedbackDelayTime},
      {R"({"op": "dc", "value": 0.2})", "value", K::DcValue, K::DcValue},
  };
  for (const Case& c : cases) {
    const std::string leaf(c.leaf);
    // The pass stage takes index 0 and lists nothing, so the leaf's entry is the first one but its
    // path must say Index(1).
    const auto outside = tunables_of(R"({"op": "chain", "stages": [{"op": "pass"}, )" + leaf + "]}");
    ASSERT_FALSE(outside.empty()) << c.leaf;
    EXPECT_EQ(briefly({outside[0]})[0].path, "[Index(1)]");
    EXPECT_EQ(outside[0].arg, c.arg);
    EXPECT_EQ(outside[0].kind, c.outside) << c.leaf;

    // The feedback body is child 0 of its node, which puts Index(0) in front of the chain's own
    // Index(1).
    const auto inside =
        tunables_of(R"({"op": "feedback", "body": {"op": "chain", "stages": [{"op": "pass"}, )" + leaf + "]}}");
    ASSERT_FALSE(inside.empty()) << c.leaf;
    EXPECT_EQ(briefly({inside[0]})[0].path, "[Index(0), Index(1)]");
    EXPECT_EQ(inside[0].arg, c.arg);
    EXPECT_EQ(inside[0].kind, c.inside) << c.leaf;
  }
}

TEST(TunableArgs, OscillatorWithNestedFrequency) {
  // The frequency is given as an expression, so freq_hz itself is not among the names below, and
  // note_hz adds no number of its own.
  const auto list = tunables_of(R"({"op": "oscillator", "freq_hz": {"op": "note_hz"}, "detune": 0.1})");
  std::vector<std::string> names;
  for (const TunableArg& t : list) {
    names.push_back(t.arg);
    EXPECT_TRUE(t.path.empty());
  }
  // The text sets only detune, so the other arguments are listed even when left out. Their order
  // is part of the expectation.
  EXPECT_EQ(names, (std::vector<std::string>{"width", "position", "octave", "detune", "unison", "unison_detune",
                                             "unison_width", "phase", "phase_mod"}));
  for (const TunableArg& t : list) {
    if (t.arg == "octave" || t.arg == "unison" || t.arg == "phase") {
      EXPECT_FALSE(t.bindable) << t.arg;
      EXPECT_EQ(t.control_class, ControlClass::Setting) << t.arg;
    }
    // Int ranges are given as floats.
    if (t.arg == "octave") {
      EXPECT_EQ(t.min, -4.0);
      EXPECT_EQ(t.max, 4.0);
    }
    if (t.arg == "unison") {
      EXPECT_EQ(t.min, 1.0);
      EXPECT_EQ(t.max, 16.0);
      // Unison is absent from the text, so this is the value filled in for a missing argument.
      EXPECT_EQ(t.current_value, 1.0);
    }
    if (t.arg == "detune") {
      // Being bindable does not make an argument a Macro: detune can be bound and is still a
      // Setting.
      EXPECT_TRUE(t.bindable);
      EXPECT_EQ(t.control_class, ControlClass::Setting);
      EXPECT_EQ(t.current_value, 0.1);
    }
  }
}

// Within one leaf its own numbers come first, then what its argument expressions hold; bindings
// are neither listed nor entered; the feedback flag reaches into argument expressions.
TEST(TunableArgs, WalkOrderAndPaths) {
  const auto list = tunables_of(R"({"op": "parallel", "branches": [
      {"op": "bell_hz", "cutoff_hz": {"op": "dc", "value": 440}, "q": 1, "gain_db": {"bind": "w__t1"}},
      {"op": "feedback", "body": {"op": "vca", "gain": {"op": "scale", "factor": {"op": "vca", "gain": 2},
                                                        "offset": 0.5}}},
      {"op": "drywet", "wet": {"bind": "x", "op": "dc", "value": 9}, "mix": 0.25}
  ]})");
  // In branch 0, q precedes the 440 nested in cutoff_hz, although cutoff_hz is written first. In
  // branch 1 the vca's gain is an expression, so the scale's offset 0.5 comes before the inner
  // vca's 2. In branch 2 the wet object has a bind key beside its op and counts as a binding, so
  // its 9 never appears.
  const std::vector<Brief> expected = {
      {"[Index(0)]", "bell_hz", "q", 1, K::FilterQ},
      {"[Index(0), Arg(\"cutoff_hz\")]", "dc", "value", 440, K::DcValue},
      {"[Index(1), Index(0), Arg(\"gain\")]", "scale", "offset", 0.5, K::Generic},
      {"[Index(1), Index(0), Arg(\"gain\"), Arg(\"factor\")]", "vca", "gain", 2, K::FeedbackGain},
      {"[Index(2)]", "drywet", "mix", 0.25, K::Generic},
  };
  EXPECT_EQ(briefly(list), expected);
}

TEST(TunableArgs, KindsFromHints) {
  struct Case {
    TunableHint hint;
    TunableKind outside;
    TunableKind inside;
  };
  // Only Gain, GainDb and DelayTime depend on the feedback flag. The two gain hints share a kind
  // in both columns, so the kind alone does not tell linear gain from decibels.
  const Case cases[] = {
      {TunableHint::Gain, K::OutputGain, K::FeedbackGain},
      {TunableHint::GainDb, K::OutputGain, K::FeedbackGain},
      {TunableHint::Cutoff, K::FilterCutoff, K::FilterCutoff},
      {TunableHint::Q, K::FilterQ, K::FilterQ},
      {TunableHint::Frequency, K::OscillatorFreq, K::OscillatorFreq},
      {TunableHint::DelayTime, K::DelayTime, K::FeedbackDelayTime},
      {TunableHint::EnvelopeTime, K::EnvelopeTime, K::EnvelopeTime},
      {TunableHint::DcValue, K::DcValue, K::DcValue},
      {TunableHint::SignalInput, K::Generic, K::Generic},
      {TunableHint::Generic, K::Generic, K::Generic},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tunable_kind(c.hint, false), c.outside) << name_of(c.hint);
    EXPECT_EQ(tunable_kind(c.hint, true), c.inside) << name_of(c.hint);
  }
}

// Four different reasons for an empty list: no children, an op without listed numbers, a number
// held inside the spectral mode record (threshold 0.1), and an argument that is only a binding.
TEST(TunableArgs, NothingToList) {
  EXPECT_TRUE(tunables_of(R"({"op": "chain", "stages": []})").empty());
  EXPECT_TRUE(tunables_of(R"({"op": "noise"})").empty());
  EXPECT_TRUE(tunables_of(R"({"op": "spectral", "mode": {"type": "gate", "threshold": 0.1}})").empty());
  EXPECT_TRUE(tunables_of(R"({"op": "vca", "gain": {"bind": "w"}})").empty());
}

}  // namespace
}  // namespace tovix::dsp_ir
