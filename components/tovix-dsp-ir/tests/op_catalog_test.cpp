/*
 * Pins the contents of the operator catalogue and the behaviour of the functions that look things
 * up in it, then the parsing and formatting of values by unit. Most catalogue tests filter
 * LEAF_OPS through rows_where or args_where and compare the names found with a complete list, so
 * an extra, absent or reordered entry fails. Later tests go through lookup, Op and the arg_
 * functions, which must agree with the same rows. The unit tests at the end are tables of texts
 * and numbers and do not touch the catalogue.
 */
#include "tovix/dsp_ir/op_catalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tovix/dsp_ir/op.hpp"

namespace tovix::dsp_ir {
namespace {

using Names = std::vector<std::string_view>;

// The catalogue order, typed independently of the table.
// clang-format off
const Names CATALOGUE_ORDER{
    "noise", "oscillator", "sample", "granular", "convolve", "pink_noise", "brown_noise", "dc",
    "phasor", "lfo", "env", "curve", "note_hz", "ext_in", "adsr", "lowpass_hz", "highpass_hz",
    "bandpass_hz", "notch_hz", "peak_hz", "bell_hz", "lowshelf_hz", "highshelf_hz", "morph_hz",
    "dcblock_hz", "delay", "follow", "gain_computer", "lin_to_db", "db_to_lin", "gain_db", "clip",
    "saturate", "exciter", "bitcrush", "wavefolder", "normalize", "drywet", "vca", "scale",
    "fm_op", "curve_shape", "spectral", "autotune", "compressor", "upward_compressor", "moog_hz",
    "allpass_hz", "limiter", "glue", "chorus", "ensemble", "reverb", "reverb_stereo", "pan",
    "widener", "ping_pong", "mid_side", "pluck", "flanger", "phaser", "pass",
};
// clang-format on

// Names of the rows for which `pred` holds, in catalogue order.
template <class Pred>
Names rows_where(Pred pred) {
  // Results keep table order and are compared with ordered lists, so moving a row in the catalogue
  // breaks these tests even when its flags are unchanged.
  Names out;
  for (const auto& op : LEAF_OPS)
    if (pred(op)) out.push_back(op.name);
  return out;
}

// "op.arg" for every numeric argument for which `pred` holds, in catalogue order.
template <class Pred>
std::vector<std::string> args_where(Pred pred) {
  // An argument list shared by several rows is visited once per row, so one definition can appear
  // under several op names, as compressor.key and upward_compressor.key do.
  std::vector<std::string> out;
  for (const auto& op : LEAF_OPS)
    for (const auto& a : op.args)
      if (pred(a)) out.push_back(std::string(op.name) + "." + std::string(a.name));
  return out;
}

// Adding an op means changing the count and the typed list together. The position matters as well
// as the name, since catalogue_index depends on it.
TEST(LeafOps, RowsInCatalogueOrder) {
  ASSERT_EQ(LEAF_OPS.size(), 62u);
  Names names;
  for (const auto& op : LEAF_OPS) names.push_back(op.name);
  EXPECT_EQ(names, CATALOGUE_ORDER);
}

// What UIs and tools show of each row: display name, category and kind, plus the labels of its
// numeric arguments in order. Labels are user-facing texts, so any slip in a single character
// must show up here.
TEST(LeafOps, RowIdentityAndLabels) {
  using C = OpCategory;
  using K = OpKind;
  // The expected form of one catalogue row. An empty label list says that the op has no numeric
  // arguments; structured ones are not shown here and have their own test.
  struct Row {
    std::string_view name, display;
    OpCategory category;
    OpKind kind;
    Names labels;
  };
  // clang-format off
  const std::vector<Row> rows{
      {"noise", "White Noise", C::Noise, K::Source, {}},
      {"oscillator", "Oscillator", C::Oscillator, K::Source,
       {"Freq", "Width", "Position", "Octave", "Detune", "Unison", "Unison Detune", "Unison Width",
        "Phase", "Phase Mod"}},
      {"sample", "Sampler", C::Oscillator, K::Source, {"Speed"}},
      {"granular", "Granular", C::Oscillator, K::Source,
       {"Position", "Grain Size", "Density", "Pitch", "Jitter"}},
      {"convolve", "Convolution", C::Effect, K::Effect, {"Mix"}},
      {"pink_noise", "Pink Noise", C::Noise, K::Source, {}},
      {"brown_noise", "Brown Noise", C::Noise, K::Source, {}},
      {"dc", "Constant", C::Utility, K::Constant, {"Value"}},
      {"phasor", "Phasor", C::Modulator, K::Source, {"Rate", "Phase"}},
      {"lfo", "LFO", C::Modulator, K::Source, {"Rate", "Phase"}},
      {"env", "Envelope Follower", C::Modulator, K::Filter, {"Attack", "Release"}},
      {"curve", "Curve LFO", C::Modulator, K::Source, {"Rate", "Phase"}},
      {"note_hz", "Note Pitch", C::Utility, K::Source, {}},
      {"ext_in", "Ext In", C::Utility, K::Source, {"Bus"}},
      {"adsr", "ADSR", C::Envelope, K::Source,
       {"Attack", "Decay", "Sustain", "Release", "Attack Curve", "Decay Curve", "Release Curve"}},
      {"lowpass_hz", "Lowpass", C::Filter, K::Filter, {"Cutoff", "Q"}},
      {"highpass_hz", "Highpass", C::Filter, K::Filter, {"Cutoff", "Q"}},
      {"bandpass_hz", "Bandpass", C::Filter, K::Filter, {"Cutoff", "Q"}},
      {"notch_hz", "Notch", C::Filter, K::Filter, {"Cutoff", "Q"}},
      {"peak_hz", "Peak", C::Filter, K::Filter, {"Cutoff", "Q"}},
      {"bell_hz", "Bell EQ", C::Filter, K::Filter, {"Cutoff", "Q", "Gain"}},
      {"lowshelf_hz", "Low Shelf", C::Filter, K::Filter, {"Cutoff", "Q", "Gain"}},
      {"highshelf_hz", "High Shelf", C::Filter, K::Filter, {"Cutoff", "Q", "Gain"}},
      {"morph_hz", "Morph Filter", C::Filter, K::Filter, {"Cutoff", "Q", "Morph"}},
      {"dcblock_hz", "DC Blocker", C::Filter, K::Filter, {"Cutoff"}},
      {"delay", "Delay", C::Effect, K::Filter, {"Time"}},
      {"follow", "Smoother", C::Modulator, K::Filter, {"Time"}},
      {"gain_computer", "Gain Computer", C::Modulator, K::Filter, {"Threshold", "Ratio", "Knee"}},
      {"lin_to_db", "Lin→dB", C::Modulator, K::Filter, {"Floor"}},
      {"db_to_lin", "dB→Lin", C::Modulator, K::Filter, {}},
      {"gain_db", "Gain", C::Amp, K::Filter, {"Gain"}},
      {"clip", "Clip", C::Effect, K::Effect, {}},
      {"saturate", "Saturate", C::Effect, K::Effect, {"Drive"}},
      {"exciter", "Exciter", C::Effect, K::Effect, {"Amount", "Freq"}},
      {"bitcrush", "Bitcrush", C::Effect, K::Effect, {"Bits", "Downsample"}},
      {"wavefolder", "Wavefolder", C::Effect, K::Effect, {"Drive"}},
      {"normalize", "Normalize", C::Amp, K::Effect, {"Target", "Time"}},
      {"drywet", "Dry/Wet", C::Effect, K::Effect, {"Wet", "Mix"}},
      {"vca", "VCA", C::Amp, K::Effect, {"Gain"}},
      {"scale", "Scale", C::Utility, K::Filter, {"Factor", "Offset"}},
      {"fm_op", "FM Operator", C::Oscillator, K::Source, {"Freq", "Phase Mod", "Feedback"}},
      {"curve_shape", "Curve Shaper", C::Modulator, K::Effect, {"Phase"}},
      {"spectral", "Spectral", C::Effect, K::Effect, {}},
      {"autotune", "Auto-Tune", C::Effect, K::Effect, {"Strength", "Retune"}},
      {"compressor", "Compressor", C::Effect, K::Effect,
       {"Threshold", "Ratio", "Attack", "Release", "Makeup", "Key"}},
      {"upward_compressor", "Upward Compressor", C::Effect, K::Effect,
       {"Threshold", "Ratio", "Attack", "Release", "Makeup", "Key"}},
      {"moog_hz", "Ladder", C::Filter, K::Filter, {"Cutoff", "Q"}},
      {"allpass_hz", "Allpass", C::Filter, K::Filter, {"Cutoff", "Q"}},
      {"limiter", "Limiter", C::Effect, K::Effect, {"Attack", "Release"}},
      {"glue", "Glue", C::Effect, K::Effect, {"Amount"}},
      {"chorus", "Chorus", C::Effect, K::Effect, {"Separation", "Variation", "Mod"}},
      {"ensemble", "Ensemble", C::Effect, K::Effect, {"Rate", "Depth", "Mix"}},
      {"reverb", "Reverb", C::Effect, K::Effect, {"Room Size", "Time", "Damping", "Mix"}},
      {"reverb_stereo", "Stereo Reverb", C::Effect, K::Effect,
       {"Room Size", "Time", "Damping", "Mix"}},
      {"pan", "Pan", C::Effect, K::Effect, {"Pan"}},
      {"widener", "Widener", C::Effect, K::Effect, {"Width"}},
      {"ping_pong", "Ping-Pong Delay", C::Effect, K::Effect, {"Time", "Feedback"}},
      {"mid_side", "Mid/Side", C::Effect, K::Effect, {"Width"}},
      {"pluck", "Pluck", C::Effect, K::Effect, {"Freq", "Decay Per", "Damping"}},
      {"flanger", "Flanger", C::Effect, K::Effect, {"Rate", "Feedback", "Min Delay", "Max Delay"}},
      {"phaser", "Phaser", C::Effect, K::Effect, {"Rate", "Feedback"}},
      {"pass", "Pass", C::Utility, K::Passthrough, {}},
  };
  // clang-format on
  ASSERT_EQ(rows.size(), LEAF_OPS.size());
  // Rows are paired by index, not by name, which is why the sizes are asserted equal first. One
  // row inserted in the middle of LEAF_OPS makes every later pair differ.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& want = rows[i];
    const LeafOpDef& op = LEAF_OPS[i];
    EXPECT_EQ(op.name, want.name) << i;
    EXPECT_EQ(op.display_name, want.display) << want.name;
    EXPECT_EQ(op.category, want.category) << want.name;
    EXPECT_EQ(op.kind, want.kind) << want.name;
    // Collecting the labels first lets a single comparison check their number, order and spelling.
    Names labels;
    for (const auto& a : op.args) labels.push_back(a.label);
    EXPECT_EQ(labels, want.labels) << want.name;
  }
}

// Counts arguments in two ways: total once per row that uses them, distinct once per definition,
// told apart by address. The two differ by 12: the three EQ band arguments serve three rows, which
// adds 6 repeats, and the six dynamics arguments serve two rows, which adds another 6. Copying a
// shared list into a row would leave total at 130 but raise distinct above 118.
TEST(LeafOps, ArgumentCountsAndDefaults) {
  std::size_t total = 0;
  std::size_t with_default = 0;
  std::set<const LeafArgDef*> distinct;
  for (const auto& op : LEAF_OPS) {
    for (const auto& a : op.args) {
      ++total;
      distinct.insert(&a);
      // Counted per row, so a default in a shared list adds one for each op that uses the list.
      if (a.default_value) ++with_default;
      // Unequal flags mean exactly one of them holds: an argument is either required or has a
      // default, never both and never neither.
      EXPECT_NE(a.required, a.default_value.has_value()) << op.name << "." << a.name;
      // Choices from a list of names belong to struct_args, as with the key and scale of autotune,
      // so a numeric argument must not carry an enumeration range.
      EXPECT_FALSE(std::holds_alternative<EnumRange>(a.range)) << op.name << "." << a.name;
      EXPECT_FALSE(a.label.empty()) << op.name << "." << a.name;
      EXPECT_FALSE(a.description.empty()) << op.name << "." << a.name;
    }
    EXPECT_FALSE(op.description.empty()) << op.name;
  }
  EXPECT_EQ(total, 130u);
  EXPECT_EQ(distinct.size(), 118u);
  EXPECT_EQ(with_default, 42u);
}

// An op listed here may still need input: spectral has no numeric arguments, yet its structured
// mode is required.
TEST(LeafOps, OpsWithoutNumericArguments) {
  EXPECT_EQ(rows_where([](const LeafOpDef& op) { return op.args.empty(); }),
            (Names{"noise", "pink_noise", "brown_noise", "note_hz", "db_to_lin", "clip", "spectral",
                   "pass"}));
}

// The order inside the shared lists is fixed as well as their content, because the rows that use
// them show their arguments in that order.
TEST(LeafOps, SharedArgumentLists) {
  ASSERT_EQ(EQ_BAND_ARGS.size(), 3u);
  ASSERT_EQ(DYNAMICS_ARGS.size(), 6u);
  EXPECT_EQ(EQ_BAND_ARGS[0].name, "cutoff_hz");
  EXPECT_EQ(EQ_BAND_ARGS[1].name, "q");
  EXPECT_EQ(EQ_BAND_ARGS[2].name, "gain_db");
  const Names dynamics{"threshold_db", "ratio", "attack_s", "release_s", "makeup_db", "key"};
  for (std::size_t i = 0; i < dynamics.size(); ++i) EXPECT_EQ(DYNAMICS_ARGS[i].name, dynamics[i]);

  // Compares addresses, not contents, so a row with an equal copy of the list would not be found.
  // Because the storage is shared, changing one entry of EQ_BAND_ARGS changes all three rows at
  // once.
  EXPECT_EQ(rows_where([](const LeafOpDef& op) { return op.args.data() == EQ_BAND_ARGS.data(); }),
            (Names{"bell_hz", "lowshelf_hz", "highshelf_hz"}));
  EXPECT_EQ(rows_where([](const LeafOpDef& op) { return op.args.data() == DYNAMICS_ARGS.data(); }),
            (Names{"compressor", "upward_compressor"}));
}

// arg_unit takes an argument name without an op, so its answer is clear only while a name means
// the same unit in every row.
TEST(LeafOps, EachArgumentNameHasOneUnit) {
  std::map<std::string_view, ArgUnit> units;
  for (const auto& op : LEAF_OPS)
    for (const auto& a : op.args) {
      // emplace leaves an existing entry alone, so the first row that uses a name sets its unit
      // and later rows are compared with that one.
      const auto [it, fresh] = units.emplace(a.name, a.unit);
      EXPECT_EQ(it->second, a.unit) << op.name << "." << a.name;
    }
  EXPECT_EQ(units.at("feedback"), ArgUnit::Percent);
  EXPECT_EQ(units.at("mix"), ArgUnit::Plain);
  // Four different ops carry this name, so the percent unit asserted above holds for all of them.
  EXPECT_EQ(args_where([](const LeafArgDef& a) { return a.name == "feedback"; }),
            (std::vector<std::string>{"fm_op.feedback", "ping_pong.feedback", "flanger.feedback",
                                      "phaser.feedback"}));
}

// First fixes which arguments are whole numbers, then checks the bounds and default of each. The
// expected values are doubles because range_bounds gives a pair of doubles for integer ranges too.
TEST(LeafOps, IntegerRangesAndTheirDefaults) {
  EXPECT_EQ(
      args_where([](const LeafArgDef& a) { return std::holds_alternative<IntRange>(a.range); }),
      (std::vector<std::string>{"oscillator.octave", "oscillator.unison", "ext_in.bus"}));
  struct Case {
    std::string_view op, arg;
    double min, max, def;
  };
  for (const Case& c : {Case{"oscillator", "octave", -4, 4, 0},
                        Case{"oscillator", "unison", 1, 16, 1}, Case{"ext_in", "bus", 0, 7, 0}}) {
    const auto* a = Op::from_name(c.op)->arg(c.arg);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(range_bounds(a->range), (std::pair{c.min, c.max})) << c.arg;
    // Compares an optional with a plain number; an empty optional equals no number, so an absent
    // default fails here without a separate check.
    EXPECT_EQ(a->default_value, c.def) << c.arg;
  }
}

// Defaults that decide how an op behaves when the argument is left out. A vca without a gain stays
// at 0.0 and so is silent, and a drywet without a mix sits halfway at 0.5.
TEST(LeafOps, NotableDefaults) {
  struct Case {
    std::string_view op, arg;
    double def;
  };
  for (const Case& c :
       {Case{"vca", "gain", 0.0}, Case{"drywet", "wet", 0.0}, Case{"drywet", "mix", 0.5},
        Case{"lin_to_db", "floor_db", -120.0}, Case{"adsr", "decay_curve", 3.5},
        Case{"autotune", "retune_s", 0.03}, Case{"gain_computer", "threshold_db", -20.0},
        Case{"normalize", "target", 0.3}, Case{"reverb", "mix", 1.0}}) {
    const auto* a = Op::from_name(c.op)->arg(c.arg);
    ASSERT_NE(a, nullptr) << c.op << "." << c.arg;
    EXPECT_EQ(a->default_value, c.def) << c.op << "." << c.arg;
  }
  // The default floor of -120 is also the lowest value allowed, so it can be raised but not
  // lowered.
  EXPECT_EQ(arg_range("lin_to_db", "floor_db")->first, -120.0);
  // Without a default, freq_hz must be marked required, by the rule that each argument has exactly
  // one of the two.
  EXPECT_FALSE(Op::from_name("oscillator")->arg("freq_hz")->default_value.has_value());
}

// Sparse flags of the argument table: each list is the exact set of arguments carrying it.
TEST(LeafOps, ArgumentFlagSets) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(args_where([](const LeafArgDef& a) { return a.binding == ArgBinding::Fixed; }),
            (Args{"oscillator.octave", "oscillator.unison", "oscillator.phase", "sample.speed",
                  "phasor.phase", "lfo.phase", "curve.phase", "ext_in.bus", "lin_to_db.floor_db",
                  "exciter.freq_hz", "bitcrush.downsample", "curve_shape.phase", "compressor.key",
                  "upward_compressor.key"}));
  // Takes every role other than None; the next check picks out the Time ones. The three rate_hz
  // arguments therefore carry some role other than Time.
  EXPECT_EQ(
      args_where([](const LeafArgDef& a) { return a.sync != SyncRole::None; }),
      (Args{"phasor.rate_hz", "lfo.rate_hz", "curve.rate_hz", "delay.time_s", "ping_pong.time_s"}));
  EXPECT_EQ(args_where([](const LeafArgDef& a) { return a.sync == SyncRole::Time; }),
            (Args{"delay.time_s", "ping_pong.time_s"}));
  // phase_mod is on this list but not on the Fixed one, while the key of both compressors is on
  // both: the hint and the binding are set independently.
  EXPECT_EQ(
      args_where([](const LeafArgDef& a) { return a.tunable_hint == TunableHint::SignalInput; }),
      (Args{"oscillator.phase_mod", "drywet.wet", "fm_op.phase_mod", "fm_op.feedback",
            "compressor.key", "upward_compressor.key"}));
  EXPECT_EQ(
      args_where([](const LeafArgDef& a) { return a.tunable_hint == TunableHint::Frequency; }),
      (Args{"oscillator.freq_hz", "fm_op.freq_hz", "pluck.freq_hz"}));
  EXPECT_EQ(args_where([](const LeafArgDef& a) { return a.tunable_hint == TunableHint::Gain; }),
            (Args{"vca.gain", "scale.factor"}));
  // Four hints share one list, so this shows that each of these arguments carries one of the four,
  // not which one. Swapping two of the hints would go unnoticed here.
  EXPECT_EQ(args_where([](const LeafArgDef& a) {
              return a.tunable_hint == TunableHint::GainDb ||
                     a.tunable_hint == TunableHint::DelayTime ||
                     a.tunable_hint == TunableHint::EnvelopeTime ||
                     a.tunable_hint == TunableHint::DcValue;
            }),
            (Args{"dc.value", "delay.time_s", "follow.time_s", "gain_db.gain_db"}));
  // Every filter row's cutoff is hinted as a cutoff and its q as a q.
  for (const auto& op : LEAF_OPS) {
    if (op.category != OpCategory::Filter) continue;
    // The pointer is used unchecked, so every op of the filter category must have a cutoff_hz
    // argument; a new filter without one would crash this test instead of failing it.
    EXPECT_EQ(find_arg(op, "cutoff_hz")->tunable_hint, TunableHint::Cutoff) << op.name;
    // q is optional for a filter: dcblock_hz has only a cutoff.
    if (const auto* q = find_arg(op, "q")) {
      EXPECT_EQ(q->tunable_hint, TunableHint::Q) << op.name;
    }
  }
  // There are twelve filter rows and each was just shown to hint its cutoff this way, so a count
  // of twelve means that no other argument uses the hint. The shared EQ cutoff counts three times,
  // once for each row that uses it.
  EXPECT_EQ(
      args_where([](const LeafArgDef& a) { return a.tunable_hint == TunableHint::Cutoff; }).size(),
      12u);
}

