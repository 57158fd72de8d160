/*
 * Keeps tools under their names, runs or describes them, and builds the registry that serves one
 * song. A call goes from the name lookup straight to the tool's execute, and an unknown name
 * becomes an error value. The JSON helpers at the end give the tools a song summary and a schema
 * for taking no arguments.
 */
#include "tovix/midi/midi_tools.hpp"

#include <algorithm>
#include <cmath>

#include "tovix/json/error.hpp"
#include "tovix/midi/song_tools.hpp"

namespace tovix::midi {

// The key is read from the tool's own description before the pointer is moved away. A tool
// registered under a name already taken replaces the earlier one.
void Registry::register_tool(std::unique_ptr<MidiTool> tool) {
  std::string name = tool->description().name;
  tools_.insert_or_assign(std::move(name), std::move(tool));
}

bool Registry::remove(std::string_view name) {
  auto it = tools_.find(name);
  if (it == tools_.end()) return false;
  tools_.erase(it);
  return true;
}

ToolResult Registry::call(std::string_view name, const json::Json& input) const {
  auto it = tools_.find(name);
  if (it == tools_.end()) return std::unexpected("no such tool " + json::debug_quoted(name));
  return it->second->execute(input);
}

std::vector<ToolDescription> Registry::descriptions() const {
  std::vector<ToolDescription> out;
  out.reserve(tools_.size());
  for (const auto& [name, tool] : tools_) out.push_back(tool->description());
  // Sorted so that the listing has the same order however tools_ iterates.
  std::sort(out.begin(), out.end(), [](const ToolDescription& a, const ToolDescription& b) { return a.name < b.name; });
  return out;
}

// All the tools are built from the same song handle. The order of registration does not show in
// descriptions(), but if two tools shared a name the later one would win.
std::unique_ptr<Registry> full_registry(const SongHandle& song) {
  auto r = std::make_unique<Registry>();
  r->register_tool(std::make_unique<InspectSong>(song));
  r->register_tool(std::make_unique<SetTempo>(song));
  r->register_tool(std::make_unique<SetTimeSig>(song));
  r->register_tool(std::make_unique<AddTrack>(song));
  r->register_tool(std::make_unique<RemoveTrack>(song));
  r->register_tool(std::make_unique<Clear>(song));
  r->register_tool(std::make_unique<AddNotes>(song));
  r->register_tool(std::make_unique<Transpose>(song));
  r->register_tool(std::make_unique<Quantize>(song));
  r->register_tool(std::make_unique<ExportMid>(song));
  r->register_tool(std::make_unique<ImportMid>(song));
  return r;
}

// JSON has no notation for infinity or NaN, so those become null.
json::Json finite_or_null(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

json::Json summary(const Song& song) {
  json::Json tracks = json::Json::array();
  for (std::size_t i = 0; i < song.tracks.size(); ++i) {
    const Track& t = song.tracks[i];
    // The index is the position in song.tracks, so it shifts when an earlier track is removed.
    tracks.push_back(json::Json{{"index", static_cast<std::uint64_t>(i)},
                                {"name", t.name},
                                {"channel", static_cast<std::uint64_t>(t.channel)},
                                {"note_count", static_cast<std::uint64_t>(t.notes.size())}});
  }
  return json::Json{{"tempo_bpm", finite_or_null(song.bpm)},
                    {"time_sig", json::Json::array({static_cast<std::uint64_t>(song.numerator),
                                                    static_cast<std::uint64_t>(song.denominator)})},
                    {"ppq", static_cast<std::uint64_t>(song.ppq)},
                    {"length_ticks", song.length_ticks()},
                    {"length_bars", song.length_bars()},
                    {"note_count", song.note_count()},
                    {"tracks", std::move(tracks)}};
}

json::Json no_args_schema() {
  // Only an empty object fits this schema.
  return json::Json{{"type", "object"}, {"properties", json::Json::object()}, {"additionalProperties", false}};
}

}  // namespace tovix::midi
