// The studio's tools: the tool interface, the name-to-tool registry of one song document, the
// song summary most tools answer with, and the registry of the eleven song tools.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/json/value.hpp"
#include "tovix/midi/song.hpp"

namespace tovix::midi {

// A tool's name, the text shown to the AI client, and the JSON Schema of its input.
struct ToolDescription {
  std::string name;
  std::string description;
  json::Json input_schema;
};

// The reply of a tool (a JSON value) or its error text.
using ToolResult = std::expected<json::Json, std::string>;

// One studio tool. A tool holds only a shared handle (its song, or the document set), decodes
// its input itself and locks what it touches.
class MidiTool {
 public:
  virtual ~MidiTool() = default;
  // Built afresh on every call, input schema included.
  [[nodiscard]] virtual ToolDescription description() const = 0;
  [[nodiscard]] virtual ToolResult execute(const json::Json& input) const = 0;
};

// The tools of one song document by name. Built once, then shared read-only.
class Registry {
 public:
  // Stores the tool under the name of its description, replacing a tool of that name.
  void register_tool(std::unique_ptr<MidiTool> tool);
  // Removes the tool of that name; false when there is none.
  bool remove(std::string_view name);
  // Runs the named tool; "no such tool {:?}" for a name that is not registered.
  [[nodiscard]] ToolResult call(std::string_view name, const json::Json& input) const;
  // Every tool's description, sorted by name in ascending byte order.
  [[nodiscard]] std::vector<ToolDescription> descriptions() const;
  [[nodiscard]] std::size_t size() const noexcept { return tools_.size(); }

 private:
  std::map<std::string, std::unique_ptr<MidiTool>, std::less<>> tools_;
};
using RegistryHandle = std::shared_ptr<const Registry>;

// A registry with the song tools over one song: inspect_song, set_tempo, set_time_sig,
// add_track, remove_track, clear, add_notes, transpose, quantize, export_mid, import_mid.
[[nodiscard]] std::unique_ptr<Registry> full_registry(const SongHandle& song);

// The song summary: tempo_bpm, time_sig, ppq, length_ticks, length_bars, note_count and one
// {index, name, channel, note_count} per track. The caller holds the song's mutex.
[[nodiscard]] json::Json summary(const Song& song);

// {"type": "object", "properties": {}, "additionalProperties": false}: tools without input.
[[nodiscard]] json::Json no_args_schema();

// A JSON number for a float, null when it is not finite.
[[nodiscard]] json::Json finite_or_null(double value);

}  // namespace tovix::midi
