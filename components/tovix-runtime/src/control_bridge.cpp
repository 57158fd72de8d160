#include "tovix/runtime/control_bridge.hpp"

// The eight-lane pass takes and gives 256-bit vectors only inside one AVX2 function.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <utility>

#include "tovix/json/value.hpp"
#include "tovix/node_graph/rack.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/units/lanes.hpp"

namespace tovix::runtime {

float smoothing_coefficient(float sample_rate) noexcept {
  const float rate = numeric::max(sample_rate, 1.0f);
  return 1.0f - std::exp(-(1.0f / rate) / CONTROL_SMOOTHING_SECONDS);
}

namespace {

// A params entry as f32, taken from the number's own kind.
std::optional<float> number_as_f32(const json::Json& value) {
  const json::View v(value);
  switch (v.kind()) {
    case json::Kind::Unsigned:
      return static_cast<float>(v.as_unsigned());
    case json::Kind::Integer:
      return static_cast<float>(v.as_integer());
    case json::Kind::Float:
      return static_cast<float>(v.as_double());
    default:
      return std::nullopt;
  }
}

const node_graph::ArgState* first_bound_arg(const std::vector<node_graph::Node>& nodes,
                                            const wire::SlotWire& wire) {
  for (const auto& node : nodes) {
    for (const auto& [arg, state] : node.args) {
      if (state.wire && *state.wire == wire) return &state;
    }
  }
  return nullptr;
}

}  // namespace

float initial_slot_value(const spec::TovixSpec& spec, const spec::SpecNodeId& id,
                         const wire::SlotWire& wire) {
  const spec::NodeSpec* node = spec.graph.node(id);
  if (node == nullptr) return 0.0f;
  if (auto it = node->params.find(wire.to_key()); it != node->params.end()) {
    if (auto v = number_as_f32(it->second)) return *v;
  }
  if (!node->dsp) return 0.0f;
  const node_graph::NodeGraph& graph = *node->dsp;
  const node_graph::ArgState* state = first_bound_arg(graph.nodes, wire);
  for (std::size_t r = 0; state == nullptr && r < graph.racks.size(); ++r) {
    state = first_bound_arg(graph.racks[r].body.nodes, wire);
  }
  if (state != nullptr) return static_cast<float>(state->value);
  if (auto depth = graph.mod_amount_bind_baked(wire)) return static_cast<float>(*depth);
  return 0.0f;
}

ControlBridge::ControlBridge(std::size_t count, NodeIndex index, float sample_rate)
    : count_(count),
      targets_(std::make_unique<std::atomic<float>[]>(count)),
      values_(std::make_unique<std::atomic<float>[]>(count)),
      index_(std::move(index)),
      coefficient_(smoothing_coefficient(sample_rate)),
      run_targets_(std::make_unique<float[]>(count)),
      run_values_(std::make_unique<float[]>(count)),
      run_cells_(std::make_unique<std::uint32_t[]>(count)),
      run_columns_(std::make_unique<std::uint32_t[]>(count)) {}

std::shared_ptr<ControlBridge> ControlBridge::from_tovix_spec_with_sample_rate(
    const spec::TovixSpec& spec, float sample_rate) {
  // Keys ordered by node id, then wire text, both byte-wise; a later target with the same key
  // replaces the recorded wire.
  std::map<std::pair<std::string, std::string>, wire::SlotWire> keys;
  for (const auto& binding : spec.controls.bindings) {
    for (const auto& target : binding.targets) {
      keys.insert_or_assign({target.node_id.value, target.param.to_key()}, target.param);
    }
  }
  NodeIndex index;
  std::size_t i = 0;
  for (const auto& [key, wire] : keys) index[key.first][wire] = i++;

  std::shared_ptr<ControlBridge> bridge(new ControlBridge(keys.size(), std::move(index), sample_rate));
  i = 0;
  for (const auto& [key, wire] : keys) {
    const float v = initial_slot_value(spec, spec::SpecNodeId(key.first), wire);
    bridge->targets_[i].store(v, std::memory_order_relaxed);
    bridge->values_[i].store(v, std::memory_order_relaxed);
    ++i;
  }
  return bridge;
}

std::optional<std::size_t> ControlBridge::slot_index_wire(std::string_view node,
                                                          const wire::SlotWire& wire) const {
  const auto n = index_.find(node);
  if (n == index_.end()) return std::nullopt;
  const auto w = n->second.find(wire);
  if (w == n->second.end()) return std::nullopt;
  return w->second;
}

namespace {

// Read from the bits, so that no denormals-are-zero mode can hide one.
bool subnormal(float x) noexcept {
  const std::uint32_t magnitude = std::bit_cast<std::uint32_t>(x) & 0x7fff'ffffu;
  return magnitude != 0 && magnitude < 0x0080'0000u;
}

// Whether the exact value `x` (a difference or product of f32 values, exact in f64) lies strictly
// between 0 and the smallest normal f32, where a flush-to-zero mode would round it to 0.
bool tiny(double x) noexcept { return x != 0.0 && std::fabs(x) < static_cast<double>(FLT_MIN); }

// Whether the step v + (t - v) × c, which left v as it was, leaves it so in every flush-to-zero
// and denormals-are-zero mode: no subnormal goes in, and neither t - v nor its product with c
// (both rounded to f32 on the way) comes out subnormal.
bool rests_in_every_mode(float v, float t, float c) noexcept {
  if (subnormal(v) || subnormal(t) || subnormal(c)) return false;
  const double d = static_cast<double>(t) - static_cast<double>(v);
  return !tiny(d) && !tiny(static_cast<double>(t - v) * static_cast<double>(c));
}

}  // namespace

void ControlBridge::advance_moving() noexcept {
  const std::uint64_t writes = target_writes();
  const float c = coefficient_.load(std::memory_order_relaxed);
  std::atomic<float>* const values = values_.get();
  const std::atomic<float>* const targets = targets_.get();
  const std::size_t n = count_;
  std::uint32_t changed = 0;  // the OR of old ^ new bits over the cells
  for (std::size_t i = 0; i < n; ++i) {
    const float v = values[i].load(std::memory_order_relaxed);
    const float next = v + (targets[i].load(std::memory_order_relaxed) - v) * c;
    values[i].store(next, std::memory_order_relaxed);
    changed |= std::bit_cast<std::uint32_t>(next) ^ std::bit_cast<std::uint32_t>(v);
  }
  values_written_.store(values_written_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  if (changed != 0) {
    rest_writes_.store(NOT_RESTING, std::memory_order_relaxed);
    return;
  }
  bool every_mode = true;
  for (std::size_t i = 0; every_mode && i < n; ++i) {
    every_mode = rests_in_every_mode(values[i].load(std::memory_order_relaxed),
                                     targets[i].load(std::memory_order_relaxed), c);
  }
  rest_writes_.store(writes, std::memory_order_relaxed);
  rest_coefficient_.store(std::bit_cast<std::uint32_t>(c), std::memory_order_relaxed);
  rest_mode_.store(every_mode ? ANY_MODE : subnormal_mode(), std::memory_order_relaxed);
}

// ---- Several frames at once --------------------------------------------------------------------

namespace {

// One smoothing pass over n cells, V a vector of floats (four or eight), U as many 32-bit
// integers: v[i] += (t[i] - v[i]) * c, in the scalar pass's order of operations. Returns the OR
// of old ^ new bits.
template <class V, class U>
[[gnu::always_inline]] inline std::uint32_t smoothing_pass_of(float* v, const float* t, std::size_t n, float c) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  std::size_t i = 0;
  std::uint32_t changed = 0;
  if (n >= W) {
    U acc{};
    for (; i + W <= n; i += W) {
      const V a = units::lane_load<V>(v + i);
      const V b = a + (units::lane_load<V>(t + i) - a) * c;
      acc |= reinterpret_cast<U>(a) ^ reinterpret_cast<U>(b);
      units::lane_store(v + i, b);
    }
    for (std::size_t l = 0; l < W; ++l) changed |= acc[l];
  }
  for (; i < n; ++i) {
    const float a = v[i];
    const float b = a + (t[i] - a) * c;
    changed |= std::bit_cast<std::uint32_t>(a) ^ std::bit_cast<std::uint32_t>(b);
    v[i] = b;
  }
  return changed;
}

// n passes over `cells` cells, before pass k every target taken from rows + k * stride; returns
// the last pass's OR of old ^ new bits. Each group of cells stays in a register over the passes.
template <class V, class U>
[[gnu::always_inline]] inline std::uint32_t smoothing_rows_of(float* v, const float* rows, std::size_t stride,
                                                             std::size_t n, std::size_t cells, float c) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  std::size_t i = 0;
  U changed{};
  for (; i + W <= cells; i += W) {
    V a = units::lane_load<V>(v + i);
    const float* row = rows + i;
    for (std::size_t k = 1; k < n; ++k, row += stride) a = a + (units::lane_load<V>(row) - a) * c;
    const V b = a + (units::lane_load<V>(row) - a) * c;
    changed |= reinterpret_cast<U>(a) ^ reinterpret_cast<U>(b);
    units::lane_store(v + i, b);
  }
  std::uint32_t last = 0;
  for (std::size_t l = 0; l < W; ++l) last |= changed[l];
  for (; i < cells; ++i) {
    float a = v[i];
    const float* row = rows + i;
    for (std::size_t k = 1; k < n; ++k, row += stride) a = a + (*row - a) * c;
    const float b = a + (*row - a) * c;
    last |= std::bit_cast<std::uint32_t>(a) ^ std::bit_cast<std::uint32_t>(b);
    v[i] = b;
  }
  return last;
}

// n passes over `cells` cells, before pass k the targets of the m cells `to` taken from
// rows + k * stride at the columns `from` (the other targets as they are in t); returns the last
// pass's OR of old ^ new bits.
template <class V, class U>
[[gnu::always_inline]] inline std::uint32_t smoothing_scattered_of(float* v, float* t, const float* rows,
                                                                  std::size_t stride, std::size_t n, std::size_t cells,
                                                                  float c, const std::uint32_t* to,
                                                                  const std::uint32_t* from, std::size_t m) noexcept {
  constexpr std::size_t W = sizeof(V) / sizeof(float);
  for (std::size_t k = 1; k < n; ++k, rows += stride) {
    for (std::size_t j = 0; j < m; ++j) t[to[j]] = rows[from[j]];
    std::size_t i = 0;
    for (; i + W <= cells; i += W) {
      const V a = units::lane_load<V>(v + i);
      units::lane_store(v + i, a + (units::lane_load<V>(t + i) - a) * c);
    }
    for (; i < cells; ++i) v[i] = v[i] + (t[i] - v[i]) * c;
  }
  for (std::size_t j = 0; j < m; ++j) t[to[j]] = rows[from[j]];
  return smoothing_pass_of<V, U>(v, t, cells, c);
}

using F4 = float __attribute__((vector_size(16)));
using U4 = std::uint32_t __attribute__((vector_size(16)));

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
__attribute__((target("avx2"))) std::uint32_t smoothing_rows_wide(float* v, const float* rows, std::size_t stride,
                                                                   std::size_t frames, std::size_t n, float c) noexcept {
  using F8 = float __attribute__((vector_size(32)));
  using U8 = std::uint32_t __attribute__((vector_size(32)));
  const std::uint32_t changed = smoothing_rows_of<F8, U8>(v, rows, stride, frames, n, c);
  __builtin_ia32_vzeroupper();
  return changed;
}
__attribute__((target("avx2"))) std::uint32_t smoothing_scattered_wide(float* v, float* t, const float* rows,
                                                                       std::size_t stride, std::size_t n,
                                                                       std::size_t cells, float c,
                                                                       const std::uint32_t* to,
                                                                       const std::uint32_t* from,
                                                                       std::size_t m) noexcept {
  using F8 = float __attribute__((vector_size(32)));
  using U8 = std::uint32_t __attribute__((vector_size(32)));
  const std::uint32_t changed = smoothing_scattered_of<F8, U8>(v, t, rows, stride, n, cells, c, to, from, m);
  __builtin_ia32_vzeroupper();
  return changed;
}
#else
std::uint32_t smoothing_scattered_wide(float* v, float* t, const float* rows, std::size_t stride, std::size_t n,
                                       std::size_t cells, float c, const std::uint32_t* to, const std::uint32_t* from,
                                       std::size_t m) noexcept {
  return smoothing_scattered_of<F4, U4>(v, t, rows, stride, n, cells, c, to, from, m);
}
std::uint32_t smoothing_rows_wide(float* v, const float* rows, std::size_t stride, std::size_t frames, std::size_t n,
                                  float c) noexcept {
  return smoothing_rows_of<F4, U4>(v, rows, stride, frames, n, c);
}
#endif

std::uint32_t smoothing_scattered(float* v, float* t, const float* rows, std::size_t stride, std::size_t n,
                                  std::size_t cells, float c, const std::uint32_t* to, const std::uint32_t* from,
                                  std::size_t m) noexcept {
  if (units::has_eight_lanes()) return smoothing_scattered_wide(v, t, rows, stride, n, cells, c, to, from, m);
  return smoothing_scattered_of<F4, U4>(v, t, rows, stride, n, cells, c, to, from, m);
}
std::uint32_t smoothing_rows(float* v, const float* rows, std::size_t stride, std::size_t frames, std::size_t n,
                             float c) noexcept {
  if (units::has_eight_lanes()) return smoothing_rows_wide(v, rows, stride, frames, n, c);
  return smoothing_rows_of<F4, U4>(v, rows, stride, frames, n, c);
}

// Whether entry i is cell i, for every cell, and every entry stores from frame `from` on (or, with
// `any_frames`, whatever its frames).
bool every_cell_in_order(const ControlBridge::FrameTargets& targets, std::size_t cells, std::size_t from,
                         bool any_frames = false) noexcept {
  if (targets.count != cells) return false;
  bool in_order = true;
  for (std::size_t j = 0; j < cells; ++j) in_order &= targets.cells[j] == j && (any_frames || targets.frames[j] > from);
  return in_order;
}

}  // namespace

