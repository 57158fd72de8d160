/*
 * Feeds generated signals with results that can be worked out by hand through the spectrum,
 * summary and comparison routines. The spectrum tests go from samples to logarithmic bins and on
 * to scalar features; the summary tests follow the same figures into JSON, and the comparison
 * tests put two such summaries side by side and check the score. Silence, missing samples, a zero
 * rate and extreme bin counts are covered along the way. Tests share no state, so they can run in
 * any order.
 */
#include "tovix/audio_probe/analysis.hpp"

#include <cmath>
#include <complex>

#include <gtest/gtest.h>

#include "tovix/audio_probe/capture.hpp"
#include "tovix/audio_probe/compare.hpp"
#include "tovix/json/json.hpp"

namespace tovix::audio_probe {
namespace {

// The phase is worked out in double from the index, not added up step by step, so rounding does
// not build up over long signals; the cast to float comes last.
std::vector<float> sine(std::size_t n, double hz, double rate, double amplitude = 1.0) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * i / rate));
  return v;
}

// A tone exactly on a transform bin does not split its peak between two neighbours, which is why
// the tolerances on its level can be tight.
TEST(Spectrum, FullScaleSineOnATransformBinReadsAsOne) {
  const std::vector<float> s = sine(4096, 3000.0, 48000.0);  // bin 256 of 4096 points
  const SpectrumBins b = spectrum_log_bins(s, 64, 48000);
  ASSERT_EQ(b.bin_hz.size(), 64u);
  // A strict comparison keeps the first of equally loud bins.
  std::size_t loudest = 0;
  for (std::size_t j = 0; j < 64; ++j)
    if (b.bin_mag[j] > b.bin_mag[loudest]) loudest = j;
  EXPECT_NEAR(b.bin_mag[loudest], 1.0f, 1e-3f);
  // This scale runs from 0 for silence to 1 for full scale.
  EXPECT_NEAR(b.bin_db_0_1[loudest], 1.0f, 1e-4f);
  // The log bins are several transform steps wide up here, so the reported frequency may lie some
  // hundred hertz away from the tone.
  EXPECT_LT(std::fabs(b.bin_hz[loudest] - 3000.0f), 600.0f);
  // One transform step is 48000 / 4096 = 11.71875 Hz, and the first bin sits at 1.5 steps:
  // 17.578125 Hz.
  EXPECT_NEAR(b.bin_hz[0], 17.578125f, 1e-4f);
  const ScalarFeatures f = scalar_features(s, b);
  EXPECT_NEAR(f.peak, 1.0f, 1e-6f);
  // A sine has an RMS of its peak over the square root of 2, about 0.7071; the crest factor is
  // that ratio in decibels, 20 * log10(1.4142) = 3.0103.
  EXPECT_NEAR(f.rms, 0.70710678f, 1e-4f);
  EXPECT_NEAR(f.crest_factor_db, 3.0103f, 1e-3f);
  EXPECT_GT(f.spectral_centroid_hz, 1000.0f);
  EXPECT_LT(f.spectral_centroid_hz, 6000.0f);
}

TEST(Spectrum, TransformLengthsAndEmptyBins) {
  // 3 samples: a 4-point transform, used up after two bins; the rest sit empty at the Nyquist rate.
  const SpectrumBins three = spectrum_log_bins(std::vector<float>{0.5f, -0.5f, 0.25f}, 16, 48000);
  for (std::size_t j = 2; j < 16; ++j) {
    EXPECT_EQ(three.bin_hz[j], 24000.0f);
    EXPECT_EQ(three.bin_db_0_1[j], 0.0f);
  }
  // 4097 samples use 8192 points: the first bin is one transform bin at 48000 / 8192 Hz wide.
  EXPECT_NEAR(spectrum_log_bins(std::vector<float>(4097, 0.1f), 64, 48000).bin_hz[0], 1.5f * 48000.0f / 8192.0f, 1e-4f);
  // Silence and no samples at all: zero levels and features.
  for (const std::vector<float>& quiet : {std::vector<float>(1000, 0.0f), std::vector<float>{}}) {
    const SpectrumBins b = spectrum_log_bins(quiet, 32, 48000);
    for (std::size_t j = 0; j < 32; ++j) {
      EXPECT_EQ(b.bin_db_0_1[j], 0.0f);
      EXPECT_EQ(b.bin_mag[j], 0.0f);
    }
    // Peak over RMS would be 0 / 0 here, and so would the centroid's weighted mean. A NaN never
    // equals 0, so the exact comparisons below also prove that none leaks out.
    const ScalarFeatures f = scalar_features(quiet, b);
    EXPECT_EQ(f.peak, 0.0f);
    EXPECT_EQ(f.rms, 0.0f);
    EXPECT_EQ(f.crest_factor_db, 0.0f);
    EXPECT_EQ(f.spectral_centroid_hz, 0.0f);
    EXPECT_EQ(f.spectral_rolloff_85_hz, 0.0f);
  }
}

