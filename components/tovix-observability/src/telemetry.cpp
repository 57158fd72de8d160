/*
 * Turns the counters that audio instances fill block by block into periodic samples, log lines and
 * snapshots for JSON. Registering an instance puts its shared counters into a process-wide
 * registry and hands back a handle whose destruction takes them out again. A detached sampler
 * thread calls sample_pass once per period, which takes what the counters gained, appends a sample
 * to the history and logs notable changes while diagnostics are on. snapshot reads that history
 * under the same mutex, so new figures show up only after a pass.
 */
#include "tovix/observability/telemetry.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "tovix/json/json.hpp"
#include "tovix/observability/guard.hpp"
#include "tovix/observability/log.hpp"
#include "tovix/observability/thread_name.hpp"

namespace tovix::observability::telemetry {

namespace {

constexpr std::string_view TARGET = "telemetry";
// Exactly 15 bytes, the most a Linux thread name can hold, so it is shown uncut.
constexpr std::string_view SAMPLER_THREAD = "tovix-telemetry";
constexpr std::string_view OVERLOAD_MESSAGE =
    "audio OVERLOADED — likely glitching (an offline render can't show this; check for global FX in the per-voice graph)";
constexpr auto ACTIVE_WINDOW = std::chrono::seconds(5);
constexpr auto REPEAT_AFTER = std::chrono::seconds(30);
// Peaks must be strictly above this, -60 dB relative to 1.0, to count as sound.
constexpr float SOUNDING_PEAK = 0.001f;

// The mutex guards the list and each entry's history and seen_ totals. The counters behind an
// entry are atomics, so updating them needs no lock.
struct Registry {
  std::mutex mutex;
  std::vector<Registered> entries;
};

Registry& registry() {
  // Never destroyed: the sampler thread reads it until the process ends.
  static Registry& r = *new Registry();
  return r;
}

// Exactly 50 % is still band 0 and exactly 80 % still band 1. A change of band is one of the
// reasons to write a log line.
int band_of(float cpu_pct) {
  if (cpu_pct > 80.0f) return 2;
  if (cpu_pct > 50.0f) return 1;
  return 0;  // NaN included
}

std::string fixed(float value, int decimals) {
  // Large enough for any finite float here: the largest has 39 integer digits, and callers ask for
  // at most five decimals.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(value));
  return buf;
}

// Owns copies of the label and kind, because logging happens after the registry lock is released,
// when the entry may already be gone.
struct PassSample {
  std::string label;
  std::string kind;
  DiagnosticsSample sample;
};

}  // namespace

std::uint64_t block_budget_ns(std::uint32_t block_len, double sample_rate) noexcept {
  // Written as a negated comparison so that NaN also gives 0, which sample_pass takes as "no
  // budget".
  if (!(sample_rate > 0.0)) return 0;
  // For example 512 samples at 48000 Hz give 10666666.67, rounded down to 10666666 ns.
  const double ns = std::floor(static_cast<double>(block_len) * 1e9 / sample_rate);
  // The bound is 2^64. Casting a double at or above it to a 64-bit integer is undefined, so the
  // result saturates first.
  if (!(ns < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ns);
}

void Telemetry::take_budget(std::uint32_t block_len, double sample_rate) noexcept {
  // The three fields change together: budget_ is only meaningful for the length and rate stored
  // beside it.
  budget_len_ = block_len;
  budget_rate_ = sample_rate;
  budget_ = block_budget_ns(block_len, sample_rate);
}

DiagnosticsSnapshot Registered::to_snapshot(Clock::time_point now) const {
  DiagnosticsSnapshot s;
  s.instance = label;
  s.kind = kind;
  s.logging_on = diagnostics_enabled();
  // The age is cut to whole seconds first: 4.9 s counts as 4 and is active, 5.0 s is not. Without
  // any sample yet the instance is inactive.
  s.active = last_active && std::chrono::duration_cast<std::chrono::seconds>(now - *last_active) < ACTIVE_WINDOW;
  if (!history.empty()) s.latest = history.back();
  for (const DiagnosticsSample& h : history) {
    if (h.cpu_pct > s.max_cpu_pct) s.max_cpu_pct = h.cpu_pct;
    s.recent_xruns += h.xruns;
  }
  s.history.assign(history.begin(), history.end());
  return s;
}

TelemetryHandle& TelemetryHandle::operator=(TelemetryHandle&& other) noexcept {
  if (this != &other) {
    // The old registration moves into a temporary, whose destructor removes it from the registry
    // at the end of this block, after the new one has been taken over. The self-assignment check
    // keeps a handle from unregistering itself.
    TelemetryHandle gone(std::move(*this));
    label_ = std::move(other.label_);
    telemetry_ = std::move(other.telemetry_);
  }
  return *this;
}

TelemetryHandle::~TelemetryHandle() {
  // A moved-from handle holds a null pointer and must leave the entry to its new owner.
  if (!telemetry_) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Matches by label alone, so entries registered under the same label go together. The lock also
  // makes this wait for a pass that is still reading the counters.
  std::erase_if(r.entries, [this](const Registered& e) { return e.label == label_; });
}

TelemetryHandle register_instance(std::string_view label, std::string_view kind) {
  auto shared = std::make_shared<Telemetry>();
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    // Labels are not checked for duplicates. The entry goes to the end, so snapshot keeps finding
    // the earliest one with that label.
    r.entries.push_back(Registered{std::string(label), {}, std::nullopt, std::string(kind), shared});
  }
  return TelemetryHandle(std::string(label), std::move(shared));
}

std::optional<DiagnosticsSnapshot> snapshot(std::string_view label) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const Registered& e : r.entries)
    if (e.label == label) return e.to_snapshot();
  return std::nullopt;
}

