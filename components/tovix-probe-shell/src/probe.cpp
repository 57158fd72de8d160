/*
 * Ties the host's calls to two objects the probe holds from construction: the params, which carry
 * the id the project stores, and the scope, which receives the audio. Initialisation and state
 * loading both list the probe through `register_instance`, where the id goes from the params to
 * the bridge and the id actually granted comes back. The audio path needs no registration and
 * touches only the host's buffer and the scope.
 */
#include "tovix/probe_shell/probe.hpp"

#include "tovix/json/json.hpp"
#include "tovix/mcp_bridge/bridge.hpp"

namespace tovix::probe_shell {

namespace pfc = plugin_framework_changes;

namespace {

// An editor handle with nothing behind it.
class InertHandle final : public plugin::EditorHandle {};

}  // namespace

plugin::PluginDescriptor probe_descriptor() {
  plugin::PluginDescriptor d;
  d.clap_version = clap_version_t{1, 2, 2};
  d.id = std::string(PROBE_ID);
  d.name = std::string(PROBE_NAME);
  d.vendor = std::string(pfc::TOVIX_VENDOR);
  d.url = std::string(pfc::TOVIX_URL);
  d.version = std::string(pfc::TOVIX_VERSION);
  d.description = std::string(PROBE_DESCRIPTION);
  d.features = {"analyzer", "utility", "stereo", "mono"};
  return d;
}

// ---- ProbeParams ----------------------------------------------------------------------------------

std::map<std::string, std::string> ProbeParams::save_fields() {
  std::string text = json::to_text(instance_id());
  std::map<std::string, std::string> fields;
  fields.emplace(INSTANCE_ID_FIELD_KEY, std::move(text));
  return fields;
}

void ProbeParams::load_fields(const std::map<std::string, std::string>& fields) {
  const auto it = fields.find(std::string(INSTANCE_ID_FIELD_KEY));
  if (it == fields.end()) return;
  // A failed parse leaves the current id alone. An empty JSON string parses, so it does clear the
  // id, which `register_instance` then treats as no preference.
  if (json::Result<std::string> id = json::from_text<std::string>(it->second)) set_instance_id(std::move(*id));
}

std::string ProbeParams::instance_id() const {
  const std::lock_guard lock(mutex_);
  // Returns a copy made while the lock is held; a reference would let the caller read the string
  // after the lock is gone.
  return id_;
}

void ProbeParams::set_instance_id(std::string id) {
  const std::lock_guard lock(mutex_);
  id_ = std::move(id);
}

// ---- StubEditor -----------------------------------------------------------------------------------

std::unique_ptr<plugin::EditorHandle> StubEditor::spawn(const plugin::ParentWindow&, std::shared_ptr<plugin::GuiContext>) {
  return std::make_unique<InertHandle>();
}

// ---- TovixProbeShell ------------------------------------------------------------------------------

plugin::PluginInfo TovixProbeShell::plugin_info() {
  plugin::PluginInfo info;
  info.descriptor = probe_descriptor();
  info.audio_layouts = {plugin::AudioIoLayout{2, 2, {}, {}, ""}, plugin::AudioIoLayout{1, 1, {}, {}, ""}};
  return info;
}

TovixProbeShell::TovixProbeShell() = default;

bool TovixProbeShell::initialize(const plugin::AudioIoLayout&, const plugin::BufferConfig& config, plugin::InitContext&) {
  scope_->set_sample_rate(config.sample_rate);
  // A host may initialise again, for example with a new rate. The existing listing and its id are
  // then kept.
  if (!registration_) register_instance();
  return true;
}

plugin::StateEffect TovixProbeShell::state_loaded(bool) {
  // An empty loaded id also differs from the registered one, so it too leads to a new listing,
  // with no id offered.
  if (registration_ && params_->instance_id() != registration_->id()) {
    registration_.reset();  // the old listing goes first, so that its id may be offered again
    register_instance();
  }
  return plugin::StateEffect::Taken;
}

void TovixProbeShell::register_instance() {
  std::optional<std::string> preferred;
  if (std::string stored = params_->instance_id(); !stored.empty()) preferred = std::move(stored);
  mcp_bridge::InstanceHandle handle = mcp_bridge::register_monitor(scope_, std::string(PROBE_NAME), std::move(preferred));
  // The bridge may grant another id than the one offered, as when a second copy of the project's
  // probe is live. Storing the granted one makes the next save carry it and lets `state_loaded`
  // see no difference.
  params_->set_instance_id(handle.id());
  scope_->set_label(std::string(SCOPE_LABEL_PREFIX) + handle.id());
  // Comes last because the handle is moved from here, and the lines above still read its id.
  registration_.emplace(std::move(handle));
}

plugin::ProcessStatus TovixProbeShell::process(plugin::Buffer& buffer, plugin::AuxBuffers&, plugin::ProcessContext&) {
  if (buffer.channels() == 1) scope_->push_samples(buffer.channel(0), std::nullopt);
  else if (buffer.channels() == 2) scope_->push_samples(buffer.channel(0), buffer.channel(1));
  return plugin::ProcessStatus::normal();
}

std::optional<std::string> TovixProbeShell::registered_id() const {
  if (!registration_) return std::nullopt;
  return registration_->id();
}

}  // namespace tovix::probe_shell