void ControlBridge::advance_smoothers(std::size_t n, const FrameTargets& targets) noexcept {
  if (n == 0) return;
  if (targets.every_frame && every_cell_in_order(targets, count_, 0, true)) {
    // One stretch over all n frames: passes past every store repeat the last targets, which
    // changes nothing once a pass rests, as the skipped passes would have.
    std::uint64_t writes = 0;
    for (std::size_t j = 0; j < targets.count; ++j) writes += std::min<std::size_t>(targets.frames[j], n);
    if (writes == 0) return advance_unwritten(n);
    return advance_written(0, n, targets, writes, true);
  }
  // Stretches of frames in which the same entries store: those that store in the stretch's first
  // frame store in all of its frames.
  std::size_t from = 0;
  while (from < n) {
    std::size_t to = n;
    std::size_t storing = 0;
    for (std::size_t j = 0; j < targets.count; ++j) {
      if (targets.frames[j] <= from) continue;
      ++storing;
      to = std::min<std::size_t>(to, targets.frames[j]);
    }
    if (storing == 0) return advance_unwritten(n - from);
    advance_written(from, to, targets, static_cast<std::uint64_t>(storing) * (to - from),
                    every_cell_in_order(targets, count_, from));
    from = to;
  }
}

void ControlBridge::advance_unwritten(std::size_t n) noexcept {
  // As many passes as rest: once one changes nothing, the next ones rest (the thread's subnormal
  // mode stays what it is).
  for (std::size_t k = 0; k < n && !resting(); ++k) advance_moving();
}

