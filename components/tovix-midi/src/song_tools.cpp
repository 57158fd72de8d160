// The song tools. Each decodes its input first, then holds its song's mutex from the change until
// the summary is made, so that change and summary are one step for every other holder.
#include "tovix/midi/song_tools.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <mutex>

#include "tovix/mcp_rendezvous/io_error.hpp"
#include "tovix/midi/files.hpp"
#include "tovix/midi/smf.hpp"
#include "tovix/midi/tool_input.hpp"

namespace tovix::midi {

namespace {

ToolDescription describe(std::string name, std::string text, json::Json schema) {
  return ToolDescription{std::move(name), std::move(text), std::move(schema)};
}

// The index counts from 0, so a song with 2 tracks answers index 2 with "no track 2 (song has 2)".
std::string no_track(std::size_t index, std::size_t count) {
  return "no track " + std::to_string(index) + " (song has " + std::to_string(count) + ")";
}

// By start, then pitch; notes equal in both keep their order.
void sort_notes(Track& track) {
  if (track.notes.size() < 2) return;
  std::stable_sort(track.notes.begin(), track.notes.end(), [](const Note& a, const Note& b) {
    return a.start != b.start ? a.start < b.start : a.pitch < b.pitch;
  });
}

// The tracks a tool treats: the given one, or every track; the "no track" text when the index
// is out of range.
std::expected<std::vector<Track*>, std::string> treated(Song& song, const std::optional<std::size_t>& track) {
  // The pointers lead into song.tracks, so they hold only while the caller keeps the mutex and
  // adds or removes no track. With no index given, a song without tracks yields an empty list, not
  // an error.
  std::vector<Track*> out;
  if (track) {
    if (*track >= song.tracks.size()) return std::unexpected(no_track(*track, song.tracks.size()));
    out.push_back(&song.tracks[*track]);
  } else {
    for (Track& t : song.tracks) out.push_back(&t);
  }
  return out;
}

}  // namespace

// ---- inspect_song, export_mid, import_mid ------------------------------------------------------

ToolDescription InspectSong::description() const {
  return describe("inspect_song",
                  "Inspect the current MIDI document: tempo, time signature, ppq, length (ticks + bars), total note "
                  "count, and each track (index, name, channel, note count). Read-only. Input: {} (none).",
                  no_args_schema());
}

ToolResult InspectSong::execute(const json::Json&) const {
  // Even a pure read takes the lock, since another tool could be changing the tracks while the
  // summary walks them.
  std::lock_guard lock(song_->mutex);
  return summary(song_->song);
}

ToolDescription ExportMid::description() const {
  return describe("export_mid",
                  "Write the current document to a Standard MIDI File. Input: {path?} (defaults to a temp path). "
                  "Returns {path, bytes, notes}. Drag this file onto your DAW's timeline.",
                  schema_for<ExportMidInput>());
}

// Works in the order decode, encode, make the folder, write. A song that cannot be encoded
// therefore fails before any folder is made, and the file work runs without holding up other users
// of the song.
ToolResult ExportMid::execute(const json::Json& input) const {
  auto in = parse_input<ExportMidInput>(input, "export_mid");
  if (!in) return std::unexpected(in.error());
  const std::filesystem::path target = in->path ? std::filesystem::path(*in->path) : default_export_path();
  // The system would stop at a NUL and write some other file: such a path is refused before any
  // folder is made.
  if (in->path && in->path->find('\0') != std::string::npos)
    return std::unexpected("could not write " + target.string() + ": " +
                           mcp_rendezvous::IoError::from_errno(EINVAL).text());

  // Declared outside the locked block so that the encoded bytes and the count outlive it.
  std::expected<std::vector<std::uint8_t>, WriteError> bytes;
  std::uint64_t notes = 0;
  {
    // Bytes and note count are taken under one lock, so the reported count belongs to the very
    // song that was encoded, even if another tool changes it before the file is written.
    std::lock_guard lock(song_->mutex);
    bytes = to_smf(song_->song);
    notes = song_->song.note_count();
  }
  if (!bytes) return std::unexpected("could not write " + target.string() + ": " + std::string(write_error_text(bytes.error())));

  // The default path needs only the scratch folder. A path from the caller gets its missing parent
  // folders made, while a bare name such as "song.mid" has no parent and skips this step.
  if (!in->path) {
    if (auto dir = ensure_scratch_dir(); !dir)
      return std::unexpected("could not create " + scratch_dir().string() + ": " + dir.error());
  } else if (target.has_parent_path()) {
    std::error_code ec;
    // With the error_code form, failure comes back as a value and is turned into the tool's error
    // text instead of being thrown. Folders that already exist are not an error.
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec)
      return std::unexpected("could not create " + target.parent_path().string() + ": " +
                             mcp_rendezvous::IoError::from_errno(ec.value()).text());
  }
  if (auto w = write_midi_file(target, *bytes); !w)
    return std::unexpected("could not write " + target.string() + ": " + w.error());
  // When the caller gave no path, this reply is where it learns which file was written.
  return json::Json{{"path", target.string()}, {"bytes", static_cast<std::uint64_t>(bytes->size())}, {"notes", notes}};
}

