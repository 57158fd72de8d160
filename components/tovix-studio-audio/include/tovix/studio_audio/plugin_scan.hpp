// The studio's list of CLAP instruments: every `.clap` bundle in the CLAP folders (`CLAP_PATH`,
// `~/.clap`, `/usr/lib/clap`, at most four levels below each), loaded one at a time in the scan
// helper process, so that a bundle that crashes or hangs while loading costs only its own entry.
// The instruments (descriptors with the feature "instrument" and an id) come sorted by their
// lower-cased names; equal names keep the scan's order. Nothing is reported: what cannot be read
// is left out.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/clap_host/scan.hpp"

namespace tovix::studio_audio {

// How deep below a search folder a bundle is still found (its entries being level one).
inline constexpr std::uint32_t SCAN_MAX_DEPTH = 3;

// The name the studio shows: the descriptor's name, or its id when the name is empty.
[[nodiscard]] std::string plugin_name(const clap_host::PluginRef& plugin);

// Lower case for sorting: every code point through the C.UTF-8 case mapping.
[[nodiscard]] std::string lower_case(std::string_view text);

// Stable sort by lower-cased name.
void sort_by_name(std::vector<clap_host::PluginRef>& plugins);

// The instruments in `dirs`, scanned with the helper program `helper` (empty: the default one).
[[nodiscard]] std::vector<clap_host::PluginRef> scan_instruments(std::span<const std::filesystem::path> dirs,
                                                                 const std::filesystem::path& helper = {});

// The instruments in the CLAP folders: what the window's scan button calls.
[[nodiscard]] std::vector<clap_host::PluginRef> scan_plugins();

}  // namespace tovix::studio_audio
