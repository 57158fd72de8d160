/*
 * Builds the slot parameters a host automates, and turns the session bytes into a text field and
 * back. The parameters' text formatters share one value-format cell, so storing a new table there
 * changes the text of existing parameters without rebuilding them. Saving writes the session as a
 * JSON array of byte values; loading parses that text first and replaces the session only when the
 * whole of it reads. A mutex guards the session bytes.
 */
#include "tovix/plugin_framework_changes/host_params.hpp"

#include <charconv>

#include "tovix/numeric/rules.hpp"

namespace tovix::plugin_framework_changes {

namespace {

constexpr float SLOT_SMOOTHING_MS = 10.0f;

bool is_json_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string_view slot_stable_id(HostSlot slot) noexcept { return wire::slot_spec(slot).name; }

std::string session_field_text(std::span<const std::uint8_t> bytes) {
  std::string text;
  // A byte takes at most four characters, three digits and a comma, and the brackets take two. The
  // bytes 0 and 255 give "[0,255]", 7 characters within the 10 reserved.
  text.reserve(2 + bytes.size() * 4);
  text += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += ',';
    // Three digits hold 255, the largest byte, so to_chars cannot run out of room and ec needs no
    // check.
    char digits[3];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned>(bytes[i]));
    text.append(digits, end);
  }
  text += ']';
  return text;
}

// Returns nothing unless the whole text is one array of byte values; "[]" succeeds with an empty
// vector, which callers must tell apart from a refusal.
std::optional<std::vector<std::uint8_t>> session_bytes_from_field(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  const auto skip_space = [&] {
    while (i < n && is_json_space(text[i])) ++i;
  };
  skip_space();
  if (i == n || text[i] != '[') return std::nullopt;
  ++i;
  std::vector<std::uint8_t> bytes;
  skip_space();
  if (i < n && text[i] == ']') {
    ++i;
  } else {
    for (;;) {
      // A JSON integer from 0 to 255: no fraction or exponent, no leading zeros, a minus sign
      // only before 0.
      if (i + 1 < n && text[i] == '-' && text[i + 1] == '0') ++i;
      // This also refuses a trailing comma: after "[1," the next character is ']', not a digit.
      if (i == n || text[i] < '0' || text[i] > '9') return std::nullopt;
      if (text[i] == '0' && i + 1 < n && text[i + 1] >= '0' && text[i + 1] <= '9') return std::nullopt;
      unsigned value = 0;
      while (i < n && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        // Checking inside the loop bounds the product, so a long run of digits cannot overflow:
        // "2560" is refused at its third digit, when the value is 256.
        if (value > 255) return std::nullopt;
        ++i;
      }
      bytes.push_back(static_cast<std::uint8_t>(value));
      skip_space();
      if (i == n) return std::nullopt;
      if (text[i] == ']') {
        ++i;
        break;
      }
      if (text[i] != ',') return std::nullopt;
      ++i;
      skip_space();
    }
  }
  skip_space();
  if (i != n) return std::nullopt;
  return bytes;
}

std::unique_ptr<plugin::FloatParam> slot_param(HostSlot slot, std::shared_ptr<const ValueFormatCell> formats) {
  const wire::SlotSpec& row = wire::slot_spec(slot);
  auto [to_text, to_value] = host_formatters(slot, std::move(formats));
  plugin::FloatParamSettings settings;
  settings.name = std::string(row.label);
  settings.default_value = row.default_value;
  settings.range = plugin::FloatRange{0.0f, 1.0f};
  settings.smoothing = plugin::Smoothing::linear(SLOT_SMOOTHING_MS);
  settings.value_to_text = std::move(to_text);
  settings.text_to_value = std::move(to_value);
  return std::make_unique<plugin::FloatParam>(std::move(settings));
}

TovixParams::TovixParams() : value_formats_(std::make_shared<ValueFormatCell>(SlotValueFormatTable::defaults())) {
  for (const wire::SlotSpec& row : wire::SLOTS) slot_params_[index(row.slot)] = slot_param(row.slot, value_formats_);
}

void TovixParams::set_value_formats_from_spec(const spec::TovixSpec& spec) {
  value_formats_->store(SlotValueFormatTable::from_spec(spec));
}

std::vector<std::uint8_t> TovixParams::session_bytes() const {
  const std::lock_guard lock(session_mutex_);
  return session_;
}

void TovixParams::set_session_bytes(std::vector<std::uint8_t> bytes) {
  const std::lock_guard lock(session_mutex_);
  session_ = std::move(bytes);
}

std::vector<plugin::ParamEntry> TovixParams::param_list() {
  std::vector<plugin::ParamEntry> list;
  list.reserve(wire::HOST_SLOT_COUNT);
  for (const wire::SlotSpec& row : wire::SLOTS)
    list.push_back(plugin::ParamEntry{std::string(row.name), slot_params_[index(row.slot)].get(), std::string()});
  // The entries hold raw pointers to parameters this object owns, so the list must not be used
  // after the object is gone.
  return list;
}

std::map<std::string, std::string> TovixParams::save_fields() {
  std::map<std::string, std::string> fields;
  try {
    std::string text;
    {
      const std::lock_guard lock(session_mutex_);
      text = session_field_text(session_);
    }
    fields.emplace(SESSION_FIELD_KEY, std::move(text));
  } catch (const std::bad_alloc&) {
    fields.clear();
  }
  return fields;
}

void TovixParams::load_fields(const std::map<std::string, std::string>& fields) {
  for (const auto& [key, text] : fields) {
    if (key != SESSION_FIELD_KEY) continue;
    std::optional<std::vector<std::uint8_t>> bytes = session_bytes_from_field(text);
    // A text that does not parse leaves the current session untouched, as does a map without the
    // session key.
    if (bytes) set_session_bytes(std::move(*bytes));
  }
}

}  // namespace tovix::plugin_framework_changes
