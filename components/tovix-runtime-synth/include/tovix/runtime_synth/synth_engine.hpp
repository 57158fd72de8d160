// Turning a spec into a live engine holder: an instrument spec becomes a voice bank, an effect
// spec takes the effect route; later specs replace the held engine with a crossfade.
#pragma once

#include <expected>
#include <memory>
#include <utility>

#include "tovix/runtime/audio_engine.hpp"
#include "tovix/runtime/control_bridge.hpp"
#include "tovix/runtime/error.hpp"
#include "tovix/runtime/swap.hpp"
#include "tovix/runtime/transport_clock.hpp"
#include "tovix/spec/spec.hpp"

namespace tovix::runtime_synth {

struct SynthEngine {
  runtime::EngineBox engine;
  std::shared_ptr<runtime::ControlBridge> bridge;
};

// Compiles an instrument spec into a voice bank with a bridge of its own (control thread).
[[nodiscard]] std::expected<SynthEngine, runtime::CompileError> build_synth_engine(
    const spec::TovixSpec& spec, const runtime::CompileOptions& options,
    std::shared_ptr<runtime::TransportClock> transport);

// A live holder for any spec: instruments through `compile_synth_swap_handle`, effects through
// the effect route.
[[nodiscard]] std::expected<std::shared_ptr<runtime::GraphSwapHandle>, runtime::CompileError>
compile_swap_handle(const spec::TovixSpec& spec, runtime::CompileOptions options,
                    std::shared_ptr<runtime::TransportClock> transport);

[[nodiscard]] std::expected<std::shared_ptr<runtime::GraphSwapHandle>, runtime::CompileError>
compile_synth_swap_handle(const spec::TovixSpec& spec, runtime::CompileOptions options,
                          std::shared_ptr<runtime::TransportClock> transport);

// Compiles `spec` outside every lock and crossfades the holder to it. On failure the running
// engine is left as it is.
[[nodiscard]] std::expected<void, runtime::CompileError> replace_spec(runtime::GraphSwapHandle& handle,
                                                                      const spec::TovixSpec& spec);

}  // namespace tovix::runtime_synth
