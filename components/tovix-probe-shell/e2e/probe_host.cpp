// A host process for the end-to-end test of the probe and the effect: it loads the "Tovix Probe"
// and "Tovix FX" bundles given on its command line through the CLAP host library, the way a DAW
// does, and:
//   1. activates a first probe, plays a block through it, then destroys it and closes its bundle
//      (the bridge that probe started must go on serving);
//   2. activates an effect and a second probe and plays a block of a 1 kHz sine through each;
//   3. prints the effect's id, the second probe's id and the first probe's id, one per line, and
//      processes no more; it ends when its standard input closes.
#include <cmath>
#include <iostream>
#include <memory>
#include <string>

#include "tovix/clap_host/bundle.hpp"
#include "tovix/clap_host/instance.hpp"
#include "tovix/clap_host/processor.hpp"
#include "tovix/daw_shell_state/session_state.hpp"
#include "tovix/plugin/state.hpp"
#include "tovix/plugin_framework_changes/host_params.hpp"

namespace {

using namespace tovix;

[[noreturn]] void fail(const std::string& what) {
  std::cerr << "probe_host: " << what << '\n';
  std::exit(1);
}

std::unique_ptr<clap_host::Instance> start(const char* path, std::string_view id) {
  auto bundle = clap_host::Bundle::open(path);
  if (!bundle) fail(bundle.error().message());
  auto instance = clap_host::Instance::create(*bundle, id);
  if (!instance) fail(instance.error().message());
  if (auto r = (*instance)->activate(48000.0, 1, 512); !r) fail(r.error().message());
  if (auto r = (*instance)->start_processing(); !r) fail(r.error().message());
  return std::move(*instance);
}

void play_sine(clap_host::Instance& instance) {
  auto processor = clap_host::Processor::create(instance);
  if (!processor) fail(processor.error().message());
  for (std::uint32_t c = 0; c < 2; ++c) {
    const std::span<float> in = (*processor)->audio().input(0, c);
    for (std::size_t i = 0; i < in.size(); ++i)
      in[i] = 0.5f * std::sin(2.0f * 3.14159265f * 1000.0f * static_cast<float>(i) / 48000.0f);
  }
  if ((*processor)->process(512) == CLAP_PROCESS_ERROR) fail("process failed");
}

plugin::StateRecord state_of(clap_host::Instance& instance) {
  auto bytes = instance.save_state();
  if (!bytes) fail(bytes.error().message());
  auto record = plugin::decode_state(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!record) fail(record.error());
  return *record;
}

std::string probe_id(clap_host::Instance& probe) {
  const std::string stored = state_of(probe).fields.at("tovix_probe_instance_id");
  return stored.substr(1, stored.size() - 2);
}

std::string effect_id(clap_host::Instance& effect) {
  const auto field = state_of(effect).fields.at(std::string(plugin_framework_changes::SESSION_FIELD_KEY));
  const auto bytes = plugin_framework_changes::session_bytes_from_field(field);
  if (!bytes) fail("no session bytes");
  auto session = daw_shell_state::TovixSessionStateV1::from_json_bytes(*bytes);
  if (!session) fail("unreadable session");
  return session->instance_id;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: probe_host <tovix-probe.clap> <tovix-daw-shell.clap>");
  std::string gone;
  {
    auto first = start(argv[1], "dev.tovix.probe");
    play_sine(*first);
    gone = probe_id(*first);
  }
  auto effect = start(argv[2], "dev.tovix.ai_host");
  auto probe = start(argv[1], "dev.tovix.probe");
  play_sine(*effect);
  play_sine(*probe);
  std::cout << effect_id(*effect) << '\n' << probe_id(*probe) << '\n' << gone << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
