// The studio tools' input records. Every record skips keys it does not know and also reads from
// an array of its fields in declaration order.
#include "tovix/midi/tool_input.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "tovix/json/json.hpp"
#include "tovix/numeric/rules.hpp"

namespace tovix::json {

namespace {

using midi::AddNotesInput;
using midi::AddTrackInput;
using midi::ExportMidInput;
using midi::ImportMidInput;
using midi::NoteInput;
using midi::QuantizeInput;
using midi::RemoveTrackInput;
using midi::SetTempoInput;
using midi::SetTimeSigInput;
using midi::TransposeInput;

// An optional track index: null or absent is none; otherwise read as "usize".
template <class T>
FieldDef<T, std::optional<std::size_t>> optional_index(std::string key, std::optional<std::size_t> T::* member) {
  // Shared by the transpose and quantize records, where an empty value means every track.
  return field(std::move(key), member)
      .read_with([](View v, ReadContext) -> Result<std::optional<std::size_t>> {
        // Null is handled before the number reader is called; otherwise that reader would have to
        // deal with it. Its own errors are passed on unchanged.
        if (v.is_null()) return std::optional<std::size_t>{};
        auto r = read_usize(v);
        if (!r) return std::unexpected(std::move(r.error()));
        return std::optional<std::size_t>{*r};
      })
      .schema(nullable(Json{{"type", "integer"}, {"format", "uint"}, {"minimum", 0.0}}));
}

}  // namespace

// The descriptor is a function-local static: it is built on the first call, concurrent first calls
// wait for it, and the reference stays valid afterwards. The "this OR that" pairs are only
// described here; resolve decides between them. Since records also read from arrays, changing the
// field order changes what such input means.
const Descriptor<NoteInput>& Describe<NoteInput>::get() {
  static const auto d = Record<NoteInput>(
      "NoteInput",
      {
          field("pitch", &NoteInput::pitch).doc("MIDI pitch 0–127 (60 = middle C). Provide this OR `name`."),
          field("name", &NoteInput::name)
              .doc("Pitch as a note name like `\"C4\"`, `\"F#3\"`, `\"Bb5\"`. Provide this OR `pitch`."),
          field("start_tick", &NoteInput::start_tick)
              .doc("Start position in ticks (authoritative). Provide this OR `start_beat`."),
          field("start_beat", &NoteInput::start_beat)
              .doc("Start position in quarter-note beats from 0 (converted via the song's ppq)."),
          field("len_tick", &NoteInput::len_tick).doc("Length in ticks. Provide this OR `len_beat`."),
          field("len_beat", &NoteInput::len_beat).doc("Length in quarter-note beats. Provide this OR `len_tick`."),
          field("velocity", &NoteInput::velocity).or_default(100).doc("Velocity 1–127 (default 100)."),
      }).doc("One note as authored over MCP.");
  return d;
}

// Only the form of the input is settled here. Whether the track exists is known once the song is
// locked, so AddNotes::execute checks the index.
const Descriptor<AddNotesInput>& Describe<AddNotesInput>::get() {
  static const auto d = Record<AddNotesInput>(
      "AddNotesInput",
      {
          field("track", &AddNotesInput::track).as_index().doc("Target track index (see `inspect_song`)."),
          field("notes", &AddNotesInput::notes)
              .doc("The notes to add. Each: pitch (number) OR name (\"C4\"); start_tick OR start_beat; "
                   "len_tick OR len_beat; velocity (default 100)."),
      });
  return d;
}

const Descriptor<TransposeInput>& Describe<TransposeInput>::get() {
  static const auto d = Record<TransposeInput>(
      "TransposeInput",
      {
          optional_index("track", &TransposeInput::track).doc("Track to transpose; omit to transpose every track."),
          field("semitones", &TransposeInput::semitones).doc("Semitones to shift (negative = down)."),
      });
  return d;
}

// That the grid must not be 0 is checked in Quantize::execute.
const Descriptor<QuantizeInput>& Describe<QuantizeInput>::get() {
  static const auto d = Record<QuantizeInput>(
      "QuantizeInput",
      {
          optional_index("track", &QuantizeInput::track).doc("Track to quantize; omit to quantize every track."),
          field("grid_ticks", &QuantizeInput::grid_ticks)
              .doc("Grid size in ticks (e.g. ppq/4 = sixteenth notes). Note starts snap to the nearest multiple."),
      });
  return d;
}

// The doc text states the lower bound for clients, while SetTempo::execute enforces it.
const Descriptor<SetTempoInput>& Describe<SetTempoInput>::get() {
  static const auto d = Record<SetTempoInput>(
      "SetTempoInput", {field("bpm", &SetTempoInput::bpm).doc("Beats per minute. Must be > 0.")});
  return d;
}

// The permitted ranges appear here as text only. SetTimeSig::execute holds the actual checks, so a
// change to the permitted values has to be made in both places.
const Descriptor<SetTimeSigInput>& Describe<SetTimeSigInput>::get() {
  static const auto d = Record<SetTimeSigInput>(
      "SetTimeSigInput",
      {
          field("numerator", &SetTimeSigInput::numerator).doc("Beats per bar (the numerator), 1–32."),
          field("denominator", &SetTimeSigInput::denominator)
              .doc("The beat note value (the denominator): 2, 4, 8, 16, or 32."),
      });
  return d;
}

const Descriptor<AddTrackInput>& Describe<AddTrackInput>::get() {
  static const auto d = Record<AddTrackInput>(
      "AddTrackInput",
      {
          field("name", &AddTrackInput::name).doc("Track name (e.g. \"bass\", \"drums\")."),
          field("channel", &AddTrackInput::channel)
              .doc("MIDI channel 0–15 (9 = GM drums). Defaults to the next free channel."),
      });
  return d;
}

const Descriptor<RemoveTrackInput>& Describe<RemoveTrackInput>::get() {
  static const auto d = Record<RemoveTrackInput>(
      "RemoveTrackInput",
      {field("track", &RemoveTrackInput::track).as_index().doc("Index of the track to remove (see `inspect_song`).")});
  return d;
}

// The default is not filled in here: a missing path stays empty, and ExportMid::execute then picks
// default_export_path().
const Descriptor<ExportMidInput>& Describe<ExportMidInput>::get() {
  static const auto d = Record<ExportMidInput>(
      "ExportMidInput",
      {field("path", &ExportMidInput::path)
           .doc("Destination `.mid` path. Defaults to `<tmp>/tovix-studio/song.mid`.")});
  return d;
}

const Descriptor<ImportMidInput>& Describe<ImportMidInput>::get() {
  static const auto d = Record<ImportMidInput>(
      "ImportMidInput",
      {field("path", &ImportMidInput::path).doc("Path to a `.mid` file to load. Replaces the current document.")});
  return d;
}

}  // namespace tovix::json

