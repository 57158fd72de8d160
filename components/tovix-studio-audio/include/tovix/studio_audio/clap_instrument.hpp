// A CLAP instrument as the studio plays it: loaded from a scanned bundle, activated for the output's
// sample rate and split in two. `ClapInstrument` is the main-thread side the window owns (the
// plug-in's main-thread callbacks, timers and file descriptors, and its editor); `ClapVoice` is the
// audio side, a synth slot handed to a new audition. The plug-in is released in the order CLAP
// prescribes (processing stopped, deactivated, destroyed) once both are gone; both are released on
// the UI thread (an audition frees its render state there).
//
// The voice queues note events (core note events, time 0, port 0, channel 0, note id -1) and
// delivers them at the start of the next process call; the audition splits its blocks at event
// times, so each note lands on its own sample. A render longer than the activation's maximum is
// processed in chunks of at most that many frames, every one of them, and the steady time
// advances by the frames processed.
//
// The editor: a plug-in that offers a floating X11 window opens in it; one that only embeds into
// a host window is given a frame window of the studio's own (`EditorFrame`), sized to the editor.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tovix/clap_host/instance.hpp"
#include "tovix/clap_host/processor.hpp"
#include "tovix/studio_audio/slot.hpp"

namespace tovix::studio_audio {

enum class ClapHostErrorKind : std::uint8_t {
  NonUtf8Path,      // "non-utf8 plugin path"
  BadId,            // "bad plugin id (embedded NUL)"
  HostInfo,         // "host info: {reason}"
  Load,             // "load {path}: {reason}"
  Instantiate,      // "instantiate {id}: {reason}"
  Activate,         // "activate: {reason}"
  StartProcessing,  // "start_processing: {reason}"
  NoGui,            // "plugin has no GUI extension"
  NoFloatingGui,    // "plugin GUI doesn't support a floating window"
  GuiCall,          // "gui {operation}: {reason}"
};

struct ClapHostError {
  ClapHostErrorKind kind = ClapHostErrorKind::Load;
  std::string subject;  // the path, the plug-in id or the GUI operation, where the text names one
  std::string reason;

  [[nodiscard]] std::string message() const;
  friend bool operator==(const ClapHostError&, const ClapHostError&) = default;
};

// Name "Tovix Studio", vendor "Tovix", version "0.1.0".
[[nodiscard]] clap_host::HostIdentity studio_host_identity();

// The largest block the window activates a plug-in for.
inline constexpr std::uint32_t STUDIO_MAX_FRAMES = 8192;

class ClapVoice final : public SynthSlot {
 public:
  ClapVoice(std::shared_ptr<clap_host::Instance> instance, std::unique_ptr<clap_host::Processor> processor);
  ~ClapVoice() override;

  void note_on(std::uint8_t pitch, float velocity) noexcept override;
  void note_off(std::uint8_t pitch) noexcept override;
  // A note off for each of the 128 keys, in key order.
  void all_notes_off() noexcept override;
  void render(float* left, float* right, std::size_t frames) noexcept override;

  [[nodiscard]] std::uint64_t steady_time() const noexcept;

 private:
  std::shared_ptr<clap_host::Instance> instance_;  // outlives the processor, which refers to it
  std::unique_ptr<clap_host::Processor> processor_;
  bool has_process_ = false;
};

// A window of the studio's own that an embedding editor is placed in.
class EditorFrame {
 public:
  virtual ~EditorFrame() = default;
  [[nodiscard]] virtual std::uintptr_t x11_window() const noexcept = 0;
  // Sizes the frame to the editor and shows it.
  virtual void fit(std::uint32_t width, std::uint32_t height) = 0;
  // True once the user has asked to close the frame.
  [[nodiscard]] virtual bool close_requested() = 0;
};
using EditorFrameMaker = std::function<std::expected<std::unique_ptr<EditorFrame>, std::string>()>;

class ClapInstrument {
 public:
  struct Loaded;
  // Loads `id` from the bundle binary, activates it at `sample_rate` for blocks of 1 to
  // `max_frames` frames and starts processing. A failure leaves nothing behind.
  [[nodiscard]] static std::expected<Loaded, ClapHostError> load(const std::filesystem::path& binary,
                                                                 std::string_view id, std::uint32_t max_frames,
                                                                 float sample_rate);
  ~ClapInstrument();
  ClapInstrument(const ClapInstrument&) = delete;
  ClapInstrument& operator=(const ClapInstrument&) = delete;

  // Shows the plug-in's editor; succeeds at once when it is open already. `frame` makes the window
  // for a plug-in that only embeds (without one, such a plug-in cannot open).
  [[nodiscard]] std::expected<void, ClapHostError> open_editor(const EditorFrameMaker& frame = {});
  // Hides and destroys the editor if it is open.
  void close_editor();
  [[nodiscard]] bool editor_open() const noexcept { return editor_open_; }

  // Main thread, regularly: the plug-in's requested callback, its due timers and ready file
  // descriptors; an editor frame the user closed closes the editor.
  void tick_main_thread();

  [[nodiscard]] clap_host::Instance& instance() noexcept { return *instance_; }

 private:
  explicit ClapInstrument(std::shared_ptr<clap_host::Instance> instance) : instance_(std::move(instance)) {}

  std::shared_ptr<clap_host::Instance> instance_;
  std::unique_ptr<EditorFrame> frame_;
  bool editor_open_ = false;
};

struct ClapInstrument::Loaded {
  std::unique_ptr<ClapInstrument> instrument;
  std::unique_ptr<ClapVoice> voice;
};

}  // namespace tovix::studio_audio
