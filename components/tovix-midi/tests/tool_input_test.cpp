/*
 * Checks how JSON arguments become the tools' input records: the exact refusal texts, the accepted
 * spellings, the published schemas, and the step from a decoded note to ticks. Text goes through
 * `parse` to a JSON value, then through `parse_input` (or `from_value` for a single note) to a
 * record, and for notes on to `resolve`. The refusal and note tests are tables of input and wanted
 * result run by a loop, so a new case is one more row. The tests share no state and can run in any
 * order.
 */
#include "tovix/midi/tool_input.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tovix/json/json.hpp"

namespace tovix::midi {
namespace {

using json::Json;

// Takes inputs and wanted schemas alike, so schemas are compared as values and the layout of the
// literals below does not matter.
Json parse(const char* text) { return Json::parse(text); }

// The decoding failure text of a record, or "" when it decodes.
template <class R>
std::string failure(const char* tool, const char* input) {
  // The input must be well-formed JSON, since only the decoding into `R` is under test here, not
  // the reading of text.
  auto r = parse_input<R>(parse(input), tool);
  // An empty result stands for success. Each wanted text in `ReasonTexts` is non-empty, so an
  // input that unexpectedly decodes shows up as a mismatch.
  return r ? std::string() : r.error();
}

// Pins the refusal texts word for word, tool prefix included, so a change of wording in the
// decoder has to be matched here.
TEST(ToolInput, ReasonTexts) {
  struct Case {
    std::string got;
    std::string want;
  };
  // Kept as a `std::string` so that a literal can be joined on either side of it; two bare
  // literals cannot be added.
  const std::string dash = ": invalid input \u2014 ";
  // Numbers sit just past their type's limit: 2147483648 is one above the i32 maximum, and
  // 18446744073709551616 is one above the u64 maximum, so it is reported as floating point. A
  // whole number written as 120.0 is still refused for an integer field. For `[]`, the transpose
  // record reports length 1, not 0: its first element, `track`, may be absent, so the failure
  // comes at the second, `semitones`. With `{"track": true}` the wrong value is reported, not the
  // missing `notes`.
  const Case cases[] = {
      {failure<SetTempoInput>("set_tempo", "{}"), "set_tempo" + dash + "missing field `bpm`"},
      {failure<SetTempoInput>("set_tempo", R"({"bpm": true})"), "set_tempo" + dash + "invalid type: boolean `true`, expected f64"},
      {failure<SetTimeSigInput>("set_time_sig", R"({"numerator": 300, "denominator": 4})"),
       "set_time_sig" + dash + "invalid value: integer `300`, expected u8"},
      {failure<SetTimeSigInput>("set_time_sig", R"({"numerator": -1, "denominator": 4})"),
       "set_time_sig" + dash + "invalid value: integer `-1`, expected u8"},
      {failure<QuantizeInput>("quantize", R"({"grid_ticks": 120.0})"),
       "quantize" + dash + "invalid type: floating point `120.0`, expected u64"},
      {failure<TransposeInput>("transpose", "[]"),
       "transpose" + dash + "invalid length 1, expected struct TransposeInput with 2 elements"},
      {failure<TransposeInput>("transpose", "[0, 12, 5]"),
       "transpose" + dash + "invalid length 3, expected fewer elements in array"},
      {failure<TransposeInput>("transpose", R"({"semitones": 2147483648})"),
       "transpose" + dash + "invalid value: integer `2147483648`, expected i32"},
      {failure<RemoveTrackInput>("remove_track", "null"),
       "remove_track" + dash + "invalid type: null, expected struct RemoveTrackInput"},
      {failure<RemoveTrackInput>("remove_track", "[]"),
       "remove_track" + dash + "invalid length 0, expected struct RemoveTrackInput with 1 element"},
      {failure<AddNotesInput>("add_notes", R"({"track": 0, "notes": {}})"),
       "add_notes" + dash + "invalid type: map, expected a sequence"},
      {failure<AddNotesInput>("add_notes", "{}"), "add_notes" + dash + "missing field `track`"},
      {failure<AddNotesInput>("add_notes", R"({"track": true})"),
       "add_notes" + dash + "invalid type: boolean `true`, expected usize"},
      {failure<AddNotesInput>("add_notes", R"({"track": 0, "notes": [60]})"),
       "add_notes" + dash + "invalid type: integer `60`, expected struct NoteInput"},
      {failure<AddNotesInput>("add_notes", R"({"track": 0, "notes": [{"pitch": 60, "velocity": null}]})"),
       "add_notes" + dash + "invalid type: null, expected u8"},
      {failure<AddNotesInput>("add_notes", R"({"track": 0, "notes": [{"velocity": 300}]})"),
       "add_notes" + dash + "invalid value: integer `300`, expected u8"},
      {failure<AddNotesInput>("add_notes", R"({"track": 0, "notes": [{"pitch": -1}]})"),
       "add_notes" + dash + "invalid value: integer `-1`, expected u8"},
      {failure<AddTrackInput>("add_track", R"({"name": "x", "channel": 300})"),
       "add_track" + dash + "invalid value: integer `300`, expected u8"},
      {failure<AddTrackInput>("add_track", R"({"name": 5})"), "add_track" + dash + "invalid type: integer `5`, expected a string"},
      {failure<ExportMidInput>("export_mid", R"({"path": 5})"),
       "export_mid" + dash + "invalid type: integer `5`, expected a string"},
      {failure<ImportMidInput>("import_mid", R"({"other": "x"})"), "import_mid" + dash + "missing field `path`"},
      {failure<ImportMidInput>("import_mid", R"("a.mid")"),
       "import_mid" + dash + "invalid type: string \"a.mid\", expected struct ImportMidInput"},
      // A number with a fraction or an exponent is written in plain decimal notation, always with
      // a decimal point, never with an exponent.
      {failure<QuantizeInput>("quantize", R"({"grid_ticks": 1e20})"),
       "quantize" + dash + "invalid type: floating point `100000000000000000000.0`, expected u64"},
      {failure<QuantizeInput>("quantize", R"({"grid_ticks": 18446744073709551616})"),
       "quantize" + dash + "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {failure<QuantizeInput>("quantize", R"({"grid_ticks": 1.5e-7})"),
       "quantize" + dash + "invalid type: floating point `0.00000015`, expected u64"},
      {failure<QuantizeInput>("quantize", R"({"grid_ticks": 1e300})"),
       "quantize" + dash + "invalid type: floating point `1" + std::string(300, '0') + ".0`, expected u64"},
      {failure<QuantizeInput>("quantize", R"({"grid_ticks": -2.5})"),
       "quantize" + dash + "invalid type: floating point `-2.5`, expected u64"},
      {failure<SetTempoInput>("set_tempo", "1e16"),
       "set_tempo" + dash + "invalid type: floating point `10000000000000000.0`, expected struct SetTempoInput"},
      {failure<AddNotesInput>("add_notes", R"({"track": 0, "notes": [{"pitch": 6e1}]})"),
       "add_notes" + dash + "invalid type: floating point `60.0`, expected u8"},
      // A string that only looks like a number description stays as it is.
      {failure<QuantizeInput>("quantize", R"({"grid_ticks": "floating point `1e+20`"})"),
       "quantize" + dash + "invalid type: string \"floating point `1e+20`\", expected u64"},
      // Keys are taken in byte order, whatever the order of the text: the first failing value in
      // that order is the one reported.
      {failure<SetTimeSigInput>("set_time_sig", R"({"numerator": "x", "denominator": "y"})"),
       "set_time_sig" + dash + "invalid type: string \"y\", expected u8"},
  };
  // All rows were decoded while the table was built. `EXPECT_EQ` keeps going after a mismatch, so
  // one run shows every text that differs.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// The lenient side of decoding: unknown keys are ignored, null counts as absent for an optional
// field, and an array may give the fields by position.
TEST(ToolInput, AcceptedForms) {
  // An integer is accepted for a floating-point field, so 120 becomes 120.0.
  auto tempo = parse_input<SetTempoInput>(parse(R"({"bpm": 120, "unknown": [1]})"), "set_tempo");
  // Stops the test here on failure, because reading through an `expected` that holds an error is
  // undefined behaviour.
  ASSERT_TRUE(tempo.has_value());
  EXPECT_EQ(tempo->bpm, 120.0);

  auto t = parse_input<TransposeInput>(parse(R"({"semitones": 12, "track": null, "zzz": 1})"), "transpose");
  ASSERT_TRUE(t.has_value());
  EXPECT_FALSE(t->track.has_value());
  EXPECT_EQ(t->semitones, 12);
  // Positions follow the record's order, `track` then `semitones`, so a leading null is needed to
  // leave the track out.
  auto positional = parse_input<TransposeInput>(parse("[null, 12]"), "transpose");
  ASSERT_TRUE(positional.has_value());
  EXPECT_FALSE(positional->track.has_value());
  EXPECT_EQ(positional->semitones, 12);
  auto with_track = parse_input<TransposeInput>(parse("[3, -5]"), "transpose");
  ASSERT_TRUE(with_track.has_value());
  EXPECT_EQ(with_track->track, std::optional<std::size_t>(3));

  // Five positions are given: pitch 60, no name, start tick 0, no start beat, length 480 ticks.
  // The trailing fields are left off and take their defaults, which is where the velocity of 100
  // below comes from.
  auto notes = parse_input<AddNotesInput>(parse(R"({"track": 0, "notes": [[60, null, 0, null, 480]]})"), "add_notes");
  ASSERT_TRUE(notes.has_value());
  // Must hold before the first element is taken by reference below.
  ASSERT_EQ(notes->notes.size(), 1u);
  const NoteInput& n = notes->notes[0];
  EXPECT_EQ(n.pitch, std::optional<std::uint8_t>(60));
  EXPECT_FALSE(n.name.has_value());
  // Zero is a value that was given, distinct from an absent field.
  EXPECT_EQ(n.start_tick, std::optional<std::uint64_t>(0));
  EXPECT_EQ(n.len_tick, std::optional<std::uint64_t>(480));
  EXPECT_EQ(n.velocity, 100);

  // A null path and a missing one both decode here, whereas the import record requires its path.
  auto exp = parse_input<ExportMidInput>(parse(R"({"path": null})"), "export_mid");
  ASSERT_TRUE(exp.has_value());
  EXPECT_FALSE(exp->path.has_value());
  EXPECT_TRUE(parse_input<ExportMidInput>(parse("{}"), "export_mid").has_value());
}

// Whole schemas are compared, descriptions included, so rewording a field's description breaks
// this test. The last check looks at printed text, because it is the spelling `0.0` that matters
// there.
TEST(ToolInput, Schemas) {
  // An optional field is left out of `required`, has a null default and admits null as a type. The
  // signed field carries no minimum, the unsigned one does.
  EXPECT_EQ(schema_for<TransposeInput>(), parse(R"({
    "type": "object", "required": ["semitones"],
    "properties": {
      "semitones": {"description": "Semitones to shift (negative = down).", "format": "int32", "type": "integer"},
      "track": {"default": null, "description": "Track to transpose; omit to transpose every track.",
                "format": "uint", "minimum": 0.0, "type": ["integer", "null"]}}})"));
  EXPECT_EQ(schema_for<SetTimeSigInput>()["required"], parse(R"(["denominator", "numerator"])"));
  const Json add_track = schema_for<AddTrackInput>();
  EXPECT_EQ(add_track["required"], parse(R"(["name"])"));
  // The range 0–15 stands only in the description; the machine-readable part says no more than an
  // unsigned 8-bit integer or null.
  EXPECT_EQ(add_track["properties"]["channel"],
            parse(R"({"default": null, "description": "MIDI channel 0–15 (9 = GM drums). Defaults to the next free channel.",
                      "format": "uint8", "minimum": 0.0, "type": ["integer", "null"]})"));
  // With no mandatory field, the `required` key is absent altogether, not an empty list.
  EXPECT_EQ(schema_for<ExportMidInput>(), parse(R"({
    "type": "object",
    "properties": {"path": {"default": null, "type": ["string", "null"],
      "description": "Destination `.mid` path. Defaults to `<tmp>/tovix-studio/song.mid`."}}})"));
  // The rule that the tempo be above 0 is likewise only in the description, with no `minimum`
  // beside it.
  EXPECT_EQ(schema_for<SetTempoInput>(), parse(R"({"type": "object", "required": ["bpm"],
    "properties": {"bpm": {"description": "Beats per minute. Must be > 0.", "format": "double", "type": "number"}}})"));
  // The note record is written out in place under `items`. Its `velocity` has a default but does
  // not admit null, which agrees with the refusal of a null velocity in `ReasonTexts`.
  EXPECT_EQ(schema_for<AddNotesInput>(), parse(R"({
    "type": "object", "required": ["notes", "track"],
    "properties": {
      "track": {"description": "Target track index (see `inspect_song`).", "format": "uint", "minimum": 0.0, "type": "integer"},
      "notes": {"type": "array",
        "description": "The notes to add. Each: pitch (number) OR name (\"C4\"); start_tick OR start_beat; len_tick OR len_beat; velocity (default 100).",
        "items": {"type": "object", "description": "One note as authored over MCP.", "properties": {
          "pitch": {"default": null, "format": "uint8", "minimum": 0.0, "type": ["integer", "null"],
                    "description": "MIDI pitch 0–127 (60 = middle C). Provide this OR `name`."},
          "name": {"default": null, "type": ["string", "null"],
                   "description": "Pitch as a note name like `\"C4\"`, `\"F#3\"`, `\"Bb5\"`. Provide this OR `pitch`."},
          "start_tick": {"default": null, "format": "uint64", "minimum": 0.0, "type": ["integer", "null"],
                         "description": "Start position in ticks (authoritative). Provide this OR `start_beat`."},
          "start_beat": {"default": null, "format": "double", "type": ["number", "null"],
                         "description": "Start position in quarter-note beats from 0 (converted via the song's ppq)."},
          "len_tick": {"default": null, "format": "uint64", "minimum": 0.0, "type": ["integer", "null"],
                       "description": "Length in ticks. Provide this OR `len_beat`."},
          "len_beat": {"default": null, "format": "double", "type": ["number", "null"],
                       "description": "Length in quarter-note beats. Provide this OR `len_tick`."},
          "velocity": {"default": 100, "format": "uint8", "minimum": 0.0, "type": "integer",
                       "description": "Velocity 1–127 (default 100)."}}}}}})"));
  // "minimum" is written as a float.
  EXPECT_NE(json::print(json::to_ordered(schema_for<RemoveTrackInput>())).find("\"minimum\":0.0"), std::string::npos);
}

// Each schema has to stand on its own, with nested records inlined.
TEST(ToolInput, NoSchemaHasTitlesOrReferences) {
  for (const Json& s : {schema_for<AddNotesInput>(), schema_for<TransposeInput>(), schema_for<QuantizeInput>(),
                        schema_for<SetTempoInput>(), schema_for<SetTimeSigInput>(), schema_for<AddTrackInput>(),
                        schema_for<RemoveTrackInput>(), schema_for<ExportMidInput>(), schema_for<ImportMidInput>()}) {
    // Searching the printed text finds a word at any depth, but also inside descriptions, so a
    // description containing "title" would fail too.
    const std::string text = s.dump();
    for (const char* word : {"$schema", "title", "definitions", "$ref", "additionalProperties"})
      EXPECT_EQ(text.find(word), std::string::npos) << word << " in " << text;
  }
}

// Covers the rules `resolve` applies after decoding: which of two rival fields wins, rounding,
// clamping, and the error for each missing part.
TEST(NoteInput, Resolve) {
  struct Case {
    const char* input;
    std::uint16_t ppq;
    std::expected<Note, std::string> want;
  };
  using E = std::unexpected<std::string>;
  // `Note` lists start, length, pitch, velocity. At 480 ticks per beat, 1.5 beats give 720 and 0.5
  // give 240. Halves round up: at 1 tick per beat, 0.5 gives 1 and 2.5 gives 3. A length of 0.001
  // beats is 0.48 ticks, rounds to 0 and is refused, while 0.00105 is 0.504 and becomes 1.
  // Negative starts become 0 and huge ones the u64 maximum. Velocity is clamped to 1–127, but
  // pitch 128 is an error. Pitch wins over name, and ticks over beats, even a length of 0 ticks.
  const Case cases[] = {
      {R"({"pitch": 60, "start_beat": 1.5, "len_beat": 0.5})", 480, Note{720, 240, 60, 100}},
      {R"({"name": "C4", "start_tick": 0, "len_tick": 480, "velocity": 0})", 480, Note{0, 480, 60, 1}},
      {R"({"name": "C4", "start_tick": 0, "len_tick": 480, "velocity": 200})", 480, Note{0, 480, 60, 127}},
      {R"({"pitch": 62, "name": "nonsense", "start_tick": 0, "len_tick": 1})", 480, Note{0, 1, 62, 100}},
      {R"({"pitch": 128, "start_tick": 0, "len_tick": 1})", 480, E("pitch 128 out of range (0–127)")},
      {R"({"name": "G#9", "start_tick": 0, "len_tick": 1})", 480, E("unparseable note name \"G#9\"")},
      {R"({"name": "\"x\"", "start_tick": 0, "len_tick": 1})", 480, E(R"(unparseable note name "\"x\"")")},
      {R"({"pitch": 1, "start_tick": 100, "start_beat": 2, "len_tick": 1})", 480, Note{100, 1, 1, 100}},
      {R"({"pitch": 1, "start_beat": -1, "len_tick": 1})", 480, Note{0, 1, 1, 100}},
      {R"({"pitch": 1, "start_tick": 0, "len_tick": 0, "len_beat": 1})", 480, E("note length must be > 0")},
      {R"({"pitch": 1, "start_tick": 0, "len_beat": 0.001})", 480, E("note length must be > 0")},
      {R"({"pitch": 1, "start_tick": 0, "len_beat": 0.00105})", 480, Note{0, 1, 1, 100}},
      {R"({"pitch": 1, "start_beat": 0.5, "len_tick": 1})", 1, Note{1, 1, 1, 100}},
      {R"({"pitch": 1, "start_beat": 2.5, "len_tick": 1})", 1, Note{3, 1, 1, 100}},
      {R"({"pitch": 1, "start_beat": 1e300, "len_tick": 1})", 480, Note{18446744073709551615ull, 1, 1, 100}},
      {R"({})", 480, E("note needs `pitch` or `name`")},
      {R"({"pitch": 60})", 480, E("note needs `start_tick` or `start_beat`")},
      {R"({"pitch": 60, "start_tick": 0})", 480, E("note needs `len_tick` or `len_beat`")},
  };
  for (const Case& c : cases) {
    // Decodes without a tool name, and each row must pass this step: pitch 128 fits a u8, so its
    // refusal comes from `resolve`.
    auto in = json::from_value<NoteInput>(parse(c.input));
    ASSERT_TRUE(in.has_value()) << c.input;
    // Compares two `expected` values: both must hold equal notes, or both equal error texts.
    EXPECT_EQ(resolve(*in, c.ppq), c.want) << c.input;
  }
  // Called directly because JSON has no way to write NaN. Converting NaN to an integer is
  // undefined in C++, so it needs a defined result of its own, here 0.
  EXPECT_EQ(beats_to_ticks(std::nan(""), 480), 0u);
}

}  // namespace
}  // namespace tovix::midi
