/*
 * Hosts one CLAP plug-in as an instrument, split into two halves that share the plug-in instance.
 * ClapInstrument holds the main-thread half: the editor window and the plug-in's main-thread work.
 * ClapVoice is the audio half: notes are queued on the processor, and the next render hands them
 * to the plug-in and copies its stereo output. load makes both halves, or returns the first error
 * it meets.
 */
#include "tovix/studio_audio/clap_instrument.hpp"

#include <algorithm>

#include "tovix/json/unicode.hpp"

namespace tovix::studio_audio {

namespace {

// Bounds on what a plug-in's port list may ask the studio to allocate.
constexpr std::uint32_t MAX_INPUT_PORTS = 64;
constexpr std::uint32_t MAX_PORT_CHANNELS = 64;
constexpr const char* GUI_REFUSED = "the plug-in refused";

std::unexpected<ClapHostError> fail(ClapHostErrorKind kind, std::string subject = {}, std::string reason = {}) {
  return std::unexpected(ClapHostError{kind, std::move(subject), std::move(reason)});
}

// Channel counts of the plug-in's input ports: per port its count, or 2 when its information
// cannot be read; one stereo port when it has no audio-ports extension.
std::vector<std::uint32_t> input_ports(const clap_host::Instance& instance) {
  // Both function pointers are checked as well as the extension itself, since a plug-in fills in
  // this table.
  const auto* ports = instance.extension<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
  if (ports == nullptr || ports->count == nullptr || ports->get == nullptr) return {2};
  // The limit applies before the loop, so a plug-in that reports 1000 ports is asked about 64 of
  // them.
  const std::uint32_t count = std::min(ports->count(instance.plugin(), true), MAX_INPUT_PORTS);
  std::vector<std::uint32_t> channels;
  for (std::uint32_t i = 0; i < count; ++i) {
    clap_audio_port_info_t info{};
    const bool read = ports->get(instance.plugin(), i, true, &info);
    // A port that cannot be read still gets an entry, so that the list index stays equal to the
    // plug-in's port index.
    channels.push_back(read ? std::min(info.channel_count, MAX_PORT_CHANNELS) : 2);
  }
  return channels;
}

// A string_view may carry a NUL in its middle, where a C string would end; such a text would reach
// the plug-in cut short.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

// Which of subject and reason is shown depends on the kind; the fixed texts use neither.
std::string ClapHostError::message() const {
  switch (kind) {
    case ClapHostErrorKind::NonUtf8Path: return "non-utf8 plugin path";
    case ClapHostErrorKind::BadId: return "bad plugin id (embedded NUL)";
    case ClapHostErrorKind::HostInfo: return "host info: " + reason;
    case ClapHostErrorKind::Load: return "load " + subject + ": " + reason;
    case ClapHostErrorKind::Instantiate: return "instantiate " + subject + ": " + reason;
    case ClapHostErrorKind::Activate: return "activate: " + reason;
    case ClapHostErrorKind::StartProcessing: return "start_processing: " + reason;
    case ClapHostErrorKind::NoGui: return "plugin has no GUI extension";
    case ClapHostErrorKind::NoFloatingGui: return "plugin GUI doesn't support a floating window";
    case ClapHostErrorKind::GuiCall: return "gui " + subject + ": " + reason;
  }
  return reason;
}

clap_host::HostIdentity studio_host_identity() {
  return clap_host::HostIdentity{.name = "Tovix Studio", .vendor = "Tovix", .url = "https://tovix.invalid/studio",
                                 .version = "0.1.0"};
}

// ---- loading --------------------------------------------------------------------------------------

std::expected<ClapInstrument::Loaded, ClapHostError> ClapInstrument::load(const std::filesystem::path& binary,
                                                                           std::string_view id,
                                                                           std::uint32_t max_frames,
                                                                           float sample_rate) {
  // The steps follow the CLAP life cycle: the bundle is opened, the instance created, then
  // activated, and only then may processing start.
  const clap_host::HostIdentity identity = studio_host_identity();
  for (const std::string* text : {&identity.name, &identity.vendor, &identity.url, &identity.version})
    if (has_nul(*text)) return fail(ClapHostErrorKind::HostInfo, {}, "a text holds a NUL character");
  if (!json::is_valid_utf8(binary.native())) return fail(ClapHostErrorKind::NonUtf8Path);
  auto bundle = clap_host::Bundle::open(binary);
  if (!bundle) return fail(ClapHostErrorKind::Load, binary.native(), bundle.error().message());
  if (has_nul(id)) return fail(ClapHostErrorKind::BadId);
  auto created = clap_host::Instance::create(std::move(*bundle), id, identity);
  if (!created) return fail(ClapHostErrorKind::Instantiate, std::string(id), created.error().message());
  std::shared_ptr<clap_host::Instance> instance = std::move(*created);
  // Blocks from 1 to max_frames are announced, so render may pass a short last chunk.
  if (auto r = instance->activate(static_cast<double>(sample_rate), 1, max_frames); !r)
    return fail(ClapHostErrorKind::Activate, {}, r.error().message());
  if (auto r = instance->start_processing(); !r)
    return fail(ClapHostErrorKind::StartProcessing, {}, r.error().message());
  // At least one frame of capacity is requested, because render advances by at most one capacity
  // per turn. The single output port is stereo, matching the two channels that render reads.
  auto processor = clap_host::Processor::create(
      *instance, clap_host::ProcessorOptions{.capacity = std::max<std::uint32_t>(max_frames, 1),
                                             .input_ports = input_ports(*instance),
                                             .output_ports = std::vector<std::uint32_t>{2}});
  if (!processor) return fail(ClapHostErrorKind::Activate, {}, processor.error().message());
  Loaded loaded;
  // The voice gets a copy of the shared pointer before the instrument takes the original, so
  // either half can be destroyed first and the instance stays alive for the other.
  loaded.voice = std::make_unique<ClapVoice>(instance, std::move(*processor));
  loaded.instrument.reset(new ClapInstrument(std::move(instance)));
  return loaded;
}

// The editor is closed while the instance and the frame still exist.
ClapInstrument::~ClapInstrument() { close_editor(); }

// ---- main thread ----------------------------------------------------------------------------------

std::expected<void, ClapHostError> ClapInstrument::open_editor(const EditorFrameMaker& frame) {
  if (editor_open_) return {};
  const auto* gui = instance_->extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
  if (gui == nullptr) return fail(ClapHostErrorKind::NoGui);
  const auto supports = [&](bool floating) {
    return gui->is_api_supported != nullptr && gui->is_api_supported(instance_->plugin(), CLAP_WINDOW_API_X11, floating);
  };
  // An empty detail is reported as a failure of the "create" call.
  const auto gui_failure = [](const clap_host::Failure& f) {
    return fail(ClapHostErrorKind::GuiCall, f.detail.empty() ? "create" : f.detail, GUI_REFUSED);
  };
  if (supports(true)) {
    if (auto opened = instance_->open_editor(clap_host::EditorPlacement{}); !opened) return gui_failure(opened.error());
    editor_open_ = true;
    return {};
  }
  // Embedding needs both the plug-in's support and a frame maker; lacking either, the floating
  // window was the last chance.
  if (!supports(false) || !frame) return fail(ClapHostErrorKind::NoFloatingGui);
  auto window = frame();
  if (!window) return fail(ClapHostErrorKind::GuiCall, "frame", window.error());
  // The frame comes first because the plug-in needs its X11 window as the parent. If opening
  // fails, the local window is destroyed on return.
  auto opened = instance_->open_editor(clap_host::EditorPlacement{.x11_parent = (*window)->x11_window()});
  if (!opened) return gui_failure(opened.error());
  (*window)->fit(std::max<std::uint32_t>(opened->width, 1), std::max<std::uint32_t>(opened->height, 1));
  // The frame is kept as a member, since it must outlive the editor inside it.
  frame_ = std::move(*window);
  editor_open_ = true;
  return {};
}

// Does nothing when no editor is open, so the destructor and tick_main_thread may both call it.
void ClapInstrument::close_editor() {
  if (!editor_open_) return;
  instance_->close_editor();
  frame_.reset();  // after the editor that sat in it is gone
  editor_open_ = false;
}

void ClapInstrument::tick_main_thread() {
  instance_->run_main_thread();
  // The close request is polled here, so a frame closed by the user goes away at the next tick. A
  // floating editor has no frame and skips this.
  if (frame_ && frame_->close_requested()) close_editor();
}

// ---- audio side -----------------------------------------------------------------------------------

ClapVoice::ClapVoice(std::shared_ptr<clap_host::Instance> instance, std::unique_ptr<clap_host::Processor> processor)
    : instance_(std::move(instance)), processor_(std::move(processor)) {
  // Looked up once here, so that render need not follow the plug-in's pointers for each chunk.
  has_process_ = instance_->plugin()->process != nullptr;
}

// The processor was created from the instance, so it goes before this voice's share of the
// instance is released.
ClapVoice::~ClapVoice() { processor_.reset(); }

// Queues the note at frame 0 of the next process call; play_block gets its timing by splitting its
// render calls at each event.
void ClapVoice::note_on(std::uint8_t pitch, float velocity) noexcept {
  (void)processor_->input_events().note_on(0, pitch, static_cast<double>(velocity));
}

void ClapVoice::note_off(std::uint8_t pitch) noexcept { (void)processor_->input_events().note_off(0, pitch, 0.0); }

void ClapVoice::all_notes_off() noexcept {
  // Sends a note-off for each of the 128 MIDI keys, whether or not it sounds, so no record of held
  // notes is needed.
  for (int key = 0; key < 128; ++key) (void)processor_->input_events().note_off(0, static_cast<std::int16_t>(key), 0.0);
}

// Splits the request to fit the processor's buffers: 1000 frames with a capacity of 256 run as
// 256, 256, 256 and 232.
void ClapVoice::render(float* left, float* right, std::size_t frames) noexcept {
  clap_host::AudioBuffers& audio = processor_->audio();
  const std::size_t chunk_max = audio.capacity();
  for (std::size_t done = 0; done < frames;) {
    const auto n = static_cast<std::uint32_t>(std::min(frames - done, chunk_max));
    (void)processor_->process(n);  // the queued events go with the first chunk
    // Without a process function there is no output to copy, and left and right keep what the
    // caller had in them.
    if (has_process_) {
      const std::span<const float> l = audio.output(0, 0);
      const std::span<const float> r = audio.output(0, 1);
      std::copy_n(l.begin(), n, left + done);
      std::copy_n(r.begin(), n, right + done);
    }
    done += n;
  }
}

std::uint64_t ClapVoice::steady_time() const noexcept { return static_cast<std::uint64_t>(processor_->steady_time()); }

}  // namespace tovix::studio_audio