void ControlBridge::advance_written(std::size_t from, std::size_t to, const FrameTargets& targets,
                                    std::uint64_t writes, bool as_rows) noexcept {
  // Every frame's stores change the write count, so none of its passes can rest, and only the
  // last pass leaves its mark on the resting state (passes past the last stores rest once one
  // changes nothing).
  const std::size_t n = to - from;
  const std::size_t cells = count_;
  float* const v = run_values_.get();
  float* const t = run_targets_.get();
  const float c = load_values(v);
  const float* const rows = targets.rows + from * targets.stride;
  bool changed = false;
  if (as_rows) {
    // The rows are the targets.
    changed = smoothing_rows(v, rows, targets.stride, n, cells, c) != 0;
    std::copy_n(rows + (n - 1) * targets.stride, cells, t);
  } else {
    for (std::size_t i = 0; i < cells; ++i) t[i] = targets_[i].load(std::memory_order_relaxed);
    // The storing entries' cells and columns.
    std::uint32_t* const to_cell = run_cells_.get();
    std::uint32_t* const from_column = run_columns_.get();
    std::size_t m = 0;
    for (std::size_t j = 0; j < targets.count && m < cells; ++j) {
      if (targets.frames[j] <= from) continue;
      to_cell[m] = targets.cells[j];
      from_column[m++] = static_cast<std::uint32_t>(j);
    }
    changed = smoothing_scattered(v, t, rows, targets.stride, n, cells, c, to_cell, from_column, m) != 0;
  }
  store_run(v, t, writes, changed, c);
}

