/*
 * Checks the typed argument records that are read from leaf expressions. The first test holds the
 * table of records against the op catalogue; the rest call from_expr and look at the fields or at
 * the error. An argument may be a plain number, a slot found through the resolver, or a modulated
 * input whose ready-made unit is taken out of the modulators, so those units must be in place
 * before the reading starts.
 */
#include "tovix/dsp_compile/leaf_args.hpp"

#include <gtest/gtest.h>

#include <set>

#include "expr_fixture.hpp"
#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/units/basic.hpp"

namespace tovix::dsp_compile {
namespace {

using testing::expr;

using LeafArgsTest = testing::ResolverFixture;

TEST(LeafArgRecords, FollowTheCatalogue) {
  // Every op with numeric arguments has a record with one field per argument in catalogue order,
  // fixed exactly where the catalogue says so; only the side-chain key stays out.
  const std::set<std::string_view> without = {"noise",     "pink_noise", "brown_noise",
                                              "note_hz",   "db_to_lin",  "clip",
                                              "pass",      "spectral"};
  EXPECT_EQ(LEAF_ARG_RECORD_COUNT, 54u);
  // Position in LEAF_ARG_RECORDS. It moves on for ops that have a record and stands still for
  // those in `without`, so both tables must list the shared ops in the same order.
  std::size_t next = 0;
  for (const dsp_ir::LeafOpDef& op : dsp_ir::LEAF_OPS) {
    if (without.contains(op.name)) continue;
    ASSERT_LT(next, LEAF_ARG_RECORDS.size());
    const LeafArgRecordInfo& rec = LEAF_ARG_RECORDS[next++];
    EXPECT_EQ(rec.op, op.name);
    std::size_t f = 0;
    for (const dsp_ir::LeafArgDef& a : op.args) {
      const bool fixed = a.binding == dsp_ir::ArgBinding::Fixed;
      // Skipped before f moves on, so the arguments after the key still line up with the record's
      // fields.
      if (a.name == "key" && (op.name == "compressor" || op.name == "upward_compressor")) continue;
      ASSERT_LT(f, rec.fields.size()) << op.name;
      EXPECT_EQ(rec.fields[f].name, a.name) << op.name;
      EXPECT_EQ(rec.fields[f].fixed, fixed) << op.name << "." << a.name;
      ++f;
    }
    // The loop proves that each catalogue argument has its field; this catches a record with
    // fields left over.
    EXPECT_EQ(f, rec.fields.size()) << op.name;
  }
  EXPECT_EQ(next, LEAF_ARG_RECORDS.size());
  EXPECT_EQ(LEAF_ARG_RECORDS[0].type, "OscillatorArgs");
}

TEST_F(LeafArgsTest, OscillatorRecordInFull) {
  // Stands for the unit built from the phase_mod expression. The dc node in the JSON marks the
  // argument as modulated, but the reading takes its unit from here.
  mods.arg_units.emplace("phase_mod", std::make_unique<units::Constant>(0.1f));
  auto rec = OscillatorArgs::from_expr(
      expr(R"({"op":"oscillator","freq_hz":{"bind":"macro_01__t0"},"octave":-1,"unison":3,
              "phase":90,"phase_mod":{"op":"dc","value":1}})"),
      resolver, mods, {});
  ASSERT_TRUE(rec.has_value()) << rec.error().message();
  EXPECT_TRUE(rec->freq_hz.is_live());
  // The JSON leaves width out, so this is the default, which arrives as a static value.
  ASSERT_TRUE(rec->width.is_static());
  EXPECT_EQ(rec->octave, -1.0f);
  EXPECT_EQ(rec->unison, 3.0f);
  EXPECT_EQ(rec->phase, 90.0f);
  EXPECT_TRUE(rec->phase_mod.is_signal());
  // The reading moved the phase_mod unit into the record, leaving nothing behind for a second
  // reading.
  EXPECT_TRUE(mods.arg_units.empty());
}

TEST_F(LeafArgsTest, Errors) {
  // A path other than the root shows which errors carry it: not_bindable and unbound_slot do,
  // while wrong_op and missing_modulator are built without one.
  const dsp_ir::Path path{dsp_ir::PathSeg::index(2)};
  struct Case {
    const char* json;
    CompileError expected;
  };
  // The slot macro_01__t0 does resolve, so the octave row fails because that argument is fixed,
  // not because the slot is unknown. The detune row fails because no unit named detune was put
  // into mods.
  const Case cases[] = {
      {R"({"op":"lfo","rate_hz":1})", CompileError::wrong_op("oscillator", "lfo")},
      {R"({"op":"oscillator","freq_hz":440,"octave":{"bind":"macro_01__t0"}})",
       CompileError::not_bindable("octave", path, "oscillator")},
      {R"({"op":"oscillator","freq_hz":440,"unison":{"op":"dc","value":2}})",
       CompileError::not_bindable("unison", path, "oscillator")},
      {R"({"op":"oscillator","freq_hz":{"bind":"macro_07__t0"}})",
       CompileError::unbound_slot("freq_hz", path, "oscillator", "macro_07__t0")},
      {R"({"op":"oscillator","freq_hz":440,"detune":{"op":"dc","value":2}})",
       CompileError::missing_modulator("oscillator", "detune")},
  };
  for (const Case& c : cases) {
    auto rec = OscillatorArgs::from_expr(expr(c.json), resolver, mods, path);
    // Must stop the test here, since asking a successful result for its error is undefined.
    ASSERT_FALSE(rec.has_value()) << c.json;
    EXPECT_EQ(rec.error(), c.expected) << rec.error().message();
  }
  const CompileError wrong = CompileError::wrong_op("oscillator", "lfo");
  EXPECT_EQ(wrong.message(), "expected leaf op \"oscillator\", got \"lfo\"");
}

// Arguments are read in order and the reading stops at the first error. Here freq_hz fails before
// width is reached, so the width unit has to stay in the modulators.
TEST_F(LeafArgsTest, FirstFailureLeavesLaterModulatorsInPlace) {
  mods.arg_units.emplace("width", std::make_unique<units::Constant>(0.3f));
  auto rec = OscillatorArgs::from_expr(
      expr(R"({"op":"oscillator","freq_hz":{"bind":"macro_07__t0"},"width":{"op":"dc","value":1}})"),
      resolver, mods, {});
  ASSERT_FALSE(rec.has_value());
  EXPECT_EQ(rec.error(), CompileError::unbound_slot("freq_hz", {}, "oscillator", "macro_07__t0"));
  EXPECT_TRUE(mods.arg_units.contains("width"));
  EXPECT_EQ(cell.use_count(), 2);  // nothing kept by the failed reading
}

// Records whose arguments are all fixed are read with just the expression and a path, as there is
// no slot or modulator to look up.
TEST_F(LeafArgsTest, AllFixedRecordsNeedNoResolver) {
  auto ext = ExtInArgs::from_expr(expr(R"({"op":"ext_in","bus":2})"), {});
  ASSERT_TRUE(ext.has_value());
  EXPECT_EQ(ext->bus, 2.0f);

  auto floor = LinToDbArgs::from_expr(expr(R"({"op":"lin_to_db"})"), {});
  ASSERT_TRUE(floor.has_value());
  EXPECT_EQ(floor->floor_db, -120.0f);

  // The binding is refused as such, without a slot lookup, so the error is not_bindable and not
  // unbound_slot.
  auto bound = CurveShapeArgs::from_expr(
      expr(R"({"op":"curve_shape","points":[],"phase":{"bind":"macro_01__t0"}})"), {});
  ASSERT_FALSE(bound.has_value());
  EXPECT_EQ(bound.error(), CompileError::not_bindable("phase", {}, "curve_shape"));

  auto wrong = SampleArgs::from_expr(expr(R"({"op":"dc","value":0})"), {});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), CompileError::wrong_op("sample", "dc"));
}

// The key is bound to a slot that the test does not register. If the record read it, the result
// would be an unbound_slot error instead of a value.
TEST_F(LeafArgsTest, CompressorRecordIgnoresTheKey) {
  auto rec = CompressorArgs::from_expr(
      expr(R"({"op":"compressor","threshold_db":-12,"ratio":4,"attack_s":0.01,"release_s":0.1,
              "makeup_db":0,"key":{"bind":"macro_99__t0"}})"), resolver,
      mods, {});
  ASSERT_TRUE(rec.has_value()) << rec.error().message();
  EXPECT_EQ(*rec->threshold_db.static_value(), -12.0f);
}

TEST(StaticArgUnchecked, NamesTheOscillator) {
  EXPECT_EQ(static_arg_unchecked(dsp_ir::LeafArg::number(2.5), "octave", {}).value(), 2.5f);
  auto bad = static_arg_unchecked(dsp_ir::LeafArg::bound("macro_01__t0"), "phase", {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), CompileError::not_bindable("phase", {}, "oscillator"));
}

}  // namespace
}  // namespace tovix::dsp_compile