// Follows the bin count through each entry point: the plain and scratch spectra, the fold, the
// summary and the comparison. Zero has to give empty vectors, and an absurd count has to be cut
// before anything is allocated for it.
TEST(Spectrum, BinCountsAreTheCallersUpToASafeLimit) {
  const std::vector<float> s = sine(1000, 440.0, 48000.0);
  // The spectrum takes the caller's count, 0 included.
  const SpectrumBins none = spectrum_log_bins(s, 0, 48000);
  EXPECT_TRUE(none.bin_hz.empty() && none.bin_db_0_1.empty() && none.bin_mag.empty());
  // The centroid and the rolloff are worked out from the bins, so without bins they fall back to
  // 0.
  const ScalarFeatures f = scalar_features(s, none);
  EXPECT_EQ(f.spectral_centroid_hz, 0.0f);
  EXPECT_EQ(f.spectral_rolloff_85_hz, 0.0f);
  EXPECT_EQ(spectrum_log_bins(s, 1000, 48000).bin_hz.size(), 1000u);
  // A real transform of 1024 points has 1024 / 2 + 1 = 513 bins.
  const std::vector<std::complex<float>> spectrum(513, {1.0f, 0.0f});
  EXPECT_TRUE(fold_to_log_bins(spectrum, 1024, 0, 48000).bin_hz.empty());
  EXPECT_EQ(fold_to_log_bins(spectrum, 1024, 1000, 48000).bin_hz.size(), 1000u);
  // A count no transform could fill is cut to the limit instead of ending the process.
  const std::size_t huge = std::size_t{1} << 62;
  EXPECT_EQ(spectrum_log_bins(s, huge, 48000).bin_hz.size(), MAX_FOLD_BINS);
  EXPECT_EQ(fold_to_log_bins(spectrum, 1024, huge, 48000).bin_mag.size(), MAX_FOLD_BINS);
  const units::RealFft fft(16);
  std::vector<float> input(16);
  std::vector<std::complex<float>> output(fft.bins());
  EXPECT_EQ(spectrum_log_bins_into_scratch(s, s, huge, 48000, fft, input, output).bin_db_0_1.size(),
            MAX_FOLD_BINS);
  // One sample short of the 16-point transform: the path for unfit buffers must cut the count as
  // well.
  std::vector<float> wrong(15);
  EXPECT_EQ(spectrum_log_bins_into_scratch(s, s, huge, 48000, fft, wrong, output).bin_hz.size(),
            MAX_FOLD_BINS);
  // A summary and a comparison have the bins asked for: none for 0, and as many as the spectrum
  // routines give for the rest.
  for (const std::size_t bins : {std::size_t{0}, std::size_t{3}, std::size_t{300}, std::size_t{5000}, huge}) {
    const AudioCaptureSummary summary = from_samples(s, 48000, "t", bins, IncludePcm::No);
    // The summary and the comparison must apply the same cut as the spectrum routines, so their
    // sizes can be predicted from the request.
    const std::size_t expected = std::min(bins, MAX_FOLD_BINS);
    EXPECT_EQ(summary.spectrum.bin_hz.size(), expected) << bins;
    EXPECT_EQ(summary.spectrum.bin_db_0_1.size(), expected) << bins;
    EXPECT_EQ(summary.spectrum.bin_mag.size(), expected) << bins;
    const Comparison c = compare_samples(s, 48000, s, 48000, bins);
    EXPECT_EQ(c.reference.spectrum.bin_db_0_1.size(), expected) << bins;
    EXPECT_EQ(c.render.spectrum.bin_db_0_1.size(), expected) << bins;
  }
  const AudioCaptureSummary none_summary = from_samples(s, 48000, "t", 0, IncludePcm::No);
  EXPECT_EQ(none_summary.scalars.spectral_centroid_hz, 0.0f);
  EXPECT_EQ(none_summary.scalars.spectral_rolloff_85_hz, 0.0f);
  // The peak is taken from the samples and not from the bins, so it survives a count of 0.
  EXPECT_GT(none_summary.scalars.peak, 0.9f);
  // The match includes the closing brace, so it also shows that bin_mag is kept out of the JSON.
  EXPECT_NE(json::to_text(none_summary).find(R"("spectrum":{"bin_hz":[],"bin_db_0_1":[]})"), std::string::npos);
}

