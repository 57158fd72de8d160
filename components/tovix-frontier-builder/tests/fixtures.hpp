// Shared helpers of the tool host tests: small specs, a store holding one of them, and calls.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "tovix/frontier_builder/spec_store.hpp"
#include "tovix/frontier_builder/tools.hpp"
#include "tovix/json/json.hpp"
#include "tovix/spec/starter.hpp"

namespace tovix::frontier_builder::testing {

namespace ng = tovix::node_graph;
using json::Json;
using wire::HostSlot;
using wire::SlotWire;

inline Json parse(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : Json();
}

// The number of characters (code points) of a UTF-8 text.
inline std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) (void)json::next_code_point(text, i);
  return n;
}

inline HostSlot macro(int n) {
  return static_cast<HostSlot>(static_cast<int>(HostSlot::Macro01) + n - 1);
}

inline SlotWire wire_of(HostSlot slot, std::uint8_t target = 0) {
  return SlotWire{slot, target};
}

// A store holding `spec` under "spec_01".
inline SpecStoreHandle store_with(spec::TovixSpec spec) {
  SpecStoreHandle store = new_spec_store();
  auto lock = store->lock();
  EXPECT_EQ(lock->register_spec(std::move(spec)), "spec_01");
  return store;
}

inline spec::TovixSpec stored(const SpecStoreHandle& store, std::string_view id = "spec_01") {
  auto lock = store->lock();
  auto spec = lock->get(id);
  EXPECT_TRUE(spec.has_value()) << id;
  return spec ? std::move(*spec) : spec::TovixSpec{};
}

inline ToolOutcome run(const ToolExecutor& tool, std::string_view arguments) {
  return tool.execute(parse(arguments));
}

// The reply text of a Text outcome ("" otherwise, with a failure).
inline std::string text_of(const ToolOutcome& outcome) {
  EXPECT_TRUE(outcome.is_text()) << outcome.message();
  return outcome.is_text() ? outcome.message() : std::string();
}

// The text of an Error outcome ("" otherwise, with a failure).
inline std::string error_of(const ToolOutcome& outcome) {
  EXPECT_TRUE(outcome.is_error()) << outcome.message();
  return outcome.is_error() ? outcome.message() : std::string();
}

// An effect whose graph runs the input through `graph`.
inline spec::TovixSpec effect_with(ng::NodeGraph graph) {
  return spec::assemble("FX", spec::TovixFamily::Utility, std::move(graph));
}

// An instrument around a voice graph, poly with `voices` voices.
inline spec::TovixSpec synth_with(ng::NodeGraph voice, std::uint32_t voices = 8) {
  spec::SynthConfig config;
  config.voice_count = voices;
  return spec::synth_from_voice("Synth", std::move(voice), config);
}

}  // namespace tovix::frontier_builder::testing
