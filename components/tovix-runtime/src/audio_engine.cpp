/*
 * Gives out a new telemetry set without meters per call.
 */
#include "tovix/runtime/audio_engine.hpp"

namespace tovix::runtime {

std::shared_ptr<HostTelemetry> AudioEngine::telemetry() const { return HostTelemetry::new_shared({}); }

}  // namespace tovix::runtime