namespace tovix::midi {

namespace {

// A number in plain decimal notation, always with a decimal point: the shortest digits that read
// back to the value, never an exponent (1e20 gives 100000000000000000000.0, 1e-7 gives 0.0000001,
// -0.0 gives -0.0).
std::string plain_decimal(double value) {
  // The longest shortest-form double in scientific notation takes 24 characters, as in
  // -1.7976931348623157e+308, so 64 leave ample room.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc{}) return json::number_text(value);
  std::string_view s(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  // The sign goes straight to the output, so that the digit handling below sees a bare magnitude.
  // This also keeps the sign of -0.0.
  if (s.front() == '-') {
    out.push_back('-');
    s.remove_prefix(1);
  }
  const std::size_t e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits.push_back(c);
  // strtol is used because it accepts the plus sign in "e+20", which from_chars does not. It needs
  // a terminated string, hence the copy.
  const long exponent = std::strtol(std::string(s.substr(e + 1)).c_str(), nullptr, 10);
  const long point = exponent + 1;  // digits before the decimal point
  // The digits are kept without their point, and the exponent says where it belongs. 1e-7 has
  // point -6, so six zeros go between "0." and "1". 1.25e+02 has point 3 and digits "125", giving
  // 125.0. 1.25e+01 has point 2 and splits into 12.5.
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// The studio's tools describe a number met with a fraction or an exponent in plain decimal
// notation ("floating point `100000000000000000000.0`"), where the JSON kit uses the system's
// number form ("floating point `1e+20`").
std::string studio_reason(std::string message) {
  for (std::string_view prefix : {"invalid type: floating point `", "invalid value: floating point `"}) {
    if (!message.starts_with(prefix)) continue;
    // The search starts behind the prefix, since the prefix itself ends in the opening backquote.
    const std::size_t close = message.find('`', prefix.size());
    if (close == std::string::npos) break;
    const std::string number = message.substr(prefix.size(), close - prefix.size());
    double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The whole quoted text must read as one number. If anything is left over, the message keeps
    // its original wording.
    if (ec != std::errc{} || end != number.data() + number.size()) break;
    message.replace(prefix.size(), close - prefix.size(), plain_decimal(value));
    break;
  }
  return message;
}

}  // namespace

// Failure becomes one line of text that starts with the tool's name, as in "set_tempo: invalid
// input" followed by the reason, so the tools can return it unchanged.
template <class R>
std::expected<R, std::string> parse_input(const json::Json& input, std::string_view tool) {
  json::Result<R> r = json::from_value<R>(input);
  if (!r) return std::unexpected(std::string(tool) + ": invalid input \u2014 " + studio_reason(r.error().bare_message()));
  return std::move(*r);
}

template <class R>
json::Json schema_for() {
  return json::input_schema<R>();
}

// The two templates are defined in a .cpp file, so other source files can link only to the
// versions instantiated here. A new input record needs its own line in the list below.
#define TOVIX_MIDI_TOOL_INPUT(R)                                                                  \
  template std::expected<R, std::string> parse_input<R>(const json::Json&, std::string_view); \
  template json::Json schema_for<R>();
TOVIX_MIDI_TOOL_INPUT(NoteInput)
TOVIX_MIDI_TOOL_INPUT(AddNotesInput)
TOVIX_MIDI_TOOL_INPUT(TransposeInput)
TOVIX_MIDI_TOOL_INPUT(QuantizeInput)
TOVIX_MIDI_TOOL_INPUT(SetTempoInput)
TOVIX_MIDI_TOOL_INPUT(SetTimeSigInput)
TOVIX_MIDI_TOOL_INPUT(AddTrackInput)
TOVIX_MIDI_TOOL_INPUT(RemoveTrackInput)
TOVIX_MIDI_TOOL_INPUT(ExportMidInput)
TOVIX_MIDI_TOOL_INPUT(ImportMidInput)
#undef TOVIX_MIDI_TOOL_INPUT

std::uint64_t beats_to_ticks(double beats, std::uint16_t ppq) noexcept {
  // Negative beats also become 0, so a start before the song lands on tick 0. At ppq 480, 1.5
  // beats give 720 ticks.
  const double b = beats > 0.0 ? beats : 0.0;  // NaN fails the comparison and gives 0
  return numeric::round_to<std::uint64_t>(b * static_cast<double>(ppq));
}

// Where both forms of a value are given, one wins without an error: pitch over name, and ticks
// over beats. The checks run in the order pitch, start, length, and the first failure is the one
// reported.
std::expected<Note, std::string> resolve(const NoteInput& input, std::uint16_t ppq) {
  Note note;
  if (input.pitch) {
    // A pitch out of range fails at once, even if a usable name was given too.
    if (*input.pitch > 127) return std::unexpected("pitch " + std::to_string(*input.pitch) + " out of range (0–127)");
    note.pitch = *input.pitch;
  } else if (input.name) {
    // The result needs no range check of its own, because pitch_from_name gives nothing for
    // pitches outside 0 to 127.
    auto p = pitch_from_name(*input.name);
    if (!p) return std::unexpected("unparseable note name " + json::debug_quoted(*input.name));
    note.pitch = *p;
  } else {
    return std::unexpected("note needs `pitch` or `name`");
  }

  if (input.start_tick) {
    note.start = *input.start_tick;
  } else if (input.start_beat) {
    note.start = beats_to_ticks(*input.start_beat, ppq);
  } else {
    return std::unexpected("note needs `start_tick` or `start_beat`");
  }

  if (input.len_tick) {
    note.len = *input.len_tick;
  } else if (input.len_beat) {
    note.len = beats_to_ticks(*input.len_beat, ppq);
  } else {
    return std::unexpected("note needs `len_tick` or `len_beat`");
  }
  // Tested after conversion, so it also catches beat lengths that come out as 0 ticks, such as a
  // len_beat of -1.
  if (note.len == 0) return std::unexpected("note length must be > 0");

  // Velocity is clamped, not refused: 0 becomes 1 and 200 becomes 127. The lower bound matters
  // because a MIDI note-on with velocity 0 counts as a note-off.
  note.velocity = static_cast<std::uint8_t>(std::min<int>(std::max<int>(input.velocity, 1), 127));
  return note;
}

}  // namespace tovix::midi
