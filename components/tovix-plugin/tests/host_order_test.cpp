// Hosts that call the ABI in orders and with values our own host library never uses, written
// against the ABI declarations alone: they drive two small plug-ins that this test program
// exports through its own `clap_entry`, as a bundle would.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "tovix/plugin/entry.hpp"

namespace {

using namespace tovix::plugin;

constexpr const char* FX = "org.tovix.test.order-fx";
constexpr const char* SYNTH = "org.tovix.test.order-synth";

// ---- the plug-ins
// ---------------------------------------------------------------------------------

class GainParams final : public ParamSet {
 public:
  FloatParam gain{{.name = "Gain", .default_value = 0.5f}};
  std::vector<ParamEntry> param_list() override { return {{"gain", &gain, ""}}; }
};

// What the resizable editor went through; one editor at a time in this program.
struct EditorLog {
  EditorSize size{300, 200};      // logical pixels
  std::vector<EditorSize> sizes;  // every size the open window was given
  int spawned = 0;
  std::shared_ptr<GuiContext> context;  // of the last window opened
  const FloatParam* gain = nullptr;
  // Run by the window's show, and by spawn.
  std::function<void()> on_show;
  std::function<void()> on_spawn;
  int handles = 0;                 // alive
  int dropped = 0;                 // gone
  bool freed_in_own_call = false;  // a handle went while one of its calls ran
};
EditorLog editor_log;

class ResizableHandle final : public EditorHandle {
 public:
  ResizableHandle() { ++editor_log.handles; }
  ~ResizableHandle() override {
    --editor_log.handles;
    ++editor_log.dropped;
  }
  ResizableHandle(const ResizableHandle&) = delete;
  ResizableHandle& operator=(const ResizableHandle&) = delete;
  bool show() override {
    if (!editor_log.on_show) return true;
    const int before = editor_log.dropped;
    editor_log.on_show();  // touches nothing of this object afterwards
    if (editor_log.dropped != before) editor_log.freed_in_own_call = true;
    return true;
  }
  bool set_size(EditorSize size) override {
    editor_log.size = size;
    editor_log.sizes.push_back(size);
    return true;
  }
};

class ResizableEditor final : public Editor {
 public:
  explicit ResizableEditor(std::shared_ptr<GainParams> params) : params_(std::move(params)) {}
  EditorSize size() const override { return editor_log.size; }
  bool set_scale_factor(float factor) override { return factor > 0.0f; }
  bool can_resize() const override { return true; }
  std::unique_ptr<EditorHandle> spawn(const ParentWindow&,
                                      std::shared_ptr<GuiContext> context) override {
    ++editor_log.spawned;
    editor_log.context = std::move(context);
    editor_log.gain = &params_->gain;
    if (editor_log.on_spawn) editor_log.on_spawn();
    return std::make_unique<ResizableHandle>();
  }

 private:
  std::shared_ptr<GainParams> params_;
};

// out = in * gain; the latency follows the block's length, so that every block of a new length
// changes it.
class OrderFx final : public Plugin {
 public:
  static PluginInfo plugin_info() {
    PluginInfo info;
    info.descriptor = {
        .id = FX, .name = "Order FX", .version = "1.0", .features = {"audio-effect"}};
    info.audio_layouts = {AudioIoLayout{2, 2, {}, {}, ""}};
    return info;
  }
  std::shared_ptr<ParamSet> params() override { return params_; }
  std::unique_ptr<Editor> editor() override { return std::make_unique<ResizableEditor>(params_); }
  ProcessStatus process(Buffer& buffer, AuxBuffers&, ProcessContext& context) override {
    context.set_latency_samples(buffer.samples());
    const float g = params_->gain.value();
    for (std::uint32_t c = 0; c < buffer.channels(); ++c)
      for (float& s : buffer.channel(c)) s *= g;
    return ProcessStatus::normal();
  }

 private:
  std::shared_ptr<GainParams> params_ = std::make_shared<GainParams>();
};

// The note events the instrument was handed, recorded without allocating.
struct NoteLog {
  std::array<NoteEvent, 64> events{};
  std::size_t count = 0;
};
NoteLog note_log;

class OrderSynth final : public Plugin {
 public:
  static PluginInfo plugin_info() {
    PluginInfo info;
    info.descriptor = {
        .id = SYNTH, .name = "Order Synth", .version = "1.0", .features = {"instrument"}};
    info.audio_layouts = {AudioIoLayout{0, 2, {}, {}, ""}};
    info.note_input = true;
    return info;
  }
  ProcessStatus process(Buffer&, AuxBuffers&, ProcessContext& context) override {
    while (const std::optional<NoteEvent> e = context.next_event())
      if (note_log.count < note_log.events.size()) note_log.events[note_log.count++] = *e;
    return ProcessStatus::normal();
  }
};

// Instruments with a stereo side chain that play it on their outputs, one sample at a time; the
// one that does not only read its side chain overwrites it afterwards.
template <bool ReadsOnly>
class SideChainSynth final : public Plugin {
 public:
  static constexpr const char* ID = ReadsOnly ? "org.tovix.test.side-reader" : "org.tovix.test.side-writer";
  static PluginInfo plugin_info() {
    PluginInfo info;
    info.descriptor = {.id = ID, .name = "Side Chain Synth", .version = "1.0", .features = {"instrument"}};
    info.audio_layouts = {AudioIoLayout{0, 2, {2}, {}, ""}};
    info.sample_accurate_automation = true;
    info.reads_aux_inputs_only = ReadsOnly;
    return info;
  }
  ProcessStatus process(Buffer& buffer, AuxBuffers& aux, ProcessContext&) override {
    for (std::uint32_t c = 0; c < buffer.channels(); ++c) {
      const std::span<float> side = aux.inputs[0].channel(c);
      std::copy(side.begin(), side.end(), buffer.channel(c).begin());
      if (!ReadsOnly) std::fill(side.begin(), side.end(), -1.0f);
    }
    return ProcessStatus::normal();
  }
};

// Instruments that write no output at all and note how many output channels came fed; the one
// that says it writes its unfed outputs itself gets them as the host left them.
template <bool WritesUnfed>
class SilentSynth final : public Plugin {
 public:
  static constexpr const char* ID = WritesUnfed ? "org.tovix.test.silent-writer" : "org.tovix.test.silent";
  static inline std::atomic<std::uint32_t> fed{99};
  static PluginInfo plugin_info() {
    PluginInfo info;
    info.descriptor = {.id = ID, .name = "Silent Synth", .version = "1.0", .features = {"instrument"}};
    info.audio_layouts = {AudioIoLayout{0, 2, {}, {}, ""}};
    info.writes_unfed_outputs = WritesUnfed;
    return info;
  }
  ProcessStatus process(Buffer& buffer, AuxBuffers&, ProcessContext&) override {
    fed = buffer.fed();
    return ProcessStatus::normal();
  }
};

// An effect that answers each block with the next status of `statuses`, then normal ones.
class TailFx final : public Plugin {
 public:
  static constexpr const char* ID = "org.tovix.test.tail-fx";
  static inline std::vector<ProcessStatus> statuses;
  static inline std::size_t block = 0;
  static PluginInfo plugin_info() {
    PluginInfo info;
    info.descriptor = {.id = ID, .name = "Tail FX", .version = "1.0", .features = {"audio-effect"}};
    info.audio_layouts = {AudioIoLayout{2, 2, {}, {}, ""}};
    return info;
  }
  ProcessStatus process(Buffer&, AuxBuffers&, ProcessContext&) override {
    const std::size_t k = block++;
    return k < statuses.size() ? statuses[k] : ProcessStatus::normal();
  }
};

// An effect with a stereo side chain in and a mono auxiliary output: out = (in + side) * gain and
// aux = out left + 2 * out right, sample for sample, noting the length of each piece it is handed.
class PieceFx final : public Plugin {
 public:
  static constexpr const char* ID = "org.tovix.test.piece-fx";
  static inline std::array<std::uint32_t, 32> pieces{};
  static inline std::size_t piece_count = 0;
  static PluginInfo plugin_info() {
    PluginInfo info;
    info.descriptor = {.id = ID, .name = "Piece FX", .version = "1.0", .features = {"audio-effect"}};
    info.audio_layouts = {AudioIoLayout{2, 2, {2}, {1}, ""}};
    info.sample_accurate_automation = true;
    return info;
  }
  std::shared_ptr<ParamSet> params() override { return params_; }
  ProcessStatus process(Buffer& buffer, AuxBuffers& aux, ProcessContext&) override {
    if (piece_count < pieces.size()) pieces[piece_count++] = buffer.samples();
    const float g = params_->gain.value();
    for (std::uint32_t c = 0; c < buffer.channels(); ++c) {
      const std::span<float> side = aux.inputs[0].channel(c);
      const std::span<float> out = buffer.channel(c);
      for (std::uint32_t i = 0; i < buffer.samples(); ++i) out[i] = (out[i] + side[i]) * g;
    }
    const std::span<float> mix = aux.outputs[0].channel(0);
    for (std::uint32_t i = 0; i < buffer.samples(); ++i) mix[i] = buffer.channel(0)[i] + 2.0f * buffer.channel(1)[i];
    return ProcessStatus::normal();
  }

