/*
 * Checks how DSP expressions are read from JSON and how they agree with the leaf catalogue. A
 * typical test turns a text into a Json value with parse, passes it to read_expr through read or
 * read_nested, and then looks at the resulting variant or at the error message. ROWS fixes the
 * order of the variants and their catalogue rows, and the tests that walk all leaves build their
 * inputs from forms::forms(). The nesting tests build their values in memory instead of parsing
 * them.
 */
#include "tovix/dsp_ir/expr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "expr_forms.hpp"
#include "tovix/dsp_ir/leaf_access.hpp"
#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/json/json.hpp"

namespace tovix::dsp_ir {
namespace {

namespace json = tovix::json;
using E = DspExpr;

// Two 16-bit samples, 0 and 0.5, at 48 kHz.
constexpr std::string_view SAMPLE = R"({"rate": 48000, "pcm16": "AAAAQA=="})";

// Swaps each SAMPLE mark in the text for the JSON object held in the constant of that name. The
// search restarts from the beginning after each replacement, and it ends because the inserted
// object does not itself contain the mark.
std::string with_sample(std::string_view text) {
  std::string out(text);
  const std::string mark = "SAMPLE";
  for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark))
    out.replace(at, mark.size(), SAMPLE);
  return out;
}

json::Json parse(std::string_view text) {
  json::Result<json::Json> v = json::parse_value(with_sample(text));
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Json();
}

// Parses into a value first, so errors from here carry no text position, which expect_messages
// relies on. This way of reading also applies the top-level rule that a tag must be a name.
json::Result<DspExpr> read(std::string_view text) {
  return read_expr(parse(text));
}

// Reads `text` as an element of a chain's stages, where nested reading rules apply.
json::Result<DspExpr> read_nested(std::string_view text) {
  // The buffered mode lets a tag be a variant index, as in [66] for pass. The temporary Json lives
  // until the full expression ends, so the view stays valid during the read.
  return read_expr(json::View(parse(text)), json::ReadContext{json::ReadMode::buffered, 0});
}

// Fetches a numeric argument by its catalogue name. A missing or non-numeric argument is recorded
// as a failure and yields NaN, which equals nothing, so the caller's own equality check fails as
// well while the test keeps running.
double number(const DspExpr& e, std::string_view arg) {
  const LeafArg* a = leaf_arg(e, arg);
  EXPECT_NE(a, nullptr) << arg;
  if (a == nullptr || !a->is_number()) {
    ADD_FAILURE() << arg << " is not a number";
    return std::nan("");
  }
  return *a->as_number();
}

// ---- The variant table ----------------------------------------------------------------------------

struct Row {
  std::size_t index;
  std::string_view tag;
  std::string_view type;
  int catalogue_row;  // -1 for combinators
};

// Expected table in variant order; all_tags walks it by position, so the rows must stay sorted by
// index. Catalogue rows do not run in step with it: note_hz is variant 13 but row 12, while phasor
// is variant 16 and row 8. Adding or moving a variant means changing this table, and it can also
// shift the numeric tags used in the tests below.
const std::vector<Row> ROWS = {
    {0, "chain", "Chain", -1},
    {1, "parallel", "Parallel", -1},
    {2, "bus", "Bus", -1},
    {3, "branch", "Branch", -1},
    {4, "feedback", "Feedback", -1},
    {5, "noise", "Noise", 0},
    {6, "oscillator", "Oscillator", 1},
    {7, "sample", "Sample", 2},
    {8, "granular", "Granular", 3},
    {9, "convolve", "Convolve", 4},
    {10, "pink_noise", "PinkNoise", 5},
    {11, "brown_noise", "BrownNoise", 6},
    {12, "dc", "Dc", 7},
    {13, "note_hz", "NoteHz", 12},
    {14, "ext_in", "ExtIn", 13},
    {15, "adsr", "Adsr", 14},
    {16, "phasor", "Phasor", 8},
    {17, "lfo", "Lfo", 9},
    {18, "env", "Env", 10},
    {19, "curve", "Curve", 11},
    {20, "lowpass_hz", "LowpassHz", 15},
    {21, "highpass_hz", "HighpassHz", 16},
    {22, "bandpass_hz", "BandpassHz", 17},
    {23, "notch_hz", "NotchHz", 18},
    {24, "peak_hz", "PeakHz", 19},
    {25, "bell_hz", "BellHz", 20},
    {26, "lowshelf_hz", "LowshelfHz", 21},
    {27, "highshelf_hz", "HighshelfHz", 22},
    {28, "morph_hz", "MorphHz", 23},
    {29, "dcblock_hz", "DcblockHz", 24},
    {30, "delay", "Delay", 25},
    {31, "follow", "Follow", 26},
    {32, "gain_computer", "GainComputer", 27},
    {33, "lin_to_db", "LinToDb", 28},
    {34, "db_to_lin", "DbToLin", 29},
    {35, "gain_db", "GainDb", 30},
    {36, "clip", "Clip", 31},
    {37, "saturate", "Saturate", 32},
    {38, "exciter", "Exciter", 33},
    {39, "bitcrush", "Bitcrush", 34},
    {40, "wavefolder", "Wavefolder", 35},
    {41, "normalize", "Normalize", 36},
    {42, "drywet", "Drywet", 37},
    {43, "vca", "Vca", 38},
    {44, "scale", "Scale", 39},
    {45, "fm_op", "FmOp", 40},
    {46, "curve_shape", "CurveShape", 41},
    {47, "spectral", "Spectral", 42},
    {48, "autotune", "Autotune", 43},
    {49, "compressor", "Compressor", 44},
    {50, "upward_compressor", "UpwardCompressor", 45},
    {51, "moog_hz", "MoogHz", 46},
    {52, "allpass_hz", "AllpassHz", 47},
    {53, "limiter", "Limiter", 48},
    {54, "glue", "Glue", 49},
    {55, "chorus", "Chorus", 50},
    {56, "ensemble", "Ensemble", 51},
    {57, "reverb", "Reverb", 52},
    {58, "reverb_stereo", "ReverbStereo", 53},
    {59, "pan", "Pan", 54},
    {60, "widener", "Widener", 55},
    {61, "ping_pong", "PingPong", 56},
    {62, "mid_side", "MidSide", 57},
    {63, "pluck", "Pluck", 58},
    {64, "flanger", "Flanger", 59},
    {65, "phaser", "Phaser", 60},
    {66, "pass", "Pass", 61},
};

