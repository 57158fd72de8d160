// Locations inside a DSP expression tree, as the errors of expression consumers print them, and
// the stop for broken internal invariants.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tovix/numeric/invariant.hpp"

namespace tovix::dsp_ir {

// One step of a location: into the nested expression of a named numeric argument (`Arg`), or
// into child n of a combinator (`Index`: a chain stage, a parallel branch, a feedback body).
struct PathSeg {
  struct Arg {
    std::string name;
    friend bool operator==(const Arg&, const Arg&) = default;
  };
  struct Index {
    std::uint32_t index{0};
    friend bool operator==(const Index&, const Index&) = default;
  };

  std::variant<Arg, Index> step;

  [[nodiscard]] static PathSeg arg(std::string name) { return PathSeg{Arg{std::move(name)}}; }
  [[nodiscard]] static PathSeg index(std::uint32_t n) noexcept { return PathSeg{Index{n}}; }

  friend bool operator==(const PathSeg&, const PathSeg&) = default;
};

// A location: steps from the root of the expression.
using Path = std::vector<PathSeg>;

// A list of plain positions as `Index` steps.
[[nodiscard]] Path path_from_indices(std::span<const std::uint32_t> positions);

// Stops the program with a fixed message on standard error. Only for broken internal invariants
// (a catalogue that the build-time checks let through, an enumeration value out of range); bad
// input never comes here.
using numeric::broken_invariant;

// Debug of one step: Arg("mix") or Index(2).
[[nodiscard]] std::string debug_string(const PathSeg& seg);
// Debug of a location: [Index(0), Index(2)]; [] when empty.
[[nodiscard]] std::string debug_string(std::span<const PathSeg> path);

}  // namespace tovix::dsp_ir
