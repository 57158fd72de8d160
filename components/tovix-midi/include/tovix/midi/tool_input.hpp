// The input records of the studio's song tools, how a tool call's JSON value becomes one, and the
// JSON Schema each tool publishes for its record.
//
// Every record reads from an object (unknown keys ignored, keys taken in byte order) or from an
// array of its fields in declaration order. A failure becomes "{tool}: invalid input — {reason}".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/json/fwd.hpp"
#include "tovix/json/value.hpp"
#include "tovix/midi/song.hpp"

namespace tovix::midi {

// One note as an AI client writes it: pitch as a number or a name, start and length in ticks or
// in quarter-note beats. Which alternatives are given is checked by `resolve`.
struct NoteInput {
  std::optional<std::uint8_t> pitch;
  std::optional<std::string> name;
  std::optional<std::uint64_t> start_tick;
  std::optional<double> start_beat;
  std::optional<std::uint64_t> len_tick;
  std::optional<double> len_beat;
  std::uint8_t velocity = 100;
};

struct AddNotesInput {
  std::size_t track = 0;
  std::vector<NoteInput> notes;
};

struct TransposeInput {
  std::optional<std::size_t> track;
  std::int32_t semitones = 0;
};

struct QuantizeInput {
  std::optional<std::size_t> track;
  std::uint64_t grid_ticks = 0;
};

struct SetTempoInput {
  double bpm = 0;
};

struct SetTimeSigInput {
  std::uint8_t numerator = 0;
  std::uint8_t denominator = 0;
};

struct AddTrackInput {
  std::string name;
  std::optional<std::uint8_t> channel;
};

struct RemoveTrackInput {
  std::size_t track = 0;
};

struct ExportMidInput {
  std::optional<std::string> path;
};

struct ImportMidInput {
  std::string path;
};

// The record read from a tool's input, or "{tool}: invalid input — {reason}".
template <class R>
[[nodiscard]] std::expected<R, std::string> parse_input(const json::Json& input, std::string_view tool);

// The record's tool input schema: draft-07, every subschema inline, optional fields typed
// [type, "null"], no "$schema" or "title".
template <class R>
[[nodiscard]] json::Json schema_for();

// A quarter-note beat position or length in ticks: non-positive and NaN give 0, then beats × ppq
// rounded half away from zero, saturating at the largest u64.
[[nodiscard]] std::uint64_t beats_to_ticks(double beats, std::uint16_t ppq) noexcept;

// The note a NoteInput describes, with the song's ticks per quarter note; or the reason it is
// incomplete or out of range.
[[nodiscard]] std::expected<Note, std::string> resolve(const NoteInput& input, std::uint16_t ppq);

}  // namespace tovix::midi

namespace tovix::json {
template <> struct Describe<midi::NoteInput> { static const Descriptor<midi::NoteInput>& get(); };
template <> struct Describe<midi::AddNotesInput> { static const Descriptor<midi::AddNotesInput>& get(); };
template <> struct Describe<midi::TransposeInput> { static const Descriptor<midi::TransposeInput>& get(); };
template <> struct Describe<midi::QuantizeInput> { static const Descriptor<midi::QuantizeInput>& get(); };
template <> struct Describe<midi::SetTempoInput> { static const Descriptor<midi::SetTempoInput>& get(); };
template <> struct Describe<midi::SetTimeSigInput> { static const Descriptor<midi::SetTimeSigInput>& get(); };
template <> struct Describe<midi::AddTrackInput> { static const Descriptor<midi::AddTrackInput>& get(); };
template <> struct Describe<midi::RemoveTrackInput> { static const Descriptor<midi::RemoveTrackInput>& get(); };
template <> struct Describe<midi::ExportMidInput> { static const Descriptor<midi::ExportMidInput>& get(); };
template <> struct Describe<midi::ImportMidInput> { static const Descriptor<midi::ImportMidInput>& get(); };
}  // namespace tovix::json
