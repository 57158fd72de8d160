// A test-only instrument built on the host parameter surface, so the tests can meet it through a
// real host: the "Tovix Synth" descriptor, the 213 slot parameters with the persisted session
// field, and parameter information that follows the spec held in that field.
//
// - Activation reads the session bytes as a spec; when they read, it sets the value formats,
//   stores the spec's host parameter surface in the parameter information and tells the
//   framework that its list changed. A state load takes effect at the next activation.
// - The editor (any non-zero X11 parent; no window is made) starts one thread, standing in for
//   the editor's GUI thread, that reads the session's spec once and pushes its surface through the
//   GUI-context operations (names, visible list, modules), as an editor tick does.
#include <memory>
#include <string_view>
#include <thread>

#include "tovix/plugin/entry.hpp"
#include "tovix/plugin_framework_changes/descriptor.hpp"
#include "tovix/plugin_framework_changes/host_params.hpp"
#include "tovix/plugin_framework_changes/param_info.hpp"
#include "tovix/plugin_framework_changes/surface.hpp"

namespace {

using namespace tovix;
using namespace tovix::plugin;
namespace pfc = tovix::plugin_framework_changes;

std::optional<spec::TovixSpec> session_spec(const pfc::TovixParams& params) {
  const std::vector<std::uint8_t> bytes = params.session_bytes();
  auto parsed = spec::spec_from_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

class TickHandle final : public EditorHandle {
 public:
  TickHandle(std::shared_ptr<GuiContext> context, std::shared_ptr<pfc::TovixParams> params,
             std::shared_ptr<pfc::DynamicParamInfo> info)
      : thread_([context = std::move(context), params = std::move(params), info = std::move(info)] {
          const std::optional<spec::TovixSpec> spec = session_spec(*params);
          if (!spec || !info) return;
          params->set_value_formats_from_spec(*spec);
          const pfc::HostParamSurface surface = pfc::host_param_surface(*spec);
          info->set_param_display_names(*context, surface.names());
          info->set_visible_params(*context, surface.visible());
          info->set_param_modules(*context, surface.modules());
        }) {}
  ~TickHandle() override { thread_.join(); }

 private:
  std::thread thread_;
};

class SurfaceSynth;

class TickEditor final : public Editor {
 public:
  explicit TickEditor(SurfaceSynth& synth) : synth_(synth) {}
  EditorSize size() const override { return {320, 200}; }
  bool set_scale_factor(float factor) override { return factor > 0.0f; }
  std::unique_ptr<EditorHandle> spawn(const ParentWindow& parent, std::shared_ptr<GuiContext> context) override;

 private:
  SurfaceSynth& synth_;
};

class SurfaceSynth final : public Plugin {
 public:
  static PluginInfo plugin_info() {
    PluginInfo info;
    info.descriptor = pfc::instrument_descriptor();
    info.audio_layouts = {AudioIoLayout{0, 2, {2}, {}, ""}};
    info.note_input = true;
    return info;
  }

  std::shared_ptr<ParamSet> params() override { return params_; }
  std::unique_ptr<Editor> editor() override { return std::make_unique<TickEditor>(*this); }
  std::shared_ptr<ParamInfoView> param_info_view(const HostInfo& host) override {
    info_ = std::make_shared<pfc::DynamicParamInfo>(host, params_->param_list());
    return info_;
  }

  void attach(std::shared_ptr<GuiContext> context) override { context_ = std::move(context); }

  bool initialize(const AudioIoLayout&, const BufferConfig&, InitContext&) override {
    if (const std::optional<spec::TovixSpec> spec = session_spec(*params_); spec && info_) {
      params_->set_value_formats_from_spec(*spec);
      const pfc::HostParamSurface surface = pfc::host_param_surface(*spec);
      info_->store_param_display_names(surface.names());
      info_->store_visible_params(surface.visible());
      info_->store_param_modules(surface.modules());
      if (context_) context_->param_list_changed();
    }
    return true;
  }

  ProcessStatus process(Buffer& buffer, AuxBuffers&, ProcessContext&) override {
    for (std::uint32_t c = 0; c < buffer.channels(); ++c)
      for (float& s : buffer.channel(c)) s = 0.0f;
    return ProcessStatus::normal();
  }

  const std::shared_ptr<pfc::TovixParams>& tovix_params() const { return params_; }
  const std::shared_ptr<pfc::DynamicParamInfo>& info() const { return info_; }

 private:
  std::shared_ptr<pfc::TovixParams> params_ = std::make_shared<pfc::TovixParams>();
  std::shared_ptr<pfc::DynamicParamInfo> info_;
  std::shared_ptr<GuiContext> context_;
};

std::unique_ptr<EditorHandle> TickEditor::spawn(const ParentWindow& parent, std::shared_ptr<GuiContext> context) {
  if (parent.x11_window == 0) return nullptr;
  return std::make_unique<TickHandle>(std::move(context), synth_.tovix_params(), synth_.info());
}

}  // namespace

TOVIX_CLAP_ENTRY(tovix::plugin::registration<SurfaceSynth>())
