/*
 * Gives argument names a debug text, the quoted name inside ArgName(...), and a JSON form that is
 * the bare text; the read callback itself refuses nothing.
 */
#include "tovix/dsp_ir/arg.hpp"

namespace tovix::dsp_ir {

std::string debug_string(const ArgName& name) {
  return "ArgName(" + json::debug_quoted(name.view()) + ")";
}

}  // namespace tovix::dsp_ir

const tovix::json::Descriptor<tovix::dsp_ir::ArgName>&
tovix::json::Describe<tovix::dsp_ir::ArgName>::get() {
  using tovix::dsp_ir::ArgName;
  static const auto d = json::text_form<ArgName>(
      "",
      [](std::string_view text) -> std::expected<ArgName, std::string> { return ArgName(text); },
      [](const ArgName& name) { return name.str(); });
  return d;
}
