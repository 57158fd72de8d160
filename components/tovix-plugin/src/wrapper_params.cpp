// The parameters and state extensions.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tovix/plugin/state.hpp"
#include "wrapper.hpp"

namespace tovix::plugin::detail {
namespace {

clap_param_info_flags clap_flags(const FloatParam& param) noexcept {
  const ParamFlags& f = param.flags();
  clap_param_info_flags flags = 0;
  if (!f.non_automatable && !f.read_only) flags |= CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_MODULATABLE;
  if (f.hidden) flags |= CLAP_PARAM_IS_HIDDEN;
  if (f.read_only) flags |= CLAP_PARAM_IS_READONLY;
  const FloatRange r = param.range();
  // Hosts read "stepped" as whole-number values, so only unit steps between whole numbers say so.
  const bool whole_steps = param.step_size() && *param.step_size() == 1.0f && std::trunc(r.min) == r.min &&
                           std::trunc(r.max) == r.max;
  if (f.bypass) flags |= CLAP_PARAM_IS_BYPASS | CLAP_PARAM_IS_STEPPED;
  if (whole_steps) flags |= CLAP_PARAM_IS_STEPPED;
  if (f.enumerated && (whole_steps || f.bypass)) flags |= CLAP_PARAM_IS_ENUM;
  return flags;
}

}  // namespace

const ParamSlot* Wrapper::slot_by_id(clap_id id, void* cookie) const noexcept {
  // A cookie is ours only if it points at one of our slots; a host may send anything.
  if (cookie != nullptr && !slots_.empty()) {
    const auto base = reinterpret_cast<std::uintptr_t>(slots_.data());
    const auto at = reinterpret_cast<std::uintptr_t>(cookie);
    if (at >= base && at < base + slots_.size() * sizeof(ParamSlot) && (at - base) % sizeof(ParamSlot) == 0) {
      const ParamSlot& slot = slots_[(at - base) / sizeof(ParamSlot)];
      if (slot.numeric_id == id) return &slot;
    }
  }
  const auto it = std::lower_bound(slot_by_numeric_.begin(), slot_by_numeric_.end(), std::pair<clap_id, std::uint32_t>(id, 0));
  if (it == slot_by_numeric_.end() || it->first != id) return nullptr;
  return &slots_[it->second];
}

const ParamSlot* Wrapper::slot_by_param(const FloatParam& param) const noexcept {
  const auto it = slot_by_pointer_.find(&param);
  return it != slot_by_pointer_.end() ? &slots_[it->second] : nullptr;
}

// ---- the list hosts see -----------------------------------------------------------------------------

std::vector<HostParam> Wrapper::build_host_list() const {
  const auto all = static_cast<std::uint32_t>(slots_.size());
  const auto own = [this](const ParamSlot& slot) {
    return HostParam{slot.index, slot.entry.param->name(), slot.entry.group};
  };
  std::vector<HostParam> list;
  if (!info_view_) {
    list.reserve(all);
    for (const ParamSlot& slot : slots_) list.push_back(own(slot));
    return list;
  }
  try {
    // A hook that names a parameter twice, or a position that is none, shows it once / not at all:
    // a host must never meet one id twice.
    const std::uint32_t count = std::min(info_view_->count(all), all);
    std::vector<bool> taken(all, false);
    list.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::optional<std::uint32_t> at = info_view_->param_at(i, all);
      if (!at || *at >= all || taken[*at]) continue;
      taken[*at] = true;
      const ParamSlot& slot = slots_[*at];
      HostParam entry = own(slot);
      info_view_->describe(ParamView{&slot.entry, slot.index, slot.numeric_id}, entry.name, entry.module);
      list.push_back(std::move(entry));
    }
    return list;
  } catch (...) {
    list.clear();
    for (const ParamSlot& slot : slots_) list.push_back(own(slot));
    return list;
  }
}

void Wrapper::rescan_params(std::uint32_t flags) noexcept {
  if (flags != 0 && host_params_ != nullptr && host_params_->rescan != nullptr) host_params_->rescan(host_, flags);
}

