// `set_synth_config`: makes a stored spec an instrument and sets its voice configuration. The one
// tool of the synth family: the bridge offers it to instrument instances only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tovix/frontier_builder/spec_store.hpp"
#include "tovix/frontier_builder/tools.hpp"
#include "tovix/spec/synth.hpp"

namespace tovix::frontier_builder {

// Fields given as null count as omitted; omitted fields keep their present values.
struct SetSynthConfigInput {
  std::string spec_id;
  std::optional<spec::SynthMode> mode;
  std::optional<std::uint32_t> voice_count;
  std::optional<double> glide_s;
  std::optional<bool> legato;
  std::optional<spec::PhaseMode> phase_mode;
  std::optional<spec::Oversample> oversample;
};

// The configuration after the edit; `voices` is the effective voice count.
struct SynthConfigEcho {
  spec::SynthMode mode = spec::SynthMode::Poly;
  std::uint32_t voices = 0;
  double glide_s = 0;
  bool legato = false;
  spec::PhaseMode phase_mode = spec::PhaseMode::Continuous;
  spec::Oversample oversample = spec::Oversample::X2;
};

struct SetSynthConfigOutput {
  SynthConfigEcho synth;
};

// Applies the given fields to the spec's synth section (the default configuration when it has
// none) through the setters that clamp, marks the spec an instrument and echoes the result.
[[nodiscard]] SetSynthConfigOutput apply_synth_config(spec::TovixSpec& spec,
                                                      const SetSynthConfigInput& input);

class SetSynthConfig final : public ToolExecutor {
 public:
  explicit SetSynthConfig(SpecStoreHandle store) : store_(std::move(store)) {}
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "set_synth_config"; }
  [[nodiscard]] ToolFamily family() const override { return ToolFamily::Synth; }

 private:
  SpecStoreHandle store_;
};

}  // namespace tovix::frontier_builder

namespace tovix::json {
template <>
struct Describe<frontier_builder::SetSynthConfigInput> {
  static const Descriptor<frontier_builder::SetSynthConfigInput>& get();
};
template <>
struct Describe<frontier_builder::SynthConfigEcho> {
  static const Descriptor<frontier_builder::SynthConfigEcho>& get();
};
template <>
struct Describe<frontier_builder::SetSynthConfigOutput> {
  static const Descriptor<frontier_builder::SetSynthConfigOutput>& get();
};
}  // namespace tovix::json
