/*
 * Checks ModAmount, a modulation depth held either as a plain number or as a wire with a baked
 * number. The constructors clamp to -1..1 and turn NaN into 0, while reading JSON keeps the number
 * as given and value() clamps when asked. Writing emits the held number, so an out-of-range depth
 * survives a round trip through text.
 */
#include "tovix/dsp_ir/mod_route.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json_reading.hpp"
#include "tovix/json/json.hpp"

namespace tovix::dsp_ir {
namespace {

namespace json = tovix::json;
using testing::Case;
using wire::HostSlot;
using wire::SlotWire;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

TEST(ModAmount, ConstructorsAndValueClampToTheDepthRange) {
  struct Row {
    double given;
    double stored;
  };
  const Row rows[] = {{1.5, 1.0}, {-3.0, -1.0}, {NaN, 0.0}, {0.25, 0.25}, {INF, 1.0}, {-INF, -1.0}, {-0.0, -0.0}};
  for (const Row& r : rows) {
    const ModAmount fixed = ModAmount::fixed(r.given);
    ASSERT_FALSE(fixed.is_bound());
    EXPECT_EQ(std::get<double>(fixed.data), r.stored) << r.given;
    EXPECT_EQ(fixed.value(), r.stored) << r.given;

    const ModAmount bound = ModAmount::bound(HostSlot::Depth07, 3, r.given);
    ASSERT_TRUE(bound.is_bound());
    const auto& b = std::get<ModAmount::Bound>(bound.data);
    EXPECT_EQ(b.wire, (SlotWire{HostSlot::Depth07, 3}));
    EXPECT_EQ(b.baked, r.stored) << r.given;
    EXPECT_EQ(bound.value(), r.stored) << r.given;
  }
  // `value` clamps whatever an amount holds, as read from JSON.
  EXPECT_EQ((ModAmount{2.5}).value(), 1.0);
  // Brace initialisation skips the constructors' clamp, so NaN really is held here and value() has
  // to deal with it.
  EXPECT_EQ((ModAmount{NaN}).value(), 0.0);
  EXPECT_EQ((ModAmount{ModAmount::Bound{SlotWire{HostSlot::Macro01, 0}, -7.0}}).value(), -1.0);
}

TEST(ModAmountJson, ReadsBothShapesUnclamped) {
  EXPECT_EQ(testing::must_read<ModAmount>("1"), ModAmount{1.0});
  EXPECT_EQ(testing::must_read<ModAmount>("2.5"), ModAmount{2.5});
  EXPECT_EQ(testing::must_read<ModAmount>("-40"), ModAmount{-40.0});
  const ModAmount depth = testing::must_read<ModAmount>(R"({"wire": "depth_01__t0", "baked": 0.4})");
  EXPECT_EQ(depth, (ModAmount{ModAmount::Bound{SlotWire{HostSlot::Depth01, 0}, 0.4}}));
  // Another key is skipped; the baked depth is kept as given.
  EXPECT_EQ(testing::must_read<ModAmount>(R"({"baked": 3, "note": [1], "wire": "macro_02__t7"})"),
            (ModAmount{ModAmount::Bound{SlotWire{HostSlot::Macro02, 7}, 3.0}}));
}

// An untagged reader tries each shape and drops the reason each one failed, so an unknown slot, an
// absent key and a wrong type end in the same text. No row has a third field, so the buffered
// setting must give that message too.
TEST(ModAmountJson, EveryOtherShapeIsOneMessage) {
  constexpr std::string_view NO_MATCH = "data did not match any variant of untagged enum ModAmount";
  const Case cases[] = {
      {"\"0.5\"", NO_MATCH},
      {"true", NO_MATCH},
      {"null", NO_MATCH},
      {"[0.5]", NO_MATCH},
      {"{}", NO_MATCH},
      {R"({"wire": "depth_01__t0"})", NO_MATCH},
      {R"({"baked": 0.4})", NO_MATCH},
      {R"({"wire": "nope_01__t0", "baked": 0.4})", NO_MATCH},
      {R"({"wire": "depth_01", "baked": 0.4})", NO_MATCH},
      {R"({"wire": "depth_01__t0", "baked": "0.4"})", NO_MATCH},
      {R"({"wire": "depth_01__t0", "baked": null})", NO_MATCH},
      {R"(["depth_01__t0", 0.4])", NO_MATCH},
  };
  testing::expect_outcomes<ModAmount>(cases);
}

TEST(ModAmountJson, FromText) {
  auto ok = json::from_text<ModAmount>(R"( {"wire":"macro_01__t0","baked":0.25} )");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, ModAmount::bound(HostSlot::Macro01, 0, 0.25));
  // A repeated key makes the bound shape fail, which is the one untagged message.
  auto dup = json::from_text<ModAmount>(R"({"wire":"macro_01__t0","baked":0.25,"baked":0.5})");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().bare_message(), "data did not match any variant of untagged enum ModAmount");
  // Malformed text is the text reader's own error.
  auto bad = json::from_text<ModAmount>("{\"wire\":");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().bare_message(), "EOF while parsing a value");
}

TEST(ModAmountJson, Writes) {
  struct Row {
    ModAmount amount;
    std::string_view text;
  };
  const Row rows[] = {
      {ModAmount{1.0}, "1.0"},
      {ModAmount{2.0}, "2.0"},  // written as held; value() is 1
      {ModAmount::fixed(0.5), "0.5"},
      {ModAmount{NaN}, "null"},
      {ModAmount::bound(HostSlot::Macro01, 0, 0.25), R"({"wire":"macro_01__t0","baked":0.25})"},
      {ModAmount{ModAmount::Bound{SlotWire{HostSlot::Depth64, 255}, INF}}, R"({"wire":"depth_64__t255","baked":null})"},
  };
  for (const Row& r : rows) EXPECT_EQ(json::to_text(r.amount), r.text);
  // Direct text keeps wire before baked; going through a JSON value sorts the keys, so baked comes
  // first.
  EXPECT_EQ(json::print(json::to_value(ModAmount::bound(HostSlot::Macro01, 0, 0.25))),
            R"({"baked":0.25,"wire":"macro_01__t0"})");
  // What is written reads back unchanged.
  for (const Row& r : rows) {
    // NaN and infinity are written as null, which neither shape accepts, so those rows cannot be
    // read back. The 2.0 row can, because reading does not clamp.
    if (r.text.find("null") != std::string_view::npos) continue;
    EXPECT_EQ(testing::must_read<ModAmount>(json::to_text(r.amount)), r.amount) << r.text;
  }
}

}  // namespace
}  // namespace tovix::dsp_ir
