/*
 * Builds the instrument's CLAP descriptor by value: identity texts come from shared constants, the
 * declared CLAP version is 1.2.2 and the features mark a stereo synthesizer.
 */
#include "tovix/plugin_framework_changes/descriptor.hpp"

namespace tovix::plugin_framework_changes {

plugin::PluginDescriptor instrument_descriptor() {
  plugin::PluginDescriptor d;
  d.clap_version = clap_version_t{1, 2, 2};
  d.id = std::string(INSTRUMENT_ID);
  d.name = std::string(INSTRUMENT_NAME);
  d.vendor = std::string(TOVIX_VENDOR);
  d.url = std::string(TOVIX_URL);
  d.version = std::string(TOVIX_VERSION);
  d.description = std::string(INSTRUMENT_DESCRIPTION);
  d.features = {"instrument", "synthesizer", "stereo"};
  return d;
}

}  // namespace tovix::plugin_framework_changes