bool Wrapper::check_param_list() noexcept {
  const Phase phase = phase_.load(std::memory_order_acquire);
  if (phase == Phase::Created) return false;
  const bool active = phase == Phase::Active || phase == Phase::Processing;
  try {
    std::vector<HostParam> next = build_host_list();
    if (next == host_list_) {
      list_waits_ = false;  // changed and changed back before the deactivation
      return false;
    }
    const bool same_params = std::equal(next.begin(), next.end(), host_list_.begin(), host_list_.end(),
                                        [](const HostParam& a, const HostParam& b) { return a.slot == b.slot; });
    if (same_params) {
      // Names and modules: CLAP lets them change at any time, taking effect at once.
      host_list_ = std::move(next);
      rescan_params(CLAP_PARAM_RESCAN_INFO);
      return true;
    }
    if (!active) {
      host_list_ = std::move(next);
      rescan_params(CLAP_PARAM_RESCAN_ALL);
      return true;
    }
    // Parameters added, removed or moved while active: the host keeps its list until the
    // deactivation of the restart asked for here.
    list_waits_ = true;
    request_restart();
    return true;
  } catch (...) {
    return false;
  }
}

void Wrapper::switch_param_list() noexcept {
  if (!list_waits_ && !rescan_all_waits_) return;
  list_waits_ = false;
  rescan_all_waits_ = false;
  try {
    host_list_ = build_host_list();
  } catch (...) {
  }
  rescan_params(CLAP_PARAM_RESCAN_ALL);
}

void Wrapper::param_list_changed() noexcept {
  if (phase_.load(std::memory_order_acquire) == Phase::Created) return;  // init builds the list
  if (is_main_thread()) {
    check_param_list();
    return;
  }
  // One check waiting on the main thread covers every change made before it runs.
  if (list_check_posted_.exchange(true, std::memory_order_acq_rel)) return;
  if (!schedule_main(MainTask{MainTask::Kind::ParamListChanged, 0, {}}))
    list_check_posted_.store(false, std::memory_order_release);
}

void Wrapper::request_restart() noexcept {
  if (restart_asked_ || host_->request_restart == nullptr) return;
  restart_asked_ = true;  // before the call: a host that restarts inside it clears it again
  ++restart_calls_;
  host_->request_restart(host_);
  --restart_calls_;
}

void GuiContextImpl::param_list_changed() {
  std::unique_lock lock(mutex_);
  if (wrapper_ == nullptr) return;
  if (wrapper_->is_main_thread()) {
    // The check runs now and may ask for a restart that the host carries out inside the request,
    // using this context again: nothing of it is held meanwhile. The instance goes away on the
    // main thread only, so not while this runs there.
    Wrapper* wrapper = wrapper_;
    lock.unlock();
    wrapper->param_list_changed();
    return;
  }
  wrapper_->param_list_changed();
}

// ---- the parameters extension -------------------------------------------------------------------------

std::uint32_t Wrapper::params_count() noexcept { return static_cast<std::uint32_t>(host_list_.size()); }

bool Wrapper::params_get_info(std::uint32_t index, clap_param_info_t* info) noexcept {
  if (info == nullptr || index >= host_list_.size()) return false;
  const HostParam& shown = host_list_[index];
  const ParamSlot& slot = slots_[shown.slot];
  const FloatParam& param = *slot.entry.param;
  std::memset(info, 0, sizeof *info);
  info->id = slot.numeric_id;
  info->flags = clap_flags(param);
  info->cookie = const_cast<ParamSlot*>(&slot);
  info->min_value = param.range().min;
  info->max_value = param.range().max;
  info->default_value = param.default_value();
  copy_text(info->name, CLAP_NAME_SIZE, shown.name);
  copy_text(info->module, CLAP_PATH_SIZE, shown.module);
  return true;
}

bool Wrapper::params_get_value(clap_id id, double* value) noexcept {
  const ParamSlot* slot = slot_by_id(id, nullptr);
  if (slot == nullptr || value == nullptr) return false;
  *value = slot->entry.param->unmodulated_value();
  return true;
}

bool Wrapper::params_value_to_text(clap_id id, double value, char* buffer, std::uint32_t capacity) noexcept {
  const ParamSlot* slot = slot_by_id(id, nullptr);
  if (slot == nullptr || buffer == nullptr || capacity == 0 || !std::isfinite(value)) return false;
  try {
    copy_text(buffer, capacity, slot->entry.param->value_to_text(static_cast<float>(value)));
    return true;
  } catch (...) {
    return false;
  }
}

bool Wrapper::params_text_to_value(clap_id id, const char* text, double* value) noexcept {
  const ParamSlot* slot = slot_by_id(id, nullptr);
  if (slot == nullptr || text == nullptr || value == nullptr) return false;
  try {
    const std::optional<float> v = slot->entry.param->text_to_value(std::string_view(text, strnlen(text, 4096)));
    if (!v) return false;
    *value = *v;
    return true;
  } catch (...) {
    return false;
  }
}