// Works in two stages: it takes the counters and extends the histories under the lock, then
// decides on log lines from copies without it, so that writing a log does not hold up registration
// or snapshots. The memo belongs to the caller and must be passed again each time, as it holds
// what was last logged per label.
void sample_pass(Clock::time_point now, std::map<std::string, EmitMemo>& memo) {
  std::vector<PassSample> taken;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (Registered& e : r.entries) {
      Telemetry& t = *e.telemetry;
      // The totals' growth since the last pass (the differences wrap as the totals do).
      const std::uint64_t blocks_total = t.blocks.load();
      const std::uint64_t busy_total = t.busy_ns.load();
      const std::uint64_t xruns_total = t.xruns.load();
      const std::uint64_t blocks = blocks_total - std::exchange(e.seen_blocks, blocks_total);
      const std::uint64_t busy = busy_total - std::exchange(e.seen_busy_ns, busy_total);
      const std::uint64_t xruns = xruns_total - std::exchange(e.seen_xruns, xruns_total);
      // Maxima cannot be subtracted like totals, so they are taken and reset in one atomic step.
      // Zero bits read back as 0.0f.
      const std::uint64_t max_block = t.max_block_ns.exchange(0);
      const std::uint32_t peak = t.peak_bits.exchange(0);
      const std::uint32_t dc = t.dc_bits.exchange(0);
      const std::uint64_t budget = t.budget_ns.load();
      const std::uint32_t voices = t.voices.load();
      // An idle instance gets no sample: its history stays, its last_active ages, and the division
      // by blocks below never sees zero.
      if (blocks == 0) continue;
      DiagnosticsSample s;
      // Mean time per block as a percentage of the budget last stored. Eleven blocks totalling
      // 65333330 ns against 10666666 ns give about 55.7 %. A zero budget yields 0 instead of
      // infinity.
      s.cpu_pct = budget == 0 ? 0.0f
                              : static_cast<float>(static_cast<double>(busy) / static_cast<double>(blocks) /
                                                   static_cast<double>(budget) * 100.0);
      s.peak = std::bit_cast<float>(peak);
      s.dc = std::bit_cast<float>(dc);
      s.voices = voices;
      s.xruns = xruns;
      s.max_block_ms = static_cast<float>(static_cast<double>(max_block) / 1e6);
      s.deadline_ms = static_cast<float>(static_cast<double>(budget) / 1e6);
      if (e.history.size() >= HISTORY_LEN) e.history.pop_front();
      e.history.push_back(s);
      e.last_active = now;
      taken.push_back(PassSample{e.label, e.kind, s});
    }
  }

  // Checked after sampling, so snapshots keep filling with the flag off. The cleared memo makes
  // the first pass after switching on write a line for each instance with a sample.
  if (!diagnostics_enabled()) {
    memo.clear();
    return;
  }
  // Forgetting labels without a sample keeps the memo from growing and makes a returning instance
  // log at once.
  std::erase_if(memo, [&](const auto& item) {
    return std::none_of(taken.begin(), taken.end(), [&](const PassSample& p) { return p.label == item.first; });
  });
  for (const PassSample& p : taken) {
    const DiagnosticsSample& s = p.sample;
    const int band = band_of(s.cpu_pct);
    const bool sounding = s.peak > SOUNDING_PEAK;
    const auto found = memo.find(p.label);
    // The end() test must come first, since the later conditions dereference found.
    const bool write = found == memo.end() || s.xruns > 0 || band != found->second.band ||
                       s.voices != found->second.voices || sounding != found->second.sounding ||
                       now - found->second.at >= REPEAT_AFTER;
    if (!write) continue;
    // Stores the time of the last written line, not of the last pass, so REPEAT_AFTER runs from
    // that line.
    memo[p.label] = EmitMemo{now, s.voices, sounding, band};
    emit(Level::Info, TARGET, "audio",
         {text_field("instance", p.label), text_field("kind", p.kind), plain_field("voices", s.voices),
          plain_field("peak", fixed(s.peak, 3)), plain_field("dc", fixed(s.dc, 5)),
          plain_field("cpu_pct", fixed(s.cpu_pct, 1)), plain_field("max_block_ms", fixed(s.max_block_ms, 3)),
          plain_field("deadline_ms", fixed(s.deadline_ms, 3)), plain_field("xruns", s.xruns)});
    // The limit equals that of band 2. Steady overload without overruns therefore warns on
    // entering the band and then with each repeat, not on every pass.
    if (s.cpu_pct > 80.0f || s.xruns > 0)
      emit(Level::Warn, TARGET, OVERLOAD_MESSAGE,
           {text_field("instance", p.label), plain_field("cpu_pct", fixed(s.cpu_pct, 1)), plain_field("xruns", s.xruns)});
  }
}

