// The eleven song tools. Each holds the shared song of its document and nothing else, decodes
// its input before it takes the song's lock, and leaves the song unchanged when it fails.
#pragma once

#include "tovix/midi/midi_tools.hpp"
#include "tovix/midi/song.hpp"

namespace tovix::midi {

// A tool over one song.
class SongTool : public MidiTool {
 public:
  explicit SongTool(SongHandle song) : song_(std::move(song)) {}

 protected:
  SongHandle song_;
};

#define TOVIX_MIDI_SONG_TOOL(Name)                                 \
  class Name final : public SongTool {                             \
   public:                                                         \
    using SongTool::SongTool;                                      \
    [[nodiscard]] ToolDescription description() const override;    \
    [[nodiscard]] ToolResult execute(const json::Json& input) const override; \
  };

// Reading and files.
TOVIX_MIDI_SONG_TOOL(InspectSong)  // inspect_song
TOVIX_MIDI_SONG_TOOL(ExportMid)    // export_mid
TOVIX_MIDI_SONG_TOOL(ImportMid)    // import_mid
// Notes.
TOVIX_MIDI_SONG_TOOL(AddNotes)   // add_notes
TOVIX_MIDI_SONG_TOOL(Transpose)  // transpose
TOVIX_MIDI_SONG_TOOL(Quantize)   // quantize
// Structure.
TOVIX_MIDI_SONG_TOOL(SetTempo)     // set_tempo
TOVIX_MIDI_SONG_TOOL(SetTimeSig)   // set_time_sig
TOVIX_MIDI_SONG_TOOL(AddTrack)     // add_track
TOVIX_MIDI_SONG_TOOL(RemoveTrack)  // remove_track
TOVIX_MIDI_SONG_TOOL(Clear)        // clear

#undef TOVIX_MIDI_SONG_TOOL

}  // namespace tovix::midi