TEST(ExprVariants, TagsTypesAndCatalogueRows) {
  // Stops the test on a size mismatch, since the loop uses each row's index to reach into the tag
  // and form tables and a longer ROWS could run past them.
  ASSERT_EQ(ROWS.size(), DSP_EXPR_VARIANT_COUNT);
  const auto& table = forms::forms();
  for (const Row& r : ROWS) {
    SCOPED_TRACE(r.tag);
    EXPECT_EQ(DSP_EXPR_TAGS[r.index], r.tag);
    EXPECT_EQ(table[r.index].index, r.index);
    EXPECT_EQ(table[r.index].tag, r.tag);
    EXPECT_EQ(table[r.index].type, r.type);
    const LeafOpDef* row = lookup(r.tag);
    // Chain, parallel, bus, branch and feedback must be absent from the catalogue, so a lookup by
    // their tags gives null.
    if (r.catalogue_row < 0) {
      EXPECT_EQ(row, nullptr);
      EXPECT_EQ(table[r.index].shape, forms::Shape::Combinator);
    } else {
      ASSERT_NE(row, nullptr);
      // Compares addresses rather than contents: lookup must return the entry in LEAF_OPS itself,
      // at the expected row.
      EXPECT_EQ(row, &LEAF_OPS[static_cast<std::size_t>(r.catalogue_row)]);
    }
  }
}

// op_tag of a read expression of every unit variant and of the array form's index tags.
TEST(ExprVariants, OpTagOfReadExpressions) {
  for (const Row& r : ROWS) {
    if (forms::forms()[r.index].shape != forms::Shape::Unit) continue;
    // The array holds just the tag, for example [66] for pass, which is complete for a variant
    // without fields. The nested reader is needed because the top-level one refuses a number as
    // tag.
    auto e = read_nested("[" + std::to_string(r.index) + "]");
    ASSERT_TRUE(e) << e.error().bare_message();
    EXPECT_EQ(op_tag(*e), r.tag);
    EXPECT_EQ(e->index(), r.index);
  }
  auto chain = read(R"({"op": "chain", "stages": []})");
  ASSERT_TRUE(chain);
  EXPECT_EQ(op_tag(*chain), "chain");
  ASSERT_NE(chain->get_if<E::Chain>(), nullptr);
  EXPECT_TRUE(chain->get_if<E::Chain>()->stages.empty());
}

// Every leaf's fields are its catalogue arguments: the numeric ones in catalogue order, then the
// struct ones, and a numeric field is defaulted exactly when the catalogue has a default.
TEST(ExprVariants, LeafFieldsAgreeWithTheCatalogue) {
  for (const forms::Form& f : forms::forms()) {
    if (f.shape == forms::Shape::Combinator) continue;
    SCOPED_TRACE(std::string(f.tag));
    const LeafOpDef* row = lookup(f.tag);
    ASSERT_NE(row, nullptr);
    // Compared as a vector, so the order of the numeric fields must match the catalogue as well as
    // their names.
    std::vector<std::string> numeric;
    for (const LeafArgDef& a : row->args) numeric.emplace_back(a.name);
    EXPECT_EQ(f.numeric, numeric);
    // Compared as a set, because struct fields sit at their own places among the numbers, as sync
    // and direction do between rate_hz and phase in phasor.
    std::set<std::string> all(numeric.begin(), numeric.end());
    for (const StructArgDef& s : row->struct_args) all.emplace(s.name);
    EXPECT_EQ(std::set<std::string>(f.keys.begin(), f.keys.end()), all);
    for (std::size_t i = 0; i < f.keys.size(); ++i) {
      // Gives null for a struct argument, which has no numeric catalogue default, so those are
      // left out of this check.
      const LeafArgDef* a = find_arg(*row, f.keys[i]);
      if (a != nullptr) {
        EXPECT_EQ(f.required[i], !a->default_value.has_value()) << f.keys[i];
      }
    }
  }
}

// A struct argument's JSON for the minimal reads below.
std::string struct_value(std::string_view key) {
  // A struct field that is required by some leaf needs an entry here. For any other key the tests
  // below write 7, which suits numeric fields.
  if (key == "sample" || key == "ir") return std::string(SAMPLE);
  if (key == "points") return R"([{"x": 0, "y": 0}, [1, 1]])";
  if (key == "mode") return R"({"type": "freeze", "amount": 1})";
  if (key == "key") return R"("a")";
  if (key == "scale") return R"("major")";
  return "";
}

// With only its required fields given, every leaf reads, and each absent numeric field holds the
// catalogue default of its own op and argument as a number.
TEST(ExprDefaults, AbsentNumericFieldsTakeTheCatalogueDefault) {
  for (const forms::Form& f : forms::forms()) {
    // Combinators have no catalogue row and unit variants have no fields, so neither has defaults
    // to check.
    if (f.shape != forms::Shape::Leaf) continue;
    SCOPED_TRACE(std::string(f.tag));
    // Builds the smallest accepted object, for example {"op": "lowpass_hz", "cutoff_hz": 7, "q":
    // 7}. Defaulted fields are left out, numeric and struct ones alike.
    std::string text = R"({"op": ")" + std::string(f.tag) + "\"";
    for (std::size_t i = 0; i < f.keys.size(); ++i) {
      if (!f.required[i]) continue;
      std::string v = struct_value(f.keys[i]);
      // The number 7 differs from every default listed in FunctionsReadTheirCatalogueEntries,
      // which tells a given value from one of those defaults.
      text += ", \"" + f.keys[i] + "\": " + (v.empty() ? "7" : v);
    }
    text += "}";
    auto e = read(text);
    ASSERT_TRUE(e) << text << ": " << e.error().bare_message();
    const LeafOpDef* row = lookup(f.tag);
    for (const LeafArgDef& a : row->args) {
      const double got = number(*e, a.name);
      if (a.default_value) {
        EXPECT_EQ(got, *a.default_value) << a.name;
      } else {
        EXPECT_EQ(got, 7.0) << a.name;
      }
    }
  }
}

