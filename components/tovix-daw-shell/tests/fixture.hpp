// What the plug-in tests share: a home folder of this test process (logs, bridge descriptors and
// presets land there), the "Tovix Synth" and "Tovix FX" bundles as a host meets them, host states holding a session,
// small instruments with a known pitch, and measurements of rendered audio.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/started.hpp"
#include "tovix/clap_host/bundle.hpp"
#include "tovix/clap_host/instance.hpp"
#include "tovix/clap_host/processor.hpp"
#include "tovix/daw_shell/variant.hpp"
#include "tovix/daw_shell_state/session_state.hpp"
#include "tovix/dsp_ir/osc_source.hpp"
#include "tovix/mcp_bridge/bridge.hpp"
#include "tovix/plugin/param.hpp"
#include "tovix/plugin/state.hpp"
#include "tovix/plugin_framework_changes/descriptor.hpp"
#include "tovix/plugin_framework_changes/host_params.hpp"
#include "tovix/spec/starter.hpp"

namespace tovix::daw_shell::test {

namespace fs = std::filesystem;
namespace pfc = plugin_framework_changes;
using daw_shell_state::TovixSessionStateV1;

// The home folder every test of this process uses (set before the first test runs).
inline const fs::path& home() {
  static const fs::path dir = [] {
    const fs::path p = fs::path(::testing::TempDir()) / ("tovix-daw-shell-" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
  }();
  return dir;
}

std::unique_ptr<clap_host::Instance> make_synth();
std::unique_ptr<clap_host::Instance> make_fx();

// Sets the home folder, then starts the instance bridges of the process (the tests' own copy of
// the plug-in and each bundle's) and waits until all have published their descriptors, so that no
// test ends the process while a bridge is still writing one.
class HomeEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("TOVIX_LOG", "info", 1);
    mcp_bridge::ensure_started();
    for (auto make : {&make_synth, &make_fx}) {
      auto instance = make();
      if (instance) (void)instance->activate(48000.0, 1, 64);
    }
    const std::string prefix = std::to_string(::getpid()) + "-";
    for (int tries = 0; tries < 3000 && published(prefix) < 3; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(published(prefix), 3) << "the bridges did not publish their descriptors";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home(), ec);
  }

 private:
  static int published(const std::string& prefix) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home() / ".tovix" / "instances", ec)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with(prefix) && name.ends_with(".json")) ++n;
    }
    return n;
  }
};

// A log file of the process: "synth" is written by the instrument bundle and the tests' own copy
// of the plug-in, "fx" by the effect bundle.
inline std::string log_text(std::string_view component = "synth") {
  std::stringstream text;
  text << std::ifstream(home() / ".tovix" / "logs" / (std::string(component) + "-" + std::to_string(::getpid()) + ".log"))
              .rdbuf();
  return text.str();
}

// The log lines that hold every one of `parts`.
inline std::vector<std::string> log_lines_with(const std::vector<std::string>& parts,
                                               std::string_view component = "synth") {
  std::vector<std::string> out;
  std::istringstream in(log_text(component));
  for (std::string line; std::getline(in, line);) {
    bool all = true;
    for (const std::string& p : parts) all = all && line.find(p) != std::string::npos;
    if (all) out.push_back(line);
  }
  return out;
}

// The lines holding every one of `parts` in this test process's own log, whichever build's
// component label the first plug-in object initialised in it gave the log ("synth" or "fx").
inline std::vector<std::string> own_log_lines_with(const std::vector<std::string>& parts) {
  std::vector<std::string> out = log_lines_with(parts, "synth");
  for (std::string& line : log_lines_with(parts, "fx")) out.push_back(std::move(line));
  return out;
}

inline std::shared_ptr<clap_host::Bundle> bundle(const char* path = TOVIX_AI_SYNTH_BUNDLE) {
  auto b = clap_host::Bundle::open(path);
  if (!b) ADD_FAILURE() << b.error().message();
  return b ? *b : nullptr;
}

inline std::unique_ptr<clap_host::Instance> make_synth() {
  auto i = clap_host::Instance::create(bundle(), pfc::INSTRUMENT_ID);
  if (!i) ADD_FAILURE() << i.error().message();
  return i ? std::move(*i) : nullptr;
}

inline std::unique_ptr<clap_host::Instance> make_fx() {
  auto i = clap_host::Instance::create(bundle(TOVIX_DAW_SHELL_BUNDLE), EFFECT_ID);
  if (!i) ADD_FAILURE() << i.error().message();
  return i ? std::move(*i) : nullptr;
}

using clap_host::test_support::start;

inline clap_id pid(const std::string& slot) { return plugin::param_hash(slot); }

// The ids of the parameters a host lists, in its order.
inline std::vector<clap_id> param_ids(const clap_host::Instance& instance) {
  std::vector<clap_id> ids;
  for (const clap_host::ParamInfo& p : instance.params()) ids.push_back(p.id);
  return ids;
}

// A host state whose session field holds `bytes`, plus any further fields.
inline std::vector<std::uint8_t> state_with_bytes(const std::vector<std::uint8_t>& bytes,
                                                  std::map<std::string, std::string> fields = {}) {
  plugin::StateRecord record;
  record.version = std::string(pfc::TOVIX_VERSION);
  record.fields = std::move(fields);
  record.fields.emplace(pfc::SESSION_FIELD_KEY, pfc::session_field_text(bytes));
  const std::string text = plugin::encode_state(record);
  return {text.begin(), text.end()};
}

inline std::vector<std::uint8_t> state_with(const TovixSessionStateV1& session) {
  return state_with_bytes(session.to_json_bytes());
}