 private:
  std::shared_ptr<GainParams> params_ = std::make_shared<GainParams>();
};

// An effect that keeps the transport each block of it saw.
class TransportFx final : public Plugin {
 public:
  static constexpr const char* ID = "org.tovix.test.transport-fx";
  static inline Transport seen{};
  static PluginInfo plugin_info() {
    PluginInfo info;
    info.descriptor = {.id = ID, .name = "Transport FX", .version = "1.0", .features = {"audio-effect"}};
    info.audio_layouts = {AudioIoLayout{2, 2, {}, {}, ""}};
    return info;
  }
  ProcessStatus process(Buffer&, AuxBuffers&, ProcessContext& context) override {
    seen = context.transport();
    return ProcessStatus::normal();
  }
};

}  // namespace

TOVIX_CLAP_ENTRY(tovix::plugin::registration<OrderFx>(), tovix::plugin::registration<OrderSynth>(),
                 tovix::plugin::registration<SideChainSynth<true>>(),
                 tovix::plugin::registration<SideChainSynth<false>>(),
                 tovix::plugin::registration<SilentSynth<false>>(), tovix::plugin::registration<SilentSynth<true>>(),
                 tovix::plugin::registration<TailFx>(), tovix::plugin::registration<PieceFx>(),
                 tovix::plugin::registration<TransportFx>())

namespace {

// ---- the hosts
// ------------------------------------------------------------------------------------

// A host that counts what the plug-in asks of it and keeps its log lines. `hollow` answers every
// extension with a table whose functions are all NULL; `bare` offers no function at all.
struct TestHost {
  enum class Kind : std::uint8_t { Counting, Hollow, Bare };
  explicit TestHost(Kind kind = Kind::Counting) : kind(kind) {
    host.clap_version = CLAP_VERSION_INIT;
    host.host_data = this;
    host.name = "order host";
    host.version = "1";
    if (kind == Kind::Bare) return;
    host.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
      auto* self = static_cast<TestHost*>(h->host_data);
      if (self->kind == Kind::Hollow) return HOLLOW.data();
      if (std::strcmp(id, CLAP_EXT_LOG) == 0) return &LOG;
      if (std::strcmp(id, CLAP_EXT_TAIL) == 0) return &TAIL;
      return nullptr;
    };
    host.request_restart = [](const clap_host_t* h) {
      ++static_cast<TestHost*>(h->host_data)->restarts;
    };
    host.request_process = [](const clap_host_t* h) {
      ++static_cast<TestHost*>(h->host_data)->processes;
    };
    host.request_callback = [](const clap_host_t* h) {
      ++static_cast<TestHost*>(h->host_data)->callbacks;
    };
  }
  [[nodiscard]] int calls() const { return restarts + processes + callbacks; }

  static constexpr std::array<std::uint64_t, 32> HOLLOW{};  // larger than any extension table
  static const clap_host_log_t LOG;
  static const clap_host_tail_t TAIL;

  Kind kind;
  clap_host_t host{};
  std::atomic<int> restarts{0};
  std::atomic<int> processes{0};
  std::atomic<int> callbacks{0};
  std::atomic<int> tail_changes{0};
  std::vector<std::string> logs;
};

const clap_host_tail_t TestHost::TAIL{[](const clap_host_t* h) { ++static_cast<TestHost*>(h->host_data)->tail_changes; }};

const clap_host_log_t TestHost::LOG{[](const clap_host_t* h, clap_log_severity, const char* msg) {
  static_cast<TestHost*>(h->host_data)->logs.emplace_back(msg);
}};

