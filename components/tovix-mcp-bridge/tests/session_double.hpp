// Stand-ins for what a plug-in gives the bridge: a session whose apply path really compiles the
// spec (and keeps the previous live spec when that fails) and saves presets into a folder, and an
// audio tap with a label.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "tovix/frontier_builder/audio_wiring.hpp"
#include "tovix/json/json.hpp"
#include "tovix/json/unicode.hpp"
#include "tovix/mcp_bridge/plugin_session.hpp"
#include "tovix/runtime_synth/synth_engine.hpp"

namespace tovix::mcp_bridge::testing {

class SessionDouble final : public PluginSession {
 public:
  SessionDouble(spec::TovixSpec live, std::filesystem::path presets)
      : live_(std::move(live)), presets_(std::move(presets)) {}

  void with_live_spec(const std::function<void(const spec::TovixSpec&)>& read) const override {
    std::lock_guard lock(cell_);
    read(live_);
  }

  std::expected<void, std::string> apply_spec(spec::TovixSpec spec) override {
    auto compiled = runtime_synth::compile_swap_handle(spec, runtime::CompileOptions{},
                                                       runtime::TransportClock::new_shared());
    if (!compiled) return std::unexpected(compiled.error().message());
    {
      std::lock_guard lock(cell_);
      live_ = std::move(spec);
    }
    ++applied_;
    return {};
  }

  std::expected<SavedPreset, std::string> save_preset(std::string_view name) override {
    const std::string trimmed(json::trim_white_space(name));
    if (trimmed.empty()) return std::unexpected(std::string("preset name is empty"));
    std::string clean;
    for (const char c : trimmed) {
      const bool keep =
          std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '-' || c == '_';
      clean.push_back(keep ? c : '_');
    }
    const spec::TovixSpec live = clone_spec();
    const std::filesystem::path path = presets_ / (clean + (live.synth ? ".txs" : ".txf"));
    std::error_code ec;
    std::filesystem::create_directories(presets_, ec);
    const bool replaced = std::filesystem::exists(path, ec);
    std::ofstream out(path);
    out << spec::spec_to_text(live);
    if (!out.flush()) return std::unexpected("failed to write " + json::debug_quoted(path.string()));
    return SavedPreset{path, clean, live.synth.has_value(), replaced};
  }

  [[nodiscard]] int applied() const { return applied_; }

 private:
  mutable std::mutex cell_;
  spec::TovixSpec live_;  // guarded by cell_
  std::filesystem::path presets_;
  std::atomic<int> applied_{0};
};

class TapDouble final : public frontier_builder::AudioTap {
 public:
  explicit TapDouble(std::string label) : label_(std::move(label)) {}
  std::vector<float> snapshot(std::size_t n) const override {
    return std::vector<float>(std::min<std::size_t>(n, 4), 0.0f);
  }
  float sample_rate() const override { return 48000.0f; }
  std::string label() const override { return label_; }

 private:
  std::string label_;
};

// A JSON value from text; null when the text is no JSON.
inline json::Json parse(std::string_view text) {
  auto v = json::parse_value(text);
  return v ? std::move(*v) : json::Json();
}

// A session over `live` whose presets go nowhere a test looks.
inline SwapTargets session_of(spec::TovixSpec live) {
  return std::make_shared<SessionDouble>(std::move(live),
                                         std::filesystem::temp_directory_path() / "tovix-bridge-unused");
}

}  // namespace tovix::mcp_bridge::testing
