/*
 * Evaluates sweeps, which are either a fixed value or a linear move between two values, and
 * describes the spectral and shape modifiers built from them. Each modifier holds a variant of its
 * kinds; the methods visit it to tell whether a spectral modifier moves, to reach a shape
 * modifier's one sweep, or to name the kind. The second half maps the same types to JSON through
 * descriptors built on first use and then shared. The kind and mode names appear both in the name
 * functions and in the descriptors, so the two halves have to change together.
 */
#include "tovix/wavetable/modifier.hpp"

#include <cmath>

#include "tovix/numeric/rules.hpp"

namespace tovix::wavetable {

// A static sweep ignores p. A keyed one interpolates, with p held to 0..1: from 200 to 800 at p =
// 0.25 gives 350, and p = 2 gives 800.
double Sweep::value_at(double p) const noexcept {
  if (const auto* s = std::get_if<Static>(&form)) return s->value;
  const auto& k = std::get<Keyed>(form);
  const double t = numeric::clamp(p, 0.0, 1.0);
  return k.from + (k.to - k.from) * t;
}

// A keyed sweep whose ends lie within SWEEP_MOVING_EPSILON of each other counts as still, just
// like a static one.
bool Sweep::is_moving() const noexcept {
  const auto* k = std::get_if<Keyed>(&form);
  // A NaN difference compares false, so it never counts as moving.
  return k != nullptr && std::fabs(k->to - k->from) > SWEEP_MOVING_EPSILON;
}

std::string_view filter_mode_name(FilterMode mode) noexcept {
  switch (mode) {
    case FilterMode::Lowpass: return "lowpass";
    case FilterMode::Highpass: return "highpass";
    case FilterMode::Bandpass: return "bandpass";
    case FilterMode::Comb: return "comb";
  }
  // Reached only by a value outside the enumeration.
  return "lowpass";
}

bool SpectralMod::is_moving() const noexcept {
  return std::visit(
      [](const auto& m) -> bool {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, HarmonicFilter>) {
          // One moving sweep is enough; the filter mode is a plain setting and plays no part.
          return m.cutoff.is_moving() || m.width.is_moving();
        } else if constexpr (std::is_same_v<T, Formant>) {
          return m.f1.is_moving() || m.f2.is_moving() || m.width.is_moving();
        } else {
          // Tilt is handled by the catch-all branch, so a new kind without a db_per_octave member
          // fails to compile here until it gets its own branch.
          return m.db_per_octave.is_moving();
        }
      },
      kind);
}

std::string_view spectral_kind_name(const SpectralMod& mod) noexcept {
  // Indexed by the variant's active alternative, so the order must follow the alternatives of
  // SpectralMod::Kind.
  static constexpr std::string_view NAMES[] = {"harmonic_filter", "formant", "tilt"};
  return NAMES[mod.kind.index()];
}

std::string_view window_shape_name(WindowShape shape) noexcept {
  return shape == WindowShape::Rect ? "rect" : "cosine";
}

// Returns a reference into the modifier itself, valid only while that modifier lives and keeps its
// current kind.
const Sweep& ShapeMod::sweep() const noexcept {
  return std::visit(
      [](const auto& m) -> const Sweep& {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Fold>) {
          return m.drive;
        } else if constexpr (std::is_same_v<T, Window>) {
          return m.width;
        } else {
          return m.amount;
        }
      },
      kind);
}

std::string_view shape_kind_name(const ShapeMod& mod) noexcept {
  // Same rule as for the spectral names: the order follows the alternatives of ShapeMod::Kind.
  static constexpr std::string_view NAMES[] = {"fold", "window", "warp"};
  return NAMES[mod.kind.index()];
}

}  // namespace tovix::wavetable

// ---- JSON ----------------------------------------------------------------------------------

namespace json = tovix::json;
namespace wt = tovix::wavetable;

// A static sweep is a bare number.
template <>
struct tovix::json::Describe<wt::Sweep::Static> {
  static const Descriptor<wt::Sweep::Static>& get() {
    // Takes three functions, for reading, writing and the schema, all treating the sweep as a
    // double, so no enclosing object appears. A failed number read passes its error on.
    static const Custom<wt::Sweep::Static> d(
        "",
        [](View v, ReadContext) -> Result<wt::Sweep::Static> {
          Result<double> r = read_f64(v);
          if (!r) return std::unexpected(std::move(r.error()));
          return wt::Sweep::Static{*r};
        },
        [](const wt::Sweep::Static& s) { return write_f64(s.value); },
        [](SchemaGen& gen) { return schema_use<double>(gen); });
    return d;
  }
};