inline TovixSessionStateV1 session(spec::TovixSpec s, std::string id = {}) {
  TovixSessionStateV1 out;
  out.tovix = std::move(s);
  out.instance_id = std::move(id);
  return out;
}

inline plugin::StateRecord decoded(const std::vector<std::uint8_t>& state) {
  auto record = plugin::decode_state(std::string_view(reinterpret_cast<const char*>(state.data()), state.size()));
  if (!record) ADD_FAILURE() << record.error();
  return record ? *record : plugin::StateRecord{};
}

// The session bytes a saved host state carries.
inline std::vector<std::uint8_t> session_bytes_of(const std::vector<std::uint8_t>& state) {
  const plugin::StateRecord record = decoded(state);
  const auto it = record.fields.find(std::string(pfc::SESSION_FIELD_KEY));
  if (it == record.fields.end()) return {};
  return pfc::session_bytes_from_field(it->second).value_or(std::vector<std::uint8_t>{});
}

inline std::optional<TovixSessionStateV1> session_of(const std::vector<std::uint8_t>& state) {
  auto r = TovixSessionStateV1::from_json_bytes(session_bytes_of(state));
  if (!r) return std::nullopt;
  return *r;
}

// An instrument with one sine oscillator per voice: its pitch is exactly the note's; a held note
// stays at `sustain` of its peak.
inline spec::TovixSpec sine_synth(std::string_view name, double sustain = 1.0) {
  namespace ng = node_graph;
  ng::NodeGraph g;
  const ng::NodeId note = g.add_node_full("note_hz", {}, {});
  const ng::NodeId osc = g.add_node_full("oscillator", {}, {});
  g.set_struct_param(osc, "source", dsp_ir::StructParam{dsp_ir::OscSource::analog(dsp_ir::BuiltinCycle::Sine)});
  const ng::NodeId env =
      g.add_node_full("adsr", {{"attack_s", 0.002}, {"decay_s", 0.05}, {"sustain", sustain}, {"release_s", 0.02}}, {});
  const ng::NodeId vca = g.add_node_full("vca", {}, {});
  g.connect(ng::source_of(note), osc, ng::param_inlet("freq_hz"));
  g.connect(ng::source_of(osc), vca, ng::Inlet(ng::AudioInlet{}));
  g.connect(ng::source_of(env), vca, ng::param_inlet("gain"));
  g.output = vca;
  spec::SynthConfig config;
  config.oversample = spec::Oversample::Off;
  return spec::synth_from_voice(name, std::move(g), config);
}

// An effect with a fixed processing delay the host must hear of: the spectral processor's
// window of 1024 samples.
inline constexpr std::uint32_t SPECTRAL_LATENCY = 1024;
inline spec::TovixSpec latency_effect() {
  namespace ng = node_graph;
  ng::NodeGraph g;
  const ng::NodeId d =
      g.add_node_full("spectral", {}, {{"mode", json::Json::parse(R"({"type":"freeze","amount":0.0})")}});
  g.connect(ng::Source(ng::GraphInput{}), d, ng::Inlet(ng::AudioInlet{}));
  g.output = d;
  return spec::assemble("spectral", spec::TovixFamily::Utility, std::move(g));
}

// A spec that reads but does not compile: its voice node carries no graph.
inline spec::TovixSpec uncompilable(spec::TovixSpec s) {
  for (spec::NodeSpec& n : s.graph.nodes)
    if (n.type == spec::NodeType::DspGraph) n.dsp.reset();
  return s;
}

// Renders `frames` (in blocks of the processor's capacity) and appends the left output.
inline void render(clap_host::Processor& p, std::size_t frames, std::vector<float>& out) {
  const std::uint32_t block = p.audio().capacity();
  for (std::size_t done = 0; done < frames; done += block) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - done));
    EXPECT_NE(p.process(n), CLAP_PROCESS_ERROR);
    const std::span<float> left = p.audio().output(0, 0);
    out.insert(out.end(), left.begin(), left.begin() + n);
  }
}

// The fundamental of a periodic signal, from the strongest autocorrelation lag between 40 Hz and
// 4 kHz (refined by a parabola through its neighbours).
inline double fundamental_hz(std::span<const float> x, double rate) {
  const auto min_lag = static_cast<std::size_t>(rate / 4000.0);
  const auto max_lag = static_cast<std::size_t>(rate / 40.0);
  const std::size_t n = x.size() - max_lag - 1;
  const auto corr = [&](std::size_t lag) {
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * static_cast<double>(x[i + lag]);
    return s;
  };
  std::vector<double> c(max_lag + 2, 0.0);
  for (std::size_t lag = min_lag; lag <= max_lag + 1; ++lag) c[lag] = corr(lag);
  // The first lag whose correlation comes within 90% of the best: the period, not a multiple.
  const double best = *std::max_element(c.begin() + static_cast<std::ptrdiff_t>(min_lag), c.end());
  std::size_t lag = min_lag + 1;
  while (lag < max_lag && !(c[lag] >= 0.9 * best && c[lag] >= c[lag - 1] && c[lag] >= c[lag + 1])) ++lag;
  const double a = c[lag - 1], b = c[lag], d = c[lag + 1];
  const double shift = (a - d) / (2.0 * (a - 2.0 * b + d));
  return rate / (static_cast<double>(lag) + (std::isfinite(shift) ? shift : 0.0));
}

inline float peak_of(std::span<const float> x) {
  float p = 0.0f;
  for (const float v : x) p = std::max(p, std::abs(v));
  return p;
}

}  // namespace tovix::daw_shell::test
