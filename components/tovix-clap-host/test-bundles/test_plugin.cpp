// The test bundle: two small plug-ins built on the framework, whose output shows what they
// received, so that the host library's tests can check the whole CLAP path through a real bundle.
//
// "org.tovix.test.fx" (effect): out = in * 2 * gain + 0.5 * auxiliary input; stereo or mono main
// ports plus a stereo auxiliary input; its latency follows the "latency" parameter (so a change
// asks the host for a restart); a change of "mode" posts one background task and one main-thread
// task, which count in the read-only "worker" and "main_ticks" parameters; an editor whose window
// registers a 10 ms timer and an event fd: on the first tick it moves "gain" to 0.75 in one gesture
// and signals the fd; when the fd is readable it moves "mode" to its last value and asks the host to
// rescan parameter information (CLAP_PARAM_RESCAN_INFO | CLAP_PARAM_RESCAN_ALL). State carries the
// persisted field "blob" (bytes as a JSON array text).
//
// "org.tovix.test.synth" (instrument): sample-accurate; each held note adds velocity * 0.01 to
// both output channels (times 2 * gain); a note-off or choke ends the note and sends NOTE_END; a
// parameter-information hook shows hosts every parameter but "worker", and "gain" as "Level" in
// module "Main".
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <mutex>

#include "tovix/plugin/entry.hpp"

namespace {

using namespace tovix::plugin;

// Implements an effect and an instrument that share one parameter set type, each instance holding
// its own copy. Host input reaches process, which renders with smoothed gain; in the effect a
// changed mode also queues two tasks that come back through run_task and raise visible counters.
// The effect's editor acts in a chain: the timer tick changes gain and signals an event
// descriptor, and the descriptor's callback changes mode, which the next processed block can then
// notice. The instrument keeps one velocity per key and reaches its parameters through a view that
// hides one of them.
enum TaskKind : std::uint32_t { WORKER_TICK = 1, MAIN_TICK = 2 };

std::string bytes_text(const std::vector<std::uint8_t>& bytes) {
  std::string text = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(bytes[i]);
  }
  return text + "]";
}

// Reads what bytes_text writes: "[1,20]" gives two bytes and "[]" an empty list. Blanks are not
// accepted.
std::optional<std::vector<std::uint8_t>> text_bytes(std::string_view text) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  text = text.substr(1, text.size() - 2);
  std::vector<std::uint8_t> bytes;
  while (!text.empty()) {
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The value is parsed as unsigned so that 256 and above can be refused instead of being cut
    // down to a byte.
    if (ec != std::errc() || v > 255) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(v));
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (!text.empty()) {
      // After a number only a comma with something behind it may follow, so "[1,]" and "[1 2]" are
      // refused.
      if (text.front() != ',' || text.size() == 1) return std::nullopt;
      text.remove_prefix(1);
    }
  }
  return bytes;
}

class TestParams final : public ParamSet {
 public:
  // Both plug-ins multiply by 2 * gain, so the default of 0.5 passes the signal at its original
  // level.
  FloatParam gain{{.name = "Gain", .default_value = 0.5f, .smoothing = Smoothing::linear(10.0f)}};
  FloatParam latency{{.name = "Latency", .default_value = 0.0f, .range = {0.0f, 4096.0f}, .unit = " smp",
                      .step_size = 1.0f}};
  // The values 0, 1 and 2 are shown as "A", "B" and "C", and only those three letters are read
  // back.
  FloatParam mode{{.name = "Mode",
                   .default_value = 0.0f,
                   .range = {0.0f, 2.0f},
                   .step_size = 1.0f,
                   .flags = {.enumerated = true},
                   .value_to_text = [](float v) { return std::string(1, static_cast<char>('A' + static_cast<int>(v))); },
                   .text_to_value = [](std::string_view t) -> std::optional<float> {
                     if (t.size() == 1 && t[0] >= 'A' && t[0] <= 'C') return static_cast<float>(t[0] - 'A');
                     return std::nullopt;
                   }}};
  FloatParam bypass{{.name = "Bypass", .range = {0.0f, 1.0f}, .step_size = 1.0f, .flags = {.bypass = true}}};
  FloatParam worker{{.name = "Worker", .range = {0.0f, 1.0e6f}, .flags = {.read_only = true}}};
  FloatParam main_ticks{{.name = "Main ticks", .range = {0.0f, 1.0e6f}, .flags = {.read_only = true}}};

