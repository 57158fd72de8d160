#include "tovix/frontier_builder/audio_wiring.hpp"

namespace tovix::frontier_builder {

AudioProbeWiring AudioProbeWiring::with_instance_id(std::string_view id) && {
  instance_id = std::string(id);
  return std::move(*this);
}

LiveSpecSource live_spec_from_mutex(std::shared_ptr<const SpecCell> cell) {
  return [cell = std::move(cell)] {
    std::lock_guard lock(cell->mutex);
    return cell->spec;
  };
}

}  // namespace tovix::frontier_builder
