// Parameter information that follows the spec: the framework's answers to a host's parameter
// `count` and `get_info` made from three stores (display names, modules, the visible list), plus
// the requests that make a host read them again.
//
// Two kinds of host are told apart by the `url` of their CLAP host record: one that contains
// "clap-wrapper" (case-sensitive) is the VST3/AUv2 wrapper layer, every other host is native.
// - A native host sees only the visible parameters, in visible-list order (all of them while the
//   list is empty), with stored display names and modules.
// - A wrapped host always sees all parameters in list order; a parameter without a stored module
//   or group of its own is filed by its id's family ("macro_" Macros, "toggle_" Toggles,
//   "selector_" Selectors, "depth_" Depths) while the visible list is empty, and otherwise at the
//   top level when visible and under "Unused" when hidden.
//
// Use: the shell returns a `DynamicParamInfo` from `Plugin::param_info_view` and keeps it. It
// calls the store operations and then tells the framework once (`GuiContext::param_list_changed`),
// or calls the `set_*` operations with a GUI context, which store and tell the framework each. The
// framework compares the list hosts would now see with the one they have and tells the host the
// CLAP way, on its main thread: new names or modules (all a wrapped host ever meets) with
// CLAP_PARAM_RESCAN_INFO at once; parameters shown, hidden or moved on a native host with
// CLAP_PARAM_RESCAN_ALL while inactive, and while active by a restart request, the host keeping
// its list until the deactivation (plugin.hpp, "The list hosts see").
//
// Threads: each store has its own read/write lock, held only while it is replaced or one entry is
// read; no two are held at once. A store whose replacement failed part-way is broken for good:
// readers see it empty and later replacements are discarded.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovix/plugin/gui.hpp"
#include "tovix/plugin/plugin.hpp"

namespace tovix::plugin_framework_changes {

using TextMap = std::map<std::string, std::string>;

namespace detail {
template <class T>
class GuardedStore;
}

class DynamicParamInfo final : public plugin::ParamInfoView {
 public:
  // `params`: the plug-in's parameter list, in the order the framework has it.
  DynamicParamInfo(const plugin::HostInfo& host, const std::vector<plugin::ParamEntry>& params);
  ~DynamicParamInfo() override;
  DynamicParamInfo(const DynamicParamInfo&) = delete;
  DynamicParamInfo& operator=(const DynamicParamInfo&) = delete;

  // False when the url is absent or not valid UTF-8; else whether it contains "clap-wrapper".
  [[nodiscard]] static bool host_is_clap_wrapper(std::optional<std::string_view> url) noexcept;
  [[nodiscard]] bool wrapped_host() const noexcept { return wrapped_; }

  // ---- Stores (no rescan). Unknown ids and empty texts are skipped. ----
  void store_param_display_names(const TextMap& names);
  void store_param_modules(const TextMap& modules);
  void store_visible_params(std::span<const std::string> ids);

  // ---- GUI-context operations: store, then tell the framework the list changed. ----
  void set_param_display_names(plugin::GuiContext& context, const TextMap& names);
  void set_visible_params(plugin::GuiContext& context, std::span<const std::string> ids);
  void set_param_modules(plugin::GuiContext& context, const TextMap& modules);

  // ---- plugin::ParamInfoView ----
  [[nodiscard]] std::uint32_t count(std::uint32_t all) override;
  [[nodiscard]] std::optional<std::uint32_t> param_at(std::uint32_t host_index, std::uint32_t all) override;
  void describe(const plugin::ParamView& param, std::string& name, std::string& module) override;

 private:
  [[nodiscard]] std::optional<std::uint32_t> numeric_id(std::string_view text_id) const;
  void store_texts(detail::GuardedStore<std::map<std::uint32_t, std::string>>& store, const TextMap& texts);

  bool wrapped_ = false;
  std::map<std::string, std::uint32_t, std::less<>> numeric_by_text_;
  std::map<std::uint32_t, std::uint32_t> index_by_numeric_;  // numeric id -> list position
  std::unique_ptr<detail::GuardedStore<std::map<std::uint32_t, std::string>>> names_;
  std::unique_ptr<detail::GuardedStore<std::map<std::uint32_t, std::string>>> modules_;
  std::unique_ptr<detail::GuardedStore<std::vector<std::uint32_t>>> visible_;
};

}  // namespace tovix::plugin_framework_changes