// Each check gives the complete set of rows for one value of a field, so giving a new op any of
// these values means adding it to the matching list.
TEST(LeafOps, RowMetadataSets) {
  EXPECT_EQ(rows_where([](const LeafOpDef& op) { return op.media == 1; }), (Names{"oscillator"}));
  EXPECT_EQ(rows_where([](const LeafOpDef& op) { return op.media == 4; }),
            (Names{"sample", "granular", "convolve"}));
  // Closes the gap left by the two checks above: with no row outside them, the media field holds
  // 0, 1 or 4 and nothing else.
  EXPECT_EQ(rows_where([](const LeafOpDef& op) {
              return op.media != 0 && op.media != 1 && op.media != 4;
            }),
            Names{});
  EXPECT_EQ(rows_where([](const LeafOpDef& op) { return op.aliasing == Aliasing::Nonlinear; }),
            (Names{"clip", "saturate", "exciter", "moog_hz", "glue"}));
  EXPECT_EQ(rows_where([](const LeafOpDef& op) { return op.aliasing == Aliasing::Inherent; }),
            (Names{"bitcrush"}));
  // Tests whether a latency is stated at all. A row that stated a latency of zero would be listed
  // too, so ops without delay must leave the field empty.
  EXPECT_EQ(rows_where([](const LeafOpDef& op) { return op.latency_samples.has_value(); }),
            (Names{"spectral", "autotune"}));
  EXPECT_EQ(*lookup("spectral")->latency_samples, 1024u);
  EXPECT_EQ(*lookup("autotune")->latency_samples, 1024u);
  EXPECT_EQ(rows_where([](const LeafOpDef& op) { return op.self_osc_q.has_value(); }),
            (Names{"lowpass_hz", "highpass_hz", "bandpass_hz", "moog_hz"}));
  // The two values follow different q scales. The q of moog_hz runs only from 0 to 1, so its 0.9
  // cannot be compared with the 8.0 of lowpass_hz.
  EXPECT_EQ(lookup("lowpass_hz")->self_osc_q, 8.0);
  EXPECT_EQ(lookup("moog_hz")->self_osc_q, 0.9);
  EXPECT_EQ(rows_where([](const LeafOpDef& op) { return op.placement == Placement::Global; }),
            (Names{"convolve", "delay", "spectral", "glue", "chorus", "ensemble", "reverb",
                   "reverb_stereo", "widener", "ping_pong", "mid_side", "flanger", "phaser"}));
  // An op found in neither this list nor the Global one, such as dc, must have a placement that is
  // neither of the two.
  EXPECT_EQ(rows_where([](const LeafOpDef& op) { return op.placement == Placement::Voice; }),
            (Names{"noise", "oscillator", "sample", "granular", "pink_noise", "brown_noise",
                   "note_hz", "adsr", "lowpass_hz", "highpass_hz", "bandpass_hz", "notch_hz",
                   "peak_hz", "morph_hz", "fm_op", "moog_hz", "allpass_hz", "pluck"}));
  // The input and output counts are set separately: reverb_stereo and mid_side have two of each,
  // while pan and ensemble have two outputs but do not appear among the rows with two inputs.
  EXPECT_EQ(rows_where([](const LeafOpDef& op) { return op.inputs == 2; }),
            (Names{"reverb_stereo", "mid_side"}));
  EXPECT_EQ(rows_where([](const LeafOpDef& op) { return op.outputs == 2; }),
            (Names{"ensemble", "reverb_stereo", "pan", "widener", "ping_pong", "mid_side"}));
  // These are the rows of kind Source plus dc, the one Constant. A new generator has to get both
  // its kind and its input count right to keep the two in step.
  EXPECT_EQ(rows_where([](const LeafOpDef& op) { return op.inputs == 0; }),
            (Names{"noise", "oscillator", "sample", "granular", "pink_noise", "brown_noise", "dc",
                   "phasor", "lfo", "curve", "note_hz", "ext_in", "adsr", "fm_op"}));
  EXPECT_EQ(rows_where([](const LeafOpDef& op) { return op.kind == OpKind::Constant; }),
            (Names{"dc"}));
  EXPECT_EQ(rows_where([](const LeafOpDef& op) { return op.kind == OpKind::Passthrough; }),
            (Names{"pass"}));
}

