// Helpers of the modulation-source builders (lfo, curve, phasor) and of the tempo-locked delays:
// the transport sync, the unipolar shape table and the phase-to-shape stage.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "tovix/dsp_compile/bind.hpp"
#include "tovix/dsp_compile/control_source.hpp"
#include "tovix/dsp_compile/error.hpp"
#include "tovix/dsp_exec/mod_motion.hpp"
#include "tovix/dsp_ir/cycle.hpp"
#include "tovix/dsp_ir/direction.hpp"

namespace tovix::dsp_compile {

enum class SyncKind : std::uint8_t {
  Phase = 0,   // the host's beat position as a phase of the division
  Period = 1,  // the division's length in seconds at the host tempo
};

// Kind Phase: (beats / max(division_beats, 0.001)) mod 1 of the transport's beats cell, through a
// follower of 0.008 s halfway time; without a beats cell, UnboundSlot (arg "sync", slot
// "<host transport>"). Kind Period: division_beats x 60 / max(bpm, 1e-6) seconds of the tempo
// cell, through a follower of 0.01 s; without a tempo cell, UnboundSlot (slot "<host tempo>").
// No input, one output. The cell is read once per block in block processing.
[[nodiscard]] std::expected<Net, CompileError> resolve_sync(SyncKind kind,
                                                            const BindResolver& resolver,
                                                            std::string_view op,
                                                            double division_beats,
                                                            const dsp_ir::Path& path);

// A unipolar cycle of SHAPE_TABLE_SIZE values in [0, 1].
using ShapeTable = std::shared_ptr<const std::vector<float>>;
inline constexpr std::size_t SHAPE_TABLE_SIZE = 2048;

// The cycle rendered at morph position 0 and mapped to clamp(0.5 x + 0.5, 0, 1); a render error
// becomes the "recipe" error of `op`.
[[nodiscard]] std::expected<ShapeTable, CompileError> modulation_shape(
    const dsp_ir::CycleSource& source, std::string_view op, const dsp_ir::Path& path);

// A phase offset in degrees as a fraction of a cycle in [0, 1) (Euclidean; non-finite gives 0).
[[nodiscard]] float phase_offset(float degrees) noexcept;

// The direction map of a phase p in [0, 1): forward p, reverse 1 - p, ping-pong 1 - |2p - 1|.
[[nodiscard]] float direction_map(dsp_ir::Direction direction, float p) noexcept;

// One in, one out: p = (offset + x) mod 1 (Euclidean), then the direction map.
[[nodiscard]] Net phase_stage(float offset, dsp_ir::Direction direction);

// The table read at phase p: linear interpolation wrapping from the last entry to the first,
// clamped to [0, 1]; an empty table gives 0.
[[nodiscard]] float read_shape(const std::vector<float>& table, float p) noexcept;

// The phase network through the phase stage, the playhead tap, then the table read.
[[nodiscard]] Net phase_to_mod_shape(Net phase, ShapeTable table, dsp_ir::Direction direction,
                                     const std::optional<dsp_exec::ModMotionPublisher>& playhead,
                                     float offset);

}  // namespace tovix::dsp_compile
