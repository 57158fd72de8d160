// The studio's open songs. Each open song is a `Document` with its own song, its own file path in
// the scratch folder and its own MCP instance id and tool registry; the `DocSet` holds them in tab
// order and knows which one is focused. One set exists per studio process, shared by the window
// and the MCP server thread.
//
// Lock order: the set before a song. Nothing here takes the set's lock while it holds a song's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/mcp_rendezvous/records.hpp"
#include "tovix/midi/midi_tools.hpp"
#include "tovix/midi/song.hpp"

namespace tovix::midi {

struct Document {
  std::string id;              // "{studio_id}_{number}", never changes
  std::string name;            // the tab name
  std::uint64_t number = 0;    // the set's counter just after this document was counted, from 1
  std::filesystem::path path;  // where the window writes this song, from doc_path
  SongHandle song;
  RegistryHandle registry;     // the document's 13 tools
};

struct DocSet {
  std::vector<Document> documents;  // tab order
  std::size_t focused = 0;
  std::uint64_t counter = 0;        // documents created by this process; only grows
  std::string studio_id;
  // The descriptor the studio's MCP server publishes (empty until it serves): touched whenever a
  // song comes, goes or is renamed, so that clients which remember the instance list read it again.
  std::filesystem::path descriptor;

  // One record per document in tab order (family "midi", touched 1); locks each song in turn.
  // The caller holds the set's lock.
  [[nodiscard]] std::vector<mcp_rendezvous::InstanceMeta> metas() const;
};

struct DocSetSlot {
  std::mutex mutex;
  DocSet set;
};
using DocSetHandle = std::shared_ptr<DocSetSlot>;

// A set holding one document named "Untitled", focused.
[[nodiscard]] DocSetHandle new_docs(std::string studio_id);
// Adds and focuses a document whose song has one empty track named `name` (not trimmed); gives
// its id.
std::string add_document(const DocSetHandle& docs, std::string name);
// Gives the document at `index` the trimmed name (and its first track too) and the matching path.
// A blank name or an index outside the list changes nothing.
void rename_document(const DocSetHandle& docs, std::size_t index, std::string_view name);
// The same for the document with exactly that id, looked up under the same lock as the change;
// false when no document has it (or the name is blank).
bool rename_document_by_id(const DocSetHandle& docs, std::string_view id, std::string_view name);
// Focuses the document with exactly that id; false when there is none.
bool select_document(const DocSetHandle& docs, std::string_view id);

enum class CloseOutcome : std::uint8_t { Closed, LastSong, NoSuchSong };
// Removes the document with exactly that id unless it is the only one open (refused before the id
// is looked up). The focus stays on the same song when an earlier tab closes, moves to the tab that
// took the closed one's place when the focused tab closes, and to the new last tab when that was
// the last. The document's song and tools are released after the set's lock.
CloseOutcome close_document(const DocSetHandle& docs, std::string_view id);

// "{name} {number}.mid" in the scratch folder, the name with every character other than ASCII
// letters, digits, "-" and the blank made "_" and then trimmed; "song_{number}.mid" when that is
// empty. Nothing is created on disk.
[[nodiscard]] std::filesystem::path doc_path(std::string_view name, std::uint64_t number);

// The document tools, registered in every document's registry. They hold the set weakly: the set
// owns the registries that own them.
class DocSetTool : public MidiTool {
 public:
  explicit DocSetTool(std::weak_ptr<DocSetSlot> docs) : docs_(std::move(docs)) {}

 protected:
  std::weak_ptr<DocSetSlot> docs_;
};

#define TOVIX_MIDI_DOC_TOOL(Name)                                                 \
  class Name final : public DocSetTool {                                          \
   public:                                                                        \
    using DocSetTool::DocSetTool;                                                 \
    [[nodiscard]] ToolDescription description() const override;                  \
    [[nodiscard]] ToolResult execute(const json::Json& input) const override;     \
  };
TOVIX_MIDI_DOC_TOOL(ListSongs)   // list_songs
TOVIX_MIDI_DOC_TOOL(SelectSong)  // select_song
TOVIX_MIDI_DOC_TOOL(CloseSong)   // close_song
TOVIX_MIDI_DOC_TOOL(NewSong)     // new_song
#undef TOVIX_MIDI_DOC_TOOL

}  // namespace tovix::midi