TEST(LeafOps, SignalMetadata) {
  EXPECT_EQ(rows_where([](const LeafOpDef& op) { return op.signal.emits.is_passthrough(); }),
            (Names{"gain_db", "vca", "scale", "curve_shape", "pass"}));
  // The same as the passthrough list above but without curve_shape: its output keeps the domain of
  // its input, yet it does not pass that input on when idle.
  EXPECT_EQ(rows_where([](const LeafOpDef& op) { return op.signal.idle_passes; }),
            (Names{"gain_db", "vca", "scale", "pass"}));
  // Besides the passthrough ops this holds the three that do level arithmetic, gain_computer,
  // lin_to_db and db_to_lin, which accept any signal although they emit control values.
  EXPECT_EQ(
      rows_where([](const LeafOpDef& op) { return op.signal.audio_inlet == InletAcceptance::Any; }),
      (Names{"gain_computer", "lin_to_db", "db_to_lin", "gain_db", "vca", "scale", "curve_shape",
             "pass"}));
  EXPECT_EQ(rows_where([](const LeafOpDef& op) {
              return op.signal.emits == Emits::domain(SignalDomain::Control);
            }),
            (Names{"dc", "phasor", "lfo", "env", "curve", "adsr", "follow", "gain_computer",
                   "lin_to_db", "db_to_lin"}));
  EXPECT_EQ(rows_where([](const LeafOpDef& op) {
              return op.signal.emits == Emits::domain(SignalDomain::Pitch);
            }),
            (Names{"note_hz"}));
  EXPECT_EQ(rows_where([](const LeafOpDef& op) { return op.signal.dc == DcBehavior::Blocks; }),
            (Names{"highpass_hz", "dcblock_hz"}));
  EXPECT_EQ(rows_where([](const LeafOpDef& op) { return op.signal.dc == DcBehavior::Accumulates; }),
            (Names{"pluck"}));

  // One op that states an idle value, with the text shown for it. IdleValue::of(0.0) and
  // IdleValue::zero() both print as 0, so the value is compared as well as the text.
  struct IdleCase {
    std::string_view op;
    IdleValue idle;
    std::string_view text;
  };
  for (const IdleCase& c :
       {IdleCase{"dc", IdleValue::of(0.0), "0"}, IdleCase{"phasor", IdleValue::one(), "1"},
        IdleCase{"lfo", IdleValue::one(), "1"}, IdleCase{"curve", IdleValue::of(0.0), "0"},
        IdleCase{"note_hz", IdleValue::note_pitch(), "note_pitch"},
        IdleCase{"adsr", IdleValue::zero(), "0"}}) {
    const auto& idle = lookup(c.op)->signal.idle;
    // The test must stop here when the value is absent, because the next two lines dereference it.
    ASSERT_TRUE(idle.has_value()) << c.op;
    EXPECT_EQ(*idle, c.idle) << c.op;
    EXPECT_EQ(idle_text(*idle), c.text) << c.op;
  }
  // The table above names six different ops, so a count of six proves that no other row has an
  // idle value.
  EXPECT_EQ(rows_where([](const LeafOpDef& op) { return op.signal.idle.has_value(); }).size(), 6u);
  EXPECT_EQ(idle_text(IdleValue::of(0.25)), "0.25");
}