bool Wrapper::state_save(const clap_ostream_t* stream) noexcept {
  check_main_thread("state.save");
  // Before init there are no parameters yet: a state saved now would hold none of them.
  if (phase_.load(std::memory_order_acquire) == Phase::Created) return false;
  try {
    StateRecord record;
    record.version = info_.descriptor.version;
    for (const ParamSlot& slot : slots_) record.params.emplace(slot.entry.id, slot.entry.param->unmodulated_value());
    if (params_) record.fields = params_->save_fields();
    const std::string text = encode_state(record);
    const auto written =
        write_stream(stream, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    if (!written) {
      log(LogSeverity::Error, std::string("state save: ") + std::string(stream_error_text(written.error())));
      return false;
    }
    known_fields_ = std::move(record.fields);
    return true;
  } catch (const std::exception& e) {
    log(LogSeverity::Error, std::string("state save: ") + e.what());
    return false;
  }
}

bool Wrapper::state_load(const clap_istream_t* stream) noexcept {
  check_main_thread("state.load");
  // Before init nothing could take the values, and the host may not be called yet.
  if (phase_.load(std::memory_order_acquire) == Phase::Created) return false;
  try {
    const auto bytes = read_stream(stream);
    if (!bytes) {
      log(LogSeverity::Error, std::string("state load: ") + std::string(stream_error_text(bytes.error())));
      return false;
    }
    auto record = decode_state({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
    if (!record) {
      log(LogSeverity::Error, "state load: " + record.error());
      return false;
    }
    const Phase phase = phase_.load(std::memory_order_acquire);
    const bool active = phase == Phase::Active || phase == Phase::Processing;
    for (const auto& [id, value] : record->params) {
      const auto it = slot_by_text_.find(id);
      if (it == slot_by_text_.end()) continue;  // a parameter this version no longer has
      FloatParam& param = *slots_[it->second].entry.param;
      param.set_plain_value(value);
      if (!active) param.smoothed.reset(param.value());
    }
    if (params_) params_->load_fields(record->fields);
    StateEffect effect = StateEffect::AtActivation;
    try {
      effect = plugin_->state_loaded(active);
    } catch (const std::exception& e) {
      log(LogSeverity::Error, std::string("state load: ") + e.what());
    }
    schedule_main(MainTask{MainTask::Kind::RescanParams, CLAP_PARAM_RESCAN_VALUES, {}});
    schedule_main(MainTask{MainTask::Kind::ParamValuesChanged, 0, {}});
    // A plug-in that reads its fields only when it is initialised is restarted, once: not for
    // the fields it holds already, nor while the restart it asked for is under way (a host may
    // restart and load its state again inside the request).
    const bool held = known_fields_ && *known_fields_ == record->fields;
    known_fields_ = std::move(record->fields);
    if (active && effect == StateEffect::AtActivation && !held && restart_calls_ == 0) request_restart();
    return true;
  } catch (const std::exception& e) {
    log(LogSeverity::Error, std::string("state load: ") + e.what());
    return false;
  }
}

// ---- extension tables -----------------------------------------------------------------------------

const clap_plugin_params_t PARAMS_EXTENSION = {
    [](const clap_plugin_t* p) noexcept -> std::uint32_t {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr ? w->params_count() : 0;
    },
    [](const clap_plugin_t* p, std::uint32_t index, clap_param_info_t* info) noexcept {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr && w->params_get_info(index, info);
    },
    [](const clap_plugin_t* p, clap_id id, double* value) noexcept {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr && w->params_get_value(id, value);
    },
    [](const clap_plugin_t* p, clap_id id, double value, char* buffer, std::uint32_t capacity) noexcept {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr && w->params_value_to_text(id, value, buffer, capacity);
    },
    [](const clap_plugin_t* p, clap_id id, const char* text, double* value) noexcept {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr && w->params_text_to_value(id, text, value);
    },
    [](const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out) noexcept {
      if (Wrapper* w = Wrapper::from(p)) w->flush(in, out);
    },
};

const clap_plugin_state_t STATE_EXTENSION = {
    [](const clap_plugin_t* p, const clap_ostream_t* stream) noexcept {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr && w->state_save(stream);
    },
    [](const clap_plugin_t* p, const clap_istream_t* stream) noexcept {
      Wrapper* w = Wrapper::from(p);
      return w != nullptr && w->state_load(stream);
    },
};

}  // namespace tovix::plugin::detail
