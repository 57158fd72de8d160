// A GUI context for tests: records the gestures, rescan requests and list changes it is given.
#pragma once

#include <string>
#include <vector>

#include "tovix/plugin/gui.hpp"
#include "tovix/plugin_framework_changes/host_params.hpp"

namespace tovix::plugin_framework_changes::test {

// Records what the code under test asks of the framework as plain data that a test can compare.
// Gestures become strings in call order, so a test can check that a set falls between its begin
// and end; rescan flags are kept one entry per request, and list changes are only counted. Nothing
// is applied to a parameter, so a recorded set leaves its value as it was. Resize, timer and
// descriptor calls all refuse, so no event source ever comes from this context.
class FakeGuiContext final : public plugin::GuiContext {
 public:
  // "begin macro_01", "set macro_01 0.250000", "end macro_01": parameters named by slot when
  // `params` is given.
  std::vector<std::string> gestures;
  std::vector<std::uint32_t> rescans;
  int list_changes = 0;  // param_list_changed calls
  // Borrowed, not owned: the parameter set must outlive the calls that use it.
  const TovixParams* params = nullptr;

  void begin_set_parameter(const plugin::FloatParam& p) override { gestures.push_back("begin " + name_of(p)); }
  void set_parameter_normalized(const plugin::FloatParam& p, float v) override {
    gestures.push_back("set " + name_of(p) + " " + std::to_string(v));
  }
  void end_set_parameter(const plugin::FloatParam& p) override { gestures.push_back("end " + name_of(p)); }
  bool request_resize(plugin::EditorSize) override { return false; }
  std::optional<std::uint32_t> register_timer(std::uint32_t) override { return std::nullopt; }
  bool unregister_timer(std::uint32_t) override { return false; }
  bool register_fd(int, std::uint32_t) override { return false; }
  bool modify_fd(int, std::uint32_t) override { return false; }
  bool unregister_fd(int) override { return false; }
  void request_param_rescan(std::uint32_t flags) override { rescans.push_back(flags); }
  void param_list_changed() override { ++list_changes; }
  const plugin::HostInfo& host_info() const override { return host_; }
  void log(plugin::LogSeverity, std::string_view) override {}

 private:
  // Matches by address, so a parameter that belongs to another TovixParams object falls back to
  // its display name.
  std::string name_of(const plugin::FloatParam& p) const {
    if (params != nullptr)
      for (const wire::SlotSpec& row : wire::SLOTS)
        if (&params->float_param(row.slot) == &p) return std::string(row.name);
    return p.name();
  }
  plugin::HostInfo host_;
};

}  // namespace tovix::plugin_framework_changes::test