float ControlBridge::load_values(float* values) const noexcept {
  for (std::size_t i = 0; i < count_; ++i) values[i] = values_[i].load(std::memory_order_relaxed);
  return coefficient_.load(std::memory_order_relaxed);
}

void ControlBridge::store_run(const float* values, const float* targets, std::uint64_t writes, bool changed,
                              float coefficient) noexcept {
  const std::size_t cells = count_;
  std::atomic<float>* const to_targets = targets_.get();
  std::atomic<float>* const to_values = values_.get();
  for (std::size_t i = 0; i < cells; ++i) {
    to_targets[i].store(targets[i], std::memory_order_relaxed);
    to_values[i].store(values[i], std::memory_order_relaxed);
  }
  values_written_.store(values_written_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  writes += target_writes();
  target_writes_.store(writes, std::memory_order_relaxed);
  if (changed) {
    rest_writes_.store(NOT_RESTING, std::memory_order_relaxed);
    return;
  }
  bool every_mode = true;
  for (std::size_t i = 0; every_mode && i < cells; ++i) every_mode = rests_in_every_mode(values[i], targets[i], coefficient);
  rest_writes_.store(writes, std::memory_order_relaxed);
  rest_coefficient_.store(std::bit_cast<std::uint32_t>(coefficient), std::memory_order_relaxed);
  rest_mode_.store(every_mode ? ANY_MODE : subnormal_mode(), std::memory_order_relaxed);
}

std::uint32_t ControlBridge::subnormal_mode() noexcept {
  // Read through volatile so that the compiler computes nothing ahead; the results are judged by
  // their bits, which no mode hides.
  static volatile float smallest_normal = FLT_MIN;
  static volatile float smallest_subnormal = FLT_TRUE_MIN;
  const float half = smallest_normal * 0.5f;     // subnormal, or 0 when results are flushed
  const float same = smallest_subnormal * 1.0f;  // itself, or 0 when inputs are read as zero
  return (std::bit_cast<std::uint32_t>(half) == 0 ? 1u : 0u) | (std::bit_cast<std::uint32_t>(same) == 0 ? 2u : 0u);
}

void ControlBridge::set_sample_rate(float sample_rate) noexcept {
  coefficient_.store(smoothing_coefficient(sample_rate), std::memory_order_relaxed);
}

}  // namespace tovix::runtime