// The array form of every leaf, given elements up to its last required field and no further:
// the elements fill the fields by position (a defaulted field before the last required one takes
// its element), and every field after the last element takes its default.
TEST(ExprDefaults, ShortArraysFillTheRestFromTheCatalogue) {
  for (const forms::Form& f : forms::forms()) {
    if (f.shape != forms::Shape::Leaf) continue;
    SCOPED_TRACE(std::string(f.tag));
    // Ends at the last required field, not at the count of required ones, because an array cannot
    // skip a place. With fields that are required, defaulted and required, given becomes 3.
    std::size_t given = 0;  // elements after the tag
    for (std::size_t i = 0; i < f.keys.size(); ++i)
      if (f.required[i]) given = i + 1;
    std::string text = "[\"" + std::string(f.tag) + "\"";
    for (std::size_t i = 0; i < given; ++i) {
      // A defaulted struct field placed before the last required one would be handed 7 unless
      // struct_value knows its key, so a new op with such a layout needs an entry there.
      const std::string v = struct_value(f.keys[i]);
      text += ", " + (v.empty() ? std::string("7") : v);
    }
    text += "]";
    auto e = read(text);
    ASSERT_TRUE(e) << text << ": " << e.error().bare_message();
    EXPECT_EQ(e->index(), f.index);
    const LeafOpDef* row = lookup(f.tag);
    for (const LeafArgDef& a : row->args) {
      // Finds the argument's place among all fields, because struct fields also take up places: in
      // phasor, phase is the second number but the fourth field.
      std::size_t position = 0;
      while (position < f.keys.size() && f.keys[position] != a.name) ++position;
      const double got = number(*e, a.name);
      // Places count from 0, so those below given had an element; a defaulted field among them
      // holds 7, not its default.
      if (position < given) {
        EXPECT_EQ(got, 7.0) << a.name;
      } else {
        // Guards the dereference on the next line and also states the rule that a numeric field
        // past the last required one must have a default.
        ASSERT_TRUE(a.default_value.has_value()) << a.name;
        EXPECT_EQ(got, *a.default_value) << a.name;
      }
    }
  }
}

TEST(ExprDefaults, FunctionsReadTheirCatalogueEntries) {
  struct Case {
    LeafArg (*fn)();
    double value;
  };
  const Case cases[] = {
      {key_default, 0},
      {tune_default, 0},
      {phase_default, 0},
      {unison_default, 1},
      {default_full_mix, 1},
      {default_half_mix, 0.5},
      {default_vca_gain, 0},
      {default_zero_arg, 0},
      {drywet_mix_default, 0.5},
      {drywet_wet_default, 0},
      {fm_feedback_default, 0},
      {pulse_width_default, 0.5},
      {default_sample_speed, 1},
      {fm_phase_mod_default, 0},
      {scale_factor_default, 1},
      {scale_offset_default, 0},
      {osc_phase_mod_default, 0},
      {normalize_time_default, 0.3},
      {adsr_fall_curve_default, 3.5},
      {autotune_retune_default, 0.03},
      {lin_to_db_floor_default, -120},
      {normalize_target_default, 0.3},
      {adsr_attack_curve_default, 0},
      {autotune_strength_default, 1},
      {gain_computer_knee_default, 6},
      {bitcrush_downsample_default, 1},
      {gain_computer_ratio_default, 4},
      {gain_computer_threshold_default, -20},
  };
  for (const Case& c : cases) {
    const LeafArg a = c.fn();
    ASSERT_TRUE(a.is_number());
    // The comparison is exact, so a catalogue 0.3 must be held as the double 0.3, not as a float
    // widened to one.
    EXPECT_EQ(*a.as_number(), c.value);
  }
}

// A catalogue lacking a default is a broken invariant of the program's own data.
constexpr LeafArgDef FLOOR_WITHOUT_DEFAULT[] = {
    LeafArgDef{.name = "floor_db", .range = FloatRange{-200.0, 0.0}, .required = true},
};
// Lacks a default in two ways: lin_to_db has floor_db without a default value, and noise has no
// arguments. The op vca is left out entirely, which gives the third case below.
constexpr LeafOpDef BROKEN_CATALOGUE[] = {
    LeafOpDef{.name = "lin_to_db", .args = FLOOR_WITHOUT_DEFAULT},
    LeafOpDef{.name = "noise"},
};

// EXPECT_DEATH runs the call in a child process and matches its error output against a regular
// expression, hence the escaped dots. An argument without a default, an op without the argument
// and an unknown op must all stop the program with the same wording.
TEST(ExprDefaultsDeathTest, MissingCatalogueDefaultStops) {
  EXPECT_DEATH((void)catalog_default(BROKEN_CATALOGUE, "lin_to_db", "floor_db"),
               "catalog is missing default for lin_to_db\\.floor_db");
  EXPECT_DEATH((void)catalog_default(BROKEN_CATALOGUE, "noise", "gain"), "catalog is missing default for noise\\.gain");
  EXPECT_DEATH((void)catalog_default(BROKEN_CATALOGUE, "vca", "gain"), "catalog is missing default for vca\\.gain");
}

// ---- Reader messages --------------------------------------------------------------------------------

std::string all_tags() {
  // Gives the list that follows the word expected in unknown-variant messages, with each tag in
  // backquotes. It keeps the order of ROWS, so those messages are also tied to the variant order.
  std::string out = "one of ";
  for (std::size_t i = 0; i < ROWS.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`" + std::string(ROWS[i].tag) + "`";
  }
  return out;
}

// The JSON is a view and refers to string literals here, while the message owns its text because
// some are put together at run time with all_tags.
struct MessageCase {
  std::string_view json;
  std::string message;
};

// Reads each input, expects it to fail and compares the whole message. The nested flag selects
// whether index tags are admitted at the outermost level.
void expect_messages(const std::vector<MessageCase>& cases, bool nested) {
  for (const MessageCase& c : cases) {
    auto e = nested ? read_nested(c.json) : read(c.json);
    if (e) {
      ADD_FAILURE() << c.json << " read without error";
      continue;
    }
    EXPECT_EQ(e.error().bare_message(), c.message) << c.json;
    // The inputs were turned into values before reading, so there is no line or column to report;
    // MembersFromTextCarryPositions covers reading with positions.
    EXPECT_FALSE(e.error().position().has_value()) << c.json;
  }
}

// Message for a numeric argument that fits none of its three forms. It replaces the fault found
// inside, apart from the nesting limit checked in NestingIsBounded.
const std::string LEAF_ARG = "data did not match any variant of untagged enum LeafArg";