const clap_plugin_factory_t* factory() {
  static const bool ready = clap_entry.init("/order-test.clap");
  EXPECT_TRUE(ready);
  return static_cast<const clap_plugin_factory_t*>(clap_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
}

template <class T>
const T* ext(const clap_plugin_t* p, const char* id) {
  return static_cast<const T*>(p->get_extension(p, id));
}

// Stereo buffers of `frames` frames the plug-in reads and writes.
struct Audio {
  explicit Audio(std::uint32_t frames)
      : in(2, std::vector<float>(frames, 1.0f)), out(2, std::vector<float>(frames, 9.0f)) {
    for (int c = 0; c < 2; ++c) {
      in_ptrs[c] = in[c].data();
      out_ptrs[c] = out[c].data();
    }
    inputs.data32 = in_ptrs.data();
    inputs.channel_count = 2;
    outputs.data32 = out_ptrs.data();
    outputs.channel_count = 2;
  }
  clap_process_t process(std::uint32_t frames, const clap_input_events_t* events = nullptr) {
    return clap_process_t{-1, frames, nullptr, &inputs, &outputs, 1, 1, events, nullptr};
  }
  std::vector<std::vector<float>> in;
  std::vector<std::vector<float>> out;
  std::array<float*, 2> in_ptrs{};
  std::array<float*, 2> out_ptrs{};
  clap_audio_buffer_t inputs{};
  clap_audio_buffer_t outputs{};
};

// An input list over events of any type, in the order given.
struct Events {
  std::vector<std::array<std::uint64_t, 16>> storage;
  template <class E>
  void add(const E& event) {
    static_assert(sizeof(E) <= sizeof(std::array<std::uint64_t, 16>));
    storage.emplace_back();
    std::memcpy(storage.back().data(), &event, sizeof event);
  }
  const clap_input_events_t* list() {
    view = {this,
            [](const clap_input_events_t* l) {
              return static_cast<std::uint32_t>(static_cast<Events*>(l->ctx)->storage.size());
            },
            [](const clap_input_events_t* l, std::uint32_t i) {
              return reinterpret_cast<const clap_event_header_t*>(
                  static_cast<Events*>(l->ctx)->storage[i].data());
            }};
    return &view;
  }
  clap_input_events_t view{};
};

struct Stream {
  std::vector<std::uint8_t> bytes;
  std::size_t pos = 0;
  clap_ostream_t out{this,
                     [](const clap_ostream_t* s, const void* b, std::uint64_t n) -> std::int64_t {
                       auto* self = static_cast<Stream*>(s->ctx);
                       self->bytes.insert(self->bytes.end(), static_cast<const std::uint8_t*>(b),
                                          static_cast<const std::uint8_t*>(b) + n);
                       return static_cast<std::int64_t>(n);
                     }};
  clap_istream_t in{this, [](const clap_istream_t* s, void* b, std::uint64_t n) -> std::int64_t {
                      auto* self = static_cast<Stream*>(s->ctx);
                      const std::size_t k =
                          std::min<std::size_t>(n, self->bytes.size() - self->pos);
                      std::memcpy(b, self->bytes.data() + self->pos, k);
                      self->pos += k;
                      return static_cast<std::int64_t>(k);
                    }};
};

const clap_plugin_t* create(TestHost& host, const char* id) {
  const clap_plugin_factory_t* f = factory();
  const clap_plugin_t* p = f->create_plugin(f, &host.host, id);
  EXPECT_NE(p, nullptr);
  return p;
}

// ---- tests
// ----------------------------------------------------------------------------------------

// Extensions may be asked for before init by a careless host; what it then calls must neither
// pretend to work nor call the host, which the plug-in may not use before its init.
TEST(HostOrder, ExtensionCallsBeforeInitDoNoWorkAndCallNoHost) {
  TestHost host;
  const clap_plugin_t* p = create(host, FX);
  const auto* state = ext<clap_plugin_state_t>(p, CLAP_EXT_STATE);
  const auto* params = ext<clap_plugin_params_t>(p, CLAP_EXT_PARAMS);
  ASSERT_NE(state, nullptr);
  ASSERT_NE(params, nullptr);
  Stream saved;
  EXPECT_FALSE(state->save(p, &saved.out));
  Stream loaded;
  const std::string text = R"({"version":"1.0","params":{"gain":{"f32":0.25}},"fields":{}})";
  loaded.bytes.assign(text.begin(), text.end());
  EXPECT_FALSE(state->load(p, &loaded.in));
  EXPECT_EQ(params->count(p), 0u);
  Events events;
  events.add(
      clap_event_param_value_t{{sizeof(clap_event_param_value_t), 0, 0, CLAP_EVENT_PARAM_VALUE, 0},
                               param_hash("gain"),
                               nullptr,
                               -1,
                               -1,
                               -1,
                               -1,
                               0.1});
  params->flush(p, events.list(), nullptr);
  EXPECT_FALSE(p->activate(p, 48000.0, 1, 64));
  Audio audio(8);
  const clap_process_t block = audio.process(8);
  EXPECT_EQ(p->process(p, &block), CLAP_PROCESS_ERROR);
  EXPECT_EQ(host.calls(), 0);

  // Once initialised, the same tables serve.
  ASSERT_TRUE(p->init(p));
  loaded.pos = 0;
  EXPECT_TRUE(state->load(p, &loaded.in));
  double gain = 0.0;
  ASSERT_TRUE(params->get_value(p, param_hash("gain"), &gain));
  EXPECT_EQ(gain, 0.25);
  EXPECT_TRUE(state->save(p, &saved.out));
  p->destroy(p);
}

// Orders a sloppy host uses, each from a fresh instance; none may crash, and each gets a defined
// answer.
TEST(HostOrder, SloppyLifeCyclesGetDefinedAnswers) {
  struct Case {
    const char* name;
    void (*run)(const clap_plugin_t* p, TestHost& host);
  };
  const Case cases[] = {
      {"activate twice",
       [](const clap_plugin_t* p, TestHost&) {
         ASSERT_TRUE(p->activate(p, 48000.0, 1, 64));
         EXPECT_FALSE(p->activate(p, 96000.0, 1, 128));  // refused; the first activation stands
         Audio audio(64);
         const clap_process_t block = audio.process(64);
         EXPECT_NE(p->process(p, &block), CLAP_PROCESS_ERROR);
         EXPECT_EQ(audio.out[1][63], 0.5f);
         p->deactivate(p);
       }},
      {"process before start_processing",
       [](const clap_plugin_t* p, TestHost&) {
         ASSERT_TRUE(p->activate(p, 48000.0, 1, 64));
         Audio audio(16);
         const clap_process_t block = audio.process(16);
         EXPECT_NE(p->process(p, &block), CLAP_PROCESS_ERROR);
         EXPECT_EQ(audio.out[0][0], 0.5f);
         ASSERT_TRUE(p->start_processing(p));
         p->stop_processing(p);
         p->deactivate(p);
       }},
      {"destroy while processing",
       [](const clap_plugin_t* p, TestHost&) {
         ASSERT_TRUE(p->activate(p, 48000.0, 1, 64));
         ASSERT_TRUE(p->start_processing(p));
       }},
      {"calls that need another state",
       [](const clap_plugin_t* p, TestHost&) {
         p->deactivate(p);
         p->stop_processing(p);
         p->reset(p);
         EXPECT_FALSE(p->start_processing(p));
         Audio audio(4);
         const clap_process_t block = audio.process(4);
         EXPECT_EQ(p->process(p, &block), CLAP_PROCESS_ERROR);
         EXPECT_EQ(audio.out[0][0], 9.0f);
       }},
      {"empty blocks, no steady time, blocks past the maximum",
       [](const clap_plugin_t* p, TestHost&) {
         ASSERT_TRUE(p->activate(p, 48000.0, 16, 16));
         ASSERT_TRUE(p->start_processing(p));
         Audio audio(100);
         clap_process_t block = audio.process(0);
         EXPECT_NE(p->process(p, &block), CLAP_PROCESS_ERROR);
         EXPECT_EQ(audio.out[0][0], 9.0f);
         block = audio.process(100);  // more frames than activated: split, not overrun
         EXPECT_NE(p->process(p, &block), CLAP_PROCESS_ERROR);
         EXPECT_EQ(audio.out[0][99], 0.5f);
         p->stop_processing(p);
         p->deactivate(p);
       }},
      {"null channel pointers",
       [](const clap_plugin_t* p, TestHost&) {
         ASSERT_TRUE(p->activate(p, 48000.0, 1, 8));
         ASSERT_TRUE(p->start_processing(p));
         Audio audio(8);
         audio.out_ptrs[1] = nullptr;
         clap_process_t block = audio.process(8);
         EXPECT_EQ(p->process(p, &block), CLAP_PROCESS_ERROR);
         EXPECT_EQ(audio.out[0][0], 9.0f);
         audio.out_ptrs[1] = audio.out[1].data();
         audio.in_ptrs[0] = nullptr;
         EXPECT_EQ(p->process(p, &block), CLAP_PROCESS_ERROR);
         audio.in_ptrs[0] = audio.in[0].data();
         audio.outputs.data32 = nullptr;  // 64-bit buffers were never offered
         EXPECT_EQ(p->process(p, &block), CLAP_PROCESS_ERROR);
         p->stop_processing(p);
         p->deactivate(p);
       }},
      {"a host that never calls on_main_thread",
       [](const clap_plugin_t* p, TestHost& host) {
         ASSERT_TRUE(p->activate(p, 48000.0, 1, 4096));
         ASSERT_TRUE(p->start_processing(p));
         Audio audio(4096);
         // Each block length is a new latency: far more main-thread work than the queue holds.
         for (std::uint32_t n = 1; n <= 2000; ++n) {
           const clap_process_t block = audio.process(n);
           ASSERT_NE(p->process(p, &block), CLAP_PROCESS_ERROR);
         }
         EXPECT_GE(host.callbacks.load(), 1);
         EXPECT_EQ(host.restarts.load(), 0);
         p->on_main_thread(p);  // late, once: the latency change still asks for a restart
         EXPECT_GE(host.restarts.load(), 1);
         p->stop_processing(p);
         p->deactivate(p);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    const clap_plugin_t* p = create(host, FX);
    ASSERT_TRUE(p->init(p));
    c.run(p, host);
    p->destroy(p);
  }
}

// Hosts may leave bits set in the outputs' constant masks; the plug-in, which writes the outputs,
// must not leave them claiming a constant channel.
TEST(HostOrder, OutputsNeverKeepAConstantMaskTheHostLeftThere) {
  TestHost host;
  const clap_plugin_t* p = create(host, FX);
  ASSERT_TRUE(p->init(p));
  ASSERT_TRUE(p->activate(p, 48000.0, 1, 32));
  ASSERT_TRUE(p->start_processing(p));
  Audio audio(32);
  for (std::uint32_t i = 0; i < 32; ++i) audio.in[1][i] = static_cast<float>(i);
  audio.inputs.constant_mask = 0x1;  // channel 0 is constant (and still filled in full)
  audio.outputs.constant_mask = ~std::uint64_t{0};
  const clap_process_t block = audio.process(32);
  ASSERT_NE(p->process(p, &block), CLAP_PROCESS_ERROR);
  EXPECT_EQ(audio.out[0][31], 0.5f);
  EXPECT_EQ(audio.out[1][31], 15.5f);
  EXPECT_EQ(audio.outputs.constant_mask, 0u);
  p->stop_processing(p);
  p->deactivate(p);
  p->destroy(p);
}

clap_event_note_t note(std::uint16_t type, std::int16_t key, std::int16_t channel = 0,
                       std::int16_t port = 0, std::int32_t note_id = -1, double velocity = 1.0) {
  return clap_event_note_t{{sizeof(clap_event_note_t), 0, CLAP_CORE_EVENT_SPACE_ID, type, 0},
                           note_id,
                           port,
                           channel,
                           key,
                           velocity};
}

// Keys, channels, ports and ids outside their ranges would reach a plug-in as other notes (a key
// of 300 cast to a note number is 44): they are dropped; -1 stays a wildcard where the ABI allows.
TEST(HostOrder, NoteEventsOutsideTheirRangesNeverReachThePlugin) {
  TestHost host;
  const clap_plugin_t* p = create(host, SYNTH);
  ASSERT_TRUE(p->init(p));
  ASSERT_TRUE(p->activate(p, 48000.0, 1, 64));
  ASSERT_TRUE(p->start_processing(p));
  Events events;
  // Dropped.
  events.add(note(CLAP_EVENT_NOTE_ON, -1));
  events.add(note(CLAP_EVENT_NOTE_ON, 300));
  events.add(note(CLAP_EVENT_NOTE_ON, 60, 16));
  events.add(note(CLAP_EVENT_NOTE_ON, 60, -1));
  events.add(note(CLAP_EVENT_NOTE_ON, 60, 0, -1));
  events.add(note(CLAP_EVENT_NOTE_ON, 60, 0, 3));  // the plug-in has one note port
  events.add(note(CLAP_EVENT_NOTE_ON, 60, 0, 0, -7));
  events.add(note(CLAP_EVENT_NOTE_OFF, 128));
  events.add(note(CLAP_EVENT_NOTE_CHOKE, 60, -2));
  events.add(clap_event_note_expression_t{
      {sizeof(clap_event_note_expression_t), 0, 0, CLAP_EVENT_NOTE_EXPRESSION, 0},
      2,
      -1,
      0,
      0,
      60,
      std::numeric_limits<double>::quiet_NaN()});
  events.add(clap_event_note_expression_t{
      {sizeof(clap_event_note_expression_t), 0, 0, CLAP_EVENT_NOTE_EXPRESSION, 0},
      99,
      -1,
      0,
      0,
      60,
      0.5});
  events.add(
      clap_event_midi_t{{sizeof(clap_event_midi_t), 0, 0, CLAP_EVENT_MIDI, 0}, 5, {0x90, 60, 100}});
  // Delivered.
  events.add(note(CLAP_EVENT_NOTE_ON, 60, 15, 0, 7, std::numeric_limits<double>::quiet_NaN()));
  events.add(note(CLAP_EVENT_NOTE_OFF, -1, -1, -1));
  events.add(note(CLAP_EVENT_NOTE_CHOKE, 127, 3));
  events.add(clap_event_note_expression_t{
      {sizeof(clap_event_note_expression_t), 0, 0, CLAP_EVENT_NOTE_EXPRESSION, 0},
      2,
      -1,
      -1,
      -1,
      -1,
      0.5});
  Audio audio(64);
  note_log.count = 0;
  const clap_process_t block{0, 64, nullptr, nullptr, &audio.outputs, 0, 1, events.list(), nullptr};
  ASSERT_NE(p->process(p, &block), CLAP_PROCESS_ERROR);
  ASSERT_EQ(note_log.count, 4u);
  const NoteEvent& on = note_log.events[0];
  EXPECT_EQ(on.kind, NoteEvent::Kind::NoteOn);
  EXPECT_EQ(on.key, 60);
  EXPECT_EQ(on.channel, 15);
  EXPECT_EQ(on.note_id, 7);
  EXPECT_EQ(on.velocity, 0.0);
  EXPECT_EQ(note_log.events[1].kind, NoteEvent::Kind::NoteOff);
  EXPECT_EQ(note_log.events[1].key, -1);
  EXPECT_EQ(note_log.events[2].kind, NoteEvent::Kind::Choke);
  EXPECT_EQ(note_log.events[3].kind, NoteEvent::Kind::Expression);
  EXPECT_EQ(note_log.events[3].value, 0.5);
  p->stop_processing(p);
  p->deactivate(p);
  p->destroy(p);
}

// The gui extension's calls in the orders hosts use, and in some they should not.
TEST(HostOrder, GuiSizingScaleAndParentInAnyOrder) {
  TestHost host;
  const clap_plugin_t* p = create(host, FX);
  ASSERT_TRUE(p->init(p));
  const auto* gui = ext<clap_plugin_gui_t>(p, CLAP_EXT_GUI);
  ASSERT_NE(gui, nullptr);
  clap_window_t window{};
  window.api = CLAP_WINDOW_API_X11;
  window.x11 = 0x42;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  editor_log = EditorLog{};

  // Nothing before create.
  EXPECT_FALSE(gui->get_size(p, &w, &h));
  EXPECT_FALSE(gui->set_size(p, 10, 10));
  EXPECT_FALSE(gui->set_scale(p, 2.0));
  EXPECT_FALSE(gui->set_parent(p, &window));
  EXPECT_FALSE(gui->show(p));
  gui->destroy(p);
  EXPECT_FALSE(gui->create(p, CLAP_WINDOW_API_X11, true));  // embedded only

  // The documented order for a resizable embedded window: scale, can_resize, a remembered size,
  // then the parent. The window opens at the remembered size.
  ASSERT_TRUE(gui->create(p, CLAP_WINDOW_API_X11, false));
  EXPECT_FALSE(gui->create(p, CLAP_WINDOW_API_X11, false));  // once
  EXPECT_FALSE(gui->set_scale(p, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(gui->set_scale(p, 0.0));
  ASSERT_TRUE(gui->set_scale(p, 2.0));
  ASSERT_TRUE(gui->can_resize(p));
  ASSERT_TRUE(gui->set_size(p, 800, 600));
  ASSERT_TRUE(gui->get_size(p, &w, &h));
  EXPECT_EQ(w, 800u);
  EXPECT_EQ(h, 600u);
  ASSERT_TRUE(gui->set_parent(p, &window));
  EXPECT_EQ(editor_log.size, (EditorSize{400, 300}));
  EXPECT_FALSE(gui->set_parent(p, &window));  // already placed
  ASSERT_TRUE(gui->show(p));
  // A host resizing the open window, then changing the scale.
  w = 1001;
  h = 501;
  EXPECT_TRUE(gui->adjust_size(p, &w, &h));
  ASSERT_TRUE(gui->set_size(p, w, h));
  EXPECT_EQ(editor_log.size, (EditorSize{501, 251}));
  ASSERT_TRUE(gui->set_scale(p, 1.0));
  ASSERT_TRUE(gui->get_size(p, &w, &h));
  EXPECT_EQ(w, 501u);
  EXPECT_EQ(h, 251u);
  EXPECT_TRUE(gui->hide(p));
  EXPECT_TRUE(gui->show(p));
  gui->destroy(p);
  gui->destroy(p);
  EXPECT_FALSE(gui->show(p));

  // Created again without a remembered size: the window keeps the editor's own size.
  ASSERT_TRUE(gui->create(p, CLAP_WINDOW_API_X11, false));
  ASSERT_TRUE(gui->set_parent(p, &window));
  EXPECT_EQ(editor_log.sizes.size(), 2u);
  EXPECT_EQ(editor_log.spawned, 2);
  p->destroy(p);  // with the window still open
}

// Hosts that leave function pointers out, or answer extensions with tables of NULL functions:
// the whole life, the editor and the state still work.
TEST(HostOrder, NullHostFunctionsAreNeverCalled) {
  for (const TestHost::Kind kind : {TestHost::Kind::Bare, TestHost::Kind::Hollow}) {
    for (const char* id : {FX, SYNTH}) {
      SCOPED_TRACE(id);
      TestHost host(kind);
      const clap_plugin_t* p = create(host, id);
      ASSERT_TRUE(p->init(p));
      Stream state;
      ASSERT_TRUE(ext<clap_plugin_state_t>(p, CLAP_EXT_STATE)->save(p, &state.out));
      ASSERT_TRUE(p->activate(p, 44100.0, 1, 64));
      ASSERT_TRUE(p->start_processing(p));
      Audio audio(64);
      for (std::uint32_t n : {64u, 32u, 7u}) {
        const clap_process_t block = audio.process(n);
        EXPECT_NE(p->process(p, &block), CLAP_PROCESS_ERROR);
      }
      EXPECT_TRUE(ext<clap_plugin_state_t>(p, CLAP_EXT_STATE)->load(p, &state.in));
      if (const auto* gui = ext<clap_plugin_gui_t>(p, CLAP_EXT_GUI)) {
        ASSERT_TRUE(gui->create(p, CLAP_WINDOW_API_X11, false));
        clap_window_t window{};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = 7;
        ASSERT_TRUE(gui->set_parent(p, &window));
        // A gesture, a resize request and a timer reach for host interfaces that are not there.
        editor_log.context->begin_set_parameter(*editor_log.gain);
        editor_log.context->set_parameter_normalized(*editor_log.gain, 0.25f);
        editor_log.context->end_set_parameter(*editor_log.gain);
        EXPECT_FALSE(editor_log.context->request_resize(EditorSize{10, 10}));
        EXPECT_FALSE(editor_log.context->register_timer(10).has_value());
        EXPECT_FALSE(editor_log.context->register_fd(0, CLAP_POSIX_FD_READ));
        editor_log.context->request_param_rescan(CLAP_PARAM_RESCAN_ALL);
        gui->destroy(p);
      }
      p->on_main_thread(p);
      p->destroy(p);  // without stop or deactivate
    }
  }
}

// The main thread loads states and moves a parameter from the editor while an audio thread runs.
TEST(HostOrder, StateLoadsAndGesturesWhileTheAudioThreadRuns) {
  TestHost host;
  const clap_plugin_t* p = create(host, FX);
  ASSERT_TRUE(p->init(p));
  const auto* gui = ext<clap_plugin_gui_t>(p, CLAP_EXT_GUI);
  const auto* state = ext<clap_plugin_state_t>(p, CLAP_EXT_STATE);
  ASSERT_TRUE(gui->create(p, CLAP_WINDOW_API_X11, false));
  clap_window_t window{};
  window.api = CLAP_WINDOW_API_X11;
  window.x11 = 9;
  editor_log = EditorLog{};
  ASSERT_TRUE(gui->set_parent(p, &window));
  ASSERT_TRUE(p->activate(p, 48000.0, 1, 64));
  std::atomic<bool> stop{false};
  std::atomic<bool> audio_done{false};
  std::atomic<int> blocks{0};
  std::thread audio_thread([&] {
    EXPECT_TRUE(p->start_processing(p));
    Audio audio(64);
    while (!stop.load()) {
      const clap_process_t block = audio.process(64);
      const clap_process_status status = p->process(p, &block);
      const float out = audio.out[0][0];
      if (status == CLAP_PROCESS_ERROR || !(out == 0.25f || out == 0.5f || out == 0.75f)) {
        ADD_FAILURE() << "status " << status << ", output " << out;
        break;
      }
      ++blocks;
    }
    p->stop_processing(p);
    audio_done = true;
  });
  Stream quarter;
  const std::string text = R"({"version":"1.0","params":{"gain":{"f32":0.25}},"fields":{}})";
  quarter.bytes.assign(text.begin(), text.end());
  // Until both sides have done a good share of work beside each other.
  for (int i = 0; (i < 200 || blocks.load() < 200) && !audio_done.load(); ++i) {
    quarter.pos = 0;
    EXPECT_TRUE(state->load(p, &quarter.in));
    editor_log.context->begin_set_parameter(*editor_log.gain);
    editor_log.context->set_parameter_normalized(*editor_log.gain, 0.75f);
    editor_log.context->end_set_parameter(*editor_log.gain);
    gui->set_scale(p, i % 2 == 0 ? 1.0 : 2.0);
    p->on_main_thread(p);
  }
  stop = true;
  audio_thread.join();
  p->deactivate(p);
  gui->destroy(p);
  p->destroy(p);
}

}  // namespace

namespace {

// A host with the gui extension that answers the editor's resize request by closing the editor
// and opening it again at once, from inside the request; and that counts parameter rescans and
// requests for a main-thread callback.
struct ReopeningHost {
  ReopeningHost() {
    host.clap_version = CLAP_VERSION_INIT;
    host.host_data = this;
    host.name = "reopening host";
    host.version = "1";
    host.get_extension = [](const clap_host_t*, const char* id) -> const void* {
      if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &GUI;
      if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &PARAMS;
      return nullptr;
    };
    host.request_restart = [](const clap_host_t*) {};
    host.request_process = [](const clap_host_t*) {};
    host.request_callback = [](const clap_host_t* h) { ++static_cast<ReopeningHost*>(h->host_data)->callbacks; };
  }
  void reopen() {
    gui->destroy(plugin);
    ++reopened;
    clap_window_t window{};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = 0x43;
    EXPECT_TRUE(gui->create(plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_TRUE(gui->set_parent(plugin, &window));
  }

  static const clap_host_gui_t GUI;
  static const clap_host_params_t PARAMS;
  clap_host_t host{};
  const clap_plugin_t* plugin = nullptr;
  const clap_plugin_gui_t* gui = nullptr;
  int reopened = 0;
  int rescans = 0;
  int callbacks = 0;
};

const clap_host_params_t ReopeningHost::PARAMS{
    [](const clap_host_t* h, clap_param_rescan_flags) { ++static_cast<ReopeningHost*>(h->host_data)->rescans; },
    [](const clap_host_t*, clap_id, clap_param_clear_flags) {},
    [](const clap_host_t*) {},
};

const clap_host_gui_t ReopeningHost::GUI{
    [](const clap_host_t*) {},
    [](const clap_host_t* h, std::uint32_t, std::uint32_t) {
      static_cast<ReopeningHost*>(h->host_data)->reopen();
      return false;
    },
    [](const clap_host_t*) { return false; },
    [](const clap_host_t*) { return false; },
    [](const clap_host_t*, bool) {},
};

// The editor's context calls the host, which closes the editor and opens a new one from inside
// that call (some hosts close the editor whenever the plug-in asks them for anything): the old
// window goes once its own call has returned, never under it, and the new one opens although
// the context is still in use.
TEST(HostOrder, AHostMayCloseAndReopenTheEditorFromInsideTheEditorsRequest) {
  ReopeningHost host;
  const clap_plugin_t* p = factory()->create_plugin(factory(), &host.host, FX);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->init(p));
  host.plugin = p;
  host.gui = ext<clap_plugin_gui_t>(p, CLAP_EXT_GUI);
  ASSERT_NE(host.gui, nullptr);
  editor_log = EditorLog{};
  clap_window_t window{};
  window.api = CLAP_WINDOW_API_X11;
  window.x11 = 0x42;
  ASSERT_TRUE(host.gui->create(p, CLAP_WINDOW_API_X11, false));
  ASSERT_TRUE(host.gui->set_parent(p, &window));
  editor_log.on_spawn = [] { editor_log.context->log(LogSeverity::Info, "spawned"); };
  editor_log.on_show = [] {
    editor_log.on_show = nullptr;
    EXPECT_FALSE(editor_log.context->request_resize(EditorSize{10, 10}));
  };
  EXPECT_TRUE(host.gui->show(p));
  EXPECT_EQ(host.reopened, 1);
  EXPECT_FALSE(editor_log.freed_in_own_call);
  EXPECT_EQ(editor_log.spawned, 2);
  EXPECT_EQ(editor_log.handles, 1);  // the first went after its call, the second is open
  EXPECT_TRUE(host.gui->show(p));
  host.gui->destroy(p);
  EXPECT_EQ(editor_log.handles, 0);
  p->destroy(p);
}

}  // namespace

namespace {

// A rescan the editor asks for on the main thread reaches the host on its next main-thread turn,
// never inside the editor's own call (where a host's answer, such as closing the editor, would
// pull the window away under the frame that asked).
TEST(HostOrder, TheEditorsRescanRequestsReachTheHostOnALaterMainThreadTurn) {
  ReopeningHost host;
  const clap_plugin_t* p = factory()->create_plugin(factory(), &host.host, FX);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->init(p));
  const auto* gui = ext<clap_plugin_gui_t>(p, CLAP_EXT_GUI);
  editor_log = EditorLog{};
  clap_window_t window{};
  window.api = CLAP_WINDOW_API_X11;
  window.x11 = 0x42;
  ASSERT_TRUE(gui->create(p, CLAP_WINDOW_API_X11, false));
  ASSERT_TRUE(gui->set_parent(p, &window));
  const int callbacks = host.callbacks;
  editor_log.context->request_param_rescan(CLAP_PARAM_RESCAN_INFO);
  EXPECT_EQ(host.rescans, 0);
  EXPECT_EQ(host.callbacks, callbacks + 1);
  p->on_main_thread(p);
  EXPECT_EQ(host.rescans, 1);
  gui->destroy(p);
  p->destroy(p);
}

}  // namespace

// A side chain reaches the plug-in sample for sample over blocks split at the activated size, as
// the host's buffers (a plug-in that only reads it) or as copies (one that writes it, which leaves
// the host's buffers alone); a side chain the host does not give is silent.
TEST(HostOrder, TheSideChainReachesThePlugInInPlaceOrAsACopy) {
  for (const char* id : {SideChainSynth<true>::ID, SideChainSynth<false>::ID}) {
    for (const bool given : {true, false}) {
      TestHost host;
      const clap_plugin_t* p = create(host, id);
      ASSERT_TRUE(p->init(p)) << id;
      ASSERT_TRUE(p->activate(p, 48000.0, 1, 16)) << id;
      ASSERT_TRUE(p->start_processing(p)) << id;
      constexpr std::uint32_t FRAMES = 40;
      std::vector<std::vector<float>> side(2, std::vector<float>(FRAMES));
      for (std::uint32_t c = 0; c < 2; ++c)
        for (std::uint32_t i = 0; i < FRAMES; ++i) side[c][i] = 0.01f * static_cast<float>(i) + static_cast<float>(c);
      const std::vector<std::vector<float>> sent = side;
      std::array<float*, 2> side_ptrs{side[0].data(), side[1].data()};
      std::vector<std::vector<float>> out(2, std::vector<float>(FRAMES, 9.0f));
      std::array<float*, 2> out_ptrs{out[0].data(), out[1].data()};
      clap_audio_buffer_t inputs{};
      inputs.data32 = side_ptrs.data();
      inputs.channel_count = 2;
      clap_audio_buffer_t outputs{};
      outputs.data32 = out_ptrs.data();
      outputs.channel_count = 2;
      const clap_process_t block{-1, FRAMES, nullptr, &inputs, &outputs, given ? 1u : 0u, 1, nullptr, nullptr};
      EXPECT_NE(p->process(p, &block), CLAP_PROCESS_ERROR) << id;
      for (std::uint32_t c = 0; c < 2; ++c) {
        for (std::uint32_t i = 0; i < FRAMES; ++i) {
          ASSERT_EQ(out[c][i], given ? sent[c][i] : 0.0f) << id << " " << c << " " << i;
          ASSERT_EQ(side[c][i], sent[c][i]) << id << " " << c << " " << i;
        }
      }
      p->stop_processing(p);
      p->deactivate(p);
      p->destroy(p);
    }
  }
}


// Outputs without an input are cleared before the plug-in runs, unless it says it writes them
// itself: then they reach it as the host left them, counted as unfed.
TEST(HostOrder, OutputsWithoutInputAreClearedUnlessThePlugInWritesThem) {
  const auto check = [](const char* id, const std::atomic<std::uint32_t>& seen, std::uint32_t fed, float expected) {
    TestHost host;
    const clap_plugin_t* p = create(host, id);
    ASSERT_TRUE(p->init(p)) << id;
    ASSERT_TRUE(p->activate(p, 48000.0, 1, 16)) << id;
    ASSERT_TRUE(p->start_processing(p)) << id;
    Audio audio(40);  // split into blocks of the activated size
    const clap_process_t block{-1, 40, nullptr, nullptr, &audio.outputs, 0, 1, nullptr, nullptr};
    EXPECT_NE(p->process(p, &block), CLAP_PROCESS_ERROR) << id;
    for (const std::vector<float>& channel : audio.out)
      for (const float v : channel) ASSERT_EQ(v, expected) << id;
    p->stop_processing(p);
    p->deactivate(p);
    p->destroy(p);
    EXPECT_EQ(seen.load(), fed) << id;
  };
  check(SilentSynth<false>::ID, SilentSynth<false>::fed, 2, 0.0f);
  check(SilentSynth<true>::ID, SilentSynth<true>::fed, 0, 9.0f);
}

// The tail a block reports is what the host reads back, and the host hears of it only in the
// blocks that change it: a tail held over several blocks, a keep-alive and a return to none.
TEST(HostOrder, TheTailReachesTheHostOnceForEachChange) {
  TailFx::statuses = {ProcessStatus::normal(),     ProcessStatus::tail(300),   ProcessStatus::tail(300),
                      ProcessStatus::tail(120),    ProcessStatus::keep_alive(), ProcessStatus::keep_alive(),
                      ProcessStatus::normal(),     ProcessStatus::normal()};
  TailFx::block = 0;
  struct Expected {
    clap_process_status result;
    std::uint32_t tail;
    int changes;  // the host's count of changes after the block
  };
  constexpr std::array<Expected, 8> EXPECTED{{{CLAP_PROCESS_CONTINUE_IF_NOT_QUIET, 0, 0},
                                              {CLAP_PROCESS_TAIL, 300, 1},
                                              {CLAP_PROCESS_TAIL, 300, 1},
                                              {CLAP_PROCESS_TAIL, 120, 2},
                                              {CLAP_PROCESS_CONTINUE, UINT32_MAX, 3},
                                              {CLAP_PROCESS_CONTINUE, UINT32_MAX, 3},
                                              {CLAP_PROCESS_CONTINUE_IF_NOT_QUIET, 0, 4},
                                              {CLAP_PROCESS_CONTINUE_IF_NOT_QUIET, 0, 4}}};
  TestHost host;
  const clap_plugin_t* p = create(host, TailFx::ID);
  ASSERT_TRUE(p->init(p));
  const auto* tail = ext<clap_plugin_tail_t>(p, CLAP_EXT_TAIL);
  ASSERT_NE(tail, nullptr);
  ASSERT_TRUE(p->activate(p, 48000.0, 1, 32));
  ASSERT_TRUE(p->start_processing(p));
  Audio audio(32);
  for (std::size_t k = 0; k < EXPECTED.size(); ++k) {
    SCOPED_TRACE(k);
    const clap_process_t block = audio.process(32);
    EXPECT_EQ(p->process(p, &block), EXPECTED[k].result);
    EXPECT_EQ(tail->get(p), EXPECTED[k].tail);
    EXPECT_EQ(host.tail_changes.load(), EXPECTED[k].changes);
  }
  p->stop_processing(p);
  p->deactivate(p);
  p->destroy(p);
}

// The host's transport, given with the block or as an event in its list, reaches the plug-in in
// the plug-in's units; a block without one after it has the default transport again, never the
// last one the host sent.
TEST(HostOrder, TheHostsTransportReachesThePlugInUntilTheHostStopsSendingIt) {
  constexpr auto FACTOR = static_cast<double>(CLAP_BEATTIME_FACTOR);
  clap_event_transport_t t{};
  t.header = {sizeof t, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
  t.flags = CLAP_TRANSPORT_IS_PLAYING | CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE |
            CLAP_TRANSPORT_HAS_SECONDS_TIMELINE | CLAP_TRANSPORT_HAS_TIME_SIGNATURE;
  t.tempo = 96.0;
  t.song_pos_beats = static_cast<clap_beattime>(2.5 * FACTOR);
  t.bar_start = static_cast<clap_beattime>(2.0 * FACTOR);
  t.bar_number = 1;
  t.song_pos_seconds = static_cast<clap_sectime>(1.5625 * FACTOR);
  t.tsig_num = 3;
  t.tsig_denom = 4;
  const auto expect_host = [](double beats) {
    const Transport& seen = TransportFx::seen;
    EXPECT_TRUE(seen.playing);
    EXPECT_FALSE(seen.recording);
    EXPECT_EQ(seen.sample_rate, 44100.0f);
    EXPECT_EQ(seen.tempo, std::optional(96.0));
    EXPECT_EQ(seen.pos_beats, std::optional(beats));
    EXPECT_EQ(seen.bar_start_beats, std::optional(2.0));
    EXPECT_EQ(seen.bar_number, std::optional(1));
    EXPECT_EQ(seen.pos_seconds, std::optional(1.5625));
    EXPECT_EQ(seen.time_sig_numerator, std::optional(3));
    EXPECT_EQ(seen.time_sig_denominator, std::optional(4));
  };
  const auto expect_default = [] {
    const Transport& seen = TransportFx::seen;
    EXPECT_FALSE(seen.playing);
    EXPECT_EQ(seen.sample_rate, 44100.0f);
    EXPECT_FALSE(seen.tempo.has_value());
    EXPECT_FALSE(seen.pos_beats.has_value());
    EXPECT_FALSE(seen.pos_seconds.has_value());
    EXPECT_FALSE(seen.time_sig_numerator.has_value());
  };

  TestHost host;
  const clap_plugin_t* p = create(host, TransportFx::ID);
  ASSERT_TRUE(p->init(p));
  ASSERT_TRUE(p->activate(p, 44100.0, 1, 32));
  ASSERT_TRUE(p->start_processing(p));
  Audio audio(32);

  clap_process_t block = audio.process(32);
  block.transport = &t;
  ASSERT_EQ(p->process(p, &block), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
  {
    SCOPED_TRACE("with the block");
    expect_host(2.5);
  }
  block.transport = nullptr;
  ASSERT_EQ(p->process(p, &block), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
  {
    SCOPED_TRACE("the block after, without one");
    expect_default();
  }
  Events events;
  t.song_pos_beats = static_cast<clap_beattime>(3.25 * FACTOR);
  events.add(t);
  clap_process_t with_event = audio.process(32, events.list());
  ASSERT_EQ(p->process(p, &with_event), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
  {
    SCOPED_TRACE("as an event");
    expect_host(3.25);
  }
  ASSERT_EQ(p->process(p, &block), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
  {
    SCOPED_TRACE("the block after the event, without one");
    expect_default();
  }
  p->stop_processing(p);
  p->deactivate(p);
  p->destroy(p);
}

// Blocks in one piece, in chunks of the activated size and cut further at parameter changes: every
// piece sees the main input, the side chain and its auxiliary output at its own frames, and every
// sample comes out as if the block had been processed sample by sample.
TEST(HostOrder, EveryPieceOfABlockSeesItsOwnFramesOnEveryPort) {
  struct Case {
    std::uint32_t frames;
    std::uint32_t max_block;
    std::vector<std::uint32_t> changes;  // times of gain changes
  };
  const std::vector<Case> cases = {
      {64, 64, {}}, {64, 64, {0}}, {30, 64, {7}}, {40, 16, {}}, {40, 16, {5, 21}}, {40, 16, {0, 16, 39}}, {33, 8, {3, 3, 20}},
  };
  for (const Case& k : cases) {
    const std::string name = std::to_string(k.frames) + "/" + std::to_string(k.max_block) + "/" +
                             std::to_string(k.changes.size());
    TestHost host;
    const clap_plugin_t* p = create(host, PieceFx::ID);
    ASSERT_TRUE(p->init(p)) << name;
    ASSERT_TRUE(p->activate(p, 48000.0, 1, k.max_block)) << name;
    ASSERT_TRUE(p->start_processing(p)) << name;
    const std::uint32_t n = k.frames;
    std::vector<std::vector<float>> in(2, std::vector<float>(n));
    std::vector<std::vector<float>> side(2, std::vector<float>(n));
    for (std::uint32_t c = 0; c < 2; ++c)
      for (std::uint32_t i = 0; i < n; ++i) {
        in[c][i] = static_cast<float>(c) + 0.001f * static_cast<float>(i);
        side[c][i] = 10.0f + static_cast<float>(c) + 0.01f * static_cast<float>(i);
      }
    std::vector<std::vector<float>> out(2, std::vector<float>(n, 9.0f));
    std::vector<float> mix(n, 9.0f);
    std::array<float*, 2> in_ptrs{in[0].data(), in[1].data()};
    std::array<float*, 2> side_ptrs{side[0].data(), side[1].data()};
    std::array<float*, 2> out_ptrs{out[0].data(), out[1].data()};
    std::array<float*, 1> mix_ptrs{mix.data()};
    std::array<clap_audio_buffer_t, 2> inputs{};
    inputs[0].data32 = in_ptrs.data();
    inputs[0].channel_count = 2;
    inputs[1].data32 = side_ptrs.data();
    inputs[1].channel_count = 2;
    std::array<clap_audio_buffer_t, 2> outputs{};
    outputs[0].data32 = out_ptrs.data();
    outputs[0].channel_count = 2;
    outputs[1].data32 = mix_ptrs.data();
    outputs[1].channel_count = 1;
    Events events;
    std::vector<float> gain(n, 0.5f);
    for (std::size_t e = 0; e < k.changes.size(); ++e) {
      const double value = 0.25 + 0.125 * static_cast<double>(e);
      events.add(clap_event_param_value_t{
          {sizeof(clap_event_param_value_t), k.changes[e], 0, CLAP_EVENT_PARAM_VALUE, 0}, param_hash("gain"), nullptr,
          -1, -1, -1, -1, value});
      std::fill(gain.begin() + k.changes[e], gain.end(), static_cast<float>(value));
    }
    PieceFx::piece_count = 0;
    const clap_process_t block{-1, n, nullptr, inputs.data(), outputs.data(), 2, 2, events.list(), nullptr};
    EXPECT_EQ(p->process(p, &block), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET) << name;

    // The pieces: cut at every chunk edge and at every change inside a chunk.
    std::vector<std::uint32_t> expected_pieces;
    std::uint32_t start = 0;
    for (std::uint32_t i = 1; i <= n; ++i) {
      const bool change = std::find(k.changes.begin(), k.changes.end(), i) != k.changes.end();
      if (i == n || i % k.max_block == 0 || change) {
        expected_pieces.push_back(i - start);
        start = i;
      }
    }
    EXPECT_EQ(std::vector<std::uint32_t>(PieceFx::pieces.begin(), PieceFx::pieces.begin() + PieceFx::piece_count),
              expected_pieces)
        << name;
    for (std::uint32_t i = 0; i < n; ++i) {
      const float left = (in[0][i] + side[0][i]) * gain[i];
      const float right = (in[1][i] + side[1][i]) * gain[i];
      ASSERT_EQ(out[0][i], left) << name << " frame " << i;
      ASSERT_EQ(out[1][i], right) << name << " frame " << i;
      ASSERT_EQ(mix[i], left + 2.0f * right) << name << " frame " << i;
    }
    p->stop_processing(p);
    p->deactivate(p);
    p->destroy(p);
  }
}
