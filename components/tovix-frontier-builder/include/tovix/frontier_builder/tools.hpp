// The tool contract: what every MCP tool of a plug-in instance is, how a registry holds tools by
// name, and the generic pieces of a typed tool (reading its arguments, describing them as a JSON
// Schema, writing its reply).
//
// Index
//   ToolDescription, ToolOutcome, ToolFamily   a tool's self-description, result and audience
//   ToolExecutor, ToolRegistry                 the tool interface and the name-to-tool table
//   SpecIdInput, NoInput, NoOutput             the shared input and output records
//   parse_input, input_schema_for              arguments in, schema out (one per input type)
//   execute_typed                              the steps of a typed tool's `execute`
//
// Texts fixed here: "{tool}: invalid input — {reason}" and "{tool}: output serialization failed
// — {reason}". A registry and its tools are used by one thread at a time; tools reach shared state
// only through handles that carry their own locks.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tovix/json/json.hpp"
#include "tovix/spec/spec.hpp"

namespace tovix::frontier_builder {

// ---- Description, outcome, family --------------------------------------------------------------

struct ToolDescription {
  std::string name;         // as clients call it; unique within a registry
  std::string description;  // shown to the AI client
  json::Json input_schema;  // the JSON Schema of the arguments object

  friend bool operator==(const ToolDescription&, const ToolDescription&) = default;
};

// The result of one execution.
struct ToolOutcome {
  struct Text {  // the reply, JSON text as a rule
    std::string text;
  };
  struct Error {  // a failure message for the client
    std::string text;
  };
  struct Proposed {  // a complete spec handed back as the final result (propose_spec only)
    spec::TovixSpec spec;
  };
  std::variant<Text, Error, Proposed> data;

  [[nodiscard]] static ToolOutcome text(std::string t) { return {Text{std::move(t)}}; }
  [[nodiscard]] static ToolOutcome error(std::string t) { return {Error{std::move(t)}}; }
  [[nodiscard]] static ToolOutcome proposed(spec::TovixSpec s) { return {Proposed{std::move(s)}}; }

  [[nodiscard]] bool is_text() const noexcept { return data.index() == 0; }
  [[nodiscard]] bool is_error() const noexcept { return data.index() == 1; }
  [[nodiscard]] bool is_proposed() const noexcept { return data.index() == 2; }
  // The text of a Text or Error outcome; empty for Proposed.
  [[nodiscard]] const std::string& message() const noexcept;
};

// The kind of instance a tool is meant for. Messages name them "any", "synth", "effect".
enum class ToolFamily : std::uint8_t { Any = 0, Synth = 1, Effect = 2 };

[[nodiscard]] std::string_view name_of(ToolFamily family) noexcept;

// ---- Tools and registries ----------------------------------------------------------------------

// One MCP tool. It holds only what its body needs (nothing, a spec-store handle, an audio-probe
// wiring, an instance id) and builds its description afresh on every call.
class ToolExecutor {
 public:
  ToolExecutor() = default;
  ToolExecutor(const ToolExecutor&) = delete;
  ToolExecutor& operator=(const ToolExecutor&) = delete;
  virtual ~ToolExecutor() = default;

  [[nodiscard]] virtual ToolDescription description() const = 0;
  // Runs one call. The arguments belong to the caller; the tool copies what it needs.
  [[nodiscard]] virtual ToolOutcome execute(const json::Json& arguments) const = 0;
  // Every tool but the instrument-only ones is usable anywhere.
  [[nodiscard]] virtual ToolFamily family() const { return ToolFamily::Any; }
  // The name of the tool's description. A tool with a fixed name answers it without building its
  // description: registries learn the names of their tools on every request.
  [[nodiscard]] virtual std::string name() const { return description().name; }
};

// Tools by name. Owns its tools and destroys them with itself.
class ToolRegistry {
 public:
  ToolRegistry() = default;
  ToolRegistry(ToolRegistry&&) noexcept = default;
  ToolRegistry& operator=(ToolRegistry&&) noexcept = default;

  // Keeps the tool under its name (`name()`, the name of its description); a tool already
  // registered under the name is destroyed and replaced.
  void register_tool(std::unique_ptr<ToolExecutor> tool);
  template <class T, class... A>
  void emplace(A&&... args) {
    register_tool(std::make_unique<T>(std::forward<A>(args)...));
  }

