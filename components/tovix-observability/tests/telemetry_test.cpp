/*
 * Tests the path from block counters to samples, snapshots, JSON and log lines. The tests call
 * sample_pass themselves with made-up times instead of starting the sampler thread, so half a
 * minute of rate limiting is checked without waiting. Each one registers its own label, because
 * the registry is shared by the whole process, and the handle removes the entry when the test
 * ends. A local memo stands in for the one the sampler thread would keep.
 */
#include "tovix/observability/telemetry.hpp"

#include <gtest/gtest.h>

#include <array>

#include <bit>
#include <cmath>
#include <filesystem>
#include <thread>

#include "test_home.hpp"
#include "tovix/json/json.hpp"
#include "tovix/observability/log.hpp"
#include "tovix/testing/alloc_counter.hpp"

namespace obs = tovix::observability;
namespace tel = tovix::observability::telemetry;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using obs::testing::count_of;
using obs::testing::run_in_child;
using obs::testing::slurp;
using obs::testing::TempHome;

namespace {

// 512 samples at 48 kHz last 10666666.67 ns, and block_budget_ns rounds down.
constexpr std::uint64_t BUDGET_512_AT_48K = 10'666'666;

// Feeds `n` blocks of 512 samples at 48 kHz.
void feed(tel::Telemetry& t, int n, std::uint64_t elapsed_ns, float peak = 0.0f, std::uint32_t voices = 1) {
  for (int i = 0; i < n; ++i) t.note_block(512, 48000.0, elapsed_ns, peak, 0.0f, voices);
}

// Keeps the diagnostics flag as it was.
struct FlagGuard {
  // Read on construction, so the guard has to be declared before the first change of the flag.
  bool saved = obs::diagnostics_enabled();
  ~FlagGuard() {
    // Without a temporary home, restoring the flag could write into the home of whoever runs the
    // tests.
    TempHome home;  // set_diagnostics writes its file under the home
    obs::set_diagnostics(saved);
  }
};

TEST(Telemetry, BlockBudget) {
  EXPECT_EQ(tel::block_budget_ns(512, 48000.0), BUDGET_512_AT_48K);
  EXPECT_EQ(tel::block_budget_ns(512, 0.0), 0u);
  EXPECT_EQ(tel::block_budget_ns(512, -1.0), 0u);
  EXPECT_EQ(tel::block_budget_ns(512, std::nan("")), 0u);
  // The quotient is about 4e30 ns, far beyond 64 bits, and must saturate instead of wrapping. The
  // three cases above it, zero, negative and NaN, all mean "no budget".
  EXPECT_EQ(tel::block_budget_ns(4'000'000'000u, 1e-12), UINT64_MAX);
}

TEST(Telemetry, AudioPathNeitherAllocatesNorFrees) {
  auto handle = tel::register_instance("audio-path", "synth");
  tel::Telemetry& t = handle.telemetry();
  // Counting begins after the registration, which does allocate. Only note_block, the part that
  // runs on the audio path, must stay free of it.
  const tovix::testing::AllocationScope scope;
  for (int i = 0; i < 1000; ++i) t.note_block(256, 44100.0, 1000u + static_cast<std::uint64_t>(i), 0.1f * (i % 7), -0.2f, 3);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(scope.frees(), 0u);
  EXPECT_EQ(t.blocks.load(), 1000u);
  // i % 7 reaches 6, so the largest peak is 0.6. The offset of -0.2 is kept as its magnitude, and
  // the longest block is 1000 + 999 ns.
  EXPECT_EQ(std::bit_cast<float>(t.peak_bits.load()), 0.6f);
  EXPECT_EQ(std::bit_cast<float>(t.dc_bits.load()), 0.2f);
  EXPECT_EQ(t.max_block_ns.load(), 1999u);
}

TEST(Telemetry, NeverProcessedHasNoSample) {
  auto handle = tel::register_instance("never", "synth");
  const auto s = tel::snapshot("never");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->active);
  EXPECT_FALSE(s->latest);
  EXPECT_EQ(s->max_cpu_pct, 0.0f);
  EXPECT_EQ(s->recent_xruns, 0u);
  EXPECT_TRUE(s->history.empty());
  std::map<std::string, tel::EmitMemo> memo;
  // A pass without blocks must not add an empty sample.
  tel::sample_pass(tel::Clock::now(), memo);
  EXPECT_TRUE(tel::snapshot("never")->history.empty());
  // The value of logging_on is left out of both comparisons, as it depends on the state of the
  // process. The two checks cover the text before and after it.
  EXPECT_TRUE(tovix::json::to_text(*tel::snapshot("never")).starts_with(R"({"instance":"never","kind":"synth","logging_on":)"));
  EXPECT_NE(tovix::json::to_text(*s).find(R"("active":false,"latest":null,"max_cpu_pct":0.0,"recent_xruns":0,"history":[]})"),
            std::string::npos)
      << tovix::json::to_text(*s);
}

TEST(Telemetry, SampleFromCounters) {
  auto handle = tel::register_instance("steady", "fx");
  // The peak is negative on purpose: the sample must hold its magnitude, 0.5, and not the later
  // 0.25. Voices are not accumulated, so the 4 of the last block replaces the 3.
  feed(handle.telemetry(), 10, 5'333'333, -0.5f, 3);
  handle.telemetry().note_block(512, 48000.0, 12'000'000, 0.25f, -0.01f, 4);  // one overrun
  std::map<std::string, tel::EmitMemo> memo;
  const auto t0 = tel::Clock::now();
  tel::sample_pass(t0, memo);
  const auto s = tel::snapshot("steady");
  ASSERT_TRUE(s && s->latest);
  const tel::DiagnosticsSample& x = *s->latest;
  // The mean over all eleven blocks, about 55.7 %. It is computed in double and narrowed at the
  // end, as in sample_pass, so that exact equality holds.
  const double expected_cpu = (10.0 * 5'333'333 + 12'000'000) / 11.0 / BUDGET_512_AT_48K * 100.0;
  EXPECT_EQ(x.cpu_pct, static_cast<float>(expected_cpu));
  EXPECT_EQ(x.peak, 0.5f);
  EXPECT_EQ(x.dc, 0.01f);
  EXPECT_EQ(x.voices, 4u);
  EXPECT_EQ(x.xruns, 1u);
  EXPECT_EQ(x.max_block_ms, 12.0f);
  EXPECT_EQ(x.deadline_ms, static_cast<float>(10.666666));
  EXPECT_TRUE(s->active);
  EXPECT_EQ(s->recent_xruns, 1u);

  // The counters were taken: an idle pass gives no sample and keeps the history.
  tel::sample_pass(t0 + 2s, memo);
  EXPECT_EQ(tel::snapshot("steady")->history.size(), 1u);

  // Half the budget per block: about 50 %, no overrun.
  feed(handle.telemetry(), 100, 5'333'333);
  // Had the first pass not consumed its totals, the 12 ms block would show up here as a second
  // overrun.
  tel::sample_pass(t0 + 4s, memo);
  const auto half = tel::snapshot("steady")->latest;
  EXPECT_NEAR(half->cpu_pct, 50.0f, 1e-3f);
  EXPECT_EQ(half->xruns, 0u);
  EXPECT_NEAR(half->deadline_ms, 10.667f, 1e-3f);

  // Activity is judged against the last pass that took a sample.
  const tel::Registered probe{"p", {}, t0, "synth", nullptr};
  EXPECT_TRUE(probe.to_snapshot(t0 + 4900ms).active);
  EXPECT_FALSE(probe.to_snapshot(t0 + 5s).active);
}

// Each pass judges the blocks since the one before against the budget of their own length and
// rate, whichever came before them.
TEST(Telemetry, EachPassCountsItsOwnBlocksAgainstTheirBudget) {
  struct Step {
    std::uint32_t len;
    double rate;
    std::uint64_t elapsed_ns;
    std::uint64_t budget_ns;  // block_budget_ns of the step's length and rate
    std::uint64_t xruns;      // of the step's three blocks
  };
  // Neighbouring steps differ in length or in rate, but not in both, so a budget kept from the
  // step before would be noticed. The same 9 ms fits into 10.67 ms without an overrun, but
  // overruns all three blocks once the length drops to 256 and the budget to 5.33 ms. A rate of
  // zero gives no budget, hence no load and no overruns.
  constexpr std::array<Step, 6> STEPS{{{512, 48000.0, 9'000'000, 10'666'666, 0},
                                       {256, 48000.0, 9'000'000, 5'333'333, 3},
                                       {256, 44100.0, 9'000'000, 5'804'988, 3},
                                       {512, 44100.0, 9'000'000, 11'609'977, 0},
                                       {512, 0.0, 9'000'000, 0, 0},
                                       {512, 48000.0, 11'000'000, 10'666'666, 3}}};
  auto handle = tel::register_instance("budgets", "fx");
  std::map<std::string, tel::EmitMemo> memo;
  const auto t0 = tel::Clock::now();
  for (std::size_t k = 0; k < STEPS.size(); ++k) {
    const Step& step = STEPS[k];
    SCOPED_TRACE(k);
    for (int i = 0; i < 3; ++i) handle.telemetry().note_block(step.len, step.rate, step.elapsed_ns, 0.0f, 0.0f, 1);
    tel::sample_pass(t0 + std::chrono::seconds(2 * k), memo);
    const auto s = tel::snapshot("budgets");
    ASSERT_TRUE(s && s->latest);
    // Each step adds one sample, and six steps stay below the length at which the history starts
    // to roll.
    ASSERT_EQ(s->history.size(), k + 1);
    EXPECT_EQ(handle.telemetry().budget_ns.load(), step.budget_ns);
    EXPECT_EQ(s->latest->deadline_ms, static_cast<float>(static_cast<double>(step.budget_ns) / 1e6));
    EXPECT_EQ(s->latest->xruns, step.xruns);
    // The three blocks of a step take equally long, so their mean is simply elapsed_ns.
    const double cpu = step.budget_ns == 0 ? 0.0
                                           : static_cast<double>(step.elapsed_ns) / static_cast<double>(step.budget_ns) * 100.0;
    EXPECT_EQ(s->latest->cpu_pct, static_cast<float>(cpu));
    EXPECT_EQ(s->latest->max_block_ms, static_cast<float>(static_cast<double>(step.elapsed_ns) / 1e6));
  }
  // Passes remember how much of a total they have seen and do not reset it, so all 18 blocks are
  // still counted.
  EXPECT_EQ(handle.telemetry().blocks.load(), 3 * STEPS.size());
}

TEST(Telemetry, HistoryRollsAtFifteen) {
  auto handle = tel::register_instance("rolling", "synth");
  std::map<std::string, tel::EmitMemo> memo;
  const auto t0 = tel::Clock::now();
  // The pass number is fed in as the voice count, which shows afterwards which samples were kept:
  // 20 passes minus 15 places leaves 5 to 19.
  for (std::uint32_t pass = 0; pass < 20; ++pass) {  // 40 s of steady processing
    feed(handle.telemetry(), 5, 1'000'000, 0.0f, pass);
    tel::sample_pass(t0 + pass * 2s, memo);
  }
  const auto s = tel::snapshot("rolling");
  ASSERT_EQ(s->history.size(), 15u);
  EXPECT_EQ(s->history.front().voices, 5u);  // taken 28 s before the newest
  EXPECT_EQ(s->history.back().voices, 19u);
  EXPECT_EQ(s->latest->voices, 19u);
}

TEST(Telemetry, SameLabelTwice) {
  auto first = tel::register_instance("twin", "synth");
  // The optional lets the second handle end before the first.
  std::optional<tel::TelemetryHandle> second(tel::register_instance("twin", "fx"));
  EXPECT_EQ(tel::snapshot("twin")->kind, "synth");
  // Removal goes by label, so both twins disappear although the first handle still exists. Its own
  // destructor later finds nothing to remove.
  second.reset();
  EXPECT_FALSE(tel::snapshot("twin"));
  // Moving a handle keeps the registration; only the final owner removes it.
  auto moved_from = tel::register_instance("moved", "synth");
  {
    // The emptied handle outlives this one, and its destructor must not touch the registry.
    tel::TelemetryHandle owner(std::move(moved_from));
    EXPECT_TRUE(tel::snapshot("moved"));
  }
  EXPECT_FALSE(tel::snapshot("moved"));
}

TEST(Telemetry, LinesAreRateLimited) {
  FlagGuard guard;
  {
    // The flag itself lives in the process. The home is needed only while its file is written.
    TempHome home;
    obs::set_diagnostics(true);
  }
  auto handle = tel::register_instance("limited", "synth");
  std::map<std::string, tel::EmitMemo> memo;
  const auto t0 = tel::Clock::now();
  struct Step {
    const char* what;
    std::chrono::seconds at;
    std::uint64_t elapsed_ns;
    float peak;
    std::uint32_t voices;
    bool written;
  };
  // Against a budget of 10.67 ms, 1 ms is about 9 % (band 0), 6 ms about 56 % (band 1), 9 ms about
  // 84 % (band 2), and 11 ms is an overrun. Each overrun is logged, but steady overload is not.
  // The last line before the pause is written at 16 s, so the repeat falls due at 46 s.
  const Step steps[] = {
      {"first sample", 0s, 1'000'000, 0.0f, 1, true},
      {"steady", 2s, 1'000'000, 0.0f, 1, false},
      {"voices change", 4s, 1'000'000, 0.0f, 2, true},
      {"starts sounding", 6s, 1'000'000, 0.5f, 2, true},
      {"band 1", 8s, 6'000'000, 0.5f, 2, true},
      {"band 2", 10s, 9'000'000, 0.5f, 2, true},
      {"steady overload", 12s, 9'000'000, 0.5f, 2, false},
      {"overrun", 14s, 11'000'000, 0.5f, 2, true},
      {"overrun again", 16s, 11'000'000, 0.5f, 2, true},
      {"steady", 18s, 9'000'000, 0.5f, 2, false},
      {"30 s after the last line", 46s, 9'000'000, 0.5f, 2, true},
  };
  for (const Step& s : steps) {
    handle.telemetry().note_block(512, 48000.0, s.elapsed_ns, s.peak, 0.0f, s.voices);
    const auto now = t0 + s.at;
    tel::sample_pass(now, memo);
    ASSERT_TRUE(memo.contains("limited")) << s.what;
    // The memo's time moves only when a line is written, so it shows the decision without reading
    // a log.
    EXPECT_EQ(memo["limited"].at == now, s.written) << s.what;
  }
  // A label that gave no sample leaves the memo; the flag off empties it.
  tel::sample_pass(t0 + 48s, memo);
  EXPECT_FALSE(memo.contains("limited"));
  handle.telemetry().note_block(512, 48000.0, 1, 0.0f, 0.0f, 1);
  tel::sample_pass(t0 + 50s, memo);
  EXPECT_TRUE(memo.contains("limited"));
  {
    TempHome home;
    obs::set_diagnostics(false);
  }
  handle.telemetry().note_block(512, 48000.0, 1, 0.0f, 0.0f, 1);
  tel::sample_pass(t0 + 52s, memo);
  EXPECT_TRUE(memo.empty());
  // Eleven steps plus the two single blocks make 13. The pass at 48 s had nothing to add.
  EXPECT_EQ(tel::snapshot("limited")->history.size(), 13u);  // sampling goes on regardless
}

TEST(Telemetry, AudioLinesAndWarningsOnlyWhileDiagnosticsAreOn) {
  TempHome home;
  // Runs in a child because init opens a log for the whole process. The flag changed there does
  // not reach the other tests.
  const int status = run_in_child([] {
    obs::init("synth");
    obs::set_diagnostics(true);
    auto handle = tel::register_instance("inst1", "synth");
    std::map<std::string, tel::EmitMemo> memo;
    const auto t0 = tel::Clock::now();
    // Four blocks at 5.333 ms come to 50.0 % without an overrun, which gives an Info line as the
    // first sample but no warning.
    feed(handle.telemetry(), 4, 5'333'333, 0.5f, 2);
    tel::sample_pass(t0, memo);
    // 12 ms against 10.67 ms is 112.5 % and one overrun, so this pass writes both an Info line and
    // a warning.
    handle.telemetry().note_block(512, 48000.0, 12'000'000, 0.5f, 0.0f, 2);
    tel::sample_pass(t0 + 2s, memo);
    obs::set_diagnostics(false);
    handle.telemetry().note_block(512, 48000.0, 12'000'000, 0.5f, 0.0f, 2);
    tel::sample_pass(t0 + 4s, memo);
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status));
  std::string text;
  for (const auto& e : fs::directory_iterator(home.logs())) text += slurp(e.path());
  EXPECT_EQ(count_of(text, "  INFO audio instance=\"inst1\" kind=\"synth\" voices=2 peak=0.500 dc=0.00000 cpu_pct=50.0 "
                           "max_block_ms=5.333 deadline_ms=10.667 xruns=0\n"),
            1u)
      << text;
  EXPECT_EQ(count_of(text, "  INFO audio instance=\"inst1\" kind=\"synth\" voices=2 peak=0.500 dc=0.00000 cpu_pct=112.5 "
                           "max_block_ms=12.000 deadline_ms=10.667 xruns=1\n"),
            1u)
      << text;
  EXPECT_EQ(count_of(text, "  WARN audio OVERLOADED — likely glitching (an offline render can't show this; check for "
                           "global FX in the per-voice graph) instance=\"inst1\" cpu_pct=112.5 xruns=1\n"),
            1u)
      << text;
  // Two Info lines and one warning. The third pass had an overrun too, but the flag was off by
  // then.
  EXPECT_EQ(count_of(text, " audio"), 3u) << text;  // nothing while the flag is off
}

}  // namespace