  // The order is relied on elsewhere: SynthView hides "worker" by its position, 4, so inserting an
  // entry before it requires changing param_at.
  std::vector<ParamEntry> param_list() override {
    return {{"gain", &gain, ""},       {"latency", &latency, "Timing"}, {"mode", &mode, ""},
            {"bypass", &bypass, ""},   {"worker", &worker, "Status"},   {"main_ticks", &main_ticks, "Status"}};
  }
  std::map<std::string, std::string> save_fields() override {
    const std::lock_guard lock(mutex);
    return {{"blob", bytes_text(blob)}};
  }
  void load_fields(const std::map<std::string, std::string>& fields) override {
    const auto it = fields.find("blob");
    if (it == fields.end()) return;
    // The text is parsed before the lock is taken, and a malformed or missing field leaves the
    // previous blob in place.
    std::optional<std::vector<std::uint8_t>> bytes = text_bytes(it->second);
    if (!bytes) return;
    const std::lock_guard lock(mutex);
    blob = std::move(*bytes);
  }

  // Guards blob, which save_fields and load_fields both touch.
  std::mutex mutex;
  std::vector<std::uint8_t> blob;
};

// Counts from the unmodulated value, so that a modulation offset is not written into the stored
// count.
void bump(FloatParam& p) { p.set_plain_value(p.unmodulated_value() + 1.0f); }

// ---- editor ---------------------------------------------------------------------------------------

class TestEditorHandle final : public EditorHandle {
 public:
  TestEditorHandle(std::shared_ptr<GuiContext> context, TestParams& params)
      : context_(std::move(context)), params_(params), fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    // The constructor's argument has been moved from by now, so the member must be used.
    timer_ = context_->register_timer(10);
    if (fd_ >= 0) context_->register_fd(fd_, CLAP_POSIX_FD_READ);
  }
  ~TestEditorHandle() override {
    if (fd_ >= 0) {
      // Unregistering comes before close, because a closed descriptor's number can be reused while
      // the host still watches it.
      context_->unregister_fd(fd_);
      close(fd_);
    }
  }
  void on_timer(std::uint32_t id) override {
    // moved_ makes the change happen on the first matching tick only, however often the timer
    // fires.
    if (!timer_ || id != *timer_ || moved_) return;
    moved_ = true;
    context_->begin_set_parameter(params_.gain);
    context_->set_parameter_normalized(params_.gain, 0.75f);
    context_->end_set_parameter(params_.gain);
    const std::uint64_t one = 1;
    // Adding 1 to the event counter makes the descriptor readable, which is what leads to on_fd.
    if (fd_ >= 0 && write(fd_, &one, sizeof one) != sizeof one) return;
  }
  void on_fd(int fd, std::uint32_t flags) override {
    std::uint64_t count = 0;
    // A successful read resets the counter to zero, so the descriptor stops being readable and one
    // signal causes one change. As it is non-blocking, a call without a pending signal fails here
    // and returns.
    if (fd != fd_ || (flags & CLAP_POSIX_FD_READ) == 0 || read(fd_, &count, sizeof count) != sizeof count) return;
    context_->begin_set_parameter(params_.mode);
    context_->set_parameter_normalized(params_.mode, 1.0f);
    context_->end_set_parameter(params_.mode);
    context_->request_param_rescan(CLAP_PARAM_RESCAN_INFO | CLAP_PARAM_RESCAN_ALL);
  }

 private:
  std::shared_ptr<GuiContext> context_;
  TestParams& params_;
  std::optional<std::uint32_t> timer_;
  int fd_ = -1;
  bool moved_ = false;
};

