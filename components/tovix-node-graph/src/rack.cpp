// Rack records: the port lookup and the JSON forms of racks, ports and port targets.
#include "tovix/node_graph/rack.hpp"

#include "tovix/json/json.hpp"

namespace tovix::node_graph {

// Scans in list order, so the first match wins, and null means that no port has the name. The
// pointer leads into `ports`, so adding or erasing ports can leave it dangling.
const ControlPort* Rack::port(std::string_view name) const {
  for (const ControlPort& p : ports)
    if (p.name.view() == name) return &p;
  return nullptr;
}

// Mutable twin of the lookup above, for callers that change the port in place.
ControlPort* Rack::port(std::string_view name) {
  for (ControlPort& p : ports)
    if (p.name.view() == name) return &p;
  return nullptr;
}

}  // namespace tovix::node_graph

namespace tovix::json {

namespace ng = tovix::node_graph;

namespace {

// Handed to omit_if by the list fields below, so an empty list isn't written. Those fields are
// also defaulted(), which lets a record without the key be read back.
template <class T>
bool is_empty(const T& c) {
  return c.empty();
}

}  // namespace

const Descriptor<ng::PortTarget>& Describe<ng::PortTarget>::get() {
  using P = ng::PortTarget;
  // Read from text, the rack records' positional forms stop at their last field.
  static const auto d = positional_stops_at_end(Record<P>("PortTarget", {
                                                                           field("node", &P::node),
                                                                           field("arg", &P::arg),
                                                                       }));
  return d;
}

const Descriptor<ng::ControlPort>& Describe<ng::ControlPort>::get() {
  using P = ng::ControlPort;
  // `default` falls back to 0.0 when absent but has no omit rule, unlike `label` and `targets`.
  static const auto d = positional_stops_at_end(Record<P>(
      "ControlPort",
      {
          field("name", &P::name),
          field("label", &P::label).omit_default(),
          field("targets", &P::targets).defaulted().omit_if(is_empty<decltype(P::targets)>),
          field("default", &P::default_value).or_default(0.0),
      }));
  return d;
}

const Descriptor<ng::Rack>& Describe<ng::Rack>::get() {
  using R = ng::Rack;
  // `enabled` is written only when it differs from true; `id` and `body` carry no default.
  static const auto d = positional_stops_at_end(Record<R>(
      "Rack", {
                  field("id", &R::id),
                  field("name", &R::name).omit_default(),
                  field("body", &R::body),
                  field("ports", &R::ports).defaulted().omit_if(is_empty<decltype(R::ports)>),
                  field("enabled", &R::enabled).or_default(true).omit_default(),
              }));
  return d;
}

}  // namespace tovix::json
