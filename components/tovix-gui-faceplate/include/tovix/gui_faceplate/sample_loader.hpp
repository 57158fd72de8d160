// Picking a sample file without stalling the GUI thread. `SampleLoader` starts the desktop's
// open-file dialog as a child program (an argument vector, no shell) and a worker thread that waits
// for it; when the user picks a file, the worker checks it with a stat, reads and decodes it, and
// hands path and sample to the view, which polls once per frame without blocking. The loader owns
// both: destroying it (the editor closing) or unloading the library ends the dialog and joins the
// worker.
//
// The loader knows nothing of nodes or specs: the view keeps the target node and turns the result
// into a `LoadSample` action.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/faceplate/action.hpp"

namespace tovix::gui_faceplate {

// The dialog program and its arguments; the first is looked up in PATH.
struct DialogCommand {
  std::vector<std::string> argv;
};

inline constexpr std::string_view DIALOG_TITLE = "Load sample\u2026";
inline constexpr std::string_view DIALOG_FILTER_NAME = "WAV audio";
inline constexpr std::string_view DIALOG_THREAD_NAME = "tovix_sample_dialog";

// zenity's file selection: one existing file, titled "Load sample…", filtered to "WAV audio"
// (*.wav, *.WAV).
[[nodiscard]] DialogCommand native_dialog_command();

// The largest file the loader reads (a longer recording could not be embedded anyway).
inline constexpr std::uint64_t MAX_SAMPLE_FILE_BYTES = 128ull * 1024 * 1024;

// Why a picked file was not read.
struct SampleFileError {
  enum class Kind : std::uint8_t {
    NotRegular,  // "not a regular file"
    TooLarge,    // "file too large: {} MB (the limit is {} MB)"
    Unreadable,  // the decoder's own text (an operating-system failure, or a WAV it cannot read)
  };
  Kind kind{Kind::NotRegular};
  std::uint64_t megabytes{0};        // TooLarge: the file's size, rounded up
  std::uint64_t limit_megabytes{0};  // TooLarge
  std::string reason;                // Unreadable

  [[nodiscard]] std::string message() const;
  friend bool operator==(const SampleFileError&, const SampleFileError&) = default;
};

// Reads a WAV file after checking it with a stat: a directory, device, pipe or socket, or a file
// of more than `max_bytes`, is refused before anything is opened for reading.
[[nodiscard]] std::expected<dsp_ir::SampleBuffer, SampleFileError> read_sample_file(
    const std::string& path, std::uint64_t max_bytes = MAX_SAMPLE_FILE_BYTES);

// A path as text: bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string path_text(std::string_view bytes);

// A file the user picked: its path as text and the outcome of reading it.
struct SamplePick {
  std::string path;
  faceplate::SampleRead sample;
};

enum class PickStatus : std::uint8_t {
  Idle,       // no pick in progress
  Pending,    // the dialog is open (or the file is being read)
  Cancelled,  // the user closed the dialog without a file
  Failed,     // the dialog or the worker ended without a result
  Picked,     // `pick` holds the file
};

struct PickPoll {
  PickStatus status{PickStatus::Idle};
  std::optional<SamplePick> pick;
};

enum class StartOutcome : std::uint8_t { Started, AlreadyRunning };

class SampleLoader {
 public:
  explicit SampleLoader(DialogCommand command = native_dialog_command(), std::uint64_t max_bytes = MAX_SAMPLE_FILE_BYTES);
  ~SampleLoader();
  SampleLoader(const SampleLoader&) = delete;
  SampleLoader& operator=(const SampleLoader&) = delete;

  // Opens the dialog. A pick already in progress is left alone (AlreadyRunning). When the dialog
  // or its worker cannot be started: "Sample load failed: could not start dialog worker: {}" with
  // the system's text.
  [[nodiscard]] std::expected<StartOutcome, std::string> start();
  // The pick's state, without blocking. Every status but Idle and Pending ends the pick (the
  // worker is joined) and leaves the loader idle.
  [[nodiscard]] PickPoll poll();
  [[nodiscard]] bool running() const noexcept { return pick_ != nullptr; }
  // The dialog child's process id while it runs (0 when there is none).
  [[nodiscard]] int dialog_pid() const noexcept;
  // Ends the dialog and joins the worker; the pick is dropped. Idempotent.
  void stop() noexcept;

  struct Pick;

 private:
  DialogCommand command_;
  std::uint64_t max_bytes_;
  std::unique_ptr<Pick> pick_;
};

// Ends every dialog of every live loader and joins their workers: what unloading the library does
// (a static object's destructor calls it).
void end_all_sample_dialogs() noexcept;

}  // namespace tovix::gui_faceplate
