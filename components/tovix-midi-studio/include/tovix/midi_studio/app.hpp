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
//     apply(SlotAction)         the instrument choice of the transport bar: scan, built-in synth,
//                               a CLAP instrument, its editor
// `update` (window.hpp) is that frame, drawn.
#pragma once

#include <chrono>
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

#include "tovix/clap_host/scan.hpp"
#include "tovix/design/ui.hpp"
#include "tovix/midi/document.hpp"
#include "tovix/midi_studio/transfer.hpp"
#include "tovix/studio_audio/audition.hpp"
#include "tovix/studio_audio/clap_instrument.hpp"

namespace tovix::midi_studio {

// The instrument selector's entry for each scanned instrument, in order: its name, and where the
// built-in synth or another entry goes by the same name, the name of its bundle's file or folder
// in brackets ("Tovix Synth (tovix-ai-synth.clap)"); the bundle's whole path when even that is
// shared.
[[nodiscard]] std::vector<std::string> instrument_labels(const std::vector<clap_host::PluginRef>& plugins);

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

namespace slot {
// "Scan for CLAP synths…" or "Rescan": scans again, replacing the list.
struct Rescan {};
// "Tovix Synth": restarts the output with the built-in synth.
struct UseBuiltIn {};
// A scanned instrument, by its index in the list.
struct Load {
  std::size_t index = 0;
};
// "Editor": opens or closes the hosted instrument's own editor.
struct ToggleEditor {};
}  // namespace slot
using SlotAction = std::variant<slot::Rescan, slot::UseBuiltIn, slot::Load, slot::ToggleEditor>;

// What the studio asks of the system beside its window; tests put their own in its place.
struct Desktop {
  using Scanner = std::function<std::vector<clap_host::PluginRef>()>;
  using SlotBooter =
      std::function<std::expected<studio_audio::Audition, studio_audio::AuditionError>(studio_audio::SlotMaker)>;
  // A chosen path, none when the user cancelled, or why the dialog could not be shown.
  using SaveDialog = std::function<std::expected<std::optional<std::filesystem::path>, std::string>(
      const std::string& suggested_name)>;

  Scanner scan;                                // default: the CLAP folders, in the scan helper
  SlotBooter boot_with;                        // default: the system's output with that slot
  studio_audio::EditorFrameMaker editor_frame;  // default: none (embedding editors cannot open)
  Revealer reveal;                             // default: xdg-open
  SaveDialog save_dialog;                      // default: none (export says so)
  std::uint32_t pid = 0;                       // names the drag-out files; default: this process
  // How long the built-in synth's audio output may take to start before the studio goes on
  // without audio (a sound server that runs but does not answer).
  std::chrono::milliseconds audio_wait = studio_audio::AUDIO_ANSWER_WAIT;
};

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
  // output), on a thread of its own and waiting at most the desktop's `audio_wait` for it. A
  // failure, or no answer in time, prints "tovix-midi-studio: audition disabled ({})" and the
  // studio goes on without audio.
  explicit StudioApp(midi::DocSetHandle docs, Booter boot_built_in = {}, Desktop desktop = {});
  ~StudioApp();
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
  // Drops the audio output and boots a new one with the built-in synth (none when that fails or
  // does not answer within the desktop's `audio_wait`); the next frame hands the focused song to
  // it. A hosted instrument is released first.
  void use_built_in();
  // Carried out after the frame's panels, with no song locked; problems go to the status line.
  void apply(const SlotAction& action);

  // One frame of the window, drawn into `root` (window.cpp).
  void update(design::Ui& root);
  // The hosted instrument's main-thread work; `update` runs it first thing.
  void tick_instrument();

  [[nodiscard]] const std::optional<std::vector<clap_host::PluginRef>>& plugins() const noexcept { return plugins_; }
  // instrument_labels of the last scan (empty before one): the selector's entries, and the synth's
  // name once one is loaded.
  [[nodiscard]] const std::vector<std::string>& plugin_labels() const noexcept { return plugin_labels_; }
  [[nodiscard]] studio_audio::ClapInstrument* instrument() noexcept { return instrument_.get(); }
  [[nodiscard]] const Desktop& desktop() const noexcept { return desktop_; }
  // The tab being renamed and its edit buffer.
  [[nodiscard]] const std::optional<std::pair<std::size_t, std::string>>& renaming() const noexcept { return renaming_; }

  [[nodiscard]] studio_audio::Audition* audition() noexcept { return audition_ ? &*audition_ : nullptr; }
  [[nodiscard]] const std::string& synth_name() const noexcept { return synth_name_; }
  [[nodiscard]] const std::string& status() const noexcept { return status_; }
  [[nodiscard]] std::string& status() noexcept { return status_; }
  [[nodiscard]] const std::optional<std::pair<std::string, std::uint64_t>>& loaded() const noexcept { return loaded_; }
  [[nodiscard]] const midi::DocSetHandle& docs() const noexcept { return docs_; }

 private:
  midi::DocSetHandle docs_;
  Booter boot_built_in_;
  Desktop desktop_;
  std::optional<studio_audio::Audition> audition_;
  // Declared after the audition: the instrument goes first when the app is dropped, and its
  // plug-in lives on in the audition's voice until that is freed.
  std::unique_ptr<studio_audio::ClapInstrument> instrument_;
  std::optional<std::vector<clap_host::PluginRef>> plugins_;
  std::vector<std::string> plugin_labels_;
  std::optional<std::pair<std::size_t, std::string>> renaming_;
  bool rename_focus_ = false;  // the rename field asks for the keyboard focus in its first frame
  std::string status_;
  std::string synth_name_ = BUILT_IN_NAME;
  std::optional<std::pair<std::string, std::uint64_t>> loaded_;  // document id, fingerprint

  friend struct Frames;  // window.cpp
};

}  // namespace tovix::midi_studio
