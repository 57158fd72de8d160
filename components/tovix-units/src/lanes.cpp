#include "tovix/units/lanes.hpp"

#include <algorithm>

#include "tovix/units/cell.hpp"

namespace tovix::units {

namespace {

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
// Read once at load time.
const std::size_t WIDTH = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0 ? std::size_t{8} : std::size_t{4};
}();
#else
// (A thread-sanitized build takes the plain width: its load-time check would run before the
// sanitizer is set up.)
constexpr std::size_t WIDTH = 4;
#endif

}  // namespace

std::size_t lane_width() noexcept { return WIDTH; }

void LaneBuffer::resize(std::size_t channels) {
  blocks_.assign(channels, Block{});
  ptrs_.resize(channels);
  cptrs_.resize(channels);
  for (std::size_t c = 0; c < channels; ++c) {
    ptrs_[c] = blocks_[c].s;
    cptrs_[c] = blocks_[c].s;
  }
}

LaneBox lanes_of(const Unit& unit) {
  if (LaneBox form = unit.lane_form()) return form;
  return std::make_unique<ScalarLanes>(unit);
}

ScalarLanes::ScalarLanes(const Unit& unit)
    : type_id_(unit.type_id()),
      inputs_(unit.inputs()),
      outputs_(unit.outputs()),
      in_(std::max<std::size_t>(1, unit.inputs())),
      out_(std::max<std::size_t>(1, unit.outputs())) {}

bool ScalarLanes::accepts(const Unit& unit) const {
  return unit.type_id() == type_id_ && unit.inputs() == inputs_ && unit.outputs() == outputs_;
}

void ScalarLanes::run(std::size_t n, const LaneGroup& group, const float* const* in, float* const* out) noexcept {
  const std::size_t w = group.width;
  for (std::size_t l = 0; l < group.count; ++l) {
    for (std::size_t c = 0; c < inputs_; ++c) take_lane(in[c], n, w, l, in_.channel(c));
    group.units[l]->process(n, in_.inputs(), out_.outputs());
    for (std::size_t c = 0; c < outputs_; ++c) put_lane(out_.channel(c), n, w, l, out[c]);
  }
  // Idle lanes read as silence.
  for (std::size_t l = group.count; l < w; ++l) {
    for (std::size_t c = 0; c < outputs_; ++c) {
      for (std::size_t i = 0; i < n; ++i) out[c][i * w + l] = 0.0f;
    }
  }
}

namespace {

// Each lane's cell, read once per block as the scalar reader does.
class CellReaderLanes final : public LaneUnit {
 public:
  [[nodiscard]] bool accepts(const Unit& unit) const override { return unit.type_id() == CellReader::ID; }
  void run(std::size_t n, const LaneGroup& group, const float* const*, float* const* out) noexcept override {
    alignas(16) float v[MAX_LANES] = {};
    lane_values<CellReader>(group, v, [](const CellReader& r) { return r.cell()->get(); });
    fill_frames(out[0], n, group.width, v);
  }
};

}  // namespace

std::unique_ptr<LaneUnit> CellReader::lane_form() const { return std::make_unique<CellReaderLanes>(); }

}  // namespace tovix::units
