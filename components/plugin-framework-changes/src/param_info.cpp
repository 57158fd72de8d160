/*
 * Answers a host's questions about parameter count, order, names and modules from stores that can
 * be replaced at run time. Incoming text ids are translated to numeric ids through a table made in
 * the constructor, and the count, lookup and description methods read the stored results. The
 * setters that take a GUI context store first and then announce the change. Names, modules and the
 * visible list have separate locks, so a reader between two replacements can see new names beside
 * old modules.
 */
#include "tovix/plugin_framework_changes/param_info.hpp"

#include <algorithm>

#include "guarded_store.hpp"
#include "tovix/json/unicode.hpp"
#include "tovix/plugin/clap_abi.h"
#include "tovix/plugin/param.hpp"

namespace tovix::plugin_framework_changes {

namespace {

// The module a wrapped host files a parameter under by its id, when the id names a slot family.
std::optional<std::string_view> family_module(std::string_view id) {
  // Six is the length of "macro_" and "depth_", the shortest prefixes tested, so a shorter id
  // cannot match.
  if (id.size() < 6) return std::nullopt;
  if (id.starts_with("macro_")) return "Macros";
  if (id.starts_with("toggle_")) return "Toggles";
  if (id.starts_with("selector_")) return "Selectors";
  if (id.starts_with("depth_")) return "Depths";
  return std::nullopt;
}

constexpr std::string_view UNUSED_MODULE = "Unused";

}  // namespace

DynamicParamInfo::DynamicParamInfo(const plugin::HostInfo& host, const std::vector<plugin::ParamEntry>& params)
    : wrapped_(host_is_clap_wrapper(host.url)),
      names_(std::make_unique<detail::GuardedStore<std::map<std::uint32_t, std::string>>>()),
      modules_(std::make_unique<detail::GuardedStore<std::map<std::uint32_t, std::string>>>()),
      visible_(std::make_unique<detail::GuardedStore<std::vector<std::uint32_t>>>()) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::uint32_t numeric = plugin::param_hash(params[i].id);
    numeric_by_text_.emplace(params[i].id, numeric);
    index_by_numeric_.emplace(numeric, static_cast<std::uint32_t>(i));
  }
}

// Defined here, where GuardedStore is a complete type, as the unique_ptr members need in order to
// delete it.
DynamicParamInfo::~DynamicParamInfo() = default;

// A missing URL or one that is not valid UTF-8 counts as no wrapper. The search is case-sensitive
// and matches anywhere in the URL.
bool DynamicParamInfo::host_is_clap_wrapper(std::optional<std::string_view> url) noexcept {
  if (!url || !json::is_valid_utf8(*url)) return false;
  return url->find("clap-wrapper") != std::string_view::npos;
}

std::optional<std::uint32_t> DynamicParamInfo::numeric_id(std::string_view text_id) const {
  const auto it = numeric_by_text_.find(text_id);
  if (it == numeric_by_text_.end()) return std::nullopt;
  return it->second;
}

void DynamicParamInfo::store_texts(detail::GuardedStore<std::map<std::uint32_t, std::string>>& store,
                                   const TextMap& texts) {
  store.replace([&](std::map<std::uint32_t, std::string>& stored) {
    for (const auto& [id, text] : texts) {
      // Skipping empty texts and unknown ids leaves them without an entry, so describe falls back
      // to what the parameter brings. Ids that are absent from the new map lose their earlier text
      // too, because replace starts from an empty store.
      if (text.empty()) continue;
      if (const std::optional<std::uint32_t> numeric = numeric_id(id)) stored[*numeric] = text;
    }
  });
}

void DynamicParamInfo::store_param_display_names(const TextMap& names) { store_texts(*names_, names); }

void DynamicParamInfo::store_param_modules(const TextMap& modules) { store_texts(*modules_, modules); }

