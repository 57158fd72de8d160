// Swap targets as a plug-in instance builds them, around a live spec, and small specs to apply.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tovix/daw_shell_state/session.hpp"
#include "tovix/runtime_synth/synth_engine.hpp"
#include "tovix/spec/starter.hpp"

namespace tovix::daw_shell_state::test {

inline SwapTargets make_targets(spec::TovixSpec live = spec::empty_shell("live")) {
  auto clock = runtime::TransportClock::new_shared();
  auto engine = runtime_synth::compile_swap_handle(live, runtime::CompileOptions{}, clock);
  if (!engine) ADD_FAILURE() << engine.error().message();
  ActiveSpecCell cell(std::move(live), (*engine)->control_bridge());
  return SwapTargets{std::move(*engine),
                     std::move(cell),
                     std::make_shared<SlotValueOverlay>(),
                     std::make_shared<plugin_framework_changes::TovixParams>(),
                     std::make_shared<SharedHistory>(),
                     std::make_shared<SessionGuard>()};
}

// An effect spec that compiles, told apart by its name.
inline spec::TovixSpec named(const std::string& name) { return spec::empty_shell(name); }

// A spec that reads but does not compile: its output node is gone.
inline spec::TovixSpec broken() {
  spec::TovixSpec s = spec::empty_shell("broken");
  std::erase_if(s.graph.nodes, [](const spec::NodeSpec& n) { return n.id.value == "out_node"; });
  return s;
}

inline std::string bytes_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A scratch folder of this test process.
inline std::filesystem::path scratch_dir(const std::string& name) {
  const std::filesystem::path p = std::filesystem::path(::testing::TempDir()) /
                                  ("tovix-daw-shell-state-" + std::to_string(::getpid())) / name;
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

}  // namespace tovix::daw_shell_state::test