ToolDescription ImportMid::description() const {
  return describe("import_mid",
                  "Load a Standard MIDI File, REPLACING the current document (so you can edit existing MIDI). Input: "
                  "{path}. Returns the document summary.",
                  schema_for<ImportMidInput>());
}

// Reading and parsing finish before the shared song is touched, so an unreadable or invalid file
// leaves the current document as it was.
ToolResult ImportMid::execute(const json::Json& input) const {
  auto in = parse_input<ImportMidInput>(input, "import_mid");
  if (!in) return std::unexpected(in.error());
  auto bytes = read_midi_file(in->path);
  if (!bytes) return std::unexpected("could not read " + in->path + ": " + bytes.error());
  auto song = from_smf(*bytes);
  if (!song) return std::unexpected("not a valid .mid: " + song.error().text());
  // Must come before the move below, which empties the local song. The reply thus describes the
  // file just loaded, whatever another tool does to the shared song afterwards.
  json::Json reply = summary(*song);
  {
    std::lock_guard lock(song_->mutex);
    // Replaces the contents of the slot, not the slot itself, so every tool holding the same
    // handle sees the new song.
    song_->song = std::move(*song);
  }
  return reply;
}

// ---- add_notes, transpose, quantize ------------------------------------------------------------

ToolDescription AddNotes::description() const {
  return describe("add_notes",
                  "Add notes to a track (batch). Input: {track, notes:[{pitch|name, start_tick|start_beat, "
                  "len_tick|len_beat, velocity?}]}. Beats are quarter-notes from 0; names are like \"C4\". Notes are "
                  "kept sorted by start.",
                  schema_for<AddNotesInput>());
}

// The batch is all or nothing: notes are resolved into a separate list, and the first bad one
// returns before the track is changed.
ToolResult AddNotes::execute(const json::Json& input) const {
  auto in = parse_input<AddNotesInput>(input, "add_notes");
  if (!in) return std::unexpected(in.error());
  // Taken before the notes are resolved, because beats are converted with this song's ppq, and the
  // checked track index must still be valid at the insertion.
  std::lock_guard lock(song_->mutex);
  Song& song = song_->song;
  if (in->track >= song.tracks.size()) return std::unexpected(no_track(in->track, song.tracks.size()));
  std::vector<Note> added;
  added.reserve(in->notes.size());
  for (std::size_t i = 0; i < in->notes.size(); ++i) {
    auto note = resolve(in->notes[i], song.ppq);
    // The number in the message is the position in the input array from 0, so a fault in the
    // second note reads "note 1: ...".
    if (!note) return std::unexpected("note " + std::to_string(i) + ": " + note.error());
    // A note that ends past the largest delta time could not be written to a file.
    if (note_end(*note) > MAX_DELTA_TICKS)
      return std::unexpected("note " + std::to_string(i) + ": note ends at tick " + std::to_string(note_end(*note)) +
                             ", past the MIDI file limit of " + std::to_string(MAX_DELTA_TICKS) + " ticks");
    added.push_back(*note);
  }
  Track& track = song.tracks[in->track];
  // New notes go in at the back, so the stable sort that follows places them after existing notes
  // of equal start and pitch. An empty batch still succeeds, with 0 added.
  track.notes.insert(track.notes.end(), added.begin(), added.end());
  sort_notes(track);
  return json::Json{{"added", static_cast<std::uint64_t>(added.size())}, {"song", summary(song)}};
}