// Covers the outer frame: whether the value is an object or array, has a tag, and has a known one,
// and then the combinators. Some inputs hold two faults, to fix which one is reported. Length
// messages do not count the tag, so ["chain", [], 1] has length 2. Index 66 is the last of the 67
// variants, so 67 is out of range, while -1 and 20.0 are refused as identifiers even where indexes
// are allowed.
TEST(ExprReader, FrameMessages) {
  expect_messages(
      {
          {R"("pass")", "invalid type: string \"pass\", expected internally tagged enum DspExpr"},
          {"5", "invalid type: integer `5`, expected internally tagged enum DspExpr"},
          {"null", "invalid type: null, expected internally tagged enum DspExpr"},
          {R"({"cutoff_hz": 1000, "q": 1})", "missing field `op`"},
          {"[]", "missing field `op`"},
          {R"({"op": "Pass"})", "unknown variant `Pass`, expected " + all_tags()},
          {R"(["lowpass"])", "unknown variant `lowpass`, expected " + all_tags()},
          // At the top level the tag must be a name.
          {R"({"op": 66})", "invalid type: integer `66`, expected variant identifier"},
          {"[20, 1000, 0.7]", "invalid type: integer `20`, expected variant identifier"},
          {R"({"op": null})", "invalid type: null, expected variant identifier"},
          {R"({"op": ["pass"]})", "invalid type: sequence, expected variant identifier"},
          // A bad tag is reported before any fault of the other members.
          {R"({"a": {"op": 1}, "op": "nope"})", "unknown variant `nope`, expected " + all_tags()},
          {R"({"a": 1, "op": "lowpass_hz", "q": "x"})", "unknown field `a`, expected `cutoff_hz` or `q`"},
          // Combinators.
          {R"({"op": "chain"})", "missing field `stages`"},
          {R"({"op": "parallel"})", "missing field `branches`"},
          {R"({"op": "feedback"})", "missing field `body`"},
          {R"({"op": "chain", "stages": {}})", "invalid type: map, expected a sequence"},
          {R"({"op": "bus", "branches": "pass"})", "invalid type: string \"pass\", expected a sequence"},
          {R"({"op": "chain", "stages": [], "x": 1})", "unknown field `x`, expected `stages`"},
          {R"(["chain", [], 1])", "invalid length 2, expected 1 element in sequence"},
          {R"(["feedback"])", "invalid length 0, expected struct variant DspExpr::Feedback with 1 element"},
          // Inside stages, branches and bodies a fault keeps its own message.
          {R"({"op": "chain", "stages": ["pass"]})",
           "invalid type: string \"pass\", expected internally tagged enum DspExpr"},
          {R"({"op": "chain", "stages": [{"op": 66}, {"op": 67}]})",
           "invalid value: integer `67`, expected variant index 0 <= i < 67"},
          {R"({"op": "branch", "branches": [[-1]]})", "invalid type: integer `-1`, expected variant identifier"},
          {R"({"op": "branch", "branches": [[20.0, 1, 2]]})",
           "invalid type: floating point `20.0`, expected variant identifier"},
          {R"({"op": "feedback", "body": {"op": "lowpass_hz", "cutoff_hz": 1}})", "missing field `q`"},
          {R"({"op": "feedback", "body": null})", "invalid type: null, expected internally tagged enum DspExpr"},
          // Unit variants take no elements in the array form.
          {R"(["pass", 1])", "invalid length 1, expected 0 elements in sequence"},
          {R"(["clip", 1, 2])", "invalid length 2, expected 0 elements in sequence"},
      },
      false);
}

// Covers the fields of leaves. Expected keys are named plainly when there is one, joined with "or"
// when there are two, and listed after "one of" from three on. In scale, the alias gain is listed
// as a key, yet giving it beside factor is a duplicate of factor, and the array form still has 2
// elements. Too few array elements name the struct variant, as for lowpass_hz with 1 of 2, while
// too many give the accepted count in sequence.
TEST(ExprReader, FieldMessages) {
  expect_messages(
      {
          // Unknown keys list the accepted keys in field order.
          {R"({"op": "lowpass_hz", "cutoff_hz": 1000, "q": 0.7, "gain_db": 3})",
           "unknown field `gain_db`, expected `cutoff_hz` or `q`"},
          {R"({"op": "peak_hz", "cutoff_hz": 800, "q": 2, "gain_db": 6})",
           "unknown field `gain_db`, expected `cutoff_hz` or `q`"},
          {R"({"op": "dcblock_hz", "cutoff_hz": 10, "q": 0.7})", "unknown field `q`, expected `cutoff_hz`"},
          {R"({"op": "scale", "x": 1})", "unknown field `x`, expected one of `factor`, `gain`, `offset`"},
          {R"({"op": "scale", "factor": 2, "mix": 1})",
           "unknown field `mix`, expected one of `factor`, `gain`, `offset`"},
          {R"({"op": "gain_computer", "knee": 3})",
           "unknown field `knee`, expected one of `threshold_db`, `ratio`, `knee_db`"},
          {R"({"op": "limiter", "attack": 0.001, "release_s": 0.1})",
           "unknown field `attack`, expected `attack_s` or `release_s`"},
          {R"({"op": "saturate", "drive": 2, "mix": 0.5})", "unknown field `mix`, expected `drive`"},
          {R"({"op": "saturate", "zz": 1})", "unknown field `zz`, expected `drive`"},
          {R"({"op": "saturate", "Drive": 1})", "unknown field `Drive`, expected `drive`"},
          {R"({"op": "lfo", "rate": 1})",
           "unknown field `rate`, expected one of `rate_hz`, `content`, `sync`, `direction`, `phase`"},
          {R"({"op": "lfo", "rate_hz": 1, "position": 0})",
           "unknown field `position`, expected one of `rate_hz`, `content`, `sync`, `direction`, `phase`"},
          {R"({"op": "oscillator", "freq_hz": 1, "gain": 1})",
           "unknown field `gain`, expected one of `freq_hz`, `width`, `position`, `octave`, `detune`, `unison`, "
           "`unison_detune`, `unison_width`, `phase`, `phase_mod`, `source`"},
          {R"({"op": "pan", "pan": 0.2, "width": 1})", "unknown field `width`, expected `pan`"},
          {R"({"op": "mid_side", "width": 1.5, "mix": 1})", "unknown field `mix`, expected `width`"},
          {R"({"op": "autotune", "key": "c", "scale": "major", "x": 1})",
           "unknown field `x`, expected one of `key`, `scale`, `strength`, `retune_s`"},
          // The alias names the field it stands for.
          {R"({"op": "scale", "factor": 1, "gain": 2})", "duplicate field `factor`"},
          // The first absent required field in field order.
          {R"({"op": "dc"})", "missing field `value`"},
          {R"({"op": "oscillator", "width": 0.1, "source": {"analog": {"shape": "saw"}}})", "missing field `freq_hz`"},
          {R"({"op": "lowpass_hz", "cutoff_hz": 1000})", "missing field `q`"},
          {R"({"op": "bell_hz", "gain_db": 3})", "missing field `cutoff_hz`"},
          {R"({"op": "morph_hz", "cutoff_hz": 1, "q": 1})", "missing field `morph`"},
          {R"({"op": "spectral"})", "missing field `mode`"},
          {R"({"op": "autotune", "scale": "major"})", "missing field `key`"},
          {R"({"op": "autotune", "key": "c"})", "missing field `scale`"},
          {R"({"op": "compressor", "ratio": 4})", "missing field `threshold_db`"},
          {R"({"op": "sample", "speed": 1})", "missing field `sample`"},
          {R"({"op": "granular", "grain_size_ms": 1, "density_hz": 1, "pitch": 1})", "missing field `sample`"},
          {R"({"op": "curve_shape", "phase": 0})", "missing field `points`"},
          {R"({"op": "convolve", "mix": 0.3})", "missing field `ir`"},
          {R"({"op": "delay", "sync": {"mode": "free"}})", "missing field `time_s`"},
          {R"({"op": "ping_pong", "time_s": 0.3})", "missing field `feedback`"},
          {R"({"op": "chorus", "mod_hz": 1.0})", "missing field `separation_s`"},
          {R"({"op": "flanger", "rate_hz": 1.0, "feedback": 0.5, "max_delay_s": 0.005})",
           "missing field `min_delay_s`"},
          {R"({"op": "phaser", "rate_hz": 1})", "missing field `feedback`"},
          // Array form: running out at a required field, and elements left over.
          {R"(["dc"])", "invalid length 0, expected struct variant DspExpr::Dc with 1 element"},
          {R"(["lowpass_hz", 1000])", "invalid length 1, expected struct variant DspExpr::LowpassHz with 2 elements"},
          {R"(["lowpass_hz", 1000, 0.7, 1])", "invalid length 3, expected 2 elements in sequence"},
          {R"(["dcblock_hz"])", "invalid length 0, expected struct variant DspExpr::DcblockHz with 1 element"},
          {R"(["bell_hz", 1000, 1, 3, 0])", "invalid length 4, expected 3 elements in sequence"},
          {R"(["scale", 2, 0, 1])", "invalid length 3, expected 2 elements in sequence"},
          {R"(["bitcrush"])", "invalid length 0, expected struct variant DspExpr::Bitcrush with 2 elements"},
          {R"(["exciter", 0.3])", "invalid length 1, expected struct variant DspExpr::Exciter with 2 elements"},
          {R"(["vca", 0.5, 1])", "invalid length 2, expected 1 element in sequence"},
          {R"(["pass", 0])", "invalid length 1, expected 0 elements in sequence"},
          {R"(["pan"])", "invalid length 0, expected struct variant DspExpr::Pan with 1 element"},
          {R"(["pan", 0, 1])", "invalid length 2, expected 1 element in sequence"},
          {R"(["ping_pong", 0.3])", "invalid length 1, expected struct variant DspExpr::PingPong with 3 elements"},
          {R"(["compressor", 1, 2, 3])",
           "invalid length 3, expected struct variant DspExpr::Compressor with 6 elements"},
          {R"(["upward_compressor"])",
           "invalid length 0, expected struct variant DspExpr::UpwardCompressor with 6 elements"},
          {R"(["reverb_stereo", 1])", "invalid length 1, expected struct variant DspExpr::ReverbStereo with 4 elements"},
          {R"(["autotune", "c"])", "invalid length 1, expected struct variant DspExpr::Autotune with 4 elements"},
          // The position of the missing field, past defaulted fields given no element.
          {R"(["granular", SAMPLE, 1])", "invalid length 2, expected struct variant DspExpr::Granular with 6 elements"},
          {R"(["oscillator"])", "invalid length 0, expected struct variant DspExpr::Oscillator with 11 elements"},
          // A fault in a field value ends the reading before leftovers are counted.
          {R"(["vca", "x", 1])", LEAF_ARG},
      },
      false);
}