TEST(LeafOps, StructuredArguments) {
  // The three vectors run in parallel: entry i of names, kinds and required describes the same
  // argument. They must have equal lengths, since the loop below takes its bound from names alone.
  struct Case {
    std::string_view op;
    Names names;
    std::vector<StructKind> kinds;
    std::vector<bool> required;
  };
  using SK = StructKind;
  const std::vector<Case> cases{
      {"oscillator", {"source"}, {SK::Source}, {false}},
      {"sample", {"sample"}, {SK::Sample}, {true}},
      {"granular", {"sample"}, {SK::Sample}, {true}},
      {"convolve", {"ir"}, {SK::Sample}, {true}},
      {"phasor", {"sync", "direction"}, {SK::SyncMode, SK::Direction}, {false, false}},
      {"lfo",
       {"content", "sync", "direction"},
       {SK::Content, SK::SyncMode, SK::Direction},
       {false, false, false}},
      {"curve",
       {"content", "sync", "direction"},
       {SK::Content, SK::SyncMode, SK::Direction},
       {false, false, false}},
      {"delay", {"sync"}, {SK::SyncMode}, {false}},
      {"curve_shape", {"points"}, {SK::Points}, {true}},
      {"spectral", {"mode"}, {SK::SpectralMode}, {true}},
      {"autotune", {"key", "scale"}, {SK::Enum, SK::Enum}, {true, true}},
      {"ping_pong", {"sync"}, {SK::SyncMode}, {false}},
  };
  std::size_t rows_with_struct = 0;
  for (const auto& op : LEAF_OPS) rows_with_struct += op.struct_args.empty() ? 0 : 1;
  // Makes the table complete: an op that gains a structured argument without getting a case here
  // changes the count and fails.
  EXPECT_EQ(rows_with_struct, cases.size());
  for (const Case& c : cases) {
    const auto* op = lookup(c.op);
    ASSERT_NE(op, nullptr);
    // Stops before the indexed reads when the op has more or fewer structured arguments than the
    // table says.
    ASSERT_EQ(op->struct_args.size(), c.names.size()) << c.op;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(op->struct_args[i].name, c.names[i]) << c.op;
      EXPECT_EQ(op->struct_args[i].kind, c.kinds[i]) << c.op;
      EXPECT_EQ(op->struct_args[i].required, c.required[i]) << c.op;
    }
  }
  // One shared definition for the two sample players.
  EXPECT_EQ(&lookup("sample")->struct_args[0], &lookup("granular")->struct_args[0]);

  // Positions 0 and 1 are known to be key and scale because the table above has already checked
  // their order.
  const auto& key = lookup("autotune")->struct_args[0];
  const auto& scale = lookup("autotune")->struct_args[1];
  // The options are copied into a Names vector so that one comparison covers their number, order
  // and spelling. The order runs up in semitones from c, so it must not be sorted by name.
  EXPECT_EQ(Names(key.options.begin(), key.options.end()),
            (Names{"c", "c_sharp", "d", "d_sharp", "e", "f", "f_sharp", "g", "g_sharp", "a",
                   "a_sharp", "b"}));
  EXPECT_EQ(Names(scale.options.begin(), scale.options.end()),
            (Names{"chromatic", "major", "natural_minor"}));
}