void start_sampler() {
  static std::once_flag once;
  // The exception is caught inside the callable, so call_once counts the attempt as done and a
  // failed start is not retried.
  std::call_once(once, [] {
    try {
      std::thread([] {
        set_thread_name(SAMPLER_THREAD);
        // A failure in a pass ends the sampling (snapshots keep what they had), not the process.
        (void)run_guarded(SAMPLER_THREAD, [] {
          // Lives on the sampler thread alone and therefore needs no lock.
          std::map<std::string, EmitMemo> memo;
          for (;;) {
            // Sleeping comes first, so the first sample appears one period after the start.
            std::this_thread::sleep_for(SAMPLE_PERIOD);
            sample_pass(Clock::now(), memo);
          }
        });
      }).detach();
    } catch (const std::system_error&) {
      // No sampler: snapshots stay empty; nothing to report to.
    }
  });
}

}  // namespace tovix::observability::telemetry

namespace tovix::json {

namespace tel = tovix::observability::telemetry;

const Descriptor<tel::DiagnosticsSample>& Describe<tel::DiagnosticsSample>::get() {
  // The strings are the JSON keys, so renaming one changes what readers of the output see.
  static const auto d = Record<tel::DiagnosticsSample>("DiagnosticsSample", {
                                                                               field("cpu_pct", &tel::DiagnosticsSample::cpu_pct),
                                                                               field("peak", &tel::DiagnosticsSample::peak),
                                                                               field("dc", &tel::DiagnosticsSample::dc),
                                                                               field("voices", &tel::DiagnosticsSample::voices),
                                                                               field("xruns", &tel::DiagnosticsSample::xruns),
                                                                               field("max_block_ms", &tel::DiagnosticsSample::max_block_ms),
                                                                               field("deadline_ms", &tel::DiagnosticsSample::deadline_ms),
                                                                           });
  return d;
}

const Descriptor<tel::DiagnosticsSnapshot>& Describe<tel::DiagnosticsSnapshot>::get() {
  // Keys are written in this order, and latest becomes null while there is no sample.
  static const auto d = Record<tel::DiagnosticsSnapshot>("DiagnosticsSnapshot", {
                                                                                   field("instance", &tel::DiagnosticsSnapshot::instance),
                                                                                   field("kind", &tel::DiagnosticsSnapshot::kind),
                                                                                   field("logging_on", &tel::DiagnosticsSnapshot::logging_on),
                                                                                   field("active", &tel::DiagnosticsSnapshot::active),
                                                                                   field("latest", &tel::DiagnosticsSnapshot::latest),
                                                                                   field("max_cpu_pct", &tel::DiagnosticsSnapshot::max_cpu_pct),
                                                                                   field("recent_xruns", &tel::DiagnosticsSnapshot::recent_xruns),
                                                                                   field("history", &tel::DiagnosticsSnapshot::history),
                                                                               });
  return d;
}

}  // namespace tovix::json
