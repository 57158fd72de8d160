// JSON glue for the records that wrap one std::variant (Sweep, SpectralMod, ShapeMod, Base): the
// wrapper reads, writes and describes itself exactly as its variant does.
#pragma once

#include <utility>

#include "tovix/json/describe.hpp"

namespace tovix::wavetable::detail {

template <class W, class V>
[[nodiscard]] json::Custom<W> variant_wrapper(V W::* member) {
  return json::Custom<W>(
      "",  // no definition of its own: uses refer to the variant's
      [](json::View v, json::ReadContext ctx) -> json::Result<W> {
        json::Result<V> r = json::read<V>(v, ctx);
        if (!r) return std::unexpected(std::move(r.error()));
        return W(std::move(*r));
      },
      [member](const W& w) { return json::write<V>(w.*member); },
      [](json::SchemaGen& gen) { return json::schema_use<V>(gen); });
}

}  // namespace tovix::wavetable::detail
