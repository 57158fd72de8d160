/*
 * Builds synth engines from a spec and installs them in graph swap handles. build_synth_engine
 * does the compile for both paths: creating a new handle, and replacing the engine in an existing
 * one. The public entry points send specs that are not synths to the runtime's own compile, so
 * callers can use them for either kind.
 */
#include "tovix/runtime_synth/synth_engine.hpp"

#include "tovix/runtime_synth/voice_bank.hpp"

namespace tovix::runtime_synth {

std::expected<SynthEngine, runtime::CompileError> build_synth_engine(
    const spec::TovixSpec& spec, const runtime::CompileOptions& options,
    std::shared_ptr<runtime::TransportClock> transport) {
  // The bank and the returned SynthEngine share this one bridge, so it is passed as a copy first
  // and moved only once the bank has compiled.
  auto bridge = runtime::ControlBridge::from_tovix_spec_with_sample_rate(spec, options.sample_rate);
  auto bank = VoiceBank::compile(spec, options, bridge, std::move(transport));
  if (!bank) return std::unexpected(std::move(bank.error()));
  return SynthEngine{std::move(*bank), std::move(bridge)};
}

std::expected<std::shared_ptr<runtime::GraphSwapHandle>, runtime::CompileError>
compile_synth_swap_handle(const spec::TovixSpec& spec, runtime::CompileOptions options,
                          std::shared_ptr<runtime::TransportClock> transport) {
  // Options and clock are still needed for the handle, so they are not moved here; the engine and
  // the handle end up with the same clock.
  auto built = build_synth_engine(spec, options, transport);
  if (!built) return std::unexpected(std::move(built.error()));
  return runtime::GraphSwapHandle::from_engine(std::move(built->engine), std::move(built->bridge),
                                               std::move(options), std::move(transport));
}

std::expected<std::shared_ptr<runtime::GraphSwapHandle>, runtime::CompileError>
compile_swap_handle(const spec::TovixSpec& spec, runtime::CompileOptions options,
                    std::shared_ptr<runtime::TransportClock> transport) {
  if (!spec.is_synth()) {
    return runtime::GraphSwapHandle::from_spec_with_options_and_clock(spec, std::move(options),
                                                                      std::move(transport));
  }
  return compile_synth_swap_handle(spec, std::move(options), std::move(transport));
}

std::expected<void, runtime::CompileError> replace_spec(runtime::GraphSwapHandle& handle,
                                                        const spec::TovixSpec& spec) {
  if (!spec.is_synth()) return handle.replace_with_spec(spec);
  // Reusing the handle's options and clock keeps the new engine at the same sample rate and on the
  // same transport as the one it replaces.
  const runtime::CompileOptions options = handle.compile_options();
  auto built = build_synth_engine(spec, options, handle.clock());
  // A failed compile returns before replace_engine, so the handle keeps the engine it has.
  if (!built) return std::unexpected(std::move(built.error()));
  handle.replace_engine(std::move(built->engine), std::move(built->bridge));
  return {};
}

}  // namespace tovix::runtime_synth