class TestEditor final : public Editor {
 public:
  explicit TestEditor(std::shared_ptr<TestParams> params) : params_(std::move(params)) {}
  EditorSize size() const override { return {200, 100}; }
  bool set_scale_factor(float factor) override { return factor > 0.0f; }
  std::unique_ptr<EditorHandle> spawn(const ParentWindow& parent, std::shared_ptr<GuiContext> context) override {
    // Without an X11 parent window no editor is opened.
    if (parent.x11_window == 0) return nullptr;
    return std::make_unique<TestEditorHandle>(std::move(context), *params_);
  }

 private:
  std::shared_ptr<TestParams> params_;
};

// ---- the effect ---------------------------------------------------------------------------------

class TestFx final : public Plugin {
 public:
  static PluginInfo plugin_info() {
    PluginInfo info;
    info.descriptor = {.id = "org.tovix.test.fx",
                       .name = "Tovix Test FX",
                       .vendor = "Tovix",
                       .url = "https://tovix.invalid/test",
                       .version = "0.2.6",
                       .description = "Test effect of the host library",
                       .features = {"audio-effect", "stereo", "mono"}};
    info.audio_layouts = {AudioIoLayout{2, 2, {2}, {}, ""}, AudioIoLayout{1, 1, {2}, {}, ""}};
    info.background_worker = true;
    return info;
  }

  std::shared_ptr<ParamSet> params() override { return params_; }
  std::unique_ptr<Editor> editor() override { return std::make_unique<TestEditor>(params_); }

  bool initialize(const AudioIoLayout&, const BufferConfig&, InitContext& context) override {
    context.set_latency_samples(static_cast<std::uint32_t>(params_->latency.value()));
    // Recording the starting mode keeps the first block from being taken for a mode change and
    // raising the counters.
    last_mode_ = params_->mode.value();
    return true;
  }

  ProcessStatus process(Buffer& buffer, AuxBuffers& aux, ProcessContext& context) override {
    // The plain latency value is reported in samples on each block, so a parameter change is
    // passed on without a separate callback.
    const auto latency = static_cast<std::uint32_t>(params_->latency.value());
    context.set_latency_samples(latency);
    // The comparison is made once per block, so several changes between two blocks count as one,
    // and each detected change queues both tasks.
    if (params_->mode.value() != last_mode_) {
      last_mode_ = params_->mode.value();
      context.execute_background(Task{WORKER_TICK, 0, 0});
      context.execute_main(Task{MAIN_TICK, 0, 0});
    }
    const Buffer* side = aux.inputs.empty() ? nullptr : &aux.inputs[0];
    for (std::uint32_t i = 0; i < buffer.samples(); ++i) {
      // The smoother is advanced once per sample and outside the channel loop; advancing it per
      // channel would give the channels different gains and halve the ramp in stereo.
      const float g = 2.0f * params_->gain.smoothed.next();
      for (std::uint32_t c = 0; c < buffer.channels(); ++c) {
        float& s = buffer.channel(c)[i];
        // With gain 0.5, an input of 0.4 and an auxiliary sample of 0.2, the result is 0.4 * 1.0 +
        // 0.5 * 0.2 = 0.5. The remainder picks an existing auxiliary channel whatever the main
        // channel count; a mono main signal uses the first.
        s = s * g + (side != nullptr ? 0.5f * side->channel(c % side->channels())[i] : 0.0f);
      }
    }
    // The tail grows with the latency: 256 samples of latency give a tail of 320.
    return ProcessStatus::tail(latency + 64);
  }

  // Background and main-thread tasks both arrive here, so the kind alone decides which counter is
  // raised.
  void run_task(const Task& task) override {
    if (task.kind == WORKER_TICK) bump(params_->worker);
    if (task.kind == MAIN_TICK) bump(params_->main_ticks);
  }

 private:
  std::shared_ptr<TestParams> params_ = std::make_shared<TestParams>();
  float last_mode_ = 0.0f;
};

// ---- the instrument -------------------------------------------------------------------------------