// Compares whole texts, so any edit to one of these descriptions has to be made here as well, down
// to dashes, arrows and spacing. The last lines repeat a few names and labels that have symbols,
// hyphens or unusual wording.
TEST(LeafOps, GivenDescriptionTexts) {
  EXPECT_EQ(lookup("follow")->description,
            "Value SMOOTHER (one-pole lowpass on the raw SIGNED signal) — NOT an envelope "
            "detector: zero-mean audio (any oscillator, a kick, a mix) averages to ~0, so `follow` "
            "on audio emits near-silence. Use `env` to track an audio signal's LEVEL (it rectifies "
            "first); use `follow` to de-zipper an already-unipolar control signal.");
  EXPECT_EQ(lookup("spectral")->description,
            "FFT-based spectral processor. `mode` is one of: pitch_shift {semitones}, freeze "
            "{amount 0..1}, blur {width bins}, gate {threshold}. Adds ~1 FFT window of latency.");
  EXPECT_EQ(lookup("lin_to_db")->description,
            "Linear amplitude → decibels: 20·log10(max(|x|, floor)). Modulator math in the domain "
            "engineers think in; inverse of `db_to_lin`.");
  EXPECT_EQ(Op::from_name("vca")->arg("gain")->description,
            "Linear amplitude 0..1 (unity max — boosts belong to gain_db). Wire an adsr/lfo into "
            "it as a mod route for amp envelopes / tremolo; a FULL-amount route sweeps the whole "
            "0..1 span. Defaults to 0.0 (silent base) when omitted — the envelope owns the gain.");
  EXPECT_EQ(lookup("lin_to_db")->display_name, "Lin→dB");
  EXPECT_EQ(lookup("db_to_lin")->display_name, "dB→Lin");
  EXPECT_EQ(lookup("autotune")->display_name, "Auto-Tune");
  EXPECT_EQ(lookup("noise")->display_name, "White Noise");
  EXPECT_EQ(Op::from_name("pluck")->arg("decay_per_s")->label, "Decay Per");
}

// A lookup neither folds case nor trims blanks nor completes a prefix, so a name from user input
// has to be normalised before it gets here.
TEST(Lookups, ExactNamesOnly) {
  EXPECT_NE(lookup("lowpass_hz"), nullptr);
  for (std::string_view bad : {"Lowpass_hz", " lowpass_hz", "lowpass_hz ", "lowpass", ""})
    EXPECT_EQ(lookup(bad), nullptr) << "'" << bad << "'";
  EXPECT_EQ(op_display_name("reverb"), "Reverb");
  // The display name is not a key, even where it differs from the name only in its first letter.
  EXPECT_EQ(op_display_name("Reverb"), std::nullopt);
  EXPECT_EQ(op_category("lfo"), OpCategory::Modulator);
  EXPECT_EQ(op_placement("delay"), Placement::Global);
  EXPECT_EQ(op_aliasing("bitcrush"), Aliasing::Inherent);
  EXPECT_EQ(op_aliasing("nope"), std::nullopt);
}

