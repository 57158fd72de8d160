// What a plug-in sees of the host while it is set up and while it processes audio.
//
// What it offers:
// - `AudioIoLayout`: one audio-port layout a plug-in supports (main input and output channel
//   counts, auxiliary ports, names); a plug-in lists one or more, the host picks one.
// - `BufferConfig`: sample rate, block sizes and process mode given at activation.
// - `Buffer` / `AuxBuffers`: the block's audio. The main buffer is processed in place (the
//   framework copies the host's main input into the output first, and clears the output channels
//   the input does not reach unless the plug-in writes them all itself,
//   `PluginInfo::writes_unfed_outputs`); auxiliary inputs are copies the
//   plug-in may overwrite, or the host's own buffers for a plug-in that only reads them
//   (`PluginInfo::reads_aux_inputs_only`).
// - `Transport`, `NoteEvent`: the host transport at the block start and the block's note events
//   (CLAP note, expression and MIDI events), timed relative to the block.
// - `ProcessStatus`: normal, tail of n samples, keep alive, or error.
// - `Task`: a small value a plug-in hands to its own task runner on the main thread or on the
//   framework's background worker (`Plugin::run_task`).
// - `InitContext` / `ProcessContext`: the framework's services during activation and per block:
//   latency report, voice capacity, tasks, events.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovix::plugin {

class GuiContext;

struct AudioIoLayout {
  std::uint32_t main_input_channels = 0;   // 0: no main input port
  std::uint32_t main_output_channels = 0;  // 0: no main output port
  std::vector<std::uint32_t> aux_input_ports;   // channel count of each auxiliary input
  std::vector<std::uint32_t> aux_output_ports;  // channel count of each auxiliary output
  std::string name;  // empty: derived from the channel counts ("Stereo", "Mono", "4 channels", ...)
};

// The layout's display name: its own, or the one derived from its channel counts.
[[nodiscard]] std::string layout_name(const AudioIoLayout& layout);

enum class ProcessMode : std::uint8_t { Realtime, Offline };

struct BufferConfig {
  float sample_rate = 48000.0f;
  std::uint32_t min_buffer_size = 1;
  std::uint32_t max_buffer_size = 512;  // no block passed to `process` is longer
  ProcessMode process_mode = ProcessMode::Realtime;
};

// Channels of equal length; the framework owns the memory for the duration of the call.
class Buffer {
 public:
  Buffer() = default;
  Buffer(float* const* channels, std::uint32_t channel_count, std::uint32_t samples) noexcept
      : channels_(channels), channel_count_(channel_count), samples_(samples), fed_(channel_count) {}
  // `fed`: how many leading channels hold the block's input (or silence); see `fed()`.
  Buffer(float* const* channels, std::uint32_t channel_count, std::uint32_t samples, std::uint32_t fed) noexcept
      : channels_(channels), channel_count_(channel_count), samples_(samples), fed_(fed < channel_count ? fed : channel_count) {}

  [[nodiscard]] std::uint32_t channels() const noexcept { return channel_count_; }
  [[nodiscard]] std::uint32_t samples() const noexcept { return samples_; }
  // Channels [0, fed()) hold the block's input, or silence where the host gave none. The others
  // hold whatever the host left in its buffers (only for a plug-in that says it writes them,
  // `PluginInfo::writes_unfed_outputs`): the plug-in writes every sample of them.
  [[nodiscard]] std::uint32_t fed() const noexcept { return fed_; }
  [[nodiscard]] std::span<float> channel(std::uint32_t index) const noexcept {
    return {channels_[index], samples_};
  }
  [[nodiscard]] float* const* data() const noexcept { return channels_; }

 private:
  float* const* channels_ = nullptr;
  std::uint32_t channel_count_ = 0;
  std::uint32_t samples_ = 0;
  std::uint32_t fed_ = 0;
};

struct AuxBuffers {
  std::span<Buffer> inputs;
  std::span<Buffer> outputs;
};

struct Transport {
  float sample_rate = 48000.0f;
  bool playing = false;
  bool recording = false;
  bool loop_active = false;
  bool pre_roll = false;
  std::optional<double> tempo;       // beats per minute
  std::optional<double> pos_beats;   // quarter notes from the song start
  std::optional<double> pos_seconds;
  std::optional<std::int32_t> time_sig_numerator;
  std::optional<std::int32_t> time_sig_denominator;
  std::optional<double> bar_start_beats;
  std::optional<std::int32_t> bar_number;
  std::optional<std::pair<double, double>> loop_beats;
  std::optional<std::pair<double, double>> loop_seconds;