// Covers field values. A numeric argument may be a number, a binding or an expression, so its
// error is the general LEAF_ARG text even when the real fault lies deeper. A struct argument has
// one reader, whose message comes through unchanged. Null counts as a value of the wrong type, not
// as an absent field, so it does not bring in the default.
TEST(ExprReader, ValueMessages) {
  expect_messages(
      {
          // Numeric arguments: only a number, a binding or an expression fits; null is no absence.
          {R"({"op": "scale", "factor": null})", LEAF_ARG},
          {R"({"op": "vca", "gain": "0.5"})", LEAF_ARG},
          {R"({"op": "vca", "gain": true})", LEAF_ARG},
          {R"({"op": "vca", "gain": {"bind": 3}})", LEAF_ARG},
          {R"({"op": "vca", "gain": {}})", LEAF_ARG},
          {R"({"op": "reverb", "room_size": 20, "time_s": 2, "damping": 0.5, "mix": null})", LEAF_ARG},
          // A fault deep inside an expression argument shows only as the LeafArg message ...
          {R"({"op": "vca", "gain": {"op": "lowpass_hz", "cutoff_hz": 1}})", LEAF_ARG},
          {R"({"op": "vca", "gain": {"op": "vca", "gain": {"op": "nope"}}})", LEAF_ARG},
          {R"(["vca", [67]])", LEAF_ARG},
          // ... while inside stages it keeps its own.
          {R"({"op": "chain", "stages": [{"op": "vca", "gain": 1}, {"op": "lowpass_hz", "cutoff_hz": 1}]})",
           "missing field `q`"},
          // Struct arguments fail with their own readers' messages.
          {R"({"op": "autotune", "key": "C", "scale": "major"})",
           "unknown variant `C`, expected one of `c`, `c_sharp`, `d`, `d_sharp`, `e`, `f`, `f_sharp`, `g`, "
           "`g_sharp`, `a`, `a_sharp`, `b`"},
          {R"({"op": "autotune", "key": "c", "scale": "minor"})",
           "unknown variant `minor`, expected one of `chromatic`, `major`, `natural_minor`"},
          {R"({"op": "autotune", "key": 3, "scale": "major"})", "invalid type: integer `3`, expected string or map"},
          {R"({"op": "delay", "time_s": 1, "sync": null})",
           "invalid type: null, expected internally tagged enum SyncMode"},
          {R"({"op": "delay", "time_s": 1, "sync": "free"})",
           "invalid type: string \"free\", expected internally tagged enum SyncMode"},
          {R"({"op": "phasor", "rate_hz": 1, "direction": "up"})",
           "unknown variant `up`, expected one of `forward`, `reverse`, `ping_pong`"},
          {R"({"op": "curve_shape", "points": {}})", "invalid type: map, expected a sequence"},
          {R"({"op": "oscillator", "freq_hz": 1, "source": 3})", "invalid type: integer `3`, expected string or map"},
      },
      false);
}

