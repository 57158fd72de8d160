// Rack records: the port lookup and the JSON forms of racks, ports and port targets.
#include "tovix/node_graph/rack.hpp"

#include <span>

#include "tovix/json/json.hpp"

namespace tovix::node_graph {

const ControlPort* Rack::port(std::string_view name) const {
  for (const ControlPort& p : ports)
    if (p.name.view() == name) return &p;
  return nullptr;
}

ControlPort* Rack::port(std::string_view name) {
  for (ControlPort& p : ports)
    if (p.name.view() == name) return &p;
  return nullptr;
}

}  // namespace tovix::node_graph

namespace tovix::json {

namespace ng = tovix::node_graph;

namespace {

template <class T>
bool is_empty(const T& c) {
  return c.empty();
}

// The rack records, read from text in their positional form, stop after their last value like a
// fixed-length sequence: anything more in the array is "trailing characters" at the first extra
// element. Read from a parsed value, an over-long array is an invalid length, as for every record.
template <class T>
Custom<T> positional_stops_at_end(std::string name, std::shared_ptr<const Record<T>> record) {
  return Custom<T>(
      std::move(name),
      [record](View v, ReadContext ctx) -> Result<T> {
        if (v.is_array() && v.from_text() && !ctx.is_buffered() && v.size() > record->field_count()) {
          auto inner = enter(v, ctx);
          if (!inner) return std::unexpected(std::move(inner.error()));
          const std::vector<View> items = v.items();
          T out{};
          const std::string short_text =
              with_elements("struct " + std::string(record->name()), record->field_count());
          if (auto st =
                  record->read_items(std::span<const View>(items.data(), record->field_count()),
                                     *inner, out, short_text, v.position());
              !st)
            return std::unexpected(std::move(st.error()));
          return std::unexpected(
              Error("trailing characters", detail::first_position(items[record->field_count()])));
        }
        return record->read(v, ctx);
      },
      [record](const T& value) { return record->write(value); },
      [record](SchemaGen& gen) { return record->schema(gen); })
      .text_writer([record](const T& value, TextWriter& out) { record->write_text(value, out); });
}

}  // namespace

const Descriptor<ng::PortTarget>& Describe<ng::PortTarget>::get() {
  using P = ng::PortTarget;
  static const auto d = positional_stops_at_end<P>(
      "PortTarget",
      std::make_shared<const Record<P>>(Record<P>("PortTarget", {
                                                                    field("node", &P::node),
                                                                    field("arg", &P::arg),
                                                                })));
  return d;
}

const Descriptor<ng::ControlPort>& Describe<ng::ControlPort>::get() {
  using P = ng::ControlPort;
  static const auto d = positional_stops_at_end<P>(
      "ControlPort",
      std::make_shared<const Record<P>>(Record<P>(
          "ControlPort",
          {
              field("name", &P::name),
              field("label", &P::label).omit_default(),
              field("targets", &P::targets).defaulted().omit_if(is_empty<decltype(P::targets)>),
              field("default", &P::default_value).or_default(0.0),
          })));
  return d;
}

const Descriptor<ng::Rack>& Describe<ng::Rack>::get() {
  using R = ng::Rack;
  static const auto d = positional_stops_at_end<R>(
      "Rack",
      std::make_shared<const Record<R>>(Record<R>(
          "Rack", {
                      field("id", &R::id),
                      field("name", &R::name).omit_default(),
                      field("body", &R::body),
                      field("ports", &R::ports).defaulted().omit_if(is_empty<decltype(R::ports)>),
                      field("enabled", &R::enabled).or_default(true).omit_default(),
                  })));
  return d;
}

}  // namespace tovix::json