  // The position in samples: from seconds, else from beats and tempo.
  [[nodiscard]] std::optional<std::int64_t> pos_samples() const noexcept;
};

// A host's note event as the plug-in receives it. Events outside the ABI's ranges never arrive:
// keys are 0..127, channels 0..15, the port is the plug-in's note port (0), note ids are at least
// -1 (-1: the host gave none), expression ids are CLAP_NOTE_EXPRESSION_* with a finite value.
// A NoteOn names port, channel and key; on NoteOff, Choke and Expression each of them may be -1,
// which stands for any (for example, key -1 on a NoteOff releases every key of the channel).
struct NoteEvent {
  enum class Kind : std::uint8_t { NoteOn, NoteOff, Choke, NoteEnd, Expression, Midi };
  Kind kind = Kind::NoteOn;
  std::uint32_t timing = 0;  // sample offset within the block
  std::int32_t note_id = -1;
  std::int16_t port = 0;
  std::int16_t channel = 0;
  std::int16_t key = 0;
  double velocity = 0.0;          // note events: 0..1
  std::int32_t expression_id = 0; // Expression: CLAP_NOTE_EXPRESSION_*
  double value = 0.0;             // Expression: its value
  std::array<std::uint8_t, 3> midi{};  // Midi: a raw short message other than note on/off
};

struct ProcessStatus {
  enum class Kind : std::uint8_t { Error, Normal, Tail, KeepAlive };
  Kind kind = Kind::Normal;
  std::uint32_t tail_samples = 0;

  static constexpr ProcessStatus normal() noexcept { return {}; }
  static constexpr ProcessStatus error() noexcept { return {Kind::Error, 0}; }
  static constexpr ProcessStatus tail(std::uint32_t samples) noexcept { return {Kind::Tail, samples}; }
  static constexpr ProcessStatus keep_alive() noexcept { return {Kind::KeepAlive, 0}; }
};

enum class LogSeverity : std::uint8_t { Debug, Info, Warning, Error };

struct Task {
  std::uint32_t kind = 0;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
};

// The host as it introduced itself (texts copied at initialisation; empty when absent).
struct HostInfo {
  std::string name;
  std::string vendor;
  std::string url;
  std::string version;
};

// Services during activation (main thread, inside the host's `activate`).
class InitContext {
 public:
  virtual ~InitContext() = default;
  // The latency the plug-in will have; the host hears of a change at once.
  virtual void set_latency_samples(std::uint32_t samples) = 0;
  virtual void set_current_voice_capacity(std::uint32_t voices) = 0;
  [[nodiscard]] virtual const HostInfo& host_info() const = 0;
  // A line in the host's log, when the host keeps one.
  virtual void log(LogSeverity severity, std::string_view message) = 0;
  // The instance's GUI context, for parameter gestures the plug-in makes without an open editor
  // (from the main thread or threads of its own, never the audio thread); it outlives nothing it
  // points to. Nothing when the framework offers none.
  [[nodiscard]] virtual std::shared_ptr<GuiContext> gui_context() { return nullptr; }
};

// Services of one processing call (audio thread). Nothing here allocates, locks or blocks.
class ProcessContext {
 public:
  virtual ~ProcessContext() = default;
  [[nodiscard]] virtual const Transport& transport() const = 0;
  // The block's next note event in time order, or nothing once all were taken.
  virtual std::optional<NoteEvent> next_event() = 0;
  // Sends an event to the host (NoteEnd, Midi); false when the host's list refused it.
  virtual bool send_event(const NoteEvent& event) = 0;
  // A new latency: the framework asks the host, from the main thread, to restart the plug-in so
  // that the next activation reports it.
  virtual void set_latency_samples(std::uint32_t samples) = 0;
  virtual void set_current_voice_capacity(std::uint32_t voices) = 0;
  // Hands a task to the plug-in's task runner on the main thread or on the background worker;
  // false when the queue was full (the task is dropped).
  virtual bool execute_main(const Task& task) = 0;
  virtual bool execute_background(const Task& task) = 0;
  [[nodiscard]] virtual ProcessMode process_mode() const = 0;
};

}  // namespace tovix::plugin
