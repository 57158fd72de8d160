/*
 * Builds paths made of index steps and renders path segments as debug text, the path overload
 * calling the single-segment one; positions 2 and 0 print as [Index(2), Index(0)].
 */
#include "tovix/dsp_ir/error.hpp"

#include <cstdio>
#include <cstdlib>

#include "tovix/json/error.hpp"

namespace tovix::dsp_ir {

Path path_from_indices(std::span<const std::uint32_t> positions) {
  Path out;
  out.reserve(positions.size());
  for (std::uint32_t n : positions) out.push_back(PathSeg::index(n));
  return out;
}

std::string debug_string(const PathSeg& seg) {
  // A step that is not an Arg must be an Index, or std::get throws.
  if (const auto* a = std::get_if<PathSeg::Arg>(&seg.step))
    return "Arg(" + json::debug_quoted(a->name) + ")";
  return "Index(" + std::to_string(std::get<PathSeg::Index>(seg.step).index) + ")";
}

std::string debug_string(std::span<const PathSeg> path) {
  std::string out = "[";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_string(path[i]);
  }
  out += "]";
  return out;
}

}  // namespace tovix::dsp_ir
