// The oscillator with its phase modulation bound to a slot, as voices side by side: while each
// voice's slot moves across 0 and back (all voices together, or some of them), every lane gives
// what its voice gives rendered on its own, bit for bit, for every analog shape, alone and as a
// unison stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr_fixture.hpp"
#include "tovix/dsp_compile/leaf_factory.hpp"
#include "tovix/kernels/operator.hpp"
#include "tovix/kernels/slot_forms.hpp"
#include "tovix/testing/lanes.hpp"
#include "tovix/units/basic.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/lanes.hpp"

namespace tovix::dsp_compile {
namespace {

struct Voice {
  SharedCell note;
  SharedCell gate = units::make_cell(1.0f);
  SharedCell velocity = units::make_cell(0.8f);
  SharedCell slot = units::make_cell(0.0f);
  StaticBindResolver resolver;

  Voice() : note(units::make_cell(220.0f)) {
    resolver.set_note_sources(note, gate, velocity);
    resolver.slots.emplace("macro_01__t0", slot);
  }
  units::UnitBox build(const std::string& json) {
    Modulators mods;
    LeafResult r = compile_leaf_with_modulators(testing::expr(json), resolver, mods, {});
    EXPECT_TRUE(r.has_value() && r->has_value()) << json << (r ? "" : ": " + r.error().message());
    if (!r || !r->has_value()) return std::make_unique<units::Constant>(0.0f);
    units::UnitBox u = std::move(**r);
    u->set_sample_rate(48000.0);
    u->allocate();
    u->reset();
    return u;
  }
};

TEST(PhaseModSlot, VoicesInLanesPlayAsEachVoiceAloneWhileTheSlotCrossesZero) {
  const char* shapes[] = {"sine", "saw", "soft_saw", "triangle", "square", "pulse"};
  for (const char* shape : shapes) {
    for (const bool unison : {false, true}) {
      std::string json = R"({"op":"oscillator","freq_hz":FREQ,"phase_mod":{"bind":"macro_01__t0"},"source":{"analog":{"shape":")" +
                         std::string(shape) + R"("}}})";
      if (unison) json.insert(json.size() - 1, R"(,"unison":3,"unison_detune":12,"unison_width":0.4)");
      std::vector<Voice> voices;
      voices.reserve(units::MAX_LANES);
      for (std::size_t l = 0; l < units::MAX_LANES; ++l) voices.emplace_back();
      // Each voice at a frequency of its own.
      const auto make = [&](std::size_t l) {
        std::string text = json;
        text.replace(text.find("FREQ"), 4, std::to_string(110 + 53 * l));
        return voices[l].build(text);
      };
      // The compiled oscillator is the switch, and its phase-modulation form has its own lanes.
      units::UnitBox first = make(0);
      ASSERT_EQ(first->type_id(), kernels::ZeroSwitch::ID) << json;
      const auto& modulated = static_cast<const kernels::ZeroSwitch&>(*first).form(false);
      if (std::string(shape) != "soft_saw") {
        EXPECT_EQ(modulated.type_id(), kernels::FedOscillator::ID) << json;
      }
      EXPECT_EQ(dynamic_cast<units::ScalarLanes*>(units::lanes_of(modulated).get()), nullptr) << json;
      // Before block b: every slot at 0 (of either sign), every slot off 0, or some of each.
      const auto before = [&](std::size_t b) {
        for (std::size_t l = 0; l < voices.size(); ++l) {
          float v = 0.35f * static_cast<float>(l % 4) + 0.2f * static_cast<float>(b) - 0.9f;
          switch (b % 4) {
            case 0: v = b % 8 == 0 ? 0.0f : -0.0f; break;
            case 1: break;
            case 2: if (l % 2 == 0) v = 0.0f; break;
            default: if (l % 3 != 1) v = -0.0f; break;
          }
          voices[l].slot->set(v);
        }
      };
      ::tovix::testing::expect_lanes_match_everywhere(json, make, {}, before);
    }
  }
}

}  // namespace
}  // namespace tovix::dsp_compile
