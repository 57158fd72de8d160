/*
 * Gives a port name its quoted debug text and its JSON form, which is a bare string both ways.
 * Reading accepts whatever text it is given, so its error branch stays unused.
 */
#include "tovix/node_graph/port_name.hpp"

#include "tovix/json/json.hpp"

namespace tovix::node_graph {

std::string debug_string(const PortName& name) {
  return "PortName(" + json::debug_quoted(name.view()) + ")";
}

}  // namespace tovix::node_graph

const tovix::json::Descriptor<tovix::node_graph::PortName>&
tovix::json::Describe<tovix::node_graph::PortName>::get() {
  using tovix::node_graph::PortName;
  static const auto d = json::text_form<PortName>(
      "", [](std::string_view s) -> std::expected<PortName, std::string> { return PortName(s); },
      [](const PortName& p) { return p.str(); });
  return d;
}
