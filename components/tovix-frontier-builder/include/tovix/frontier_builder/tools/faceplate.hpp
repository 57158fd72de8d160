// `set_faceplate`: sets what the faceplate takes from the author rather than from the graph (the
// title, which is also the spec's name; the colour theme; the modules' display names) and lists
// the modules that can be named.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovix/frontier_builder/spec_store.hpp"
#include "tovix/frontier_builder/tools.hpp"
#include "tovix/spec/visual/theme.hpp"

namespace tovix::frontier_builder {

// One module-name edit: node `module` of the graph held by spec node `node`; an empty (or blank)
// name clears back to the derived heading.
struct NameEntry {
  std::string node;
  std::uint32_t module = 0;
  std::string name;
};

struct SetFaceplateInput {
  std::string spec_id;
  std::optional<std::string> title;
  std::optional<spec::ThemeSpec> theme;
  std::optional<std::vector<NameEntry>> names;  // absent: no names
};

// A module that `names` can address, with the heading the faceplate shows for it.
struct NameableModule {
  std::string node;
  std::uint32_t module = 0;
  std::string label;
  friend bool operator==(const NameableModule&, const NameableModule&) = default;
};

struct SetFaceplateOutput {
  std::string note;
  std::vector<NameableModule> nameable_modules;
};

inline constexpr std::string_view FACEPLATE_SET_NOTE = "faceplate set: title/theme/names applied";

// The modules of the spec's control surface, in surface order, each (graph, node) pair once with
// the heading of its first control; the controls of host-slot bindings are passed over.
[[nodiscard]] std::vector<NameableModule> nameable_modules(const spec::TovixSpec& spec);

// The edit: theme colours that are given and not empty, a title that is not blank (trimmed; it
// also becomes the spec's name), the completed visual, then each name entry in order.
[[nodiscard]] SetFaceplateOutput apply_faceplate(spec::TovixSpec& spec,
                                                 const SetFaceplateInput& input);

class SetFaceplate final : public ToolExecutor {
 public:
  explicit SetFaceplate(SpecStoreHandle store) : store_(std::move(store)) {}
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "set_faceplate"; }

 private:
  SpecStoreHandle store_;
};

}  // namespace tovix::frontier_builder

namespace tovix::json {
template <>
struct Describe<frontier_builder::NameEntry> {
  static const Descriptor<frontier_builder::NameEntry>& get();
};
template <>
struct Describe<frontier_builder::SetFaceplateInput> {
  static const Descriptor<frontier_builder::SetFaceplateInput>& get();
};
template <>
struct Describe<frontier_builder::NameableModule> {
  static const Descriptor<frontier_builder::NameableModule>& get();
};
template <>
struct Describe<frontier_builder::SetFaceplateOutput> {
  static const Descriptor<frontier_builder::SetFaceplateOutput>& get();
};
}  // namespace tovix::json
