/*
 * Builds clone_spec on with_live_spec, so the copy is made under the cell's lock.
 */
#include "tovix/mcp_bridge/plugin_session.hpp"

namespace tovix::mcp_bridge {

spec::TovixSpec PluginSession::clone_spec() const {
  spec::TovixSpec copy;
  with_live_spec([&copy](const spec::TovixSpec& live) { copy = live; });
  return copy;
}

}  // namespace tovix::mcp_bridge