// The transform covers the whole capture, however long: 300,000 samples take 2^19 points, so the
// first bin is one transform step of 48000 / 524288 Hz wide, and a tone that starts after the first
// 2^18 samples is measured.
TEST(Spectrum, TheWholeCaptureIsMeasured) {
  // 300,000 lies between 2^18 = 262,144 and 2^19 = 524,288. The first 2^18 samples stay silent, so
  // a transform that stopped there would see nothing at all.
  std::vector<float> s(300'000, 0.0f);
  for (std::size_t i = std::size_t{1} << 18; i < s.size(); ++i)
    s[i] = std::sin(6.2831855f * 1000.0f * static_cast<float>(i) / 48000.0f);
  const SpectrumBins b = spectrum_log_bins(s, 64, 48000);
  EXPECT_FLOAT_EQ(b.bin_hz[0], 1.5f * 48000.0f / 524288.0f);  // 0.1373 Hz
  std::size_t loudest = 0;
  for (std::size_t j = 0; j < b.bin_mag.size(); ++j)
    if (b.bin_mag[j] > b.bin_mag[loudest]) loudest = j;
  // The tone fills just the last 37,856 samples, so its level is far below full scale and the
  // threshold is set low.
  EXPECT_GT(b.bin_mag[loudest], 0.001f) << "the tone after the first 2^18 samples was not measured";
  // Distance is measured as a ratio because the bins are logarithmic: 0.25 in natural log allows
  // about 779 to 1284 Hz.
  EXPECT_LT(std::fabs(std::log(b.bin_hz[loudest] / 1000.0f)), 0.25f) << b.bin_hz[loudest];
  const AudioCaptureSummary summary = from_samples(s, 48000, "t", 64, IncludePcm::No);
  // The summary has to measure the same length as the direct call; a shorter transform would move
  // the bin frequencies.
  EXPECT_EQ(summary.spectrum.bin_hz, b.bin_hz);
  EXPECT_GT(summary.scalars.spectral_centroid_hz, 0.0f);
  EXPECT_GT(summary.scalars.spectral_rolloff_85_hz, 0.0f);
  // Three samples take four points, 4097 samples 8192.
  EXPECT_FLOAT_EQ(spectrum_log_bins(std::vector<float>(3, 0.5f), 1, 48000).bin_hz[0], 48000.0f / 2.0f);
  EXPECT_FLOAT_EQ(spectrum_log_bins(std::vector<float>(4097, 0.5f), 64, 48000).bin_hz[0], 1.5f * 48000.0f / 8192.0f);
}

// The scratch variant takes its window, transform and work buffers from the caller. With fitting
// ones it must agree with the plain call; with an unfit one it still returns the bins asked for,
// but at zero level.
TEST(Spectrum, ScratchVariantMatchesAndRefusesWrongBuffers) {
  const std::vector<float> s = sine(4096, 1234.0, 48000.0, 0.5);
  // A periodic Hann window: dividing by 4096 and not 4095 puts 0 at index 0 and exactly 1 at index
  // 2048. The plain call has to weight its samples alike for the magnitudes below to agree.
  std::vector<float> window(4096);
  for (std::size_t i = 0; i < window.size(); ++i)
    window[i] = 0.5f - 0.5f * std::cos((6.2831855f * static_cast<float>(i)) / 4096.0f);
  const units::RealFft fft(4096);
  std::vector<float> input(4096);
  std::vector<std::complex<float>> output(fft.bins());
  const SpectrumBins scratch = spectrum_log_bins_into_scratch(s, window, 128, 48000, fft, input, output);
  const SpectrumBins plain = spectrum_log_bins(s, 128, 48000);
  // Frequencies follow from length, count and rate alone, so they match exactly, while magnitudes
  // get a small tolerance.
  EXPECT_EQ(scratch.bin_hz, plain.bin_hz);
  for (std::size_t j = 0; j < 128; ++j) EXPECT_NEAR(scratch.bin_mag[j], plain.bin_mag[j], 1e-6f);

  // 100 samples cannot serve a 4096-point transform, so the call must refuse the buffer.
  std::vector<float> short_input(100);
  const SpectrumBins refused = spectrum_log_bins_into_scratch(s, window, 4, 48000, fft, short_input, output);
  // The refused result takes its frequency grid from the short buffer's length: steps of 480 Hz
  // and 100 / 2 + 1 = 51 bins. For j = 0, 51^(1/4) is about 2.67, rounded up to 3, which gives
  // 1440 Hz.
  const float width = 48000.0f / 100.0f;
  for (std::size_t j = 0; j < 4; ++j) {
    EXPECT_EQ(refused.bin_db_0_1[j], 0.0f);
    EXPECT_EQ(refused.bin_hz[j], std::ceil(std::pow(51.0f, static_cast<float>(j + 1) / 4.0f)) * width);
  }
}

TEST(Spectrum, RolloffFindsTheEnergyFraction) {
  const std::vector<float> w{1.0f, 1.0f, 1.0f, 1.0f};
  const std::vector<float> hz{100, 200, 300, 400};
  // The weights add up to 4, so 0.85 asks for 3.4. The running sum is 3 at 300 Hz and passes the
  // target at 400 Hz.
  EXPECT_EQ(spectral_rolloff_hz(w, hz, 0.85f), 400.0f);
  // Half of 4 is 2, and reaching the target exactly is enough, so the answer is 200 Hz and not
  // 300.
  EXPECT_EQ(spectral_rolloff_hz(w, hz, 0.5f), 200.0f);
  // A negative fraction is already met at the first bin.
  EXPECT_EQ(spectral_rolloff_hz(w, hz, -3.0f), 100.0f);
  EXPECT_EQ(spectral_rolloff_hz({}, {}, 0.5f), 0.0f);
  // With no energy there is no rolloff point, so the result is 0 and not the bin's own 5 Hz.
  EXPECT_EQ(spectral_rolloff_hz(std::vector<float>{0.0f}, std::vector<float>{5.0f}, 0.5f), 0.0f);
}

TEST(CaptureSummary, FieldsInOrderWithOptionalsOmitted) {
  const std::vector<float> s(24000, 0.25f);
  AudioCaptureSummary summary = from_samples(s, 48000.9f, "render:synth:live", 8, IncludePcm::No);
  // The fraction of the rate is dropped for this field, but the duration is still worked out from
  // the full 48000.9: 499.99 ms, cut to 499.
  EXPECT_EQ(summary.sample_rate, 48000u);
  EXPECT_EQ(summary.num_samples, 24000u);
  EXPECT_EQ(summary.duration_ms, 499u);  // 24000 / 48000.9 s
  EXPECT_EQ(from_samples(s, 48000, "x", 8, IncludePcm::No).duration_ms, 500u);
  // A rate of 0 must not be divided by, so the duration becomes 0.
  EXPECT_EQ(from_samples(s, 0, "x", 8, IncludePcm::No).duration_ms, 0u);
  // Converting a negative float to an unsigned integer is undefined in C++, so the rate has to be
  // brought up to 0 first.
  EXPECT_EQ(from_samples(s, -5, "x", 8, IncludePcm::No).sample_rate, 0u);
  const std::string text = json::to_text(summary);
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // test and pins the field order.
  EXPECT_EQ(text.rfind(R"({"sample_rate":48000,"num_samples":24000,"channels":1,"duration_ms":499,"tap":"render:synth:live","scalars":{"peak":0.25,"rms":0.25,"crest_factor_db":0.0,"spectral_centroid_hz":)", 0), 0u) << text;
  EXPECT_EQ(text.find("idle_peak"), std::string::npos);
  EXPECT_EQ(text.find("pcm"), std::string::npos);
  EXPECT_EQ(text.find("bin_mag"), std::string::npos);
  EXPECT_NE(text.find(R"(},"spectrum":{"bin_hz":[)"), std::string::npos);

  summary.idle_peak = 0.5f;
  const AudioCaptureSummary with_pcm = from_samples(std::vector<float>{1.0f}, 48000, "t", 8, IncludePcm::Yes);
  // 1.0f is stored as the bytes 00 00 80 3F in little-endian order; the first three encode to AACA
  // and the last one to Pw==.
  EXPECT_EQ(with_pcm.pcm_f32_b64, "AACAPw==");
  EXPECT_EQ(with_pcm.pcm_layout, "mono_f32");
  const std::string pcm_text = json::to_text(with_pcm);
  EXPECT_NE(pcm_text.find(R"(]},"pcm_f32_b64":"AACAPw==","pcm_layout":"mono_f32"})"), std::string::npos) << pcm_text;
  const std::string idle_text = json::to_text(summary);
  // An idle peak, once set, is written between the scalars and the spectrum.
  EXPECT_NE(idle_text.find(R"(},"idle_peak":0.5,"spectrum":{)"), std::string::npos);

  json::OrderedJson reply = json::OrderedJson::object();
  reply["first"] = 1;
  // The summary's fields join those already in the object, and the existing first key keeps its
  // place.
  write_flattened(summary, reply);
  EXPECT_EQ(reply.begin().key(), "first");
  EXPECT_EQ(reply["idle_peak"], 0.5);
  EXPECT_EQ(reply["tap"], "render:synth:live");
  EXPECT_EQ(encode_pcm_f32_le({}), "");
}

// Both sides go through the same arithmetic, so their differences cancel to exactly 0; the
// similarities and the score are allowed a little rounding.
TEST(Compare, IdenticalSignalsMatchFully) {
  const std::vector<float> s = sine(9600, 440.0, 48000.0, 0.5);
  const Comparison c = compare_samples(s, 48000, s, 48000, 64);
  EXPECT_EQ(c.reference.tap, "reference");
  EXPECT_EQ(c.render.tap, "render");
  // Comparison summaries leave out the samples themselves.
  EXPECT_FALSE(c.reference.pcm_f32_b64.has_value());
  EXPECT_NEAR(c.report.spectral_similarity, 1.0f, 1e-6f);
  EXPECT_NEAR(c.report.envelope_similarity, 1.0f, 1e-6f);
  EXPECT_EQ(c.report.delta.centroid_hz, 0.0f);
  EXPECT_EQ(c.report.delta.rms_db, 0.0f);
  EXPECT_EQ(c.report.delta.attack_ms, 0.0f);
  EXPECT_NEAR(c.report.match_score, 1.0f, 1e-6f);
  EXPECT_EQ(json::to_text(c.report).rfind(R"({"match_score":)", 0), 0u);
  EXPECT_NE(json::to_text(c.report).find(R"("delta":{"centroid_hz":0.0,"rolloff_85_hz":0.0,"rms_db":0.0,"crest_db":0.0,"attack_ms":0.0}})"),
            std::string::npos);
}

TEST(Compare, HalfLevelAndSilentRenders) {
  const std::vector<float> ref = sine(9600, 440.0, 48000.0, 0.5);
  const std::vector<float> half = sine(9600, 440.0, 48000.0, 0.25);
  const Comparison h = compare_samples(ref, 48000, half, 48000, 64);
  EXPECT_NEAR(h.report.envelope_similarity, 1.0f, 1e-5f);
  // Deltas are render minus reference: 20 * log10(0.25 / 0.5) = -6.0206 dB.
  EXPECT_NEAR(h.report.delta.rms_db, -6.0206f, 1e-3f);
  EXPECT_NEAR(h.report.delta.crest_db, 0.0f, 1e-3f);
  // Halving the level leaves the shape of the envelope as it was but does lower the spectral
  // similarity, though not by much.
  EXPECT_LT(h.report.spectral_similarity, 1.0f);
  EXPECT_GT(h.report.spectral_similarity, 0.9f);
  // The level term falls in a straight line and is used up at a difference of 12 dB.
  const float level_term = 1.0f - 6.0206f / 12.0f;  // ≈ 0.498
  // The weights are 0.5 for the spectrum, 0.3 for the envelope and 0.2 for the mean of four delta
  // terms. Three of those stay at 1 here, so the last part is 0.2 * 3.498 / 4, about 0.175.
  const float expected = (0.5f * h.report.spectral_similarity + 0.3f * h.report.envelope_similarity) +
                         0.2f * (0.25f * (((1.0f + level_term) + 1.0f) + 1.0f));
  EXPECT_NEAR(h.report.match_score, expected, 2e-3f);

  const std::vector<float> silent(9600, 0.0f);
  const Comparison s = compare_samples(ref, 48000, silent, 48000, 64);
  EXPECT_EQ(s.report.spectral_similarity, 0.0f);
  EXPECT_EQ(s.report.envelope_similarity, 0.0f);
  const float ref_db = 20.0f * std::log10(s.reference.scalars.rms);
  // Silence counts as -180 dB and not as minus infinity. The reference is near -9.03 dB, so the
  // delta is about -170.97.
  EXPECT_NEAR(s.report.delta.rms_db, -180.0f - ref_db, 1e-3f);
  // Only the brightness, dynamics and attack terms can score: the level term is 0.
  EXPECT_LE(s.report.match_score, 0.2f * 0.75f + 1e-6f);
}

// Sets 10 samples against 480,000: the comparison must work without equal lengths and keep its
// score between 0 and 1.
TEST(Compare, DifferentLengthsEnvelopesAndAttack) {
  const std::vector<float> tiny{0.1f, 0.5f, -0.2f, 0.0f, 0.9f, 0.3f, -0.4f, 0.2f, 0.1f, 0.0f};
  const std::vector<float> long_render = sine(480000, 220.0, 48000.0, 0.3);
  const Comparison c = compare_samples(tiny, 48000, long_render, 48000, 64);
  EXPECT_GE(c.report.match_score, 0.0f);
  EXPECT_LE(c.report.match_score, 1.0f);
  const auto env = rms_envelope(tiny);
  // Dividing by 0.9, the loudest sample, is what makes the envelope independent of level.
  EXPECT_EQ(env[0], 0.1f / 0.9f);  // segment 0 is sample 0 alone
  EXPECT_EQ(env[23], 0.0f);        // segment 23 is sample 9 alone
  EXPECT_EQ(rms_envelope({}), (std::array<float, ENVELOPE_SEGMENTS>{}));

  // A signal loudest in its first 5 ms attacks in 0 ms; a slow swell takes its time.
  std::vector<float> decay(48000);
  for (std::size_t i = 0; i < decay.size(); ++i) decay[i] = std::exp(-static_cast<float>(i) / 4800.0f);
  // The exponential falls from its first sample on, so the loudest window is the first one.
  EXPECT_EQ(attack_ms(decay, 48000), 0.0f);
  std::vector<float> swell(48000);
  for (std::size_t i = 0; i < swell.size(); ++i) swell[i] = static_cast<float>(i) / 48000.0f;
  // The ramp grows in proportion to time, so at 895 ms it stands at about 0.9 of its final level.
  // The 6 ms tolerance is slightly more than one 5 ms window.
  EXPECT_NEAR(attack_ms(swell, 48000), 895.0f, 6.0f);
  EXPECT_EQ(attack_ms(swell, 0), 0.0f);
  EXPECT_EQ(attack_ms({}, 48000), 0.0f);
}

}  // namespace
}  // namespace tovix::audio_probe
