/*
 * Describes the JSON form of SyncMode: an object whose "mode" key is "free", with no further
 * field, or "locked", with a "division" beside it. The descriptor is built once and shared.
 */
#include "tovix/dsp_ir/sync_mode.hpp"

#include "tovix/json/json.hpp"

const tovix::json::Descriptor<tovix::dsp_ir::SyncMode>& tovix::json::Describe<tovix::dsp_ir::SyncMode>::get() {
  using tovix::dsp_ir::SyncMode;
  using V = decltype(SyncMode::data);
  static const auto d = tovix::json::wrapper("SyncMode", &SyncMode::data, json::internally_tagged<V>("SyncMode", "mode", json::unit_case("free"),
                                             json::struct_case("locked", json::field("division", &SyncMode::Locked::division)))
                                                                   .sorted_keys());
  return d;
}