// The order of `ids` becomes the host's index order in param_at. Unknown ids are dropped, so the
// stored list can be shorter than the one given.
void DynamicParamInfo::store_visible_params(std::span<const std::string> ids) {
  visible_->replace([&](std::vector<std::uint32_t>& stored) {
    stored.reserve(ids.size());
    for (const std::string& id : ids)
      if (const std::optional<std::uint32_t> numeric = numeric_id(id)) stored.push_back(*numeric);
  });
}

void DynamicParamInfo::set_param_display_names(plugin::GuiContext& context, const TextMap& names) {
  store_param_display_names(names);
  // The store has to be updated before this call, since a host may ask for the parameters again in
  // response.
  context.param_list_changed();
}

void DynamicParamInfo::set_visible_params(plugin::GuiContext& context, std::span<const std::string> ids) {
  store_visible_params(ids);
  context.param_list_changed();
}

void DynamicParamInfo::set_param_modules(plugin::GuiContext& context, const TextMap& modules) {
  store_param_modules(modules);
  context.param_list_changed();
}

// An empty list means no filter, and a broken store reads as empty, so both report the full count.
// A wrapped host gets the full count as well, matching param_at, which ignores the list for it.
std::uint32_t DynamicParamInfo::count(std::uint32_t all) {
  const std::size_t visible = visible_->read([](const std::vector<std::uint32_t>& list) { return list.size(); });
  if (wrapped_ || visible == 0) return all;
  return static_cast<std::uint32_t>(std::min<std::size_t>(visible, all));
}

// Maps the host's index to an index in the full list. With a visible list naming parameters 7 and
// 2, host index 0 gives 7, index 1 gives 2 and index 2 is refused.
std::optional<std::uint32_t> DynamicParamInfo::param_at(std::uint32_t host_index, std::uint32_t all) {
  if (!wrapped_) {
    // The visible list's entry at the index: its numeric id, or a refusal past its end; nothing
    // to say while the list is empty (the full list applies).
    enum class Pick : std::uint8_t { NoList, Refused, Found };
    std::uint32_t numeric = 0;
    const Pick pick = visible_->read([&](const std::vector<std::uint32_t>& list) {
      if (list.empty()) return Pick::NoList;
      if (host_index >= list.size()) return Pick::Refused;
      // The id is copied out under the read lock, because the list may be replaced as soon as read
      // returns.
      numeric = list[host_index];
      return Pick::Found;
    });
    if (pick == Pick::Refused) return std::nullopt;
    if (pick == Pick::Found) {
      const auto it = index_by_numeric_.find(numeric);
      if (it == index_by_numeric_.end()) return std::nullopt;
      return it->second;
    }
  }
  if (host_index >= all) return std::nullopt;
  return host_index;
}

// `name` and `module` arrive holding the parameter's own texts, and `name` is overwritten only
// when the store has an entry for the id.
void DynamicParamInfo::describe(const plugin::ParamView& param, std::string& name, std::string& module) {
  const std::uint32_t id = param.numeric_id;
  names_->read([&](const std::map<std::uint32_t, std::string>& names) {
    if (const auto it = names.find(id); it != names.end()) name = it->second;
  });
  const bool stored_module = modules_->read([&](const std::map<std::uint32_t, std::string>& modules) {
    const auto it = modules.find(id);
    if (it == modules.end()) return false;
    module = it->second;
    return true;
  });
  if (stored_module || !module.empty()) return;  // the store's module, else the parameter's own group
  if (wrapped_ && param.entry != nullptr) {
    if (const std::optional<std::string_view> family = family_module(param.entry->id)) {
      // A wrapped host is given the full list, so visibility shows through the module instead. For
      // a "macro_" id the module is "Macros" while no list is stored, empty when the id is listed
      // and "Unused" when it is not.
      const std::optional<bool> listed = visible_->read([&](const std::vector<std::uint32_t>& list) -> std::optional<bool> {
        if (list.empty()) return std::nullopt;
        return std::find(list.begin(), list.end(), id) != list.end();
      });
      if (!listed) {
        module = *family;
      } else {
        module = *listed ? std::string_view() : UNUSED_MODULE;
      }
      return;
    }
  }
  module.clear();
}

}  // namespace tovix::plugin_framework_changes
