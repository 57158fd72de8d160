// Construction, initialisation, reset, deactivation and the main-thread tasks of the plug-in
// object. The per-block path is process.cpp.
#include "tovix/daw_shell/host.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "tovix/daw_shell/live_session.hpp"
#include "tovix/daw_shell/shell_params.hpp"
#include "tovix/daw_shell/surface_summary.hpp"
#include "tovix/mcp_bridge/bridge.hpp"
#include "tovix/observability/log.hpp"
#include "tovix/plugin_framework_changes/automation.hpp"
#include "tovix/plugin_framework_changes/surface.hpp"
#include "tovix/runtime_synth/synth_engine.hpp"
#include "tovix/spec/visual/dsp_bindings.hpp"

namespace tovix::daw_shell {

namespace obs = observability;
namespace pfc = plugin_framework_changes;
namespace dss = daw_shell_state;

namespace {

// The compile options of an instance: its feeds and buses with the given block limit and rate.
runtime::CompileOptions options_for(const dsp_exec::ExternalBuses& feeds,
                                    const std::shared_ptr<dsp_exec::PresenceBus>& presence,
                                    const std::shared_ptr<dsp_exec::ModMotionBus>& mod_motion, std::size_t max_block,
                                    float sample_rate) {
  runtime::CompileOptions options;
  options.external_buses = feeds;
  options.presence = presence;
  options.mod_motion = mod_motion;
  options.max_block = max_block;
  options.sample_rate = sample_rate;
  return options;
}

// A broken invariant of construction: the starter always compiles.
[[noreturn]] void init_graph_failed(const runtime::CompileError& error) {
  const std::string text = "init graph: " + error.message();
  obs::log_panic(text, "tovix_daw_shell::construction");
  std::cerr << text << '\n';
  std::abort();
}

}  // namespace

// ---- Construction -----------------------------------------------------------------------------------

struct TovixAiHost::Parts {
  std::shared_ptr<runtime::TransportClock> clock;
  dsp_exec::ExternalBuses external;
  std::shared_ptr<dsp_exec::PresenceBus> presence;
  std::shared_ptr<dsp_exec::ModMotionBus> mod_motion;
  runtime::CompileOptions options;
  std::shared_ptr<runtime::GraphSwapHandle> engine;
  dss::ActiveSpecCell cell;
  std::vector<spec::SlotSeed> seeds;

