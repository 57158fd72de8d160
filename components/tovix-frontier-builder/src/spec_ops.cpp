// The edit and read transactions on a stored spec.
#include "tovix/frontier_builder/spec_ops.hpp"

#include "tovix/observability/log.hpp"

namespace tovix::frontier_builder {

std::string SoftFail::to_text() const {
  std::string out = R"({"errors":[)";
  // Supplies the quotes and escaping, so any message text keeps the JSON valid: the message bad
  // range gives {"errors":["bad range"]}.
  json::append_string_literal(out, message);
  out += "]}";
  return out;
}

std::string output_not_convertible_text(std::string_view reason) {
  std::string out = "output serialization failed — ";
  out += reason;
  return out;
}

std::string internal_error_text(std::string_view reason) {
  std::string out = "internal error: ";
  out += reason;
  return out;
}

// Must be called from inside a catch block, since it takes its text from the exception currently
// being handled. It logs the failure with the location and returns the text for the caller.
std::string internal_failure_text(std::string_view where) {
  const std::string what = exception_text(std::current_exception());
  observability::log_panic(what, where);
  return internal_error_text(what);
}

namespace detail {

ToolOutcome edit_spec_json(const SpecStoreHandle& store, std::string_view spec_id,
                           const JsonEdit& edit) {
  // Held until return, so reading, editing and writing back form one step and no other holder of
  // the lock can slip a change in between.
  auto lock = store->lock();
  if (lock.poisoned()) return ToolOutcome::error(std::string(STORE_POISONED_INTERNAL));
  // Everything up to the store's update works on a copy: a failure there ends this call only.
  std::optional<spec::TovixSpec> working;
  std::string reply;
  try {
    auto copy = lock->get(spec_id);
    if (!copy) return ToolOutcome::error(copy.error().message());
    working = std::move(*copy);
    auto value = edit(*working);
    // A refusal by the edit itself goes back as ordinary text carrying the errors JSON, not as an
    // error outcome, and the store is not updated.
    if (!value) return ToolOutcome::text(value.error().to_text());
    // The reply is fully printed before the store changes, so a serialization exception cannot
    // leave an edit stored while the caller is told it failed.
    reply = json::print(with_diagnostics(std::move(*value), *working));
  } catch (...) {
    // The operation worked on a copy: the store is left as it was.
    return ToolOutcome::error(internal_failure_text("spec edit transaction"));
  }
  if (auto stored = lock->update(spec_id, std::move(*working)); !stored) {
    return ToolOutcome::error("update spec in place: " + stored.error().message());
  }
  return ToolOutcome::text(std::move(reply));
}

std::expected<void, std::string> read_spec_with(const SpecStoreHandle& store,
                                                std::string_view spec_id, const SpecRead& read) {
  auto lock = store->lock();
  if (lock.poisoned()) return std::unexpected(std::string(STORE_POISONED_INTERNAL));
  try {
    auto working = lock->get(spec_id);
    if (!working) return std::unexpected(working.error().message());
    // Runs with the lock still held, so a slow callback delays other users of the store.
    read(*working);
  } catch (...) {
    return std::unexpected(internal_failure_text("spec read transaction"));
  }
  return {};
}

}  // namespace detail

}  // namespace tovix::frontier_builder
