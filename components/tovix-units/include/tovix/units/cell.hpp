// Shared cells: a 32-bit float stored atomically, held by reference-counted handles and shared
// between control threads (which write parameter values) and the audio thread (which reads them
// inside units). Copying or cloning a unit shares its cells with the original.
//
// CellReader outputs a cell's value: once per block in block processing, every sample when
// ticked. CellMonitor passes its input through and writes it into a cell (the cell holds the most
// recent sample).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tovix/units/simd.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::units {

class Cell {
 public:
  explicit Cell(float value = 0.0f) noexcept : value_(value) {}
  Cell(const Cell&) = delete;
  Cell& operator=(const Cell&) = delete;

  [[nodiscard]] float get() const noexcept { return value_.load(std::memory_order_relaxed); }
  void set(float value) noexcept { value_.store(value, std::memory_order_relaxed); }

 private:
  std::atomic<float> value_;
  static_assert(std::atomic<float>::is_always_lock_free);
};

// A reference-counted handle; the cell is freed with its last holder.
using SharedCell = std::shared_ptr<Cell>;

[[nodiscard]] inline SharedCell make_cell(float initial = 0.0f) {
  return std::make_shared<Cell>(initial);
}

// Cells side by side in one block, cell i holding initial[i], each handle keeping the whole block
// (freed with the last of them): a unit that reads several of them, or lanes reading the same
// cells of many units, find them on few cache lines instead of one allocation each.
[[nodiscard]] inline std::vector<SharedCell> make_cells(std::span<const float> initial) {
  std::vector<SharedCell> cells;
  if (initial.empty()) return cells;
  const std::shared_ptr<Cell[]> block(new Cell[initial.size()]);
  cells.reserve(initial.size());
  for (std::size_t i = 0; i < initial.size(); ++i) {
    block[i].set(initial[i]);
    cells.emplace_back(block, &block[i]);
  }
  return cells;
}

// 0 inputs, 1 output: the cell's current value.
class CellReader final : public UnitBase<CellReader> {
 public:
  static constexpr std::uint64_t ID = 0x7ce1000000000001ULL;
  explicit CellReader(SharedCell cell) noexcept : UnitBase(0, 1), cell_(std::move(cell)) {}

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float*, float* output) noexcept override { output[0] = cell_->get(); }
  void process(std::size_t n, const float* const*, float* const* output) noexcept override {
    simd::fill(output[0], n, cell_->get());
  }
  [[nodiscard]] std::unique_ptr<LaneUnit> lane_form() const override;
  [[nodiscard]] const SharedCell& cell() const noexcept { return cell_; }

 private:
  SharedCell cell_;
};

// 1 input, 1 output: passes the input through and writes each sample into the cell. In block
// processing only the block's last sample is stored (what a reader sees afterwards either way).
class CellMonitor final : public UnitBase<CellMonitor> {
 public:
  static constexpr std::uint64_t ID = 0x7ce1000000000002ULL;
  explicit CellMonitor(SharedCell cell) noexcept : UnitBase(1, 1), cell_(std::move(cell)) {}

  std::uint64_t type_id() const noexcept override { return ID; }
  void tick(const float* input, float* output) noexcept override {
    cell_->set(input[0]);
    output[0] = input[0];
  }
  void process(std::size_t n, const float* const* input, float* const* output) noexcept override {
    if (n == 0) return;
    simd::copy(output[0], input[0], n);
    cell_->set(input[0][n - 1]);
  }
  void route(std::span<const SignalInfo> inputs, std::span<SignalInfo> outputs) const override {
    outputs[0] = inputs[0];
  }
  [[nodiscard]] const SharedCell& cell() const noexcept { return cell_; }

 private:
  SharedCell cell_;
};

}  // namespace tovix::units
