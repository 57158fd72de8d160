/*
 * Creates, renames, focuses and closes the open songs, and offers creating, listing, focusing and
 * closing as MCP tools. A tool checks its JSON input, turns its weak handle into a strong one and
 * then, except for listing, calls the free function that does the work. Those functions change the
 * set under its lock; when the instance list has changed they copy the descriptor path, unlock and
 * only then touch the descriptor. A song's lock is taken inside the set's lock. Ids come from a
 * counter that only grows, so a closed song's id is not given out again.
 */
#include "tovix/midi/document.hpp"

#include <cstdio>

#include "tovix/json/unicode.hpp"
#include "tovix/mcp_rendezvous/paths.hpp"
#include "tovix/midi/files.hpp"

namespace tovix::midi {

namespace {

// The set behind a document tool, or the error when the studio has already let it go.
std::expected<DocSetHandle, std::string> held(const std::weak_ptr<DocSetSlot>& weak) {
  // The strong handle keeps the set alive until the tool has finished, even if the studio lets go
  // of it meanwhile.
  if (DocSetHandle docs = weak.lock()) return docs;
  return std::unexpected("the studio has no open songs");
}

// The non-empty string member `key` of an object input, if there is one.
const std::string* required_text(const json::Json& input, const char* key) {
  if (!input.is_object()) return nullptr;
  auto it = input.find(key);
  if (it == input.end() || !it->is_string()) return nullptr;
  // The result points into `input` and is valid only as long as that value is. Only a string of
  // length 0 is refused; one made of blanks passes.
  const std::string& s = it->get_ref<const std::string&>();
  return s.empty() ? nullptr : &s;
}

// "{} note(s) @ {:.0} bpm": the tempo rounded to a whole number, a tie going to the even one.
std::string meta_summary(const Song& song) {
  // Every digit of the largest tempo: set_tempo has no upper bound (DBL_MAX has 309 digits).
  char bpm[400];
  // 120.5 gives "120" and 121.5 gives "122".
  std::snprintf(bpm, sizeof bpm, "%.0f", song.bpm);
  return std::to_string(song.note_count()) + " note(s) @ " + bpm + " bpm";
}

// The schema only tells clients what to send; the tools still check the input themselves through
// required_text.
json::Json song_id_schema() {
  return json::Json{{"type", "object"},
                    {"properties", {{"song_id", {{"type", "string"}}}}},
                    {"required", json::Json::array({"song_id"})}};
}

}  // namespace

std::vector<mcp_rendezvous::InstanceMeta> DocSet::metas() const {
  std::vector<mcp_rendezvous::InstanceMeta> out;
  out.reserve(documents.size());
  for (const Document& d : documents) {
    // Held for one record at a time. The mutex is not recursive, so a caller that already holds
    // one of these songs' locks would deadlock here.
    std::lock_guard lock(d.song->mutex);
    out.push_back({d.id, d.name, mcp_rendezvous::InstanceFamily::Midi, meta_summary(d.song->song), 1});
  }
  return out;
}

DocSetHandle new_docs(std::string studio_id) {
  auto docs = std::make_shared<DocSetSlot>();
  // Must come before add_document, which builds the first id from it: "{studio_id}_1".
  docs->set.studio_id = std::move(studio_id);
  add_document(docs, "Untitled");
  return docs;
}

namespace {

// Tells the clients that remember the set's instance list that it changed.
void touch(const std::filesystem::path& descriptor) {
  // An empty path means that no server publishes the set yet, so there is nobody to tell.
  if (!descriptor.empty()) mcp_rendezvous::touch_descriptor(descriptor);
}

}  // namespace

std::string add_document(const DocSetHandle& docs, std::string name) {
  Song song;
  // The name is copied here, because it is still needed for the path and the tab below.
  song.tracks.push_back(Track{name, {}, 0});
  SongHandle handle = make_song_handle(std::move(song));

  // The song and its tools are built before the set's lock is taken, which keeps the locked part
  // short. The eleven song tools lose the two that change the number of tracks, since a song here
  // stands for one instrument, and gain four document tools: 11 - 2 + 4 = 13.
  std::unique_ptr<Registry> registry = full_registry(handle);
  registry->remove("add_track");
  registry->remove("remove_track");
  registry->register_tool(std::make_unique<NewSong>(docs));
  registry->register_tool(std::make_unique<ListSongs>(docs));
  registry->register_tool(std::make_unique<SelectSong>(docs));
  registry->register_tool(std::make_unique<CloseSong>(docs));

  std::unique_lock lock(docs->mutex);
  DocSet& set = docs->set;
  // Counted under the lock, so two threads adding at once get different numbers. After songs 1 and
  // 2, closing 2 and adding another gives 3.
  const std::uint64_t n = ++set.counter;
  Document doc;
  doc.id = set.studio_id + "_" + std::to_string(n);
  // Has to come before the next line, which moves the name away.
  doc.path = doc_path(name, n);
  doc.name = std::move(name);
  doc.number = n;
  doc.song = std::move(handle);
  // From here on the registry is shared as const, so all tools must be registered by now.
  doc.registry = std::move(registry);
  set.documents.push_back(std::move(doc));
  set.focused = set.documents.size() - 1;
  // The id and the descriptor are copied while the lock is held: after unlocking, another thread
  // may change the list or the path.
  std::string id = set.documents.back().id;
  const std::filesystem::path descriptor = set.descriptor;
  lock.unlock();
  touch(descriptor);
  return id;
}

namespace {

// Gives `doc` the trimmed name, in its first track too, and the matching path. The caller holds
// the set's lock.
void rename_locked(Document& doc, std::string_view trimmed) {
  doc.name = std::string(trimmed);
  {
    std::lock_guard song_lock(doc.song->mutex);
    // The track list can be empty, and front() must not be called on it then.
    if (!doc.song->song.tracks.empty()) doc.song->song.tracks.front().name = doc.name;
  }
  // The number stays, so song 3 renamed to "Bass" gets "Bass 3.mid". Only the stored path changes;
  // no file is moved here.
  doc.path = doc_path(doc.name, doc.number);
}

// The index of the document with exactly that id, or the list's size. The caller holds the lock.
std::size_t index_of(const DocSet& set, std::string_view id) {
  std::size_t i = 0;
  while (i < set.documents.size() && set.documents[i].id != id) ++i;
  return i;
}

}  // namespace

void rename_document(const DocSetHandle& docs, std::size_t index, std::string_view name) {
  const std::string_view trimmed = json::trim_white_space(name);
  if (trimmed.empty()) return;
  std::unique_lock lock(docs->mutex);
  DocSet& set = docs->set;
  // Checked under the lock, since a tab may have closed after the caller picked the index.
  if (index >= set.documents.size()) return;
  rename_locked(set.documents[index], trimmed);
  const std::filesystem::path descriptor = set.descriptor;
  lock.unlock();
  touch(descriptor);
}

bool rename_document_by_id(const DocSetHandle& docs, std::string_view id, std::string_view name) {
  const std::string_view trimmed = json::trim_white_space(name);
  if (trimmed.empty()) return false;
  std::unique_lock lock(docs->mutex);
  DocSet& set = docs->set;
  const std::size_t i = index_of(set, id);
  if (i == set.documents.size()) return false;
  rename_locked(set.documents[i], trimmed);
  const std::filesystem::path descriptor = set.descriptor;
  lock.unlock();
  touch(descriptor);
  return true;
}

bool select_document(const DocSetHandle& docs, std::string_view id) {
  std::lock_guard lock(docs->mutex);
  DocSet& set = docs->set;
  const std::size_t i = index_of(set, id);
  if (i == set.documents.size()) return false;
  // The descriptor is not touched: the instance records do not say which song is focused, so the
  // list is unchanged.
  set.focused = i;
  return true;
}

CloseOutcome close_document(const DocSetHandle& docs, std::string_view id) {
  Document closed;  // released after the set's lock, so a song's last handle never goes under it
  std::unique_lock lock(docs->mutex);
  DocSet& set = docs->set;
  if (set.documents.size() < 2) return CloseOutcome::LastSong;
  const std::size_t i = index_of(set, id);
  if (i == set.documents.size()) return CloseOutcome::NoSuchSong;
  // Moving the document out first means that erase does not release its song or tools while the
  // lock is held.
  closed = std::move(set.documents[i]);
  set.documents.erase(set.documents.begin() + static_cast<std::ptrdiff_t>(i));
  // With three tabs and the focus on 2, closing 2 or 0 leaves two tabs and sets the focus to 1:
  // the new last tab in the first case, the same song, moved down by one, in the second. With the
  // focus on 1, closing 0 takes the other branch and gives 0, while closing 1 keeps 1, now the tab
  // that followed.
  if (set.focused >= set.documents.size()) {
    set.focused = set.documents.size() - 1;
  } else if (i < set.focused) {
    --set.focused;
  }
  const std::filesystem::path descriptor = set.descriptor;
  lock.unlock();
  touch(descriptor);
  return CloseOutcome::Closed;
}

std::filesystem::path doc_path(std::string_view name, std::uint64_t number) {
  std::string mapped;
  for (std::size_t i = 0; i < name.size();) {
    // next_code_point moves `i` forward, so the loop has no step of its own. Working by character
    // and not by byte turns "Käse" into "K_se", with a single "_".
    const char32_t c = json::next_code_point(name, i);
    // Dots and slashes are not kept, so a name cannot lead out of the scratch folder: "../a"
    // becomes "___a".
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ' ';
    mapped += keep ? static_cast<char>(c) : '_';
  }
  // Trimming comes after the mapping, so only blanks at the ends go; a tab has already become "_"
  // and stays. A name of blanks alone leaves nothing and takes the "song_" form.
  const std::string_view stem = json::trim_white_space(mapped);
  // The number keeps songs of the same name apart: two tabs called "Piano" get "Piano 1.mid" and
  // "Piano 2.mid".
  const std::string file = stem.empty() ? "song_" + std::to_string(number) + ".mid"
                                        : std::string(stem) + " " + std::to_string(number) + ".mid";
  return scratch_dir() / file;
}

// ---- The document tools ------------------------------------------------------------------------

ToolDescription ListSongs::description() const {
  return {"list_songs",
          "List every open song (tab): its `song_id`, name, note count, tempo, and which is active. Use it to pick "
          "which song to edit.",
          json::Json{{"type", "object"}, {"properties", json::Json::object()}}};
}

ToolResult ListSongs::execute(const json::Json&) const {
  auto docs = held(docs_);
  if (!docs) return std::unexpected(docs.error());
  // Held for the whole listing, so the tabs and the active mark belong to the same moment. Each
  // song is locked only while its own entry is built.
  std::lock_guard lock((*docs)->mutex);
  const DocSet& set = (*docs)->set;
  const std::string* active = set.focused < set.documents.size() ? &set.documents[set.focused].id : nullptr;
  json::Json songs = json::Json::array();
  for (const Document& d : set.documents) {
    std::lock_guard song_lock(d.song->mutex);
    songs.push_back(json::Json{{"song_id", d.id},
                               {"name", d.name},
                               {"active", active != nullptr && d.id == *active},
                               {"notes", d.song->song.note_count()},
                               {"bpm", finite_or_null(d.song->song.bpm)}});
  }
  return json::Json{{"songs", std::move(songs)}};
}

ToolDescription SelectSong::description() const {
  return {"select_song", "Focus a song tab by `song_id` (brings it to the front in the studio window).",
          song_id_schema()};
}

ToolResult SelectSong::execute(const json::Json& input) const {
  const std::string* id = required_text(input, "song_id");
  if (id == nullptr) return std::unexpected("select_song: `song_id` (string) is required");
  auto docs = held(docs_);
  if (!docs) return std::unexpected(docs.error());
  // The id is looked up only now, under the set's lock, so a song closed after the client listed
  // it is reported as missing.
  if (!select_document(*docs, *id)) return std::unexpected("select_song: no song " + json::debug_quoted(*id));
  return json::Json{{"song_id", *id}, {"active", true}};
}

ToolDescription CloseSong::description() const {
  return {"close_song",
          "Close a song tab by `song_id`. The studio always keeps at least one song open (closing the last one is "
          "refused).",
          song_id_schema()};
}

ToolResult CloseSong::execute(const json::Json& input) const {
  const std::string* id = required_text(input, "song_id");
  if (id == nullptr) return std::unexpected("close_song: `song_id` (string) is required");
  auto docs = held(docs_);
  if (!docs) return std::unexpected(docs.error());
  // The tool may belong to the very song it closes. It can still finish, because the handler that
  // runs it holds its own handle to the registry.
  switch (close_document(*docs, *id)) {
    case CloseOutcome::LastSong: return std::unexpected("close_song: can't close the last open song");
    case CloseOutcome::NoSuchSong: return std::unexpected("close_song: no song " + json::debug_quoted(*id));
    case CloseOutcome::Closed: break;
  }
  return json::Json{{"closed", *id}};
}

ToolDescription NewSong::description() const {
  return {"new_song",
          "Create a NEW single-instrument song \u2014 a new tab / .mid / MCP instance \u2014 and focus it. ONE "
          "instrument per song: a piano and a bass are two SONGS, not two tracks in one. Returns `song_id`; address "
          "that as its own MCP instance for add_notes / set_tempo / etc.",
          json::Json{{"type", "object"},
                     {"properties",
                      {{"name", {{"type", "string"}, {"description", "Instrument / tab name, e.g. \"Piano\", \"Bass\"."}}}}},
                     {"required", json::Json::array({"name"})}}};
}

ToolResult NewSong::execute(const json::Json& input) const {
  const std::string* name = required_text(input, "name");
  if (name == nullptr) return std::unexpected("new_song: `name` (non-empty string) is required");
  auto docs = held(docs_);
  if (!docs) return std::unexpected(docs.error());
  // The name is passed on untrimmed: " Piano " stays so in the tab and in the reply, while its
  // file becomes "Piano 2.mid" if it is the second song.
  const std::string id = add_document(*docs, *name);
  return json::Json{{"song_id", id}, {"name", *name}};
}

}  // namespace tovix::midi
