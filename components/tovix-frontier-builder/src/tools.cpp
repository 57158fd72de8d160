/*
 * Gives the tools their common ground: the registry that owns them, the text of their shared
 * errors, and the JSON descriptors of inputs and outputs that several of them use. A tool is
 * handed over once through register_tool and is afterwards reached by name, through pointers the
 * registry still owns. Each descriptor is a function-local static, built on the first call to
 * get() and then returned by reference, so it is shared by all later callers.
 */
#include "tovix/frontier_builder/tools.hpp"

#include <algorithm>
#include <typeinfo>

namespace tovix::frontier_builder {

// The result is a reference, so the fallback has to be a static string rather than a temporary. A
// returned text lives inside the outcome and must not be used after the outcome is gone.
const std::string& ToolOutcome::message() const noexcept {
  static const std::string none;
  if (const auto* t = std::get_if<Text>(&data)) return t->text;
  if (const auto* e = std::get_if<Error>(&data)) return e->text;
  return none;
}

std::string_view name_of(ToolFamily family) noexcept {
  switch (family) {
    case ToolFamily::Any:
      return "any";
    case ToolFamily::Synth:
      return "synth";
    case ToolFamily::Effect:
      return "effect";
  }
  // Reached only by a value outside the three enumerators, such as one made by a cast. With no
  // default label, a compiler can still warn when a new family is not handled above.
  return "any";
}

// The tool must not be null, since its name is read at once. Registering a name a second time
// keeps one entry and swaps the tool, so a pointer obtained earlier from get() for that name no
// longer points to a live object.
void ToolRegistry::register_tool(std::unique_ptr<ToolExecutor> tool) {
  std::string name = tool->name();
  auto it = tools_.find(name);
  if (it != tools_.end()) {
    it->second = std::move(tool);  // the old tool is destroyed here
  } else {
    tools_.emplace(std::move(name), std::move(tool));
  }
}

const ToolExecutor* ToolRegistry::get(std::string_view name) const {
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : it->second.get();
}

// Sorted by the name inside each description, so the order does not depend on how the container
// iterates. names() does no such sorting and follows the container.
std::vector<ToolDescription> ToolRegistry::descriptions() const {
  std::vector<ToolDescription> out;
  out.reserve(tools_.size());
  for (const auto& [name, tool] : tools_) out.push_back(tool->description());
  std::stable_sort(out.begin(), out.end(), [](const ToolDescription& a, const ToolDescription& b) {
    return a.name < b.name;
  });
  return out;
}

std::vector<std::string> ToolRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(tools_.size());
  for (const auto& entry : tools_) out.push_back(entry.first);
  return out;
}

std::string invalid_input_text(std::string_view tool, std::string_view reason) {
  std::string out(tool);
  out += ": invalid input — ";
  out += reason;
  return out;
}

std::string serialization_failed_text(std::string_view tool, std::string_view reason) {
  std::string out(tool);
  out += ": output serialization failed — ";
  out += reason;
  return out;
}

// An exception_ptr can only be inspected by throwing it again, so this rethrows and catches on the
// spot. The pointer must hold an exception. The text is copied into the returned string before the
// handler ends.
std::string exception_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "exception of an unknown type";
}

}  // namespace tovix::frontier_builder

namespace tovix::json {

using frontier_builder::NoInput;
using frontier_builder::NoOutput;
using frontier_builder::SpecIdInput;

const Descriptor<SpecIdInput>& Describe<SpecIdInput>::get() {
  static const auto d =
      Record<SpecIdInput>("SpecIdInput", {field("spec_id", &SpecIdInput::spec_id)})
          .deny_unknown()
          .doc(
              "Input for the many tools that take a single registered `spec_id` and nothing else "
              "(`validate_spec`, `compile_check`, `propose_spec`, `graph_inspect`, `graph_validate`). One "
              "struct → one schema → one parser, so the `{spec_id}` contract is declared once.");
  return d;
}

const Descriptor<NoInput>& Describe<NoInput>::get() {
  static const auto d =
      Record<NoInput>("NoInput", std::vector<Field<NoInput>>{})
          .deny_unknown()
          .doc(
              "Input for tools that take nothing (`list_dsp_ops`, `list_wavetables`). "
              "Deserializes only from an empty object, so a stray argument errors loudly.");
  return d;
}

// Has no fields, like NoInput, but does not ask for unknown members to be denied.
const Descriptor<NoOutput>& Describe<NoOutput>::get() {
  static const auto d = Record<NoOutput>("NoOutput", std::vector<Field<NoOutput>>{});
  return d;
}

}  // namespace tovix::json
