// The faceplate test bundle: a silent instrument, "org.tovix.test.faceplate", whose editor is the
// faceplate over the test backend of the starter instrument. Every snapshot the editor takes
// counts in the read-only parameter "frames", so a host can see the editor redraw.
#include "test_backend.hpp"
#include "tovix/gui_faceplate/editor.hpp"
#include "tovix/plugin/entry.hpp"

namespace {

using namespace tovix::plugin;
namespace fp = tovix::faceplate;
namespace gf = tovix::gui_faceplate;

class FaceplateParams final : public ParamSet {
 public:
  FloatParam frames{{.name = "Frames", .range = {0.0f, 1.0e9f}, .flags = {.read_only = true}}};
  std::vector<ParamEntry> param_list() override { return {{"frames", &frames, ""}}; }
};

// The test backend, counting snapshots into the parameter.
class CountingBackend final : public fp::FaceplateBackend {
 public:
  explicit CountingBackend(std::shared_ptr<FaceplateParams> params) : params_(std::move(params)) {}
  fp::FaceplateState snapshot() override {
    params_->frames.set_plain_value(params_->frames.unmodulated_value() + 1.0f);
    return inner_.snapshot();
  }
  void dispatch(fp::FaceplateAction action) override { inner_.dispatch(std::move(action)); }
  void tick() override { inner_.tick(); }

 private:
  std::shared_ptr<FaceplateParams> params_;
  gf::testing::TestBackend inner_;
};

class FaceplateSynth final : public Plugin {
 public:
  static PluginInfo plugin_info() {
    PluginInfo info;
    info.descriptor = {.id = "org.tovix.test.faceplate",
                       .name = "Tovix Test Faceplate",
                       .vendor = "Tovix",
                       .url = "https://tovix.invalid/test",
                       .version = "0.2.6",
                       .description = "Test instrument of the faceplate editor",
                       .features = {"instrument", "stereo"}};
    info.audio_layouts = {AudioIoLayout{0, 2, {2}, {}, ""}};
    info.note_input = true;
    return info;
  }

  std::shared_ptr<ParamSet> params() override { return params_; }

  std::unique_ptr<Editor> editor() override {
    std::shared_ptr<FaceplateParams> params = params_;
    return gf::tovix_gui_editor([params](std::shared_ptr<GuiContext>) -> fp::BackendPtr {
      return std::make_shared<CountingBackend>(params);
    });
  }

  ProcessStatus process(Buffer& buffer, AuxBuffers&, ProcessContext&) override {
    for (std::uint32_t c = 0; c < buffer.channels(); ++c) {
      for (std::uint32_t i = 0; i < buffer.samples(); ++i) buffer.channel(c)[i] = 0.0f;
    }
    return ProcessStatus::normal();
  }

 private:
  std::shared_ptr<FaceplateParams> params_ = std::make_shared<FaceplateParams>();
};

}  // namespace

TOVIX_CLAP_ENTRY(tovix::plugin::registration<FaceplateSynth>())