ToolDescription Transpose::description() const {
  return describe("transpose",
                  "Shift note pitches by semitones. Input: {track? (all if omitted), semitones}. Notes pushed out of "
                  "the 0–127 MIDI range are dropped; the count dropped is reported.",
                  schema_for<TransposeInput>());
}

// All notes of a treated track move by the same amount and the kept ones stay in sequence, so
// their order by start and pitch survives and no new sort is needed.
ToolResult Transpose::execute(const json::Json& input) const {
  auto in = parse_input<TransposeInput>(input, "transpose");
  if (!in) return std::unexpected(in.error());
  std::lock_guard lock(song_->mutex);
  auto tracks = treated(song_->song, in->track);
  if (!tracks) return std::unexpected(tracks.error());
  std::uint64_t dropped = 0;
  for (Track* t : *tracks) {
    std::vector<Note> kept;
    kept.reserve(t->notes.size());
    for (Note n : t->notes) {
      // The sum is formed in 64 bits so that the range can be tested before narrowing to a byte.
      // Pitch 125 up 5 gives 130 and is dropped; narrowed first, a sum of -1 would have become
      // 255.
      const std::int64_t pitch = std::int64_t{n.pitch} + in->semitones;
      if (pitch < 0 || pitch > 127) {
        ++dropped;
        continue;
      }
      n.pitch = static_cast<std::uint8_t>(pitch);
      kept.push_back(n);
    }
    t->notes = std::move(kept);
  }
  // The count covers all treated tracks together, not each one.
  return json::Json{{"dropped", dropped}, {"song", summary(song_->song)}};
}

ToolDescription Quantize::description() const {
  return describe("quantize",
                  "Snap note starts to a grid. Input: {track? (all if omitted), grid_ticks}. E.g. sixteenth-note grid "
                  "= ppq/4 ticks.",
                  schema_for<QuantizeInput>());
}

ToolResult Quantize::execute(const json::Json& input) const {
  auto in = parse_input<QuantizeInput>(input, "quantize");
  if (!in) return std::unexpected(in.error());
  const std::uint64_t grid = in->grid_ticks;
  // Refused here because the snapping below divides by the grid.
  if (grid == 0) return std::unexpected("grid_ticks must be > 0");
  std::lock_guard lock(song_->mutex);
  auto tracks = treated(song_->song, in->track);
  if (!tracks) return std::unexpected(tracks.error());
  const std::uint64_t half = grid / 2;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (Track* t : *tracks) {
    for (Note& n : t->notes) {
      // Saturating: a start within half a grid of the top goes to the last multiple that fits.
      const std::uint64_t biased = n.start > max - half ? max : n.start + half;
      // Adding half a grid and then truncating rounds to the nearest multiple, ties upward: with a
      // grid of 120, start 59 becomes 179 / 120 * 120 = 120 * 1 = 120 only from 60 on, so 59 + 60
      // = 119 gives 0 and 60 + 60 = 120 gives 120. Lengths stay unchanged.
      n.start = biased / grid * grid;
    }
    // Snapping can give notes the same start that had different ones before, and these must then
    // be ordered by pitch.
    sort_notes(*t);
  }
  return summary(song_->song);
}

// ---- set_tempo, set_time_sig, add_track, remove_track, clear -----------------------------------

ToolDescription SetTempo::description() const {
  return describe("set_tempo", "Set the song tempo in BPM. Input: {bpm}.", schema_for<SetTempoInput>());
}

