/*
 * Fixes the JSON names of the descriptor enumerations and the order of their values. The written()
 * helper turns the numbers from 0 up to a count into enumerators, checks that text, value and
 * name_of agree, and returns the texts for comparison with a literal list.
 */
#include "tovix/dsp_ir/tunables.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tovix/dsp_ir/op_catalog.hpp"
#include "tovix/json/json.hpp"

namespace tovix::dsp_ir {
namespace {

namespace json = tovix::json;

// Each descriptor enumeration is written as one JSON string, the same through text and values.
template <class E>
std::vector<std::string> written(int count) {
  std::vector<std::string> out;
  // The cast needs enumerators numbered from 0 without gaps, and the caller supplies the count.
  for (int i = 0; i < count; ++i) {
    const E v = static_cast<E>(i);
    const std::string text = json::to_text(v);
    EXPECT_EQ(json::print(json::to_value(v)), text);
    EXPECT_EQ(json::Json::parse(text).get<std::string>(), name_of(v));
    out.push_back(text);
  }
  return out;
}

TEST(DescriptorJson, EnumerationNames) {
  using S = std::vector<std::string>;
  // A kind added at the end is not covered until both this count and the list grow.
  EXPECT_EQ(written<TunableKind>(10),
            (S{"\"filter_cutoff\"", "\"filter_q\"", "\"feedback_gain\"", "\"output_gain\"",
               "\"oscillator_freq\"", "\"delay_time\"", "\"feedback_delay_time\"", "\"dc_value\"",
               "\"envelope_time\"", "\"generic\""}));
  EXPECT_EQ(written<ControlClass>(2), (S{"\"macro\"", "\"setting\""}));
  EXPECT_EQ(written<OpCategory>(8), (S{"\"oscillator\"", "\"noise\"", "\"filter\"", "\"envelope\"",
                                       "\"modulator\"", "\"amp\"", "\"effect\"", "\"utility\""}));
}

}  // namespace
}  // namespace tovix::dsp_ir
