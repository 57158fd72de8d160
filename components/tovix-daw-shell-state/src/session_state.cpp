#include "tovix/daw_shell_state/session_state.hpp"

#include <set>
#include <string_view>

namespace tovix::daw_shell_state {

std::vector<std::uint8_t> TovixSessionStateV1::to_json_bytes() const {
  std::string text;
  text.reserve(128);
  json::TextWriter writer(text, json::Style::Compact);
  json::write_text<TovixSessionStateV1>(*this, writer);
  return {text.begin(), text.end()};
}

json::Result<TovixSessionStateV1> TovixSessionStateV1::from_json_bytes(std::span<const std::uint8_t> bytes) {
  return from_json_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

json::Result<TovixSessionStateV1> TovixSessionStateV1::from_json_text(std::string_view text) {
  if (text.size() > MAX_SESSION_BYTES) return std::unexpected(json::Error(too_large_message(text.size())));
  return json::from_text<TovixSessionStateV1>(text);
}

std::string too_large_message(std::size_t bytes) {
  return "session record too large: " + std::to_string(bytes) + " bytes (limit " + std::to_string(MAX_SESSION_BYTES) + ")";
}

}  // namespace tovix::daw_shell_state

namespace tovix::json {

using daw_shell_state::TovixSessionStateV1;

namespace {

// The record's reader is its Record's, with two rules of its own for the outside bytes it reads:
// a key given twice is refused whatever it is (a Record refuses only its own fields twice, and
// skips unknown keys), and the record's object is the first of the levels counted, unknown
// members' values included, so 127 levels read and 128 do not.
class SessionRecordDescriptor final : public Descriptor<TovixSessionStateV1> {
 public:
  static constexpr std::size_t FIELDS = 4;

  SessionRecordDescriptor()
      : record_("TovixSessionStateV1",
                {
                    field("schema_version", &TovixSessionStateV1::schema_version),
                    field("tovix", &TovixSessionStateV1::tovix),
                    field("slot_values", &TovixSessionStateV1::slot_values).defaulted(),
                    field("instance_id", &TovixSessionStateV1::instance_id).defaulted(),
                }) {}

  [[nodiscard]] Result<TovixSessionStateV1> read(View v, ReadContext ctx) const override {
    if (Status deep = check_depth(v, ReadContext{ctx.mode, ctx.depth + 1}); !deep)
      return std::unexpected(std::move(deep.error()));
    if (!v.is_object()) return record_.read(v, ctx);
    Result<ReadContext> inner = enter(v, ctx);
    if (!inner) return std::unexpected(std::move(inner.error()));
    TovixSessionStateV1 out{};
    Record<TovixSessionStateV1>::FieldSet seen(FIELDS);
    std::set<std::string_view, std::less<>> keys;
    Status st = detail::each_member(v, [&](const Member& m) -> Status {
      if (!keys.insert(m.key).second) return std::unexpected(Error(duplicate_field(m.key), m.key_position));
      return record_.read_member(m, *inner, out, seen);
    });
    if (st) st = record_.finish_members(seen, out, v.position());
    if (!st) return std::unexpected(std::move(st.error()));
    return out;
  }
  [[nodiscard]] OrderedJson write(const TovixSessionStateV1& value) const override { return record_.write(value); }
  void write_text(const TovixSessionStateV1& value, TextWriter& out) const override { record_.write_text(value, out); }
  [[nodiscard]] Json schema(SchemaGen& gen) const override { return record_.schema(gen); }
  [[nodiscard]] std::string_view name() const noexcept override { return record_.name(); }

 private:
  Record<TovixSessionStateV1> record_;
};

}  // namespace

const Descriptor<TovixSessionStateV1>& Describe<TovixSessionStateV1>::get() {
  static const SessionRecordDescriptor d;
  return d;
}

}  // namespace tovix::json