ToolResult SetTempo::execute(const json::Json& input) const {
  auto in = parse_input<SetTempoInput>(input, "set_tempo");
  if (!in) return std::unexpected(in.error());
  // Infinity would pass the comparison with 0, so finiteness is tested as well; NaN fails both
  // tests.
  if (!std::isfinite(in->bpm) || !(in->bpm > 0.0)) return std::unexpected("bpm must be a positive number");
  std::lock_guard lock(song_->mutex);
  song_->song.bpm = in->bpm;
  return summary(song_->song);
}

ToolDescription SetTimeSig::description() const {
  return describe("set_time_sig",
                  "Set the time signature. Input: {numerator (1–32), denominator (2/4/8/16/32)}. E.g. 6/8 = "
                  "{numerator:6, denominator:8}.",
                  schema_for<SetTimeSigInput>());
}

// Both values are checked before either is stored, so a refused denominator cannot leave a new
// numerator beside the old one.
ToolResult SetTimeSig::execute(const json::Json& input) const {
  auto in = parse_input<SetTimeSigInput>(input, "set_time_sig");
  if (!in) return std::unexpected(in.error());
  if (in->numerator < 1 || in->numerator > 32) return std::unexpected("numerator must be 1–32");
  const std::uint8_t d = in->denominator;
  if (d != 2 && d != 4 && d != 8 && d != 16 && d != 32)
    return std::unexpected("denominator must be one of 2, 4, 8, 16, 32");
  std::lock_guard lock(song_->mutex);
  song_->song.numerator = in->numerator;
  song_->song.denominator = d;
  return summary(song_->song);
}

ToolDescription AddTrack::description() const {
  return describe("add_track",
                  "Add an empty track. Input: {name, channel? (0–15, 9 = drums)}. Returns the document summary (the "
                  "new track is the last one).",
                  schema_for<AddTrackInput>());
}

ToolResult AddTrack::execute(const json::Json& input) const {
  auto in = parse_input<AddTrackInput>(input, "add_track");
  if (!in) return std::unexpected(in.error());
  std::lock_guard lock(song_->mutex);
  Song& song = song_->song;
  if (in->channel && *in->channel > 15) return std::unexpected("channel must be 0–15");
  // Without a channel, the number of tracks before the addition is used, capped at 15: the first
  // track gets 0, the third gets 2, and the sixteenth and later ones get 15.
  const std::uint8_t channel =
      in->channel ? *in->channel : static_cast<std::uint8_t>(std::min<std::size_t>(song.tracks.size(), 15));
  song.tracks.push_back(Track{std::move(in->name), {}, channel});
  return summary(song);
}

ToolDescription RemoveTrack::description() const {
  return describe("remove_track", "Remove a track by index. Input: {track}.", schema_for<RemoveTrackInput>());
}

ToolResult RemoveTrack::execute(const json::Json& input) const {
  auto in = parse_input<RemoveTrackInput>(input, "remove_track");
  if (!in) return std::unexpected(in.error());
  std::lock_guard lock(song_->mutex);
  Song& song = song_->song;
  // Must precede the erase, which is undefined for a position at or past the end.
  if (in->track >= song.tracks.size()) return std::unexpected(no_track(in->track, song.tracks.size()));
  // Tracks behind the removed one move down by one, so indexes a client noted earlier must be read
  // again from the returned summary.
  song.tracks.erase(song.tracks.begin() + static_cast<std::ptrdiff_t>(in->track));
  return summary(song);
}

ToolDescription Clear::description() const {
  return describe("clear", "Remove all tracks and notes, keeping tempo/meter/ppq. Input: {} (none).", no_args_schema());
}

// The input is ignored. Only the track list is emptied, and the notes go with it because each
// track owns its own.
ToolResult Clear::execute(const json::Json&) const {
  std::lock_guard lock(song_->mutex);
  song_->song.tracks.clear();
  return summary(song_->song);
}

}  // namespace tovix::midi
