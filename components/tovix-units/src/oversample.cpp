/*
 * Runs an owned inner unit at twice the sample rate behind a plain-rate interface. Both process
 * and tick go through run_chunk, which doubles each input channel with its own HalfBand, runs the
 * inner unit on the doubled block and brings each output channel back down with another. The
 * filters carry state between calls, so chunks must run in stream order.
 */
#include "tovix/units/oversample.hpp"

namespace tovix::units {

namespace {
constexpr std::size_t CHUNK = MAX_BLOCK / 2;
}

// The base class reads inner before inner_ takes it over; the later members must read inner_,
// because inner is empty by then.
Oversampler2x::Oversampler2x(UnitBox inner)
    : UnitBase(inner->inputs(), inner->outputs()),
      inner_(std::move(inner)),
      up_(inner_->inputs()),
      down_(inner_->outputs()),
      fast_in_(inner_->inputs()),
      fast_out_(inner_->outputs()),
      in_at_(inner_->inputs() + 1),
      out_at_(inner_->outputs() + 1) {
  inner_->set_sample_rate(DEFAULT_SAMPLE_RATE * 2.0);
}

Oversampler2x::Oversampler2x(const Oversampler2x& other)
    : UnitBase(other),
      inner_(other.inner_->clone()),
      up_(other.up_),
      down_(other.down_),
      fast_in_(other.fast_in_),
      fast_out_(other.fast_out_),
      in_at_(other.in_at_),
      out_at_(other.out_at_) {}

void Oversampler2x::reset() noexcept {
  inner_->reset();
  for (auto& f : up_) f.reset();
  for (auto& f : down_) f.reset();
}

void Oversampler2x::run_chunk(std::size_t m, const float* const* input, std::size_t at,
                              float* const* output) noexcept {
  for (std::size_t c = 0; c < up_.size(); ++c) {
    const float* in = input[c] + at;
    float* fast = fast_in_.channel(c);
    HalfBand& f = up_[c];
    for (std::size_t i = 0; i < m; ++i) {
      const double x = static_cast<double>(in[i]);
      fast[2 * i] = static_cast<float>(f.path_a(x));
      fast[2 * i + 1] = static_cast<float>(f.path_b(x));
    }
  }
  inner_->process(2 * m, fast_in_.inputs(), fast_out_.outputs());
  for (std::size_t c = 0; c < down_.size(); ++c) {
    const float* fast = fast_out_.channel(c);
    float* out = output[c] + at;
    HalfBand& f = down_[c];
    for (std::size_t i = 0; i < m; ++i) {
      // Path a takes the later sample of each pair here, the reverse of the way up; halving the
      // sum keeps the level of a signal that both paths pass unchanged.
      const double a = f.path_a(static_cast<double>(fast[2 * i + 1]));
      const double b = f.path_b(static_cast<double>(fast[2 * i]));
      out[i] = static_cast<float>((a + b) * 0.5);
    }
  }
}

void Oversampler2x::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  for (std::size_t at = 0; at < n; at += CHUNK) {
    // Chunks of at most half MAX_BLOCK keep the doubled block within MAX_BLOCK; n = CHUNK + 3 runs
    // as CHUNK, then 3.
    const std::size_t m = n - at < CHUNK ? n - at : CHUNK;
    run_chunk(m, input, at, output);
  }
}

void Oversampler2x::tick(const float* input, float* output) noexcept {
  // A one-sample chunk: each frame value is its own channel of length 1.
  for (std::size_t c = 0; c < up_.size(); ++c) in_at_[c] = input + c;
  for (std::size_t c = 0; c < down_.size(); ++c) out_at_[c] = output + c;
  run_chunk(1, in_at_.data(), 0, out_at_.data());
}

}  // namespace tovix::units
