/*
 * Finds the instrument plug-ins in the search folders and returns them sorted by name without
 * regard to case. The bundles are listed first and then examined through a helper program by an
 * isolated scan. A failed scan gives an empty list, just as finding no bundles does.
 */
#include "tovix/studio_audio/plugin_scan.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

#include "tovix/json/unicode.hpp"

namespace tovix::studio_audio {

// Falls back to the id when the name is empty, so the sort key is taken from the same text.
std::string plugin_name(const clap_host::PluginRef& plugin) {
  return plugin.descriptor.name.empty() ? plugin.descriptor.id : plugin.descriptor.name;
}

std::string lower_case(std::string_view text) {
  // The C.UTF-8 locale carries the full case mapping; without it only ASCII letters change.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // next_code_point moves i past the character it read, which is why the loop header has no
    // step.
    char32_t c = json::next_code_point(text, i);
    if (utf8 != static_cast<locale_t>(nullptr)) {
      c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
    } else if (c >= U'A' && c <= U'Z') {
      c = c - U'A' + U'a';
    }
    json::append_utf8(out, c);
  }
  return out;
}

void sort_by_name(std::vector<clap_host::PluginRef>& plugins) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(plugins.size());
  // Each lowered name is computed once and paired with its index, rather than anew in each
  // comparison.
  for (std::size_t i = 0; i < plugins.size(); ++i) keys.emplace_back(lower_case(plugin_name(plugins[i])), i);
  // Names compare byte by byte after lowering: "alpha" comes before "Beta", but a name starting
  // with "é" comes after "zebra". Equal names keep their scan order.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<clap_host::PluginRef> sorted;
  sorted.reserve(plugins.size());
  // Each index occurs once in keys, so no entry is moved from twice.
  for (const auto& key : keys) sorted.push_back(std::move(plugins[key.second]));
  plugins = std::move(sorted);
}

std::vector<clap_host::PluginRef> scan_instruments(std::span<const std::filesystem::path> dirs,
                                                   const std::filesystem::path& helper) {
  const std::vector<std::filesystem::path> bundles = clap_host::find_clap_bundles(dirs, SCAN_MAX_DEPTH);
  if (bundles.empty()) return {};
  clap_host::IsolatedScanOptions options;
  options.helper = helper;
  options.filter = clap_host::ScanFilter::InstrumentsOnly;
  auto report = clap_host::scan_isolated(bundles, options);
  if (!report) return {};
  sort_by_name(report->plugins);
  // The list is a member of report, not a local variable, so without the move it would be copied.
  return std::move(report->plugins);
}

std::vector<clap_host::PluginRef> scan_plugins() {
  const std::vector<std::filesystem::path> dirs = clap_host::clap_search_dirs();
  return scan_instruments(dirs);
}

}  // namespace tovix::studio_audio