template <>
struct tovix::json::Describe<wt::Sweep::Form> {
  static const Descriptor<wt::Sweep::Form>& get() {
    // No tag tells the two forms apart; the shape of the value does: a bare number is static, an
    // object with from and to is keyed.
    static const auto d = untagged<wt::Sweep::Form>(
        "Sweep", newtype_case("static"),
        struct_case("keyed", field("from", &wt::Sweep::Keyed::from),
                    field("to", &wt::Sweep::Keyed::to)));
    return d;
  }
};

template <>
struct tovix::json::Describe<wt::SpectralMod::Kind> {
  static const Descriptor<wt::SpectralMod::Kind>& get() {
    using HF = wt::SpectralMod::HarmonicFilter;
    using F = wt::SpectralMod::Formant;
    using T = wt::SpectralMod::Tilt;
    // The "kind" key selects the case. A width left out falls back to a static default, which
    // differs between harmonic_filter and formant; the other fields have no default.
    static const auto d = internally_tagged<wt::SpectralMod::Kind>(
        "SpectralMod", "kind",
        struct_case("harmonic_filter", field("mode", &HF::mode), field("cutoff", &HF::cutoff),
                    field("width", &HF::width).or_default(wt::Sweep{wt::DEFAULT_FILTER_WIDTH})),
        struct_case("formant", field("f1", &F::f1), field("f2", &F::f2),
                    field("width", &F::width).or_default(wt::Sweep{wt::DEFAULT_FORMANT_WIDTH})),
        struct_case("tilt", field("db_per_octave", &T::db_per_octave)));
    return d;
  }
};

template <>
struct tovix::json::Describe<wt::ShapeMod::Kind> {
  static const Descriptor<wt::ShapeMod::Kind>& get() {
    using Fold = wt::ShapeMod::Fold;
    using Window = wt::ShapeMod::Window;
    using Warp = wt::ShapeMod::Warp;
    // Only the window's shape may be left out, and it then becomes Cosine.
    static const auto d = internally_tagged<wt::ShapeMod::Kind>(
        "ShapeMod", "kind", struct_case("fold", field("drive", &Fold::drive)),
        struct_case("window", field("width", &Window::width),
                    field("shape", &Window::shape).or_default(wt::WindowShape::Cosine)),
        struct_case("warp", field("amount", &Warp::amount)))
        .sorted_keys();
    return d;
  }
};

const json::Descriptor<wt::Sweep>& json::Describe<wt::Sweep>::get() {
  // Describes a Sweep through its single form member, so the JSON shows no extra level for the
  // struct.
  static const auto d = json::wrapper(&wt::Sweep::form);
  return d;
}

const json::Descriptor<wt::FilterMode>& json::Describe<wt::FilterMode>::get() {
  // The spellings repeat those of filter_mode_name and must stay equal to them.
  static const Enum<wt::FilterMode> d("FilterMode", {
                                                        {wt::FilterMode::Lowpass, "lowpass"},
                                                        {wt::FilterMode::Highpass, "highpass"},
                                                        {wt::FilterMode::Bandpass, "bandpass"},
                                                        {wt::FilterMode::Comb, "comb"},
                                                    });
  return d;
}

const json::Descriptor<wt::SpectralMod>& json::Describe<wt::SpectralMod>::get() {
  static const auto d = json::wrapper(&wt::SpectralMod::kind);
  return d;
}

const json::Descriptor<wt::WindowShape>& json::Describe<wt::WindowShape>::get() {
  // Same pairing as above, here with window_shape_name.
  static const Enum<wt::WindowShape> d("WindowShape", {
                                                          {wt::WindowShape::Rect, "rect"},
                                                          {wt::WindowShape::Cosine, "cosine"},
                                                      });
  return d;
}

const json::Descriptor<wt::ShapeMod>& json::Describe<wt::ShapeMod>::get() {
  static const auto d = json::wrapper(&wt::ShapeMod::kind);
  return d;
}