  static Parts build(const ShellVariant& variant) {
    install_surface_summary();
    // The starter goes through the binding every applied spec goes through, so a fresh instance
    // has from the start the controls and host parameters an apply of its starter would keep;
    // the seeds put each bound knob where its argument rests.
    const spec::TovixSpec plain = variant.starter();
    spec::TovixSpec starter = plain;
    dss::bind_automation(starter);
    std::vector<spec::SlotSeed> seeds = spec::fresh_slot_seeds(starter, plain);
    auto clock = runtime::TransportClock::new_shared();
    dsp_exec::ExternalBuses external;
    external.feeds.push_back(dsp_exec::ExternalFeed::new_shared());
    auto presence = dsp_exec::PresenceBus::new_shared();
    auto mod_motion = dsp_exec::ModMotionBus::new_shared();
    runtime::CompileOptions options = options_for(external, presence, mod_motion, 512, 48000.0f);
    auto engine = runtime_synth::compile_swap_handle(starter, options, clock);
    if (!engine) init_graph_failed(engine.error());
    dss::ActiveSpecCell cell(std::move(starter), (*engine)->control_bridge());
    return Parts{std::move(clock), std::move(external), std::move(presence), std::move(mod_motion),
                 std::move(options), std::move(*engine), std::move(cell), std::move(seeds)};
  }
};

TovixAiHost::TovixAiHost(ShellVariant variant) : TovixAiHost(variant, Parts::build(variant)) {}

TovixAiHost::TovixAiHost(ShellVariant variant, Parts parts)
    : variant_(variant),
      params_(std::make_shared<pfc::TovixParams>()),
      overlay_(std::make_shared<dss::SlotValueOverlay>()),
      engine_(std::move(parts.engine)),
      clock_(std::move(parts.clock)),
      options_(std::make_shared<SharedCompileOptions>()),
      targets_{engine_, std::move(parts.cell), overlay_, params_, std::make_shared<dss::SharedHistory>(),
               std::make_shared<dss::SessionGuard>()},
      scope_(dss::OutputScope::new_shared()),
      external_(std::move(parts.external)),
      presence_(std::move(parts.presence)),
      mod_motion_(std::move(parts.mod_motion)),
      param_set_(std::make_shared<ShellParams>(targets_)),
      surface_(std::make_shared<HostSurface>(targets_.cell)) {
  options_->options = std::move(parts.options);
  // The starter's knobs start where its arguments rest; no host has read a value yet.
  for (const spec::SlotSeed& seed : parts.seeds) {
    const std::optional<wire::HostSlot> slot = wire::host_slot_from_wire(seed.slot);
    if (slot && std::isfinite(seed.position))
      params_->float_param(*slot).set_normalized_value(static_cast<float>(std::clamp(seed.position, 0.0, 1.0)));
  }
}

TovixAiHost::~TovixAiHost() = default;

plugin::PluginInfo TovixAiHost::plugin_info() { return ShellVariant::instrument().info(); }

std::shared_ptr<plugin::ParamSet> TovixAiHost::params() { return param_set_; }

std::shared_ptr<plugin::ParamInfoView> TovixAiHost::param_info_view(const plugin::HostInfo& host) {
  param_info_ = std::make_shared<pfc::DynamicParamInfo>(host, params_->param_list());
  // The list hosts read from now on is the live spec's: a host that reads it before the first
  // activation sees the one that activation gives.
  {
    const dss::SpecGuard live = targets_.cell.lock();
    params_->set_value_formats_from_spec(*live);
  }
  surface_->set_info(param_info_);
  surface_->publish();
  return param_info_;
}

void TovixAiHost::attach(std::shared_ptr<plugin::GuiContext> context) { surface_->set_context(std::move(context)); }

// ---- State loads ------------------------------------------------------------------------------------

plugin::StateEffect TovixAiHost::state_loaded(bool active) {
  // The framework has set the host's values and the session field. The session runs from now on,
  // whether the host activates again or not; a restart would only lead a host that restarts and
  // loads its state again inside the request round in circles.
  const std::vector<std::uint8_t> stored = params_->session_bytes();
  if (!stored.empty()) {
    auto read = dss::TovixSessionStateV1::from_json_bytes(stored);
    const std::string project_id = read ? read->instance_id : std::string();
    if (!read) {
      // The instance runs its current spec and the bytes are kept; before an activation that is
      // the initialisation's to say.
      if (active) {
        obs::emit(obs::Level::Error, LOG_TARGET, "session blob deserialize failed: " + read.error().message_with_position());
        targets_.session->hold_unreadable(stored);
      }
    } else if (*targets_.cell.lock() == read->tovix) {
      // The spec it runs: only the values come back, as applying the record would give them.
      targets_.overlay->replace(std::move(read->slot_values));
      targets_.session->release();
    } else if (auto applied = dss::apply_session_state(std::move(*read), targets_); !applied) {
      obs::emit(obs::Level::Error, LOG_TARGET, "restoring a loaded session failed: " + applied.error().message());
    }
    take_overlay_values();
    rejoin_bridge(project_id);
  }
  surface_->publish();
  return plugin::StateEffect::Taken;
}

void TovixAiHost::rejoin_bridge(const std::string& project_id) {
  // A host that activates before it loads the project (so the instance registered under a fresh
  // id) still finds the instance under the project's id, as a reopened project should.
  if (!registration_ || project_id == registration_->id() || !mcp_bridge::is_minted_id(project_id)) return;
  registration_.reset();  // the fresh id goes first, so that the project's may be taken
  mcp_bridge::InstanceHandle handle = mcp_bridge::register_instance(
      std::make_shared<LiveSession>(targets_, [surface = surface_] { surface->publish(); }), scope_, project_id);
  const std::string id = handle.id();
  scope_->set_label("tovix-shell:" + id);
  telemetry_.reset();
  telemetry_.emplace(obs::telemetry::register_instance(id, variant_.component));
  instance_id_->set(id);
  registration_.emplace(std::move(handle));
  obs::emit(obs::Level::Info, LOG_TARGET, "instance listed under the loaded project's id",
            {obs::text_field("instance", id), obs::text_field("kind", variant_.component),
             obs::bool_field("reused_persisted_id", id == project_id)});
  if (id != project_id) dss::persist_instance_id(targets_, id, targets_.cell.clone_spec());
}

void TovixAiHost::take_overlay_values() {
  overlay_->drain([this](const dss::SlotValueMap& entries) {
    for (const auto& [key, value] : entries) {
      const std::optional<wire::HostSlot> slot = wire::host_slot_from_wire(key);
      if (slot && value.is_number())
        params_->float_param(*slot).set_normalized_value(
            static_cast<float>(std::clamp(value.get<double>(), 0.0, 1.0)));
    }
  });
}

// ---- Initialisation ---------------------------------------------------------------------------------

bool TovixAiHost::initialize(const plugin::AudioIoLayout& layout, const plugin::BufferConfig& config,
                             plugin::InitContext& context) {
  // The effect runs one stereo engine: a layout wider than two channels would run it once per
  // channel within a block, each channel disturbing the state the next one finds.
  if (variant_.kind == ShellKind::Effect &&
      (layout.main_input_channels > 2 || layout.main_output_channels > 2)) {
    context.log(plugin::LogSeverity::Error, LAYOUT_REFUSED);
    return false;
  }
  gui_ = context.gui_context();
  flush_reset_logs();
  const float rate = config.sample_rate;

  // The host's block size, rate and channel count.
  scratch_.resize(config.max_buffer_size);
  sample_rate_ = rate;
  widener_ = runtime::StereoWidener(rate);
  dry_delay_.reset();
  channel_dry_delays_ = std::vector<runtime::DryDelay>(layout.main_output_channels == 0 ? 2 : layout.main_output_channels);
  runtime::CompileOptions options =
      options_for(external_, presence_, mod_motion_, std::max<std::size_t>(config.max_buffer_size, 64), rate);
  {
    const std::lock_guard lock(options_->mutex);
    options_->options = options;
  }
  engine_->set_compile_options(std::move(options));
  scope_->set_sample_rate(rate);

  // The stored session, brought up to the slot values of the running session first when it still
  // describes it (a re-activation keeps the knob positions the user set since the last apply).
  dss::repersist_session(targets_);
  const std::vector<std::uint8_t> stored = params_->session_bytes();
  std::optional<dss::TovixSessionStateV1> state;
  std::optional<std::string> unreadable;
  if (!stored.empty()) {
    if (auto read = dss::TovixSessionStateV1::from_json_bytes(stored)) state = std::move(*read);
    else unreadable = read.error().message_with_position();
  }
  std::optional<std::string> restored_id;
  if (state && !state->instance_id.empty()) restored_id = state->instance_id;

  // The first activation registers the instance with the bridge. A project's id is outside input:
  // only an id of the minted form is offered.
  const bool first = !registration_.has_value();
  if (first) {
    const std::size_t blob_len = params_->session_bytes().size();
    std::optional<std::string> preferred;
    if (restored_id && mcp_bridge::is_minted_id(*restored_id)) preferred = restored_id;
    mcp_bridge::InstanceHandle handle =
        mcp_bridge::register_instance(std::make_shared<LiveSession>(targets_, [surface = surface_] { surface->publish(); }),
                                      scope_, preferred);
    const std::string id = handle.id();
    scope_->set_label("tovix-shell:" + id);
    obs::init(variant_.component);
    telemetry_.reset();
    telemetry_.emplace(obs::telemetry::register_instance(id, variant_.component));
    obs::emit(obs::Level::Info, LOG_TARGET, "plugin instance initialized",
              {obs::text_field("instance", id), obs::text_field("kind", variant_.component),
               obs::plain_field("sample_rate", json::number_text(rate)),
               obs::plain_field("max_block", std::uint64_t{config.max_buffer_size}),
               obs::bool_field("reused_persisted_id", preferred.has_value()),
               obs::bool_field("restored_session", state.has_value()),
               obs::bool_field("restored_id_empty", state.has_value() && state->instance_id.empty()),
               obs::plain_field("blob_len", std::uint64_t{blob_len})});
    if (state && !preferred) {
      obs::emit(obs::Level::Warn, LOG_TARGET,
                "minted a fresh MCP id despite a restored session — stable id was not reused (device-change churn "
                "source)",
                {obs::text_field("instance", id), obs::bool_field("restored_id_empty", state->instance_id.empty()),
                 obs::plain_field("blob_len", std::uint64_t{blob_len})});
    }
    instance_id_->set(id);
    registration_.reset();
    registration_.emplace(std::move(handle));
  }

  // The engine and the live spec at the host's settings.
  const std::string id = instance_id_->get().value_or(std::string());
  const auto recompile_live = [&] {
    spec::TovixSpec live = targets_.cell.clone_spec();
    if (auto r = runtime_synth::replace_spec(*engine_, live); !r)
      obs::emit(obs::Level::Error, LOG_TARGET, "recompile on init (starter spec) failed: " + r.error().message());
    targets_.cell.set(std::move(live), engine_->control_bridge());
  };
  if (unreadable) {
    obs::emit(obs::Level::Error, LOG_TARGET, "session blob deserialize failed: " + *unreadable);
    targets_.session->hold_unreadable(stored);
    obs::emit(obs::Level::Error, LOG_TARGET,
              "stored session kept: its bytes are not overwritten and travel with the project as "
              "tovix_session_v1_unreadable; the instance runs its current spec",
              {obs::text_field("instance", id), obs::text_field("kind", variant_.component),
               obs::plain_field("blob_len", std::uint64_t{stored.size()})});
    recompile_live();
  } else if (!state) {
    recompile_live();
  } else if (auto applied = dss::apply_session_state(std::move(*state), targets_); !applied) {
    obs::emit(obs::Level::Error, LOG_TARGET, "recompile on init (restored session) failed: " + applied.error().message());
    // The stored spec does not compile: the running spec goes on, at the host's settings.
    recompile_live();
  }

  // The host parameter surface: a change reaches the host before the activation completes.
  {
    const dss::SpecGuard live = targets_.cell.lock();
    params_->set_value_formats_from_spec(*live);
  }
  surface_->publish();

  // A project saved from now on reopens with this instance id.
  if (first && !id.empty() && (!restored_id || *restored_id != id))
    dss::persist_instance_id(targets_, id, targets_.cell.clone_spec());

  last_reported_latency_ = engine_->latency_samples();
  context.set_latency_samples(last_reported_latency_);
  engine_->control_bridge()->set_sample_rate(rate);

  // Seeds and restored slot values reach the host parameters now, before the first block; the
  // smoothers start at them (nothing processes during activation).
  drain_overlay();
  for (std::size_t i = 0; i < wire::HOST_SLOT_COUNT; ++i) {
    plugin::FloatParam& p = params_->float_param(static_cast<wire::HostSlot>(i));
    p.smoothed.reset(p.value());
  }
  audio_overlay_.clear();
  overlay_seen_ = 0;
  // An activation starts with no key held: notes of an earlier activation are not carried into
  // the engine of this one, where a note-off the host may never send would leave them sounding.
  held_notes_.clear();
  installs_seen_ = engine_->lock_engine()->installs();
  // Requests of an earlier activation that never ran must not hold back new ones.
  drain_posted_.store(false, std::memory_order_relaxed);
  reset_posted_.store(false, std::memory_order_relaxed);
  return true;
}

// ---- Reset, deactivation, main-thread tasks ---------------------------------------------------------------

void TovixAiHost::reset() {
  // Audio thread: the log line is written on the main thread.
  pending_resets_.fetch_add(1, std::memory_order_relaxed);
}

void TovixAiHost::deactivate() {
  flush_reset_logs();
  obs::emit(obs::Level::Warn, LOG_TARGET, "host DEACTIVATED this instance (render parked/unloaded)",
            {obs::text_field("instance", instance_id_->get().value_or(std::string())),
             obs::text_field("kind", variant_.component)});
}

void TovixAiHost::flush_reset_logs() {
  for (std::uint32_t n = pending_resets_.exchange(0, std::memory_order_relaxed); n > 0; --n) {
    obs::emit(obs::Level::Info, LOG_TARGET, "host reset",
              {obs::text_field("instance", instance_id_->get().value_or(std::string())),
               obs::text_field("kind", variant_.component)});
  }
}

void TovixAiHost::run_task(const plugin::Task& task) {
  switch (static_cast<ShellTask>(task.kind)) {
    case ShellTask::DrainOverlay:
      drain_posted_.store(false, std::memory_order_relaxed);
      drain_overlay();
      break;
    case ShellTask::LogReset:
      reset_posted_.store(false, std::memory_order_relaxed);
      flush_reset_logs();
      break;
  }
}

void TovixAiHost::drain_overlay() {
  overlay_->drain([this](const dss::SlotValueMap& entries) {
    if (gui_) {
      pfc::apply_slot_values_with_setter(*params_, *gui_, entries);
      return;
    }
    for (const auto& [key, value] : entries) {
      const std::optional<wire::HostSlot> slot = wire::host_slot_from_wire(key);
      if (slot && value.is_number())
        params_->float_param(*slot).set_normalized_value(
            static_cast<float>(std::clamp(value.get<double>(), 0.0, 1.0)));
    }
  });
}

}  // namespace tovix::daw_shell