// These functions return an empty optional both for an unknown op and for an unknown argument, so
// a caller cannot tell the two apart from the result.
TEST(Lookups, ArgumentsByOpAndName) {
  EXPECT_EQ(arg_label("reverb", "room_size"), "Room Size");
  EXPECT_EQ(arg_label("reverb", "size"), std::nullopt);
  EXPECT_EQ(arg_label("nope", "mix"), std::nullopt);
  EXPECT_EQ(arg_range("oscillator", "octave"), (std::pair{-4.0, 4.0}));
  EXPECT_EQ(arg_range("oscillator", "source"), std::nullopt);  // a struct argument
  // Ranges belong to the op and argument together, unlike units. The q of moog_hz stops at 1.0, so
  // a range must not be carried from one filter to another by argument name.
  EXPECT_EQ(arg_range("moog_hz", "q"), (std::pair{0.0, 1.0}));
  EXPECT_EQ(arg_range("dcblock_hz", "cutoff_hz"), (std::pair{1.0, 500.0}));
  EXPECT_EQ(arg_range("nope", "q"), std::nullopt);
  EXPECT_EQ(arg_unit("feedback"), ArgUnit::Percent);
  EXPECT_EQ(arg_unit("gain"), ArgUnit::LinearGain);
  EXPECT_EQ(arg_unit("room_size"), ArgUnit::Meters);
  EXPECT_EQ(arg_unit("no_such_arg"), std::nullopt);
  // A structured argument has no unit, so its name is as unknown here as one that does not exist.
  EXPECT_EQ(arg_unit("source"), std::nullopt);
}

// A signature is a selection, not the full argument list. Of the ten numeric arguments of
// oscillator only four appear: freq_hz, which has no default, and the three with a Fixed binding.
// gain_computer has three arguments and still gives an empty signature.
TEST(Lookups, Signatures) {
  using Sig = ArgSignature;
  EXPECT_EQ(arg_signature(*lookup("noise")), Sig{});
  EXPECT_EQ(arg_signature(*lookup("oscillator")),
            (Sig{{"freq_hz", "float"}, {"octave", "int"}, {"unison", "int"}, {"phase", "float"}}));
  EXPECT_EQ(arg_signature(*lookup("lfo")), (Sig{{"rate_hz", "float"}, {"phase", "float"}}));
  EXPECT_EQ(arg_signature(*lookup("gain_computer")), Sig{});
}

TEST(Lookups, VariantGroups) {
  // Every op of the four swappable categories, grouped as the catalogue defines them.
  const std::vector<Names> groups{
      {"noise", "pink_noise", "brown_noise"},
      {"oscillator"},
      {"sample"},
      {"granular"},
      {"fm_op"},
      {"phasor", "lfo", "curve"},
      {"env"},
      {"follow"},
      {"gain_computer", "db_to_lin"},
      {"lin_to_db"},
      {"curve_shape"},
      {"lowpass_hz", "highpass_hz", "bandpass_hz", "notch_hz", "peak_hz", "moog_hz", "allpass_hz"},
      {"bell_hz", "lowshelf_hz", "highshelf_hz"},
      {"morph_hz"},
      {"dcblock_hz"},
  };
  std::set<std::string_view> covered;
  for (const Names& group : groups)
    for (std::string_view name : group) {
      covered.insert(name);
      // Each member must return the whole group, itself included, in catalogue order. An op with
      // no alternatives, such as morph_hz, returns a group of one, which is not the same as having
      // no group.
      EXPECT_EQ(op_variants(name), group) << name;
    }
  for (const auto& op : LEAF_OPS) {
    // The four categories whose ops can be swapped for one another. Membership is checked in both
    // directions, so a new op in one of them fails until it is added to a group above, and an op
    // of another category must not appear in any group.
    const bool swappable = op.category == OpCategory::Oscillator ||
                           op.category == OpCategory::Noise || op.category == OpCategory::Filter ||
                           op.category == OpCategory::Modulator;
    EXPECT_EQ(covered.contains(op.name), swappable) << op.name;
    if (!swappable) {
      EXPECT_EQ(op_variants(op.name), std::nullopt) << op.name;
    }
  }
  // adsr is the only op of the envelope category, and it gets no group at all, where a lone op in
  // a swappable category gets a group of one. The last line shows that case matters here too.
  EXPECT_EQ(op_variants("adsr"), std::nullopt);
  EXPECT_EQ(op_variants("reverb"), std::nullopt);
  EXPECT_EQ(op_variants("LFO"), std::nullopt);
}

TEST(OpHandle, FindsRowsAndArguments) {
  const auto op = Op::from_name("lfo");
  ASSERT_TRUE(op.has_value());
  EXPECT_EQ(op->name(), "lfo");
  // Compares addresses: the handle refers to the row in the table and does not hold a copy of it.
  EXPECT_EQ(&op->def(), lookup("lfo"));
  // Counted from zero, so lfo, the tenth name in CATALOGUE_ORDER, has index 9.
  EXPECT_EQ(op->catalogue_index(), 9u);
  // Two separate lookups of one name give equal handles, so handles can be compared directly
  // instead of by name.
  EXPECT_EQ(op, Op::from_name("lfo"));
  EXPECT_NE(op, Op::from_name("curve"));
  EXPECT_EQ(Op::from_name("Lfo"), std::nullopt);

  EXPECT_EQ(op->arg("rate_hz")->label, "Rate");
  // Numeric and structured arguments are searched separately: content is known only to struct_arg,
  // and rate_hz only to arg. Asking the wrong one gives null, not an error.
  EXPECT_EQ(op->arg("content"), nullptr);
  EXPECT_EQ(op->struct_arg("content")->kind, StructKind::Content);
  EXPECT_EQ(op->struct_arg("rate_hz"), nullptr);
  EXPECT_EQ(op->sync_struct_arg()->name, "sync");
  EXPECT_EQ(op->direction_struct_arg()->name, "direction");
  EXPECT_EQ(op->content_struct_arg()->name, "content");
  EXPECT_EQ(op->sample_struct_arg(), nullptr);
  EXPECT_EQ(op->source_struct_arg(), nullptr);
  // The argument is called ir here and sample in the two players, yet the accessor finds it, so it
  // cannot be going by the name sample. All three have the kind Sample.
  EXPECT_EQ(Op::from_name("convolve")->sample_struct_arg()->name, "ir");
  EXPECT_EQ(Op::from_name("oscillator")->source_struct_arg()->name, "source");
}

TEST(OpHandle, DrawableCurveIsCurveShapeOnly) {
  // Asks every row through its own name, which also needs from_name to find each row of the table,
  // since the result is dereferenced unchecked.
  EXPECT_EQ(
      rows_where([](const LeafOpDef& d) { return Op::from_name(d.name)->is_drawable_curve(); }),
      (Names{"curve_shape"}));
}

TEST(Names, EnumerationTexts) {
  Names categories;
  // Casting the numbers 0 to 7 ties each text to the enumerator's numeric value, so reordering the
  // enumeration fails even when the names stay right. The bound is written by hand: a ninth
  // category would not be visited until both the bound and the list grow.
  for (std::uint8_t c = 0; c < 8; ++c) categories.push_back(name_of(static_cast<OpCategory>(c)));
  EXPECT_EQ(categories, (Names{"oscillator", "noise", "filter", "envelope", "modulator", "amp",
                               "effect", "utility"}));
  Names kinds;
  for (std::uint8_t k = 0; k < 5; ++k) kinds.push_back(name_of(static_cast<OpKind>(k)));
  EXPECT_EQ(kinds, (Names{"source", "filter", "effect", "passthrough", "constant"}));
  EXPECT_EQ(name_of(Emits::passthrough()), "passthrough");
  EXPECT_EQ(Emits::passthrough().code, 255);
  EXPECT_EQ(name_of(Emits::domain(SignalDomain::Gate)), "gate");
  EXPECT_EQ(name_of(InletAcceptance::AudioOnly), "audio_only");
  EXPECT_EQ(name_of(DcBehavior::Accumulates), "accumulates");
  EXPECT_EQ(name_of(StructKind::SpectralMode), "spectral_mode");
  EXPECT_EQ(name_of(ArgUnit::LinearGain), "linear_gain");
  // The word depends only on which kind of range is held, not on its bounds: 0 to 1 reads as int
  // or float according to its type.
  EXPECT_EQ(type_word(ArgRange{IntRange{0, 1}}), "int");
  EXPECT_EQ(type_word(ArgRange{FloatRange{0, 1}}), "float");
  EXPECT_EQ(type_word(ArgRange{EnumRange{}}), "enum");
  // An enumeration has no numeric bounds, so callers of range_bounds must be ready for an empty
  // result.
  EXPECT_EQ(range_bounds(ArgRange{EnumRange{}}), std::nullopt);
}

