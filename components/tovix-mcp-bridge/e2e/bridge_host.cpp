// A plug-in process stand-in for the end-to-end test: it registers an instrument and an effect
// instance with the bridge (the second with a preferred id), registers the instrument's telemetry,
// prints the two instance ids, one per line, and serves until its standard input closes.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "session_double.hpp"
#include "tovix/mcp_bridge/bridge.hpp"
#include "tovix/observability/log.hpp"
#include "tovix/observability/telemetry.hpp"
#include "tovix/spec/starter.hpp"

int main() {
  namespace bridge = tovix::mcp_bridge;
  tovix::observability::init("synth");
  const char* home = std::getenv("HOME");
  const std::filesystem::path presets =
      std::filesystem::path(home != nullptr ? home : ".") / "presets";
  auto tap = std::make_shared<bridge::testing::TapDouble>("tovix-shell:e2e");
  auto synth = std::make_shared<bridge::testing::SessionDouble>(
      tovix::spec::empty_synth_shell("E2E Synth"), presets);
  auto effect =
      std::make_shared<bridge::testing::SessionDouble>(tovix::spec::empty_shell("E2E FX"), presets);
  const bridge::InstanceHandle synth_handle = bridge::register_instance(synth, tap, std::nullopt);
  const bridge::InstanceHandle effect_handle =
      bridge::register_instance(effect, tap, std::string("0000beef"));
  const auto telemetry =
      tovix::observability::telemetry::register_instance(synth_handle.id(), "synth");
  std::cout << synth_handle.id() << "\n" << effect_handle.id() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