TEST(ExprReader, NestedTagsAcceptIndexes) {
  // The outer tag must still be a name; indexes are accepted from one level down. Here 66 is pass,
  // 20 is lowpass_hz and 0 is chain, in a mix of object and array forms.
  auto e = read(R"({"op": "chain", "stages": [{"op": 66}, [20, 1000, 0.7], {"op": 0, "stages": []}]})");
  ASSERT_TRUE(e) << e.error().bare_message();
  const auto& stages = e->get_if<E::Chain>()->stages;
  ASSERT_EQ(stages.size(), 3u);
  EXPECT_EQ(op_tag(stages[0]), "pass");
  EXPECT_EQ(op_tag(stages[1]), "lowpass_hz");
  EXPECT_EQ(number(stages[1], "cutoff_hz"), 1000);
  EXPECT_EQ(number(stages[1], "q"), 0.7);
  EXPECT_EQ(op_tag(stages[2]), "chain");

  // A single nested expression follows the same rules as a list element, here in array form with
  // time_s as the element after the tag.
  auto body = read(R"({"op": "feedback", "body": ["delay", 0.5]})");
  ASSERT_TRUE(body) << body.error().bare_message();
  const auto* fb = body->get_if<E::Feedback>();
  ASSERT_NE(fb, nullptr);
  ASSERT_NE(fb->body, nullptr);
  EXPECT_EQ(number(*fb->body, "time_s"), 0.5);

  // As an argument's expression too.
  auto arg = read(R"({"op": "vca", "gain": {"op": 12, "value": 0.25}})");
  ASSERT_TRUE(arg) << arg.error().bare_message();
  const DspExpr* inner = leaf_arg(*arg, "gain")->as_expression();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(op_tag(*inner), "dc");
}

// In the object form a variant without fields does not look at other members, so noise reads even
// with a gain that is no complete expression. The array form is stricter: extra elements are an
// error, as FrameMessages shows for pass and clip.
TEST(ExprReader, UnitVariantsIgnoreOtherMembers) {
  for (std::string_view text : {R"({"op": "pass", "anything": [1, 2]})", R"(["pass"])",
                                R"({"op": "noise", "gain": {"op": 1}})", R"({"op": "clip", "drive": 3})"}) {
    auto e = read(text);
    ASSERT_TRUE(e) << text << ": " << e.error().bare_message();
  }
  EXPECT_NE(read(R"({"op": "noise", "gain": "x"})")->get_if<E::Noise>(), nullptr);
}

TEST(ExprReader, MembersFromTextCarryPositions) {
  // Read through a text node, which keeps both op members and their positions, rather than through
  // parse.
  json::Result<json::TextNode> node = json::parse_text(R"({"op": "pass", "op": "pass"})");
  ASSERT_TRUE(node);
  auto e = read_expr(json::View(*node), json::ReadContext{});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().bare_message(), "duplicate field `op`");
  // Column 19 is the closing quote of the second op key, which starts at column 16 and is four
  // characters long with its quotes.
  EXPECT_EQ(e.error().message_with_position(), "duplicate field `op` at line 1 column 19");

  // The missing field is known only once the object ends, so the position is that of the closing
  // brace. On the second line the key takes columns 2 to 12, the value sits at 15 and the brace at
  // 16.
  node = json::parse_text("{\"op\": \"lowpass_hz\",\n \"cutoff_hz\": 1}");
  ASSERT_TRUE(node);
  e = read_expr(json::View(*node), json::ReadContext{});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message_with_position(), "missing field `q` at line 2 column 16");
}

// ---- Values read -----------------------------------------------------------------------------------

TEST(ExprLeafArg, ThreeForms) {
  auto e = read(R"({"op": "bell_hz", "cutoff_hz": 440, "q": 440.0, "gain_db": {"bind": "macro_1__t3"}})");
  ASSERT_TRUE(e) << e.error().bare_message();
  EXPECT_EQ(number(*e, "cutoff_hz"), 440);
  EXPECT_EQ(number(*e, "q"), 440);
  const LeafArg* g = leaf_arg(*e, "gain_db");
  ASSERT_NE(g->as_bind(), nullptr);
  EXPECT_EQ(g->as_bind()->bind, "macro_1__t3");

  struct Case {
    std::string_view json;
    std::size_t form;  // 0 number, 1 bind, 2 expression
    std::string_view detail;
  };
  // A bind member with a string wins even when op is present, and other members beside it are
  // ignored. When bind is not a string the object is still tried as an expression, and {"bind": 3,
  // "op": "pass"} succeeds because pass ignores its other members.
  const Case cases[] = {
      {R"({"bind": "any text at all"})", 1, "any text at all"},
      {R"({"bind": "w", "op": "pass"})", 1, "w"},
      {R"({"bind": "", "extra": [1]})", 1, ""},
      {R"({"bind": 3, "op": "pass"})", 2, "pass"},
      {R"({"op": "pass"})", 2, "pass"},
      {R"(["dc", 1])", 2, "dc"},
      {"-0.0", 0, ""},
      {"9007199254740993", 0, ""},
  };
  for (const Case& c : cases) {
    json::Json v = parse(c.json);
    auto a = read_leaf_arg(json::View(v), json::ReadContext{json::ReadMode::buffered, 0});
    ASSERT_TRUE(a) << c.json << ": " << a.error().bare_message();
    EXPECT_EQ(a->form.index(), c.form) << c.json;
    if (c.form == 1) {
      EXPECT_EQ(a->as_bind()->bind, c.detail);
    }
    if (c.form == 2) {
      EXPECT_EQ(op_tag(*a->as_expression()), c.detail);
    }
  }
  // This is 2^53 + 1, which a double cannot hold; it lies halfway between two doubles and rounds
  // to the even one, 2^53, without an error.
  json::Json big = parse("9007199254740993");
  EXPECT_EQ(*read_leaf_arg(json::View(big), json::ReadContext{json::ReadMode::buffered, 0})->as_number(), 9007199254740992.0);
}