// ---- Units ------------------------------------------------------------------------------------

constexpr double NONE = std::numeric_limits<double>::quiet_NaN();  // marks "no value" in tables

// One typed text with its unit and the number it must give, in the unit's stored form: 250 ms is
// expected as 0.25 seconds and 50% as 0.5.
struct ParseCase {
  ArgUnit unit;
  std::string_view text;
  double expected;  // NONE: the text must not read
};

// NaN marks a refusal and equals nothing, itself included, so it is recognised with isnan. A table
// that uses this helper therefore cannot expect NaN as a parsed value.
void expect_parse(const ParseCase& c) {
  const auto got = parse(c.unit, c.text);
  if (std::isnan(c.expected)) {
    // The message dereferences got only when it is built, which happens on failure, and failure
    // here means that a value is present.
    EXPECT_FALSE(got.has_value()) << name_of(c.unit) << " '" << c.text << "' gave " << *got;
  } else {
    // ASSERT leaves only this helper, so the loop in the calling test goes on with the next case.
    // It also requires the helper to return void.
    ASSERT_TRUE(got.has_value()) << name_of(c.unit) << " '" << c.text << "'";
    // Allows a few units in the last place, because converted values such as decibels to gain come
    // from rounded arithmetic.
    EXPECT_DOUBLE_EQ(*got, c.expected) << name_of(c.unit) << " '" << c.text << "'";
  }
}

TEST(UnitParse, TypedTextInEachUnit) {
  using U = ArgUnit;
  // A bare number is taken in the unit's stored form, so a percent field reads 50% as 0.5 but 50
  // as 50. A linear gain also accepts decibels: -6 dB becomes 10^(-6/20), about 0.501, while -120
  // dB and anything below it becomes exactly 0. A suffix without a number is refused, and so is a
  // suffix that belongs to another unit.
  const ParseCase cases[] = {
      {U::Hz, "440", 440},
      {U::Hz, "1.5 kHz", 1500},
      {U::Hz, "1.5khz", 1500},
      {U::Hz, "1.5KHZ", 1500},
      {U::Hz, "20 Hz", 20},
      {U::Hz, "kHz", NONE},
      {U::Hz, "5k", NONE},
      {U::Hz, "5 hertz", NONE},
      {U::Hz, "1.2k Hz", NONE},
      {U::Seconds, "250 ms", 0.25},
      {U::Seconds, "250MS", 0.25},
      {U::Seconds, "2s", 2},
      {U::Seconds, "2 s", 2},
      {U::Seconds, ".5", 0.5},
      {U::Seconds, "2 sec", NONE},
      {U::Seconds, "s", NONE},
      {U::Seconds, "ms", NONE},
      {U::Db, "-6 dB", -6},
      {U::Db, "-6db", -6},
      {U::Db, "-6 DB", -6},
      {U::Db, "+3", 3},
      {U::Db, "3 d B", NONE},
      {U::LinearGain, "-6 dB", std::pow(10.0, -0.3)},
      {U::LinearGain, "0.5", 0.5},
      {U::LinearGain, "-120 dB", 0},
      {U::LinearGain, "-130db", 0},
      {U::LinearGain, "-119 dB", std::pow(10.0, -119.0 / 20.0)},
      {U::LinearGain, "db", NONE},
      {U::Percent, "50%", 0.5},
      {U::Percent, " 50 % ", 0.5},
      {U::Percent, "0.5", 0.5},
      {U::Percent, "50", 50},
      {U::Percent, "%", NONE},
      {U::Ratio, "4:1", 4},
      {U::Ratio, "4:", 4},
      {U::Ratio, "4", 4},
      {U::Ratio, "4/1", NONE},
      {U::Multiplier, "2x", 2},
      {U::Multiplier, "2X", 2},
      {U::Multiplier, "2×", 2},
      {U::Multiplier, "2 x", 2},
      {U::Meters, "20 m", 20},
      {U::Meters, "20M", 20},
      {U::Meters, "20 km", NONE},
      {U::Beats, "1.5 beats", 1.5},
      {U::Beats, "1 beat", 1},
      {U::Beats, "2 BEATS", 2},
      {U::Plain, "0.3", 0.3},
      {U::Plain, "  -1e3 ", -1000},
      {U::Plain, "3 Hz", NONE},
      {U::Plain, "", NONE},
  };
  for (const auto& c : cases) expect_parse(c);
  // Checks the conversion against a decimal number, so that it does not rest only on the pow
  // expression in the table.
  EXPECT_NEAR(*parse(U::LinearGain, "-6 dB"), 0.501187, 1e-6);
}

// The number itself follows a strict decimal grammar: sign, digits, fraction, exponent, or the
// words inf/infinity/nan. The C library's laxer forms (hex, leading blanks inside, partial reads)
// are refused.
TEST(UnitParse, StrictNumberGrammar) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view text;
    double expected;
  };
  // Numbers beyond the range of a double are accepted, not refused: 1e400 becomes infinity and
  // 1e-400 becomes 0. In 0.000001e-330 the fraction and the exponent together give 1e-336, which
  // is also too small and becomes 0. No white space is trimmed at this level, so 1.5 with a line
  // break after it is refused, although parse accepts such a text.
  const Case cases[] = {
      {"440", 440},   {"-6", -6},           {"+3", 3},        {".5", 0.5},     {"5.", 5},
      {"1e3", 1000},  {"1E+3", 1000},       {"2.5e-1", 0.25}, {"-.5e1", -5},   {"007", 7},
      {"inf", inf},   {"-Infinity", -inf},  {"+INF", inf},    {"1e400", inf},  {"-1e400", -inf},
      {"1e-400", 0},  {"0.000001e-330", 0}, {"1,000", NONE},  {"1 000", NONE}, {"0x10", NONE},
      {"1e", NONE},   {"1e+", NONE},        {".", NONE},      {"-", NONE},     {"+", NONE},
      {"e3", NONE},   {"--1", NONE},        {"+-1", NONE},    {"1.2.3", NONE}, {"infinit", NONE},
      {"nanx", NONE}, {"1_000", NONE},      {"½", NONE},      {"1.5\n", NONE}, {"", NONE},
  };
  for (const Case& c : cases) {
    const auto got = parse_number(c.text);
    if (std::isnan(c.expected)) {
      EXPECT_FALSE(got.has_value()) << "'" << c.text << "'";
    } else {
      ASSERT_TRUE(got.has_value()) << "'" << c.text << "'";
      EXPECT_EQ(*got, c.expected) << "'" << c.text << "'";
      // EXPECT_EQ treats 0 and -0 as equal, so the sign is compared separately; the tiny positive
      // numbers must become a positive zero.
      EXPECT_EQ(std::signbit(*got), std::signbit(c.expected)) << "'" << c.text << "'";
    }
  }
  // Texts that really mean NaN are tested apart from the table, where NaN stands for a refused
  // text. A sign is allowed and case does not matter.
  for (std::string_view nan_text : {"nan", "NaN", "-nan", "+NAN"}) {
    const auto got = parse_number(nan_text);
    ASSERT_TRUE(got.has_value()) << nan_text;
    EXPECT_TRUE(std::isnan(*got)) << nan_text;
  }
  // Nearest double, not a truncated one.
  EXPECT_EQ(*parse_number("0.1"), 0.1);
  // This is the smallest normal double, where a reader that loses precision or flushes small
  // values to zero would miss the exact result.
  EXPECT_EQ(*parse_number("2.2250738585072014e-308"), std::numeric_limits<double>::min());
}

