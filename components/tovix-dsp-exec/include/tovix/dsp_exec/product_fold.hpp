// A lane form of one input and one output that can read that input as the product of two
// buffers, a * b per value, and write its output plus zero (as run_plus_zero) in the same pass:
// a plan whose product step feeds only such a form, and whose form's output only a plan output
// reads, runs the two as one pass over the chunk, without the product's own buffer.
#pragma once

#include <cstddef>

#include "tovix/units/lanes.hpp"

namespace tovix::dsp_exec {

class ProductFold {
 public:
  virtual ~ProductFold() = default;

  // True when the form has that pass (it takes its input from outside itself). Control thread;
  // the answer stays the same for the form's lifetime.
  [[nodiscard]] virtual bool folds_product() const noexcept = 0;

  // As run_plus_zero over an input whose frames are a[i] * b[i], each value that product first,
  // then the form's own arithmetic on it, then + 0.0f.
  virtual void run_product_plus_zero(std::size_t n, const units::LaneGroup& group, const float* a, const float* b,
                                     float* plus_zero) noexcept = 0;

 protected:
  ProductFold() = default;
  ProductFold(const ProductFold&) = default;
  ProductFold& operator=(const ProductFold&) = default;
};

// A lane form whose output is the product of two buffers it fills (or reads) itself: it can run
// everything but that product and give the two buffers, a * b being what run would write.
class ProductStep {
 public:
  virtual ~ProductStep() = default;

  // True when the form has that run. Control thread; the answer stays the same for the form's
  // lifetime.
  [[nodiscard]] virtual bool gives_product() const noexcept = 0;

  // As run, but for the product itself: factors[0] and factors[1] are set to the buffers whose
  // product run would write (valid until the form's next run).
  virtual void run_factors(std::size_t n, const units::LaneGroup& group, const float* const* in,
                           const float** factors) noexcept = 0;

 protected:
  ProductStep() = default;
  ProductStep(const ProductStep&) = default;
  ProductStep& operator=(const ProductStep&) = default;
};

}  // namespace tovix::dsp_exec
