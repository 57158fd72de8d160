/*
 * Turns the choice of starting waveform into a list of harmonic amplitudes, and gives each choice
 * a name and a JSON form. A base holds one variant, kind, and series() visits it to fill
 * HARMONIC_COUNT slots, where index i stands for harmonic i + 1. Formula bases have no such list
 * and report that with an empty optional. The variant's order, the name table and the JSON cases
 * have to stay in step.
 */
#include "tovix/wavetable/base.hpp"

#include <algorithm>
#include <cmath>

#include "tovix/numeric/rules.hpp"
#include "tovix/wavetable/render.hpp"

namespace tovix::wavetable {

std::optional<std::vector<double>> Base::series() const {
  // Callers must handle this empty result by taking the formula's own route.
  if (is_formula()) return std::nullopt;
  // Starting from zeros lets the branches write just the harmonics they use; square and triangle
  // leave the even ones silent this way.
  std::vector<double> amps(HARMONIC_COUNT, 0.0);
  std::visit(
      [&amps](const auto& b) {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, Sine>) {
          amps[0] = 1.0;
        } else if constexpr (std::is_same_v<T, Saw>) {
          for (std::size_t i = 0; i < HARMONIC_COUNT; ++i) {
            amps[i] = 1.0 / static_cast<double>(i + 1);
          }
        } else if constexpr (std::is_same_v<T, Square>) {
          for (std::size_t i = 0; i < HARMONIC_COUNT; i += 2) {
            amps[i] = 1.0 / static_cast<double>(i + 1);
          }
        } else if constexpr (std::is_same_v<T, Triangle>) {
          for (std::size_t i = 0; i < HARMONIC_COUNT; i += 2) {
            const double n = static_cast<double>(i + 1);
            // (n - 1) / 2 = i / 2: even gives +, odd gives -.
            const double sign = (i / 2) % 2 == 0 ? 1.0 : -1.0;
            // Gives 1, -1/9, 1/25 for harmonics 1, 3 and 5.
            amps[i] = sign / (n * n);
          }
        } else if constexpr (std::is_same_v<T, Pulse>) {
          // A NaN width stays NaN and makes every amplitude NaN.
          const double w = numeric::clamp(b.width, PULSE_WIDTH_MIN, PULSE_WIDTH_MAX);
          for (std::size_t i = 0; i < HARMONIC_COUNT; ++i) {
            const double n = static_cast<double>(i + 1);
            // A width of 0.25 gives about 0.707, 0.5 and 0.236, then 0 at harmonic 4, where n * w
            // is a whole number. Other widths move these gaps.
            amps[i] = std::sin((n * PI) * w) / n;
          }
        } else if constexpr (std::is_same_v<T, HarmonicStack>) {
          // Entries past HARMONIC_COUNT are ignored, and a shorter list leaves the rest at zero.
          const std::size_t count = std::min(HARMONIC_COUNT, b.amps.size());
          std::copy_n(b.amps.begin(), count, amps.begin());
        }
      },
      kind);
  return amps;
}

std::string_view base_kind_name(const Base& base) noexcept {
  static constexpr std::string_view NAMES[] = {"sine",  "saw",           "square", "triangle",
                                               "pulse", "harmonic_stack", "formula"};
  // Indexed by the variant's position, so a new or moved alternative needs the same change in
  // NAMES.
  return NAMES[base.kind.index()];
}

}  // namespace tovix::wavetable

// ---- JSON ----------------------------------------------------------------------------------

namespace json = tovix::json;
namespace wt = tovix::wavetable;

// Uses the same seven names as base_kind_name, stored under "kind". Pulse, harmonic_stack and
// formula also carry one field each.
template <>
struct tovix::json::Describe<wt::Base::Kind> {
  static const Descriptor<wt::Base::Kind>& get() {
    static const auto d = internally_tagged<wt::Base::Kind>(
        "Base", "kind", unit_case("sine"), unit_case("saw"), unit_case("square"),
        unit_case("triangle"), struct_case("pulse", field("width", &wt::Base::Pulse::width)),
        struct_case("harmonic_stack", field("amps", &wt::Base::HarmonicStack::amps)),
        struct_case("formula", field("formula", &wt::Base::Formula::formula)))
        .sorted_keys();
    return d;
  }
};

const json::Descriptor<wt::Base>& json::Describe<wt::Base>::get() {
  // Base adds no level of its own: its JSON is that of kind.
  static const auto d = json::wrapper(&wt::Base::kind);
  return d;
}
