#include "tovix/kernels/control_rate.hpp"

#include <cmath>
#include <numbers>

#include "tovix/numeric/invariant.hpp"

namespace tovix::kernels {

// ---- MoogKernel ----

void MoogKernel::update() noexcept {
  const double f = 2.0 * cutoff_ / sample_rate_;
  p_ = f * (1.8 - 0.8 * f);
  k_ = 2.0 * std::sin(f * std::numbers::pi / 2.0) - 1.0;
  const double t = (1.0 - p_) * 1.386249;
  rez_ = q_ * (t * t + 12.0 + 6.0 * t) / (t * t + 12.0 - 6.0 * t);
}

float MoogKernel::tick(float xf) noexcept {
  const double x = static_cast<double>(xf);
  const double u = x - rez_ * s3_;
  s0_ = (u + px_) * p_ - k_ * s0_;
  s1_ = (s0_ + ps0_) * p_ - k_ * s1_;
  s2_ = (s1_ + ps1_) * p_ - k_ * s2_;
  s3_ = std::tanh((s2_ + ps2_) * p_ - k_ * s3_);
  px_ = u;
  ps0_ = s0_;
  ps1_ = s1_;
  ps2_ = s2_;
  return static_cast<float>(s3_);
}

void MoogKernel::process(std::size_t n, const float* const* input, float* const* output) noexcept {
  const float* in = input[0];
  float* out = output[0];
  const double p = p_, k = k_, rez = rez_;
  double s0 = s0_, s1 = s1_, s2 = s2_, s3 = s3_, px = px_, ps0 = ps0_, ps1 = ps1_, ps2 = ps2_;
  for (std::size_t i = 0; i < n; ++i) {
    const double u = static_cast<double>(in[i]) - rez * s3;
    s0 = (u + px) * p - k * s0;
    s1 = (s0 + ps0) * p - k * s1;
    s2 = (s1 + ps1) * p - k * s2;
    s3 = std::tanh((s2 + ps2) * p - k * s3);
    px = u;
    ps0 = s0;
    ps1 = s1;
    ps2 = s2;
    out[i] = static_cast<float>(s3);
  }
  s0_ = s0, s1_ = s1, s2_ = s2, s3_ = s3, px_ = px, ps0_ = ps0, ps1_ = ps1, ps2_ = ps2;
}

void MoogKernel::set(const units::Setting& setting) noexcept {
  if (setting.kind == units::SettingKind::Cutoff) {
    cutoff_ = static_cast<double>(setting.a);
  } else if (setting.kind == units::SettingKind::CutoffQ) {
    cutoff_ = static_cast<double>(setting.a);
    q_ = static_cast<double>(setting.b);
  } else {
    return;
  }
  update();
}

void MoogKernel::reset() noexcept {
  s0_ = s1_ = s2_ = s3_ = 0.0;
  px_ = ps0_ = ps1_ = ps2_ = 0.0;
}

// ---- MoogCore ----

namespace {
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
}  // namespace

MoogCore::MoogCore(unsigned factor, MoogKernel kernel)
    : form_(factor < 2    ? decltype(form_)(std::in_place_type<Native>, kernel)
            : factor == 2 ? decltype(form_)(std::in_place_type<Oversampled2x>, kernel)
                          : decltype(form_)(std::in_place_type<Oversampled4x>, Oversampled2x(kernel))) {}

float MoogCore::tick(float x) noexcept {
  if (auto* k = std::get_if<Native>(&form_)) return k->tick(x);
  float y = 0.0f;
  std::visit(Overloaded{[](Native&) {}, [&](auto& os) { os.tick(&x, &y); }}, form_);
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

unsigned MoogCore::factor() const noexcept {
  return form_.index() == 0 ? 1u : form_.index() == 1 ? 2u : 4u;
}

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
      core_(factor, MoogKernel(static_cast<double>(cutoff), static_cast<double>(q))),
      cutoff_net_(std::move(cutoff_net)),
      q_net_(std::move(q_net)),
      last_cutoff_(cutoff),
      last_q_(q) {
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
  if (n == 0) return;
  cutoff_net_->process(n, input, cutoff_buf_.outputs());
  q_net_->process(n, input, q_buf_.outputs());
  refresh(cutoff_buf_.channel(0)[n - 1], q_buf_.channel(0)[n - 1]);
  core_.process(n, input, output);
}

void ControlRateCutoffQ::set_sample_rate(double rate) {
  core_.set_sample_rate(rate);
  cutoff_net_->set_sample_rate(rate);
  q_net_->set_sample_rate(rate);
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
