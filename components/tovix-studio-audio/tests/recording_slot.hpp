// Test helpers for the audio path: song events, and a synth slot that writes down what it is asked
// to do, with the sample (counted in rendered frames) at which each request arrives, and renders
// a marker signal. Its log is reserved up front, so recording allocates nothing on the audio path.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tovix/studio_audio/sequencer.hpp"
#include "tovix/studio_audio/slot.hpp"

namespace tovix::studio_audio::test {

struct Op {
  enum Kind : std::uint8_t { On, Off, AllOff, Render } kind;
  std::uint8_t pitch = 0;
  float velocity = 0.0f;
  std::uint64_t at = 0;      // frames rendered before the request
  std::uint64_t frames = 0;  // for Render
  friend bool operator==(const Op&, const Op&) = default;
};

class RecordingSlot final : public SynthSlot {
 public:
  explicit RecordingSlot(std::size_t capacity = 1 << 16) { log.reserve(capacity); }

  void note_on(std::uint8_t pitch, float velocity) noexcept override { push({Op::On, pitch, velocity, rendered, 0}); }
  void note_off(std::uint8_t pitch) noexcept override { push({Op::Off, pitch, 0.0f, rendered, 0}); }
  void all_notes_off() noexcept override { push({Op::AllOff, 0, 0.0f, rendered, 0}); }
  void render(float* left, float* right, std::size_t frames) noexcept override {
    push({Op::Render, 0, 0.0f, rendered, frames});
    for (std::size_t k = 0; k < frames; ++k) {
      left[k] = static_cast<float>(rendered + k);
      right[k] = -static_cast<float>(rendered + k);
    }
    rendered += frames;
    if (on_render) on_render();
  }

  // Every request but the renders.
  [[nodiscard]] std::vector<Op> notes() const {
    std::vector<Op> out;
    for (const Op& op : log)
      if (op.kind != Op::Render) out.push_back(op);
    return out;
  }
  [[nodiscard]] std::vector<std::uint64_t> render_sizes() const {
    std::vector<std::uint64_t> out;
    for (const Op& op : log)
      if (op.kind == Op::Render) out.push_back(op.frames);
    return out;
  }

  std::vector<Op> log;
  std::uint64_t rendered = 0;
  std::function<void()> on_render;  // runs inside each render, as another thread's work would

 private:
  void push(const Op& op) noexcept {
    if (log.size() < log.capacity()) log.push_back(op);
  }
};

// Song events: a full-velocity note on, a note off.
inline TimedEvent note_on(std::uint8_t pitch, std::uint64_t at) { return {EventKind::NoteOn, pitch, 1.0f, at}; }
inline TimedEvent note_off(std::uint8_t pitch, std::uint64_t at) { return {EventKind::NoteOff, pitch, 0.0f, at}; }

// Requests as the slot records them.
inline Op on(std::uint8_t pitch, float velocity, std::uint64_t at) { return {Op::On, pitch, velocity, at, 0}; }
inline Op off(std::uint8_t pitch, std::uint64_t at) { return {Op::Off, pitch, 0.0f, at, 0}; }
inline Op all_off(std::uint64_t at) { return {Op::AllOff, 0, 0.0f, at, 0}; }

}  // namespace tovix::studio_audio::test
