// Hand-built voices for bank tests: a probe unit that plays a level (optionally gated), can be
// told to emit NaN, counts its resets and logs the gate it saw in each process call.
#pragma once

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "tovix/runtime_synth/voice_bank.hpp"
#include "tovix/units/cell.hpp"
#include "tovix/units/unit.hpp"

namespace tovix::runtime_synth::testing {

using units::SharedCell;

// What every probe of one voice reports; written on the audio thread without allocating.
struct ProbeLog {
  int resets{0};
  int calls{0};
  std::array<std::size_t, 4096> lens{};
  std::array<float, 4096> gates{};
  std::array<float, 4096> pitches{};
  void record(std::size_t len, float gate, float hz) {
    if (calls < 4096) {
      lens[calls] = len;
      gates[calls] = gate;
      pitches[calls] = hz;
    }
    ++calls;
  }
};

struct ProbeControls {
  SharedCell level = units::make_cell(0.5f);
  SharedCell nan = units::make_cell(0.0f);   // non-zero: the next block is NaN
  SharedCell right = units::make_cell(0.0f);  // second output's level (stereo probes)
  bool gated{true};  // output level x gate
};

class ProbeUnit final : public units::UnitBase<ProbeUnit> {
 public:
  ProbeUnit(std::size_t outputs, NoteCells cells, std::shared_ptr<ProbeControls> controls,
            std::shared_ptr<ProbeLog> log)
      : UnitBase(0, outputs), cells_(std::move(cells)), controls_(std::move(controls)), log_(std::move(log)) {}

  std::uint64_t type_id() const noexcept override { return 0x7e57000000000001ULL; }
  void tick(const float*, float* out) noexcept override {
    float* outs[2] = {out, out + 1};
    process_frames(1, outs);
  }
  void process(std::size_t n, const float* const*, float* const* out) noexcept override {
    process_frames(n, out);
  }
  void reset() noexcept override { ++log_->resets; }

 private:
  void process_frames(std::size_t n, float* const* out) noexcept {
    const float gate = cells_.gate->get();
    log_->record(n, gate, cells_.note_hz->get());
    float v = controls_->level->get() * (controls_->gated ? gate : 1.0f);
    if (controls_->nan->get() != 0.0f) v = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t i = 0; i < n; ++i) out[0][i] = v;
    if (outputs() > 1) {
      const float r = controls_->right->get();
      for (std::size_t i = 0; i < n; ++i) out[1][i] = r;
    }
  }
  NoteCells cells_;
  std::shared_ptr<ProbeControls> controls_;
  std::shared_ptr<ProbeLog> log_;
};

inline runtime::TransportCells make_transport_cells() { return runtime::TransportCells::fresh(); }

// A bridge without slots and a clock that never got a publish.
inline std::shared_ptr<runtime::ControlBridge> empty_bridge() {
  return runtime::ControlBridge::from_tovix_spec_with_sample_rate(spec::TovixSpec{}, 48000.0f);
}

// A bank of `count` probe voices; each voice's controls and log stay reachable.
struct ProbeBank {
  std::vector<std::shared_ptr<ProbeControls>> controls;
  std::vector<std::shared_ptr<ProbeLog>> logs;
  std::shared_ptr<runtime::TransportClock> clock = runtime::TransportClock::new_shared();
  std::optional<VoiceBank> bank;

  ProbeBank(std::size_t count, BankSettings settings, std::size_t outputs = 1, bool gated = true,
            std::optional<FxSection> fx = std::nullopt) {
    std::vector<Voice> voices;
    for (std::size_t i = 0; i < count; ++i) {
      auto c = std::make_shared<ProbeControls>();
      c->gated = gated;
      auto log = std::make_shared<ProbeLog>();
      NoteCells cells = NoteCells::make();
      auto unit = std::make_unique<ProbeUnit>(outputs, cells, c, log);
      voices.push_back(Voice::single(UnisonLeg::over(std::move(unit), cells, make_transport_cells())));
      controls.push_back(std::move(c));
      logs.push_back(std::move(log));
    }
    bank.emplace(std::move(voices), std::move(fx), settings, empty_bridge(), clock);
  }

  VoiceBank& operator*() { return *bank; }
  VoiceBank* operator->() { return &*bank; }
  const Voice& voice(std::size_t i) const { return bank->voices()[i]; }

  // Renders n mono frames in host blocks of 64; returns the output.
  std::vector<float> render(std::size_t n) {
    std::vector<float> out(n);
    for (std::size_t o = 0; o < n; o += 64) bank->render(out.data() + o, nullptr, std::min<std::size_t>(64, n - o));
    return out;
  }
};

}  // namespace tovix::runtime_synth::testing
