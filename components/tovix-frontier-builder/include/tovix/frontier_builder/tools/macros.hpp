// The macro tools: `bind_macro` declares host knobs that drive node parameters of a stored spec,
// `unbind_macro` frees knobs again. Both run one edit transaction on the stored spec.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tovix/frontier_builder/spec_store.hpp"
#include "tovix/frontier_builder/tools.hpp"
#include "tovix/spec/visual/dsp_bindings.hpp"

namespace tovix::frontier_builder {

struct BindMacroInput {
  std::string spec_id;
  std::vector<spec::MacroPlan> macros;
};

struct UnbindMacroInput {
  std::string spec_id;
  std::vector<std::string> slots;
};

struct UnbindMacroOutput {
  std::size_t removed = 0;  // control bindings the edit removed
};

inline constexpr std::string_view NOTHING_TO_BIND =
    "bind_macro `macros` is empty — nothing to bind";
inline constexpr std::string_view NOTHING_TO_UNBIND =
    "unbind_macro `slots` is empty — nothing to unbind";
// "unknown macro slot {:?}; expected names like \"macro_01\"..\"macro_128\""
[[nodiscard]] std::string unknown_macro_slot_text(std::string_view name);

class BindMacro final : public ToolExecutor {
 public:
  explicit BindMacro(SpecStoreHandle store) : store_(std::move(store)) {}
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "bind_macro"; }

 private:
  SpecStoreHandle store_;
};

class UnbindMacro final : public ToolExecutor {
 public:
  explicit UnbindMacro(SpecStoreHandle store) : store_(std::move(store)) {}
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "unbind_macro"; }

 private:
  SpecStoreHandle store_;
};

}  // namespace tovix::frontier_builder

namespace tovix::json {
template <>
struct Describe<frontier_builder::BindMacroInput> {
  static const Descriptor<frontier_builder::BindMacroInput>& get();
};
template <>
struct Describe<frontier_builder::UnbindMacroInput> {
  static const Descriptor<frontier_builder::UnbindMacroInput>& get();
};
template <>
struct Describe<frontier_builder::UnbindMacroOutput> {
  static const Descriptor<frontier_builder::UnbindMacroOutput>& get();
};
}  // namespace tovix::json
