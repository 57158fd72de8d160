// The plug-in state through the host's streams: byte-exact round trips, short transfers, and
// bytes that are not a state.
#include <gtest/gtest.h>

#include <random>

#include "fixture.hpp"
#include "tovix/plugin/state.hpp"

namespace tovix::clap_host {
namespace {

using test::pid;

// Converting char to an unsigned byte and back keeps the bit pattern, so bytes above 127 also
// survive the trip through text_of.
std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A state with every byte value in the persisted field and values off the defaults.
std::vector<std::uint8_t> crafted_state() {
  plugin::StateRecord record;
  record.version = "0.2.6";
  record.params = {{"gain", 0.3f}, {"latency", 17.0f}, {"mode", 2.0f}, {"bypass", 1.0f}};
  std::string blob = "[";
  // Builds "[0,1,2,...,255]", with a comma before each number but the first.
  for (int b = 0; b < 256; ++b) blob += (b > 0 ? "," : "") + std::to_string(b);
  record.fields = {{"blob", blob + "]"}};
  return bytes_of(plugin::encode_state(record));
}

TEST(State, FreshEffectSavesItsDefaults) {
  auto fx = test::make_instance(test::FX);
  ASSERT_NE(fx, nullptr);
  const auto saved = fx->save_state();
  ASSERT_TRUE(saved.has_value());
  // The whole text is compared, with parameters in alphabetical order, so a new parameter, a
  // changed default or another version string in the effect breaks this test.
  EXPECT_EQ(text_of(*saved),
            R"({"version":"0.2.6","params":{"bypass":{"f32":0.0},"gain":{"f32":0.5},"latency":{"f32":0.0},)"
            R"("main_ticks":{"f32":0.0},"mode":{"f32":0.0},"worker":{"f32":0.0}},"fields":{"blob":"[]"}})");
}

TEST(State, RoundTripIsByteExactThroughOneBytePerCall) {
  auto first = test::make_instance(test::FX);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->load_state(crafted_state()));
  const auto saved = first->save_state();
  ASSERT_TRUE(saved.has_value());
  // 0.3 has no exact binary form and is stored as a float, hence the tolerant comparison; 2.0 is
  // exact and can be compared directly.
  EXPECT_FLOAT_EQ(*first->param_value(pid("gain")), 0.3f);
  EXPECT_EQ(first->param_value(pid("mode")), 2.0);
  const auto record = plugin::decode_state(text_of(*saved));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->fields.at("blob"), plugin::decode_state(text_of(crafted_state()))->fields.at("blob"));

  auto second = test::make_instance(test::FX);
  ASSERT_NE(second, nullptr);
  // A limit of one byte per stream call makes the plug-in loop until the whole state has moved,
  // here while reading and below while writing. The first instance used the default options, so
  // equal bytes show that the transfer size leaves no trace in the state.
  ASSERT_TRUE(second->load_state(*saved, StreamOptions{1}));
  const auto again = second->save_state(StreamOptions{1});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *saved);
  // The plug-in told the host that values changed, from the main thread.
  EXPECT_NE(second->requests().param_rescan_flags.load() & CLAP_PARAM_RESCAN_VALUES, 0u);
  test::expect_no_violations(*second);
}

TEST(State, TruncatedAndRandomBytesAreRefusedAndChangeNothing) {
  auto fx = test::make_instance(test::FX);
  ASSERT_NE(fx, nullptr);
  const std::vector<std::uint8_t> good = crafted_state();
  const auto before = fx->save_state();
  ASSERT_TRUE(before.has_value());
  // Covers each proper prefix, from no bytes at all to everything but the closing brace, so none
  // is a complete record. The transfer size cycles from 1 to 7 bytes: a prefix of 9 bytes is read
  // in steps of 9 % 7 + 1 = 3.
  for (std::size_t n = 0; n < good.size(); ++n) {
    const std::span<const std::uint8_t> prefix(good.data(), n);
    ASSERT_FALSE(fx->load_state(prefix, StreamOptions{n % 7 + 1}).has_value()) << n;
  }
  // The fixed seed gives the same noise on each run, so a failing round can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    std::vector<std::uint8_t> noise(rng() % 3000);
    for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>(rng());
    // Every other round begins like a real state, so the refusal has to come from later bytes and
    // not just from the first one.
    if (round % 2 == 0 && !noise.empty()) noise[0] = '{';
    const auto r = fx->load_state(noise);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().error, HostError::StateLoadFailed);
  }
  // Compared only after all the refused loads, so a partial change left by any of them would show
  // here.
  EXPECT_EQ(*fx->save_state(), *before);
  EXPECT_FALSE(fx->log_lines().empty());  // each refusal was explained in the host's log
  test::expect_no_violations(*fx);
}

TEST(State, UnknownParametersAndFieldsAreSkippedBadFieldTextsIgnored) {
  auto fx = test::make_instance(test::FX);
  ASSERT_NE(fx, nullptr);
  // The text mixes an older version, an unknown parameter and field, a gain above its range and a
  // blob whose 300 does not fit in a byte. The load as a whole still succeeds.
  const std::string text =
      R"({"version":"0.1","params":{"gone":{"f32":3.0},"gain":{"f32":7.0}},"fields":{"other":"x","blob":"[1,2,300]"}})";
  ASSERT_TRUE(fx->load_state(bytes_of(text)));
  EXPECT_EQ(fx->param_value(pid("gain")), 1.0);  // clamped into its range
  const auto record = plugin::decode_state(text_of(*fx->save_state()));
  ASSERT_TRUE(record.has_value());
  // One bad element rejects the whole array; 1 and 2 are not kept.
  EXPECT_EQ(record->fields.at("blob"), "[]");  // not a byte array: the field kept its bytes
  EXPECT_EQ(record->params.count("gone"), 0u);
  EXPECT_EQ(record->fields.count("other"), 0u);
}

TEST(State, LoadingIntoAnActiveInstanceAsksForARestart) {
  auto fx = test::make_instance(test::FX);
  ASSERT_NE(fx, nullptr);
  auto proc = test::start(*fx, 48000.0, 64);
  ASSERT_NE(proc, nullptr);
  // Loading succeeds while the instance is active, but the new latency takes effect only with a
  // new activation, so the plug-in asks for a restart. The order matters: load, see the request,
  // restart, then read the latency of 17 set in crafted_state.
  ASSERT_TRUE(fx->load_state(crafted_state()));
  EXPECT_TRUE(fx->requests().restart.load());
  ASSERT_TRUE(fx->restart_if_requested().value());
  EXPECT_EQ(fx->latency(), 17u);  // the loaded latency, reported at the new activation
  test::expect_no_violations(*fx);
}

}  // namespace
}  // namespace tovix::clap_host
