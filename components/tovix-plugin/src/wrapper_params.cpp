// The parameters and state extensions.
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

std::uint32_t Wrapper::params_count() noexcept {
  const auto all = static_cast<std::uint32_t>(slots_.size());
  if (!info_view_) return all;
  try {
    return info_view_->count(all);
  } catch (...) {
    return all;
  }
}

bool Wrapper::params_get_info(std::uint32_t index, clap_param_info_t* info) noexcept {
  if (info == nullptr) return false;
  const auto all = static_cast<std::uint32_t>(slots_.size());
  try {
    std::optional<std::uint32_t> at;
    if (index < params_count()) at = info_view_ ? info_view_->param_at(index, all) : std::optional(index);
    if (!at || *at >= all) return false;
    const ParamSlot& slot = slots_[*at];
    const FloatParam& param = *slot.entry.param;
    std::memset(info, 0, sizeof *info);
    info->id = slot.numeric_id;
    info->flags = clap_flags(param);
    info->cookie = const_cast<ParamSlot*>(&slot);
    info->min_value = param.range().min;
    info->max_value = param.range().max;
    info->default_value = param.default_value();
    std::string name = param.name();
    std::string module = slot.entry.group;
    if (info_view_) info_view_->describe(ParamView{&slot.entry, slot.index, slot.numeric_id}, name, module);
    copy_text(info->name, CLAP_NAME_SIZE, name);
    copy_text(info->module, CLAP_PATH_SIZE, module);
    return true;
  } catch (...) {
    return false;
  }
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
    schedule_main(MainTask{MainTask::Kind::RescanParams, CLAP_PARAM_RESCAN_VALUES, {}});
    schedule_main(MainTask{MainTask::Kind::ParamValuesChanged, 0, {}});
    // The plug-in reads its persisted fields when it is initialised: an active instance is
    // restarted so that the loaded state takes effect.
    if (active && host_->request_restart != nullptr) host_->request_restart(host_);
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