TEST(ExprLeaves, SourcesAndModulators) {
  // With freq_hz alone given, the source falls back to the analog sine cycle and the numbers to
  // their catalogue defaults.
  auto osc = read(R"({"op": "oscillator", "freq_hz": 440})");
  ASSERT_TRUE(osc) << osc.error().bare_message();
  const auto* o = osc->get_if<E::Oscillator>();
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->source, OscSource::analog(BuiltinCycle::Sine));
  EXPECT_EQ(number(*osc, "width"), 0.5);
  EXPECT_EQ(number(*osc, "unison"), 1);

  auto saw = read(R"({"op": "oscillator", "freq_hz": 1, "source": {"analog": {"shape": "saw"}}})");
  ASSERT_TRUE(saw) << saw.error().bare_message();
  EXPECT_EQ(saw->get_if<E::Oscillator>()->source, OscSource::analog(BuiltinCycle::Saw));

  for (std::string_view text : {R"({"op": "ext_in"})", R"(["ext_in"])"}) {
    auto e = read(text);
    ASSERT_TRUE(e) << text;
    EXPECT_EQ(number(*e, "bus"), 0);
  }

  auto gr = read(R"(["granular", SAMPLE, 0.25, 50, 20, 1])");
  ASSERT_TRUE(gr) << gr.error().bare_message();
  const auto* g = gr->get_if<E::Granular>();
  ASSERT_EQ(g->sample.size(), 2u);
  EXPECT_EQ(g->sample.samples()[1], 0.5f);
  EXPECT_EQ(number(*gr, "position"), 0.25);
  EXPECT_EQ(number(*gr, "pitch"), 1);
  EXPECT_EQ(number(*gr, "jitter"), 0);

  // These three ops need just rate_hz; the struct fields and phase are filled in.
  for (std::string_view op : {"phasor", "lfo", "curve"}) {
    auto e = read(R"({"op": ")" + std::string(op) + R"(", "rate_hz": 2})");
    ASSERT_TRUE(e) << op;
    EXPECT_EQ(number(*e, "phase"), 0);
  }
  // The raw string uses the delimiter j because the formula ends in a parenthesis followed by a
  // quote, which would close a plain raw string. An empty object is accepted here as the content
  // of reverse, as it is for natural_minor in the autotune cases.
  auto lfo = read(R"j({"op": "lfo", "rate_hz": 2, "direction": {"reverse": {}},
                      "sync": {"mode": "locked", "division": "quarter"}, "content": {"formula": "sin(phase)"}})j");
  ASSERT_TRUE(lfo) << lfo.error().bare_message();
  const auto* l = lfo->get_if<E::Lfo>();
  EXPECT_EQ(l->direction, Direction::Reverse);
  EXPECT_EQ(l->sync, SyncMode::locked(Division::Quarter));
  EXPECT_EQ(l->content, WavetableContent::formula("sin(phase)"));
  // Content, sync and direction are left out here, and each takes a default of its own type rather
  // than a number from the catalogue.
  auto curve = read(R"({"op": "curve", "rate_hz": 2})");
  EXPECT_EQ(curve->get_if<E::Curve>()->content, WavetableContent::default_content());
  EXPECT_EQ(curve->get_if<E::Curve>()->sync, SyncMode::free_running());
  EXPECT_EQ(curve->get_if<E::Curve>()->direction, Direction::Forward);

  auto shape = read(R"(["curve_shape", [[0, 0], {"x": 1, "y": 0.5, "tension": 1}]])");
  ASSERT_TRUE(shape) << shape.error().bare_message();
  const auto& points = shape->get_if<E::CurveShape>()->points;
  ASSERT_EQ(points.size(), 2u);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(points[1], (CurvePoint{1, 0.5, 1}));
}

TEST(ExprLeaves, FiltersPitchAndScaling) {
  // The tag need not be the first member; here a field comes before it.
  auto moog = read(R"({"q": 3, "op": "moog_hz", "cutoff_hz": 500})");
  ASSERT_TRUE(moog);
  EXPECT_EQ(number(*moog, "q"), 3);  // outside the catalogue range, taken as given

  auto spectral = read(R"({"op": "spectral", "mode": {"type": "freeze", "amount": 1}})");
  ASSERT_TRUE(spectral) << spectral.error().bare_message();
  EXPECT_EQ(spectral->get_if<E::Spectral>()->mode, SpectralMode::freeze(1));

  // Three spellings of the same key and scale: plain names, one-key objects with null or an empty
  // object inside, and the array form.
  for (std::string_view text : {R"({"op": "autotune", "key": "a", "scale": "natural_minor"})",
                                R"({"op": "autotune", "key": {"a": null}, "scale": {"natural_minor": {}}})",
                                R"(["autotune", "a", "natural_minor"])"}) {
    auto e = read(text);
    ASSERT_TRUE(e) << text << ": " << e.error().bare_message();
    EXPECT_EQ(e->get_if<E::Autotune>()->key, PitchClass::A);
    EXPECT_EQ(e->get_if<E::Autotune>()->scale, ScaleMode::NaturalMinor);
    EXPECT_EQ(number(*e, "strength"), 1.0);
    EXPECT_EQ(number(*e, "retune_s"), 0.03);
  }

  struct Case {
    std::string_view json;
    double factor, offset;
  };
  // Both fields of scale have defaults, so the bare tag reads in either form. The alias gain sets
  // factor, which is how 200 ends up there.
  for (const Case& c : {Case{R"({"op": "scale"})", 1, 0}, Case{R"(["scale"])", 1, 0},
                        Case{R"({"op": "scale", "gain": 200})", 200, 0},
                        Case{R"({"op": "scale", "factor": 3, "offset": -1})", 3, -1},
                        Case{R"(["scale", 2])", 2, 0}}) {
    auto e = read(c.json);
    ASSERT_TRUE(e) << c.json;
    EXPECT_EQ(number(*e, "factor"), c.factor) << c.json;
    EXPECT_EQ(number(*e, "offset"), c.offset) << c.json;
  }
}

// Struct arguments sit at their own places among the numbers (first, between rate and phase, or
// last); the array form puts every element at its field's place.
TEST(ExprLeaves, ArraysFollowTheFieldOrder) {
  // The order is rate_hz, sync, direction, phase. The inner array is the sync mode's own array
  // form, its tag followed by the division, so it takes up just one place.
  auto phasor = read(R"(["phasor", 2, ["locked", "quarter"], "reverse", 0.25])");
  ASSERT_TRUE(phasor) << phasor.error().bare_message();
  EXPECT_EQ(phasor->get_if<E::Phasor>()->sync, SyncMode::locked(Division::Quarter));
  EXPECT_EQ(phasor->get_if<E::Phasor>()->direction, Direction::Reverse);
  EXPECT_EQ(number(*phasor, "rate_hz"), 2);
  EXPECT_EQ(number(*phasor, "phase"), 0.25);

  for (std::string_view op : {"lfo", "curve"}) {
    auto e = read("[\"" + std::string(op) + R"j(", 2, {"formula": "sin(phase)"}, ["locked", "eighth"], "ping_pong", 0.5])j");
    ASSERT_TRUE(e) << op << ": " << e.error().bare_message();
    const auto* lfo = e->get_if<E::Lfo>();
    const auto* curve = e->get_if<E::Curve>();
    // One of the two pointers is null in each round, since lfo and curve are separate types with
    // the same fields. A failure must stop the test, because the lines below use curve whenever
    // lfo is null.
    ASSERT_TRUE(op == "lfo" ? lfo != nullptr : curve != nullptr) << op;
    EXPECT_EQ(lfo ? lfo->content : curve->content, WavetableContent::formula("sin(phase)"));
    EXPECT_EQ(lfo ? lfo->sync : curve->sync, SyncMode::locked(Division::Eighth));
    EXPECT_EQ(lfo ? lfo->direction : curve->direction, Direction::PingPong);
    EXPECT_EQ(number(*e, "phase"), 0.5);
  }

  // The ten numbers all differ, so a shift by one place would show: unison is the sixth element
  // after the tag and phase_mod the tenth. The source comes last.
  auto osc = read(R"(["oscillator", 440, 0.1, 0.2, 1, 0.3, 2, 0.4, 0.5, 0.6, 0.7, {"analog": {"shape": "saw"}}])");
  ASSERT_TRUE(osc) << osc.error().bare_message();
  EXPECT_EQ(osc->get_if<E::Oscillator>()->source, OscSource::analog(BuiltinCycle::Saw));
  EXPECT_EQ(number(*osc, "unison"), 2);
  EXPECT_EQ(number(*osc, "phase_mod"), 0.7);

  auto tune = read(R"(["autotune", "d", "major", 0.5, 0.1])");
  ASSERT_TRUE(tune) << tune.error().bare_message();
  EXPECT_EQ(tune->get_if<E::Autotune>()->key, PitchClass::D);
  EXPECT_EQ(number(*tune, "retune_s"), 0.1);

  // The impulse takes the first place as ir and mix the second. SAMPLE is replaced before parsing,
  // so it stands without quotes.
  auto conv = read(R"(["convolve", SAMPLE, 0.3])");
  ASSERT_TRUE(conv) << conv.error().bare_message();
  EXPECT_EQ(conv->get_if<E::Convolve>()->ir.size(), 2u);
  EXPECT_EQ(number(*conv, "mix"), 0.3);

  auto pp = read(R"(["ping_pong", 0.25, 0.5, ["locked", "quarter"]])");
  ASSERT_TRUE(pp) << pp.error().bare_message();
  EXPECT_EQ(pp->get_if<E::PingPong>()->sync, SyncMode::locked(Division::Quarter));
  EXPECT_EQ(number(*pp, "feedback"), 0.5);
}

