// What hosts read about the instrument before creating it: its CLAP plug-in descriptor, and the
// identity texts the Tovix plug-ins share.
#pragma once

#include <string_view>

#include "tovix/plugin/plugin.hpp"

namespace tovix::plugin_framework_changes {

inline constexpr std::string_view TOVIX_VENDOR = "Tovix";
inline constexpr std::string_view TOVIX_VERSION = "0.2.6";
inline constexpr std::string_view TOVIX_URL = "https://tovix.dev";
// Plug-in ids are this reverse-domain prefix, a dot and the plug-in's own component.
inline constexpr std::string_view TOVIX_ID_PREFIX = "dev.tovix";

inline constexpr std::string_view INSTRUMENT_ID = "dev.tovix.ai_synth";
inline constexpr std::string_view INSTRUMENT_NAME = "Tovix Synth";
inline constexpr std::string_view INSTRUMENT_DESCRIPTION = "AI-assisted tovix graph host (prototype)";

// CLAP 1.2.2; id INSTRUMENT_ID, "Tovix Synth", vendor "Tovix", version "0.2.6", the description
// above, no manual or support url, features "instrument", "synthesizer", "stereo".
[[nodiscard]] plugin::PluginDescriptor instrument_descriptor();

}  // namespace tovix::plugin_framework_changes