TEST(UnitParse, TrimsUnicodeWhiteSpaceOnly) {
  // No-break space, ideographic space, line separator and a tab around the text.
  EXPECT_EQ(parse(ArgUnit::Hz, "\u00a0440 Hz\u3000"), 440.0);
  EXPECT_EQ(parse(ArgUnit::Plain, "\u2028\t12\n"), 12.0);
  // White space between number and suffix is trimmed by the same Unicode rule as at the ends.
  EXPECT_EQ(parse(ArgUnit::Seconds, "250\u2009ms"), 0.25);  // thin space before the suffix
  // A zero-width space is not white space, and neither is a lone continuation byte.
  EXPECT_EQ(parse(ArgUnit::Plain, "\u200b12"), std::nullopt);
  // The byte 0x80 is not a complete UTF-8 character. It has to stay in the text and make the
  // number invalid, not be dropped in the trimming.
  EXPECT_EQ(parse(ArgUnit::Plain, "12\x80"), std::nullopt);
  // Lower-casing touches ASCII only: a non-ASCII capital does not match a suffix.
  EXPECT_EQ(parse(ArgUnit::Meters, "20 Ｍ"), std::nullopt);
}

// The suffixes are tried in the order given, and the first that matches is cut off for good. If
// what is left is not a number, the text is refused without trying the rest.
TEST(UnitParse, FirstMatchingSuffixDecides) {
  const std::string_view beats[] = {"beats", "beat"};
  EXPECT_EQ(parse_number_allowing_unit("2 beats", beats), 2.0);
  // "beat" would match "2 beats" only after dropping "s"; the earlier suffix already decided.
  const std::string_view reversed[] = {"s", "beats"};
  // Cutting s from 2 beats leaves 2 beat, which is no number, and beats is never tried. For the
  // same reason a list with both ms and s needs ms first, or 250 ms would be cut to 250 m and
  // refused.
  EXPECT_EQ(parse_number_allowing_unit("2 beats", reversed), std::nullopt);
  const std::string_view none[] = {"hz"};
  // The suffix may be left out, and the text is trimmed first.
  EXPECT_EQ(parse_number_allowing_unit(" 7 ", none), 7.0);
  EXPECT_EQ(parse_number_allowing_unit("7 HZ", none), 7.0);
  // Once the suffix is cut nothing is left, and an empty number is refused, not read as zero.
  EXPECT_EQ(parse_number_allowing_unit("hz", none), std::nullopt);
}

TEST(UnitFormat, ValueTexts) {
  using U = ArgUnit;
  struct Case {
    ArgUnit unit;
    double value;
    std::string_view text;
  };
  // The unit shown can depend on the size of the value: from 1000 up hertz become kHz, and below 1
  // seconds become ms. A linear gain is shown in decibels, so 0.5 gives 20·log10(0.5), about
  // -6.02, printed as -6.0 dB. Formatting is not the inverse of parsing near silence: 0.0001 is
  // -80 dB yet prints as -inf dB, while parse still turns -119 dB into a gain above zero. Decibels
  // keep their sign even when they round to zero, so -0.04 prints as -0.0 dB.
  const Case cases[] = {
      {U::Hz, 440, "440 Hz"},
      {U::Hz, 999.6, "1000 Hz"},  // the threshold is tested before rounding
      {U::Hz, 1000, "1.00 kHz"},
      {U::Hz, 1200, "1.20 kHz"},
      {U::Hz, 0.5, "0 Hz"},  // ties go to even
      {U::Hz, 2.5, "2 Hz"},
      {U::Seconds, 0.25, "250 ms"},
      {U::Seconds, 1, "1.00 s"},
      {U::Seconds, 0.9999, "1000 ms"},
      {U::Db, 3, "+3.0 dB"},
      {U::Db, 0, "+0.0 dB"},
      {U::Db, -6.02, "-6.0 dB"},
      {U::Db, -0.04, "-0.0 dB"},
      {U::LinearGain, 1, "+0.0 dB"},
      {U::LinearGain, 0.5, "-6.0 dB"},
      {U::LinearGain, 2, "+6.0 dB"},
      {U::LinearGain, 0.0001, "-inf dB"},
      {U::LinearGain, 0, "-inf dB"},
      {U::LinearGain, -1, "-inf dB"},
      {U::Percent, 0.5, "50%"},
      {U::Percent, 1, "100%"},
      {U::Ratio, 4, "4.0:1"},
      {U::Multiplier, 2, "2.0×"},
      {U::Meters, 20, "20 m"},
      {U::Beats, 1, "1.00 beat"},
      {U::Beats, 2, "2.00 beat"},
      {U::Plain, 0.3, "0.30"},
      {U::Plain, 0.125, "0.12"},  // exact binary tie, to even
      {U::Plain, 0.135, "0.14"},  // 0.135 is stored just above the tie
      {U::Plain, -2, "-2.00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format(c.unit, c.value), c.text) << name_of(c.unit) << " " << c.value;
}

// NaN fails every ordered comparison, which fits the units expected here: it is not counted as
// 1000 or more, so it stays in Hz, nor as below 1, so it stays in s. Infinity passes the first
// threshold and is shown in kHz.
TEST(UnitFormat, NonFiniteValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(format(ArgUnit::Hz, nan), "NaN Hz");
  EXPECT_EQ(format(ArgUnit::Seconds, nan), "NaN s");
  EXPECT_EQ(format(ArgUnit::Hz, inf), "inf kHz");
  EXPECT_EQ(format(ArgUnit::Db, inf), "+inf dB");
  EXPECT_EQ(format(ArgUnit::Db, -inf), "-inf dB");
  EXPECT_EQ(format(ArgUnit::LinearGain, inf), "+inf dB");
  // 1e300 has 301 digits before the point, and the point with two decimals makes 304 characters. A
  // short fixed buffer would cut the text.
  EXPECT_EQ(format(ArgUnit::Plain, 1e300).size(), 304u);  // a huge value still formats in full
}

}  // namespace
}  // namespace tovix::dsp_ir