TEST(ExprLeaves, DynamicsDelaysAndReverbs) {
  // Unlike the pitch class in autotune, key is a numeric argument in this op and defaults to 0.
  auto comp = read(R"({"op": "upward_compressor", "threshold_db": -30, "ratio": 100, "attack_s": 0.01,
                       "release_s": 0.1, "makeup_db": 0})");
  ASSERT_TRUE(comp);
  EXPECT_EQ(number(*comp, "key"), 0);
  EXPECT_EQ(number(*comp, "ratio"), 100);

  auto gc = read(R"({"op": "gain_computer"})");
  EXPECT_EQ(number(*gc, "threshold_db"), -20);
  EXPECT_EQ(number(*gc, "ratio"), 4);
  EXPECT_EQ(number(*gc, "knee_db"), 6);

  // One element is enough, since bits is required and downsample is not.
  auto crush = read(R"(["bitcrush", 8])");
  EXPECT_EQ(number(*crush, "bits"), 8);
  EXPECT_EQ(number(*crush, "downsample"), 1);

  auto delay = read(R"({"op": "delay", "time_s": 0.25})");
  ASSERT_TRUE(delay);
  EXPECT_EQ(delay->get_if<E::Delay>()->sync, SyncMode::free_running());
  auto locked = read(R"({"op": "ping_pong", "time_s": 0.25, "feedback": 0.5, "sync": ["locked", "eighth"]})");
  ASSERT_TRUE(locked) << locked.error().bare_message();
  EXPECT_EQ(locked->get_if<E::PingPong>()->sync, SyncMode::locked(Division::Eighth));

  // The default for mix is 1 in these ops but 0.5 in the ensemble below, so a default belongs to
  // the op and argument together, not to the argument name.
  for (std::string_view text : {R"({"op": "reverb", "room_size": 20, "time_s": 2, "damping": 0.5})",
                                R"({"op": "reverb_stereo", "room_size": 20, "time_s": 2, "damping": 0.5})",
                                R"(["reverb", 20, 2, 0.5])", R"({"op": "convolve", "ir": SAMPLE})"}) {
    auto e = read(text);
    ASSERT_TRUE(e) << text << ": " << e.error().bare_message();
    EXPECT_EQ(number(*e, "mix"), 1.0);
  }
  auto ens = read(R"({"op": "ensemble", "rate_hz": 0.5, "depth": 0.6})");
  EXPECT_EQ(number(*ens, "mix"), 0.5);
}

// ---- Nesting limit -------------------------------------------------------------------------------------

// `depth` vca leaves, each the gain expression of the one above it. Built by moving, never by
// copying: a copy of a deep value would itself recurse.
json::Json nested_gains(int depth) {
  // The innermost value is pass, which counts as one of the levels: a depth of 1 gives it alone,
  // and 3 gives two vca objects around it.
  json::Json v = json::Json::object();
  v["op"] = "pass";
  for (int i = 1; i < depth; ++i) {
    json::Json outer = json::Json::object();
    outer["op"] = "vca";
    // After this move v must not be read until the assignment below gives it a new value.
    outer["gain"] = std::move(v);
    v = std::move(outer);
  }
  return v;
}

// `depth` single-stage chains (two levels of nesting each: the object and its stages array).
json::Json nested_chains(int depth) {
  // The pass at the centre adds one more level, so depth d gives 2d + 1 levels: 1 for depth 0 and
  // 7 for depth 3.
  json::Json v = json::Json::object();
  v["op"] = "pass";
  for (int i = 0; i < depth; ++i) {
    json::Json stages = json::Json::array();
    stages.push_back(std::move(v));
    json::Json outer = json::Json::object();
    outer["op"] = "chain";
    outer["stages"] = std::move(stages);
    v = std::move(outer);
  }
  return v;
}

TEST(ExprReader, NestingIsBounded) {
  const int max = static_cast<int>(json::MAX_DEPTH);
  EXPECT_TRUE(read_expr(nested_gains(max)));
  // For an even limit M this has 2(M/2 - 1) + 1 = M - 1 levels and fits, while M/2 chains have M +
  // 1 levels and are refused below. With an odd limit, M/2 chains would have just M levels, so the
  // refusal case depends on an even one.
  EXPECT_TRUE(read_expr(nested_chains(max / 2 - 1)));

  // Far deeper than any stack would survive if followed: refused with the kit's message, also
  // through the numeric-argument reader that otherwise hides inner faults.
  struct Case {
    // Holding the builder and a depth, not the value, means each deep value is created inside its
    // own round of the loop and freed at its end.
    json::Json (*build)(int);
    int depth;
  };
  for (const Case& c : {Case{nested_gains, max + 1}, Case{nested_gains, 200000}, Case{nested_chains, max / 2},
                        Case{nested_chains, 100000}}) {
    const json::Json deep = c.build(c.depth);
    auto e = read_expr(deep);
    ASSERT_FALSE(e) << c.depth;
    EXPECT_EQ(e.error().bare_message(), json::RECURSION_LIMIT_MESSAGE) << c.depth;
  }
}

}  // namespace
}  // namespace tovix::dsp_ir
