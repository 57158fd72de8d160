/*
 * Runs a ladder filter at one, two or four times the sample rate behind one interface, and steers
 * its cutoff and Q from two control networks. A variant holds the kernel bare or inside one or two
 * oversamplers, and calls are visited through to whichever form was built. The outer unit gives
 * its input to both control networks, retunes the filter only when a control has moved past a
 * small tolerance, then filters that same input. Single ticks look at the controls every sample,
 * while a block looks once, at its last sample.
 */
#include "tovix/kernels/control_rate.hpp"

#include <cmath>

#include "tovix/numeric/invariant.hpp"

namespace tovix::kernels {

// ---- MoogCore ----

namespace {
// Merges several lambdas into one visitor, so that overload resolution picks the lambda by the
// type the variant holds.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
}  // namespace

// Factors 0 and 1 run native and 2 runs one oversampler; anything larger, 3 included, runs two
// nested ones and is reported as 4 by factor().
MoogCore::MoogCore(unsigned factor, MoogKernel kernel)
    : form_(factor < 2    ? decltype(form_)(std::in_place_type<Native>, kernel)
            : factor == 2 ? decltype(form_)(std::in_place_type<Oversampled2x>, kernel)
                          : decltype(form_)(std::in_place_type<Oversampled4x>, Oversampled2x(kernel))) {}

float MoogCore::tick(float x) noexcept {
  float y = 0.0f;
  std::visit([&](auto& f) { f.tick(&x, &y); }, form_);
  return y;
}

void MoogCore::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  std::visit([&](auto& f) { f.process(n, input, output); }, form_);
}

void MoogCore::set_sample_rate(double rate) {
  std::visit([&](auto& f) { f.set_sample_rate(rate); }, form_);
}

void MoogCore::set(const units::Setting& setting) noexcept {
  std::visit([&](auto& f) { f.set(setting); }, form_);
}

void MoogCore::reset() noexcept {
  std::visit([](auto& f) { f.reset(); }, form_);
}

std::uint64_t MoogCore::ping(bool probe, std::uint64_t hash) {
  return std::visit([&](auto& f) { return f.ping(probe, hash); }, form_);
}

// Read off the variant's index, so the alternatives must stay declared in the order native, 2x,
// 4x.
unsigned MoogCore::factor() const noexcept {
  return form_.index() == 0 ? 1u : form_.index() == 1 ? 2u : 4u;
}

// The explicit reference return types give std::visit one common result type and keep the lambdas
// from returning a copy of the kernel.
MoogKernel& MoogCore::kernel() noexcept {
  return std::visit(Overloaded{[](Native& k) -> MoogKernel& { return k; },
                               [](Oversampled2x& os) -> MoogKernel& { return os.inner(); },
                               [](Oversampled4x& os) -> MoogKernel& { return os.inner().inner(); }},
                    form_);
}

// ---- ControlRateCutoffQ ----

ControlRateCutoffQ::ControlRateCutoffQ(unsigned factor, units::UnitBox cutoff_net, units::UnitBox q_net,
                                       float cutoff, float q)
    : UnitBase(1, 1),
      core_(factor, MoogKernel(cutoff, q)),
      cutoff_net_(std::move(cutoff_net)),
      q_net_(std::move(q_net)),
      last_cutoff_(cutoff),
      last_q_(q) {
  // Checked once here because tick and process call both networks without a null test and give
  // each a single output channel.
  for (const auto* net : {cutoff_net_.get(), q_net_.get()}) {
    if (net == nullptr || net->inputs() != 1 || net->outputs() != 1) {
      numeric::broken_invariant("ladder control networks must have 1 input and 1 output");
    }
  }
}

ControlRateCutoffQ::ControlRateCutoffQ(const ControlRateCutoffQ& other)
    : UnitBase(other),
      core_(other.core_),
      cutoff_net_(other.cutoff_net_->clone()),
      q_net_(other.q_net_->clone()),
      cutoff_buf_(other.cutoff_buf_),
      q_buf_(other.q_buf_),
      last_cutoff_(other.last_cutoff_),
      last_q_(other.last_q_) {}

void ControlRateCutoffQ::refresh(float c, float d) noexcept {
  // The tolerance is relative to the last applied value, with a floor for magnitudes under 1: from
  // a cutoff of 1000 the change must exceed 0.1, from a Q of 0.5 it must exceed 0.0001. As skipped
  // values are not stored, a slow drift adds up until it causes an update.
  const bool moved = std::fabs(c - last_cutoff_) > std::fmax(std::fabs(last_cutoff_), 1.0f) * 0.0001f ||
                     std::fabs(d - last_q_) > std::fmax(std::fabs(last_q_), 1.0f) * 0.0001f;
  if (!moved) return;
  core_.set_cutoff_q(c, d);
  last_cutoff_ = c;
  last_q_ = d;
}

void ControlRateCutoffQ::tick(const float* input, float* output) noexcept {
  float c = 0.0f, d = 0.0f;
  cutoff_net_->tick(input, &c);
  q_net_->tick(input, &d);
  refresh(c, d);
  output[0] = core_.tick(input[0]);
}

void ControlRateCutoffQ::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  // An empty block has no last sample, and n - 1 below would wrap around.
  if (n == 0) return;
  cutoff_net_->process(n, input, cutoff_buf_.outputs());
  q_net_->process(n, input, q_buf_.outputs());
  // The networks run over the whole block so that their state advances, but the filter gets one
  // tuning per block, applied before its first sample.
  refresh(cutoff_buf_.channel(0)[n - 1], q_buf_.channel(0)[n - 1]);
  core_.process(n, input, output);
}

void ControlRateCutoffQ::set_sample_rate(double rate) {
  core_.set_sample_rate(rate);
  cutoff_net_->set_sample_rate(rate);
  q_net_->set_sample_rate(rate);
  // Goes straight to the core, since refresh would see no movement and skip the retuning at the
  // new rate.
  core_.set_cutoff_q(last_cutoff_, last_q_);
}

void ControlRateCutoffQ::reset() noexcept {
  core_.reset();
  cutoff_net_->reset();
  q_net_->reset();
}

void ControlRateCutoffQ::allocate() {
  cutoff_net_->allocate();
  q_net_->allocate();
}

std::uint64_t ControlRateCutoffQ::ping(bool probe, std::uint64_t hash) {
  std::uint64_t h = core_.ping(probe, units::hash_step(hash, ID));
  h = cutoff_net_->ping(probe, h);
  return q_net_->ping(probe, h);
}

}  // namespace tovix::kernels
