/*
 * Holds the audio output, the hosted instrument and the scan list for the studio, and turns tab
 * and slot actions into changes to them. Each output change ends by clearing `loaded_`, the record
 * of which document and fingerprint the audition holds, so the next sync_song hands the song to
 * the new output. Tab actions go to the shared document set by id, while frame() copies what the
 * window draws from it. With no audition the transport calls do nothing and the position stays 0.
 */
#include "tovix/midi_studio/app.hpp"

#include <unistd.h>

#include <bit>
#include <cstdio>
#include <map>

#include "tovix/json/unicode.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/studio_audio/plugin_scan.hpp"

namespace tovix::midi_studio {

namespace {

// The 64-bit FNV offset basis and prime. Mixing takes a whole value per step rather than a byte,
// so results differ from a standard FNV-1a hash of the same data.
constexpr std::uint64_t FNV_OFFSET = 0xcbf29ce484222325ULL;
constexpr std::uint64_t FNV_PRIME = 0x100000001b3ULL;

}  // namespace

std::uint64_t song_fingerprint(const midi::Song& song) noexcept {
  std::uint64_t h = FNV_OFFSET;
  // Multiplication wraps modulo 2^64, and xor before multiply makes the result depend on order, so
  // swapping two different notes normally changes the fingerprint.
  const auto mix = [&h](std::uint64_t value) { h = (h ^ value) * FNV_PRIME; };
  for (const midi::Track& track : song.tracks) {
    for (const midi::Note& note : track.notes) {
      mix(note.pitch);
      mix(note.start);
      mix(note.len);
      mix(note.velocity);
    }
  }
  // The tempo goes in as its raw bits, so even a change too small to show in rounded text counts
  // as a new song.
  mix(std::bit_cast<std::uint64_t>(song.bpm));
  return h;
}

std::vector<std::string> instrument_labels(const std::vector<clap_host::PluginRef>& plugins) {
  // The built-in name starts at 1, so a single scanned instrument also called "Tovix Synth"
  // reaches 2 and gets its bundle name in brackets.
  std::map<std::string, std::size_t> uses{{StudioApp::BUILT_IN_NAME, 1}};
  for (const clap_host::PluginRef& p : plugins) ++uses[studio_audio::plugin_name(p)];
  std::vector<std::string> labels;
  labels.reserve(plugins.size());
  for (const clap_host::PluginRef& p : plugins) {
    std::string name = studio_audio::plugin_name(p);
    if (uses[name] > 1) name += " (" + json::lossy_utf8(p.bundle.filename().native()) + ")";
    labels.push_back(std::move(name));
  }
  // Second pass, over the finished labels: "Pad" in /a/x.clap and in /b/x.clap both became "Pad
  // (x.clap)", so both are rebuilt from the plain name as "Pad (/a/x.clap)" and "Pad (/b/x.clap)".
  std::map<std::string, std::size_t> label_uses;
  for (const std::string& label : labels) ++label_uses[label];
  for (std::size_t i = 0; i < plugins.size(); ++i) {
    if (label_uses[labels[i]] > 1)
      labels[i] = studio_audio::plugin_name(plugins[i]) + " (" + json::lossy_utf8(plugins[i].bundle.native()) + ")";
  }
  return labels;
}

StudioApp::StudioApp(midi::DocSetHandle docs, Booter boot_built_in, Desktop desktop)
    : docs_(std::move(docs)), boot_built_in_(std::move(boot_built_in)), desktop_(std::move(desktop)) {
  // Empty hooks get the system's defaults before the first boot below. `editor_frame` and
  // `save_dialog` stay as given, since having none is a valid state for them.
  if (!boot_built_in_) boot_built_in_ = [] { return studio_audio::Audition::boot(); };
  if (!desktop_.scan) desktop_.scan = [] { return studio_audio::scan_plugins(); };
  if (!desktop_.boot_with)
    desktop_.boot_with = [](studio_audio::SlotMaker maker) { return studio_audio::Audition::boot_with(std::move(maker)); };
  if (!desktop_.reveal) desktop_.reveal = reveal_with_xdg_open;
  if (desktop_.pid == 0) desktop_.pid = static_cast<std::uint32_t>(::getpid());
  auto booted = studio_audio::boot_within(boot_built_in_, desktop_.audio_wait);
  if (booted) {
    audition_.emplace(std::move(*booted));
  } else {
    const std::string line = "tovix-midi-studio: audition disabled (" + booted.error().message() + ")\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

Frame StudioApp::frame() const {
  Frame frame;
  std::lock_guard lock(docs_->mutex);
  const midi::DocSet& set = docs_->set;
  frame.tabs.reserve(set.documents.size());
  for (const midi::Document& d : set.documents) frame.tabs.push_back({d.id, d.name});
  frame.focused = set.focused;
  // With no documents and focus 0, 0 < 0 fails and `focus` stays empty.
  if (set.focused < set.documents.size()) {
    const midi::Document& d = set.documents[set.focused];
    frame.focus = FocusedDocument{d.id, d.song, d.path};
  }
  return frame;
}

void StudioApp::sync_song(const std::string& doc_id, const midi::Song& song) {
  if (!audition_) return;
  const std::uint64_t fingerprint = song_fingerprint(song);
  if (loaded_ && loaded_->first == doc_id && loaded_->second == fingerprint) return;
  audition_->set_song(song);
  loaded_.emplace(doc_id, fingerprint);
}

void StudioApp::play_pause(const midi::Song& song) {
  if (!audition_) return;
  // Handed over without consulting `loaded_`, so edits the fingerprint leaves out, such as a
  // channel change, are heard from the next start.
  if (!audition_->is_playing()) audition_->set_song(song);
  audition_->toggle();
}

void StudioApp::stop_and_rewind() {
  if (!audition_) return;
  audition_->stop();
  audition_->rewind();
}

std::uint64_t StudioApp::position_tick(const midi::Song& song) const {
  if (!audition_) return 0;
  // A length of 1920 ticks at fraction 0.25 gives 480. The cast saturates because converting an
  // out-of-range double to an integer is undefined.
  const double tick = static_cast<double>(song.length_ticks()) * static_cast<double>(audition_->position_fraction());
  return numeric::saturating_cast<std::uint64_t>(tick);
}

std::optional<std::uint64_t> StudioApp::playhead_tick(const midi::Song& song) const {
  if (!audition_ || !audition_->is_playing()) return std::nullopt;
  return position_tick(song);
}

void StudioApp::apply(const TabAction& action) {
  std::visit(
      [this](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, tab::Select>) {
          (void)midi::select_document(docs_, a.id);
        } else if constexpr (std::is_same_v<A, tab::Close>) {
          (void)midi::close_document(docs_, a.id);
        } else if constexpr (std::is_same_v<A, tab::Rename>) {
          (void)midi::rename_document_by_id(docs_, a.id, a.name);
          // The fingerprint ignores names, so clearing the record is what makes the next sync_song
          // hand the song over again after a rename.
          loaded_.reset();
        } else {
          (void)midi::add_document(docs_, "Song " + std::to_string(a.tabs_shown + 1));
        }
      },
      action);
}

StudioApp::~StudioApp() = default;

// The instrument is released before the output, the same order as in destruction. When the boot
// fails, `audition_` stays empty though the name shown is still the built-in one.
void StudioApp::use_built_in() {
  instrument_.reset();
  audition_.reset();
  auto booted = studio_audio::boot_within(boot_built_in_, desktop_.audio_wait);
  if (booted) audition_.emplace(std::move(*booted));
  synth_name_ = BUILT_IN_NAME;
  loaded_.reset();
}

void StudioApp::tick_instrument() {
  if (instrument_) instrument_->tick_main_thread();
}

void StudioApp::apply(const SlotAction& action) {
  std::visit(
      [this](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, slot::Rescan>) {
          // List and labels are replaced together, because Load uses one index for both.
          plugins_ = desktop_.scan();
          plugin_labels_ = instrument_labels(*plugins_);
        } else if constexpr (std::is_same_v<A, slot::UseBuiltIn>) {
          use_built_in();
        } else if constexpr (std::is_same_v<A, slot::Load>) {
          // An audition is required because its sample rate is passed to the load below; an index
          // beyond the current list is ignored.
          if (!audition_ || !plugins_ || a.index >= plugins_->size()) return;
          const clap_host::PluginRef plugin = (*plugins_)[a.index];
          const std::string name =
              a.index < plugin_labels_.size() ? plugin_labels_[a.index] : studio_audio::plugin_name(plugin);
          // Loading happens while the present output still exists, so a failed load only sets the
          // status and leaves the current sound in place.
          auto loaded = studio_audio::ClapInstrument::load(plugin.binary, plugin.descriptor.id,
                                                           studio_audio::STUDIO_MAX_FRAMES, audition_->sample_rate());
          if (!loaded) {
            status_ = "load " + name + ": " + loaded.error().message();
            return;
          }
          audition_.reset();
          // The maker moves the voice out of its capture, so it can deliver it only once.
          auto booted = desktop_.boot_with(
              [voice = std::move(loaded->voice)](float) mutable -> std::expected<studio_audio::SlotBox, std::string> {
                return studio_audio::SlotBox(std::move(voice));
              });
          if (!booted) {
            status_ = "audio: " + booted.error().message();
            loaded->instrument.reset();
            const std::string kept = status_;
            // The previous output was already dropped, so the built-in synth is booted as the
            // fallback.
            use_built_in();
            status_ = kept;
            return;
          }
          audition_.emplace(std::move(*booted));
          instrument_ = std::move(loaded->instrument);
          synth_name_ = name;
          loaded_.reset();
          status_ = "loaded " + name;
        } else {
          if (!instrument_) return;
          if (instrument_->editor_open()) {
            instrument_->close_editor();
          } else if (auto opened = instrument_->open_editor(desktop_.editor_frame); !opened) {
            status_ = "editor: " + opened.error().message();
          }
        }
      },
      action);
}

}  // namespace tovix::midi_studio
