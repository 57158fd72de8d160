// The instrument and effect renderers, the idle-peak measurement and the synth DI signal.
#include "tovix/audio_probe/render.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <span>

#include "tovix/audio_probe/clips.hpp"
#include "tovix/audio_probe/instruments.hpp"
#include "tovix/numeric/rules.hpp"
#include "tovix/runtime/compiler.hpp"
#include "tovix/runtime/control_bridge.hpp"
#include "tovix/runtime/transport_clock.hpp"
#include "tovix/runtime_synth/voice_bank.hpp"
#include "fallback_tone.hpp"

namespace tovix::audio_probe {

namespace {

using Bank = std::unique_ptr<runtime_synth::VoiceBank>;

runtime::CompileOptions options_for(std::size_t block_size, float sample_rate) {
  runtime::CompileOptions options;  // fresh presence and motion buses, no side-chain feeds
  options.max_block = block_size;
  options.sample_rate = sample_rate;
  return options;
}

// A voice bank of its own: fresh bridge and clock at the render rate.
std::expected<Bank, runtime::CompileError> compile_bank(const spec::TovixSpec& spec, std::size_t block_size,
                                                        float sample_rate) {
  return runtime_synth::VoiceBank::compile(
      spec, options_for(block_size, sample_rate),
      runtime::ControlBridge::from_tovix_spec_with_sample_rate(spec, sample_rate), runtime::TransportClock::new_shared());
}

// Renders `seconds` of the bank into the scratch block by block; the largest magnitude met.
float run_for(runtime_synth::VoiceBank& bank, std::span<float> scratch, float seconds, float rate) {
  // Time becomes a sample count: 0.12 s at 48000 Hz is 5760, which blocks of 512 cover in eleven
  // full blocks and one of 128.
  std::size_t left = numeric::saturating_cast<std::size_t>(seconds * rate);
  float peak = 0.0f;
  while (left > 0) {
    const std::size_t n = std::min(scratch.size(), left);
    // Each block overwrites the scratch, so only the peak outlives the loop. The scratch must not
    // be empty, or left would never shrink; block_limit_of ensures at least one sample.
    bank.process({}, scratch.first(n), n);
    for (std::size_t i = 0; i < n; ++i) peak = numeric::max(peak, std::fabs(scratch[i]));
    left -= n;
  }
  return peak;
}

// The renderer's block size: 0 counts as 1, and no block is longer than MAX_RENDER_BLOCK.
std::size_t block_limit_of(std::size_t block_size) noexcept {
  return std::clamp<std::size_t>(block_size, 1, MAX_RENDER_BLOCK);
}

// The level of the kinds that have one.
std::optional<float> level_db_of(const AudioStimulus& stimulus) {
  // Kinds without a level give nullopt, and the effect renderer then skips its level check.
  if (const auto* s = std::get_if<audio::WhiteNoise>(&stimulus.data)) return s->level_db;
  if (const auto* s = std::get_if<audio::SineTone>(&stimulus.data)) return s->level_db;
  if (const auto* s = std::get_if<audio::LogChirp>(&stimulus.data)) return s->level_db;
  return std::nullopt;
}

// The samples of `seconds` at the render rate, as the render cap counts them.
std::uint64_t cap_samples(float sample_rate) {
  // Worked out in double, with rates below 1 counted as 1, so that the limit matches long renders
  // more exactly than float would.
  return numeric::saturating_cast<std::uint64_t>(MAX_RENDER_SECONDS * static_cast<double>(numeric::max(sample_rate, 1.0f)));
}

}  // namespace

RenderError RenderError::level_too_high(float level_db) {
  std::array<char, 32> text{};
  // to_chars writes no closing NUL, so the text's end comes from the returned pointer.
  const auto written = std::to_chars(text.data(), text.data() + text.size(), level_db);
  return bad_stimulus("level_db " + std::string(text.data(), written.ptr) + " is above the highest test level, 60 dBFS");
}

std::string RenderError::message() const {
  switch (kind) {
    case Kind::CompileFailed: return "compile failed: " + detail;
    case Kind::BadStimulus: return "bad stimulus: " + detail;
  }
  return detail;
}

// Measures what a synth still puts out after a note has ended. It plays pitch 60 for 0.12 s, lets
// it go for 1 s, and returns the peak of the next 0.05 s, so a release longer than a second still
// shows in the result. A spec that does not compile gives 0.
float measure_idle_peak(const spec::TovixSpec& spec, float sample_rate, std::size_t block_size) {
  if (sample_rate > MAX_RENDER_RATE) return 0.0f;  // a rate the renderers refuse: nothing is measured
  const std::size_t block = block_limit_of(block_size);
  auto bank = compile_bank(spec, block, sample_rate);
  if (!bank) return 0.0f;
  const float rate = numeric::max(sample_rate, 1.0f);
  std::vector<float> scratch(block, 0.0f);
  runtime_synth::VoiceBank& b = **bank;
  b.note_on(60, 0.8f);
  (void)run_for(b, scratch, 0.12f, rate);
  b.note_off(60);
  (void)run_for(b, scratch, 1.0f, rate);
  return run_for(b, scratch, 0.05f, rate);
}

// Checks the request, then plays the sorted events into a fresh voice bank block by block. The
// cheap checks come before compiling and before the output is allocated, so an overlong stimulus
// costs neither.
RenderResult SynthRenderer::render(const spec::TovixSpec& spec, const MidiStimulus& stimulus, float sample_rate) const {
  if (!spec.synth) return std::unexpected(RenderError::bad_stimulus(RenderError::EFFECT_SPEC));
  StimulusEvents expanded = stimulus.events(sample_rate);
  const std::uint64_t total = expanded.total;
  if (total == 0) return std::unexpected(RenderError::bad_stimulus(RenderError::ZERO_LENGTH));
  if (sample_rate > MAX_RENDER_RATE) return std::unexpected(RenderError::bad_stimulus(RenderError::RATE_TOO_HIGH));
  if (total > cap_samples(sample_rate)) return std::unexpected(RenderError::bad_stimulus(RenderError::TOO_LONG));

  const std::size_t block_limit = block_limit_of(block_size);
  auto bank = compile_bank(spec, block_limit, sample_rate);
  if (!bank) return std::unexpected(RenderError::compile_failed(bank.error().message()));
  // Measured on a bank of its own, so the test note leaves nothing sounding in the bank that
  // renders.
  const float idle_peak = measure_idle_peak(spec, sample_rate, block_limit);

  const auto length = static_cast<std::size_t>(total);
  std::vector<float> out(length, 0.0f);
  const std::size_t block = std::max<std::size_t>(1, std::min(length, block_limit));
  std::vector<StimulusEvent>& events = expanded.events;
  // The sort is stable, so events on the same sample keep their given order; a note-off placed
  // before a note-on of the same pitch stays before it.
  std::stable_sort(events.begin(), events.end(),
                   [](const StimulusEvent& a, const StimulusEvent& b) { return a.at_sample < b.at_sample; });

  runtime_synth::VoiceBank& b = **bank;
  std::size_t next = 0;
  for (std::size_t p = 0; p < length;) {
    // The events inside this block; the last block ends with the render, and an event at or after
    // the end is never applied.
    const std::size_t n = std::min(block, length - p);
    const std::uint64_t block_end = static_cast<std::uint64_t>(p) + n;
    // Events take effect at the start of the block that contains them. With blocks of 32, an event
    // at sample 40 is applied before the block from 32 to 63, so smaller blocks give finer timing.
    // The index next carries over between blocks, and each event is applied at most once.
    for (; next < events.size() && events[next].at_sample < block_end; ++next) {
      const StimulusEvent& e = events[next];
      if (e.kind == StimulusEvent::Kind::NoteOff) {
        b.note_off(e.pitch);
      } else {
        // Scales velocity to the range the bank is given: 127 becomes 1.0 and 64 about 0.504.
        b.note_on(e.pitch, static_cast<float>(e.velocity) / 127.0f);
      }
    }
    b.process({}, std::span<float>(out).subspan(p, n), n);
    p += n;
  }
  return RenderedAudio{std::move(out), idle_peak, sample_rate};
}

// Renders the stimulus first and then runs it through one compiled graph. The same graph serves
// all the blocks, so what it holds, such as a delay tail, carries from one to the next. The output
// is as long as the input, and a tail beyond that is cut.
RenderResult EffectRenderer::render(const spec::TovixSpec& spec, const AudioStimulus& stimulus,
                                    float sample_rate) const {
  if (sample_rate > MAX_RENDER_RATE) return std::unexpected(RenderError::bad_stimulus(RenderError::RATE_TOO_HIGH));
  // The comparison is negated so that a NaN level is refused as well.
  if (const std::optional<float> level = level_db_of(stimulus); level && !(*level <= MAX_TEST_LEVEL_DB))
    return std::unexpected(RenderError::level_too_high(*level));
  const MonoBuffer input = stimulus.render(sample_rate);
  const std::size_t length = input.samples.size();
  if (length == 0) return std::unexpected(RenderError::bad_stimulus(RenderError::ZERO_LENGTH));
  const std::size_t block = block_limit_of(block_size);
  auto graph = runtime::compile_tovix_with_options(spec, options_for(block, sample_rate));
  if (!graph) return std::unexpected(RenderError::compile_failed(graph.error().message()));
  std::vector<float> out(length, 0.0f);
  const std::span<const float> in(input.samples);
  for (std::size_t p = 0; p < length;) {
    const std::size_t n = std::min(block, length - p);
    graph->process(in.subspan(p, n), std::span<float>(out).subspan(p, n), n);
    p += n;
  }
  // No idle peak is given, since that measurement plays a note and an effect has none to play.
  return RenderedAudio{std::move(out), std::nullopt, sample_rate};
}

// Gives a signal even for unknown names: an unknown instrument becomes the pluck and an unknown
// clip the bass riff. If the render fails, the plain tone takes its place. Only a rate above the
// limit returns an empty buffer.
std::vector<float> synth_di(std::string_view clip, std::string_view instrument, float sample_rate) {
  if (sample_rate > MAX_RENDER_RATE) return {};
  std::optional<spec::TovixSpec> spec = instruments::by_name(instrument);
  if (!spec) spec = instruments::by_name("pluck");
  std::optional<MidiStimulus> phrase = clips::by_name(clip);
  if (!phrase) phrase = clips::bass_riff();
  // The short block of 32 keeps note timing tight, within about 0.67 ms at 48000 Hz.
  RenderResult r = SynthRenderer{32}.render(*spec, *phrase, sample_rate);
  if (r) return std::move(r->samples);
  return fallback_tone(sample_rate);
}

std::vector<float> fallback_tone(float sample_rate) {
  if (sample_rate > MAX_RENDER_RATE) return {};
  const float sre = numeric::max(sample_rate, 1.0f);
  std::vector<float> tone(numeric::saturating_cast<std::size_t>(0.5f * sre));
  // The factor is 2 pi times 220. At 48000 Hz the tone has 24000 samples, exactly 110 cycles.
  for (std::size_t j = 0; j < tone.size(); ++j) tone[j] = std::sin((static_cast<float>(j) * 1382.3008f) / sre) * 0.3f;
  return tone;
}

}  // namespace tovix::audio_probe
