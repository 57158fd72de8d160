// The checks of a stored spec: `validate_spec` (the document validator, the graph diagnostics and
// the faceplate naming checks) and `compile_check` (a compile the way the runtime does it, its
// latency, the graph diagnostics and the duplicate-label check). Neither changes anything; both
// answer with `VerifyOutput`, and a problem of the spec is a successful reply with `ok` false.
//
// The naming checks, each a diagnostic:
//   unnamed_module (warning)          a faceplate module whose graph node or rack has no name
//   duplicate_control_name (error)    two or more controls of one module with the same label
//   ungrouped_nodes (warning)         more than 8 top-level processing nodes in one graph
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovix/frontier_builder/spec_ops.hpp"
#include "tovix/frontier_builder/spec_store.hpp"
#include "tovix/frontier_builder/tools.hpp"

namespace tovix::frontier_builder {

struct VerifyOutput {
  bool ok{true};                                 // exactly when `errors` is empty
  std::optional<std::uint32_t> latency_samples;  // compile_check after a successful compile
  std::vector<std::string> errors;               // written only when not empty
  std::vector<Diagnostic> diagnostics;
  std::vector<Diagnostic> warnings;
};

// More top-level processing nodes than this in one graph draw an ungrouped_nodes warning.
inline constexpr std::size_t SPRAWL_LIMIT = 8;

// One duplicate_control_name error per (module, label) shared by several controls, ordered by
// graph name, module id and label.
[[nodiscard]] std::vector<Diagnostic> naming_errors(const spec::TovixSpec& spec);
// One unnamed_module warning per module of the control surface whose graph node or rack has no
// name, in surface order.
[[nodiscard]] std::vector<Diagnostic> unnamed_module_warnings(const spec::TovixSpec& spec);
// One ungrouped_nodes warning per graph of more than SPRAWL_LIMIT processing nodes.
[[nodiscard]] std::vector<Diagnostic> sprawl_warnings(const spec::TovixSpec& spec);

// The bodies of the two tools, over a copy of the spec.
[[nodiscard]] std::expected<VerifyOutput, std::string> validate_spec_checks(const spec::TovixSpec& spec);
[[nodiscard]] VerifyOutput compile_check_of(const spec::TovixSpec& spec);

class ValidateSpec final : public ToolExecutor {
 public:
  explicit ValidateSpec(SpecStoreHandle store) : store_(std::move(store)) {}
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "validate_spec"; }

 private:
  SpecStoreHandle store_;
};

class CompileCheck final : public ToolExecutor {
 public:
  explicit CompileCheck(SpecStoreHandle store) : store_(std::move(store)) {}
  [[nodiscard]] ToolDescription description() const override;
  [[nodiscard]] ToolOutcome execute(const json::Json& arguments) const override;
  [[nodiscard]] std::string name() const override { return "compile_check"; }

 private:
  SpecStoreHandle store_;
};

}  // namespace tovix::frontier_builder

namespace tovix::json {
template <>
struct Describe<frontier_builder::VerifyOutput> {
  static const Descriptor<frontier_builder::VerifyOutput>& get();
};
}  // namespace tovix::json
