// The studio's application object: the state behind the window and what its controls do, with no
// drawing of its own. The window drives it on the UI thread, once per frame:
//   frame()                     tab labels and the focused document, copied under the set's lock
//   with the focused song locked (never the set):
//     sync_song(id, song)       hands the song to the audition when the document or the song's
//                               notes and tempo changed since the last hand-over
//     play_pause / stop_and_rewind / playhead_tick
//   after the song's lock is released:
//     apply(TabAction)          tab actions name their document by id; the id is looked up under
//                               the same lock as the change, so a tab closed or moved by an AI
//                               client meanwhile is never mistaken for another
//     use_built_in()            restarts the output with the built-in synth
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tovix/midi/document.hpp"
#include "tovix/studio_audio/audition.hpp"

namespace tovix::midi_studio {

// FNV-style over whole values: for every note of every track in order its pitch, start, length and
// velocity, then the tempo's bits. Names, channels, resolution and meter are not part of it.
[[nodiscard]] std::uint64_t song_fingerprint(const midi::Song& song) noexcept;

namespace tab {
struct Select {
  std::string id;
};
struct Close {
  std::string id;
};
struct Rename {
  std::string id;
  std::string name;
};
// A new song named "Song {tabs_shown + 1}".
struct New {
  std::size_t tabs_shown = 0;
};
}  // namespace tab
using TabAction = std::variant<tab::Select, tab::Close, tab::Rename, tab::New>;

struct TabLabel {
  std::string id;
  std::string name;
};
struct FocusedDocument {
  std::string id;
  midi::SongHandle song;
  std::filesystem::path path;
};
// What one frame draws from, copied under the set's lock.
struct Frame {
  std::vector<TabLabel> tabs;  // tab order
  std::size_t focused = 0;
  std::optional<FocusedDocument> focus;  // none when the focused index designates no document
};

class StudioApp {
 public:
  using Booter = std::function<std::expected<studio_audio::Audition, studio_audio::AuditionError>()>;
  static constexpr const char* BUILT_IN_NAME = "Tovix Synth";

  // Boots the audio output with `boot_built_in` (by default the built-in synth on the system's
  // output). A failure prints "tovix-midi-studio: audition disabled ({})" and the studio goes on
  // without audio.
  explicit StudioApp(midi::DocSetHandle docs, Booter boot_built_in = {});
  StudioApp(const StudioApp&) = delete;
  StudioApp& operator=(const StudioApp&) = delete;

  [[nodiscard]] Frame frame() const;

  // The caller holds the song's lock.
  void sync_song(const std::string& doc_id, const midi::Song& song);
  // Not playing: hands the song over first, so playback starts from the song as it is now. Then
  // flips playing.
  void play_pause(const midi::Song& song);
  void stop_and_rewind();
  // The playhead in ticks (the song's length times the played fraction, saturating); 0 without
  // audio.
  [[nodiscard]] std::uint64_t position_tick(const midi::Song& song) const;
  // The same, only while the audition plays.
  [[nodiscard]] std::optional<std::uint64_t> playhead_tick(const midi::Song& song) const;

  void apply(const TabAction& action);
  // Drops the audio output and boots a new one with the built-in synth (none when that fails);
  // the next frame hands the focused song to it.
  void use_built_in();

  [[nodiscard]] studio_audio::Audition* audition() noexcept { return audition_ ? &*audition_ : nullptr; }
  [[nodiscard]] const std::string& synth_name() const noexcept { return synth_name_; }
  [[nodiscard]] const std::string& status() const noexcept { return status_; }
  [[nodiscard]] std::string& status() noexcept { return status_; }
  [[nodiscard]] const std::optional<std::pair<std::string, std::uint64_t>>& loaded() const noexcept { return loaded_; }
  [[nodiscard]] const midi::DocSetHandle& docs() const noexcept { return docs_; }

 private:
  midi::DocSetHandle docs_;
  Booter boot_built_in_;
  std::optional<studio_audio::Audition> audition_;
  std::string status_;
  std::string synth_name_ = BUILT_IN_NAME;
  std::optional<std::pair<std::string, std::uint64_t>> loaded_;  // document id, fingerprint
};

}  // namespace tovix::midi_studio