class SynthView final : public ParamInfoView {
 public:
  std::uint32_t count(std::uint32_t all) override { return all - 1; }
  std::optional<std::uint32_t> param_at(std::uint32_t host_index, std::uint32_t all) override {
    // Everything but "worker" (list position 4).
    if (host_index >= all - 1) return std::nullopt;
    // With six parameters the host sees five: indices 0 to 3 are unchanged, 4 becomes list
    // position 5, and 5 is refused above.
    return host_index < 4 ? host_index : host_index + 1;
  }
  void describe(const ParamView& param, std::string& name, std::string& module) override {
    // Only the shown name and module change; the lookup uses the id, which stays "gain".
    if (param.entry->id == "gain") {
      name = "Level";
      module = "Main";
    }
  }
};

class TestSynth final : public Plugin {
 public:
  static PluginInfo plugin_info() {
    PluginInfo info;
    info.descriptor = {.id = "org.tovix.test.synth",
                       .name = "Tovix Test Synth",
                       .vendor = "Tovix",
                       .url = "https://tovix.invalid/test",
                       .version = "0.2.6",
                       .description = "Test instrument of the host library",
                       .features = {"instrument", "synthesizer", "stereo"},
                       .clap_version = {1, 2, 2}};
    info.audio_layouts = {AudioIoLayout{0, 2, {2}, {}, ""}};
    info.note_input = true;
    info.note_output = true;
    info.sample_accurate_automation = true;
    info.voices = VoiceCapacity{8, 8, false};
    return info;
  }

  std::shared_ptr<ParamSet> params() override { return params_; }
  std::shared_ptr<ParamInfoView> param_info_view(const HostInfo&) override { return std::make_shared<SynthView>(); }

  // Silences all keys without sending NOTE_END for them.
  void reset() override { held_.fill(0.0); }

  ProcessStatus process(Buffer& buffer, AuxBuffers&, ProcessContext& context) override {
    std::optional<NoteEvent> next = context.next_event();
    for (std::uint32_t i = 0; i < buffer.samples(); ++i) {
      // An event takes effect at the sample it is timed for: one with timing 10 leaves samples 0
      // to 9 untouched. Several events on one sample are applied in the order received.
      while (next && next->timing <= i) {
        handle(*next, context);
        next = context.next_event();
      }
      double sum = 0.0;
      for (const double v : held_) sum += v * 0.01;
      // Two held notes with velocities 1.0 and 0.5 sum to 0.015; at gain 0.5 the factor is 1, so
      // 0.015 goes to every output channel.
      const auto s = static_cast<float>(sum) * 2.0f * params_->gain.smoothed.next();
      for (std::uint32_t c = 0; c < buffer.channels(); ++c) buffer.channel(c)[i] = s;
    }
    // Events timed at or beyond the block's end, and all events of an empty block, are still
    // applied, so that no note-off is lost.
    while (next) {
      handle(*next, context);
      next = context.next_event();
    }
    return ProcessStatus::normal();
  }

 private:
  void handle(const NoteEvent& e, ProcessContext& context) {
    // The range check keeps the key a valid index into held_ and drops events that name no single
    // key.
    if (e.key < 0 || e.key > 127) return;
    if (e.kind == NoteEvent::Kind::NoteOn) {
      // The key alone selects the slot, so a second note-on for a held key replaces its velocity
      // and does not add a voice.
      held_[static_cast<std::size_t>(e.key)] = e.velocity;
    } else if (e.kind == NoteEvent::Kind::NoteOff || e.kind == NoteEvent::Kind::Choke) {
      // A key that is not sounding gets no NOTE_END, so a repeated note-off does not report the
      // same note twice.
      if (held_[static_cast<std::size_t>(e.key)] == 0.0) return;
      held_[static_cast<std::size_t>(e.key)] = 0.0;
      // Copying the event carries its timing and key over to the NOTE_END, so the host can match
      // it to the note that ended.
      NoteEvent end = e;
      end.kind = NoteEvent::Kind::NoteEnd;
      context.send_event(end);
    }
  }

  std::shared_ptr<TestParams> params_ = std::make_shared<TestParams>();
  // Indexed by key; 0.0 means the key is not held.
  std::array<double, 128> held_{};
};

}  // namespace

TOVIX_CLAP_ENTRY(tovix::plugin::registration<TestFx>(), tovix::plugin::registration<TestSynth>())