  // The tool registered under exactly this name (byte for byte), or null.
  [[nodiscard]] const ToolExecutor* get(std::string_view name) const;
  // Every tool's description, asked anew, sorted by name in ascending byte order.
  [[nodiscard]] std::vector<ToolDescription> descriptions() const;
  // The registered names in ascending byte order.
  [[nodiscard]] std::vector<std::string> names() const;
  [[nodiscard]] std::size_t size() const noexcept { return tools_.size(); }

 private:
  std::map<std::string, std::unique_ptr<ToolExecutor>, std::less<>> tools_;
};

// ---- Shared records ----------------------------------------------------------------------------

// The input of tools that take one registered spec id and nothing else.
struct SpecIdInput {
  std::string spec_id;
  friend bool operator==(const SpecIdInput&, const SpecIdInput&) = default;
};

// The input of tools that take nothing: only an empty object (or empty array) reads.
struct NoInput {
  friend bool operator==(const NoInput&, const NoInput&) = default;
};

// An output without fields, written as {}.
struct NoOutput {
  friend bool operator==(const NoOutput&, const NoOutput&) = default;
};

// ---- Failure texts -----------------------------------------------------------------------------

// "{tool}: invalid input — {reason}"
[[nodiscard]] std::string invalid_input_text(std::string_view tool, std::string_view reason);
// "{tool}: output serialization failed — {reason}"
[[nodiscard]] std::string serialization_failed_text(std::string_view tool, std::string_view reason);
// The text of an exception for error replies: its what(), or a fixed text for other types.
[[nodiscard]] std::string exception_text(const std::exception_ptr& failure);

}  // namespace tovix::frontier_builder

namespace tovix::json {
template <>
struct Describe<frontier_builder::SpecIdInput> {
  static const Descriptor<frontier_builder::SpecIdInput>& get();
};
template <>
struct Describe<frontier_builder::NoInput> {
  static const Descriptor<frontier_builder::NoInput>& get();
};
template <>
struct Describe<frontier_builder::NoOutput> {
  static const Descriptor<frontier_builder::NoOutput>& get();
};
}  // namespace tovix::json

namespace tovix::frontier_builder {

// ---- Typed tools -------------------------------------------------------------------------------

// Reads the arguments as the input record: an object by field names, or an array of the field
// values in declaration order. Failure: "{tool}: invalid input — {reader's message}".
template <class In>
[[nodiscard]] std::expected<In, std::string> parse_input(const json::Json& arguments,
                                                         std::string_view tool) {
  auto read = json::from_value<In>(arguments);
  if (!read) return std::unexpected(invalid_input_text(tool, read.error().message_with_position()));
  return std::move(*read);
}

// The input record's JSON Schema as tools publish it: draft-07, every subschema in place, no
// "$schema" or "title", optional fields nullable.
template <class In>
[[nodiscard]] json::Json input_schema_for() {
  return json::input_schema<In>();
}

// Whether a null arguments value reads as {} (tools whose input is SpecIdInput or NoInput, except
// propose_spec) or is read as it stands.
enum class NullArguments : std::uint8_t { AsEmptyObject, AsGiven };

// Writes a record as compact JSON text, or "{tool}: output serialization failed — {reason}".
template <class Out>
[[nodiscard]] std::expected<std::string, std::string> write_output(const Out& out,
                                                                   std::string_view tool) {
  try {
    return json::to_text(out);
  } catch (...) {
    return std::unexpected(
        serialization_failed_text(tool, exception_text(std::current_exception())));
  }
}

// The steps of a typed tool's `execute`: null arguments as the rule says, parse_input, `run`
// (In -> std::expected<Out, std::string>; its error text is returned unchanged), and the output
// record as compact JSON text.
template <class In, class Run>
[[nodiscard]] ToolOutcome execute_typed(std::string_view tool, const json::Json& arguments,
                                        NullArguments nulls, Run&& run) {
  const json::Json empty = json::Json::object();
  const json::Json& args =
      (nulls == NullArguments::AsEmptyObject && arguments.is_null()) ? empty : arguments;
  auto input = parse_input<In>(args, tool);
  if (!input) return ToolOutcome::error(std::move(input.error()));
  auto out = std::forward<Run>(run)(std::move(*input));
  if (!out) return ToolOutcome::error(std::move(out.error()));
  auto text = write_output(*out, tool);
  if (!text) return ToolOutcome::error(std::move(text.error()));
  return ToolOutcome::text(std::move(*text));
}

}  // namespace tovix::frontier_builder
