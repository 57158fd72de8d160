// `ArgName`: the name of a numeric leaf argument, an owned text. It is the key of node-graph
// argument maps and of parameter targets and orders byte-wise by its text. It does not check
// that any op has an argument of that name; the records that hold it do.
#pragma once

#include <compare>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "tovix/json/json.hpp"

namespace tovix::dsp_ir {

class ArgName {
 public:
  ArgName() = default;
  explicit ArgName(std::string text) : text_(std::move(text)) {}
  explicit ArgName(std::string_view text) : text_(text) {}
  explicit ArgName(const char* text) : text_(text) {}

  [[nodiscard]] const std::string& str() const noexcept { return text_; }
  [[nodiscard]] std::string_view view() const noexcept { return text_; }

  // std::string compares its bytes as unsigned char, so this is byte order ("Gain" < "cutoff").
  friend bool operator==(const ArgName&, const ArgName&) = default;
  friend std::strong_ordering operator<=>(const ArgName& a, const ArgName& b) noexcept {
    return a.text_.compare(b.text_) <=> 0;
  }

 private:
  std::string text_;
};

// Display: the text itself (cutoff).
[[nodiscard]] inline std::string to_string(const ArgName& name) {
  return name.str();
}
// Debug: ArgName("cutoff"), the text debug-quoted.
[[nodiscard]] std::string debug_string(const ArgName& name);

}  // namespace tovix::dsp_ir

// JSON form: the text as a string, read back as given (whether an op has it is checked by the
// records that hold the name).
template <>
struct tovix::json::Describe<tovix::dsp_ir::ArgName> {
  static const tovix::json::Descriptor<tovix::dsp_ir::ArgName>& get();
};

// Maps keyed by argument name (the argument maps of nodes): a JSON object whose keys are the
// names, read and written like a map of strings; entries are written in the byte order of the
// names ("Gain", "cutoff", "q").
template <class U>
struct tovix::json::Describe<std::map<tovix::dsp_ir::ArgName, U>> {
  using Map = std::map<tovix::dsp_ir::ArgName, U>;
  using TextMap = std::map<std::string, U>;

  static const tovix::json::Descriptor<Map>& get() {
    static const auto d = tovix::json::Custom<Map>(
        "",
        [](tovix::json::View v, tovix::json::ReadContext ctx) -> tovix::json::Result<Map> {
          Map out;
          auto st = tovix::json::read_entries<U>(v, ctx, [&out](std::string_view key, U&& value) {
            out.insert_or_assign(tovix::dsp_ir::ArgName(std::string(key)), std::move(value));
          });
          if (!st) return std::unexpected(std::move(st.error()));
          return out;
        },
        [](const Map& map) {
          tovix::json::OrderedJson out = tovix::json::OrderedJson::object();
          for (const auto& [key, value] : map) out[key.str()] = tovix::json::write<U>(value);
          return out;
        },
        [](tovix::json::SchemaGen& gen) { return tovix::json::schema_use<TextMap>(gen); })
        .text_writer([](const Map& map, tovix::json::TextWriter& out) {
          out.begin_object();
          for (const auto& [key, value] : map) {
            out.key(key.str());
            tovix::json::write_text<U>(value, out);
          }
          out.end_object();
        });
    return d;
  }
};
