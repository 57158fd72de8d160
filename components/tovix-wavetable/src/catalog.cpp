/*
 * Holds the factory wavetables as recipes and finds them by name or by category. The list is built
 * once, on first use, and never changes afterwards, which matters because lookups, category groups
 * and TableRef handles all point straight into it. A recipe combines a base waveform with a list
 * of spectral mods and a list of shape mods, written here through short helper functions. In JSON
 * a table is just its name, and reading one goes through the same lookup as the rest of the code.
 */
#include "tovix/wavetable/catalog.hpp"

#include <utility>

namespace tovix::wavetable {

namespace {

// A value that moves between two ends. Parameters that stay put are written as plain numbers
// instead, which convert to Sweep implicitly, as in filter(FilterMode::Lowpass, 14.0, 6.0).
Sweep ks(double from, double to) { return Sweep::keyed(from, to); }

// Position in the list is the harmonic number: the first value is the fundamental, the second the
// octave above it. The values are amplitudes, not dB.
Base stack(std::vector<double> amps) { return Base::HarmonicStack{std::move(amps)}; }

// The helpers fill their structs by position, so their arguments have to follow the field order of
// the struct. Cutoff and width share one type, and swapping them would still compile.
SpectralMod filter(FilterMode mode, Sweep cutoff, Sweep width) {
  return SpectralMod::HarmonicFilter{mode, cutoff, width};
}
SpectralMod formant(Sweep f1, Sweep f2, Sweep width) { return SpectralMod::Formant{f1, f2, width}; }
SpectralMod tilt(Sweep db_per_octave) { return SpectralMod::Tilt{db_per_octave}; }

// Shape mods are a separate type from spectral mods, so putting one in the wrong list of a Recipe
// fails to compile.
ShapeMod window(Sweep width, WindowShape shape) { return ShapeMod::Window{width, shape}; }
ShapeMod fold(Sweep drive) { return ShapeMod::Fold{drive}; }
ShapeMod warp(Sweep amount) { return ShapeMod::Warp{amount}; }

// Takes the fields in reading order and rearranges them for CatalogEntry. Name and description are
// passed on as views, so they must outlive the catalog; string literals do.
CatalogEntry row(std::string_view name, Category category, Recipe recipe,
                 std::string_view description) {
  return CatalogEntry{std::move(recipe), name, description, category};
}

}  // namespace

std::string_view category_label(Category category) noexcept {
  switch (category) {
    case Category::Analog: return "Analog";
    case Category::Digital: return "Digital";
    case Category::Spectral: return "Spectral";
    case Category::Vowel: return "Vowel";
    case Category::Bass: return "Bass";
  }
  // Reached only by a value outside the listed enumerators, such as one made by a cast.
  return "Analog";
}

// Row order is visible to callers: catalog() returns it as is, and the category groups keep it
// within each group. Names have to be unique, because lookup stops at the first match and a second
// row of the same name could not be reached.
std::vector<CatalogEntry> build_catalog() {
  std::vector<CatalogEntry> rows;
  // Room for all the rows at once, so recipes are not moved around while the list grows. A further
  // row would still work, at the price of one reallocation.
  rows.reserve(100);
  // The three parts of a Recipe are the base, the spectral mods and the shape mods. Two empty
  // lists leave the plain waveform, here a harmonic series of 1, 1/2, 1/3 and so on.
  rows.push_back(row("analog_saw", Category::Analog,
                     Recipe{Base::Saw{}, {}, {}},
                     "the classic full-series saw"));  // 1
  // The first number is larger than the second, so the window narrows, from 0.95 to 0.18.
  rows.push_back(row("pwm_sweep", Category::Analog,
                     Recipe{Base::Square{}, {}, {window(ks(0.95, 0.18), WindowShape::Rect)}},
                     "square with moving pulse width — the classic analog width motion"));  // 2
  // Both numbers are constants, so this table has the same spectrum at every position.
  rows.push_back(row("rounded_saw", Category::Analog,
                     Recipe{Base::Saw{}, {filter(FilterMode::Lowpass, 14.0, 6.0)}, {}},
                     "saw with the top rolled off — warm, vintage-poly flavored"));  // 3
  rows.push_back(row("sync_sweep", Category::Analog,
                     Recipe{Base::Saw{}, {}, {warp(ks(0.0, 0.85))}},
                     "saw with a hard phase-warp sweep — oscillator-sync flavored motion"));  // 4
  rows.push_back(row("folded_sine", Category::Digital,
                     Recipe{Base::Sine{}, {}, {fold(ks(0.05, 0.9))}},
                     "sine driven through a wavefolder — clean fundamental to snarling"));  // 5
  rows.push_back(row("dirty_saw", Category::Digital,
                     Recipe{Base::Saw{}, {}, {fold(0.45)}},
                     "saw with static fold grit — instantly aggressive"));  // 6
  rows.push_back(row("metal_comb", Category::Spectral,
                     Recipe{Base::Saw{}, {filter(FilterMode::Comb, ks(3.0, 7.0), 2.0)}, {}},
                     "combed saw — metallic, bell-adjacent partial clusters"));  // 7
  // The zeros are placeholders that put the partials at harmonics 1, 4, 8 and 13. Removing one
  // would lower every partial after it by one harmonic.
  rows.push_back(row("glass_bell", Category::Spectral,
                     Recipe{stack({1.0, 0.0, 0.0, 0.45, 0.0, 0.0, 0.0, 0.3, 0.0, 0.0, 0.0, 0.0, 0.18}), {}, {}},
                     "sparse high partials — glassy, FM-bell adjacent"));  // 8
  rows.push_back(row("vowel_aa_oo", Category::Vowel,
                     Recipe{Base::Saw{}, {formant(ks(8.0, 3.0), ks(14.0, 6.0), 2.5)}, {}},
                     "talking table — sweeps 'ah' toward 'oo' as position moves"));  // 9
  // 0.18 puts the second harmonic about 15 dB below the fundamental.
  rows.push_back(row("deep_sub", Category::Bass,
                     Recipe{stack({1.0, 0.18}), {}, {}},
                     "fundamental + a whisper of 2nd — the clean sub layer"));  // 10
  // The first row to use both lists: comb and tilt work on the spectrum, fold on the waveform.
  // Comb and fold sweep while the tilt stays at -2.0.
  rows.push_back(row("growl_open", Category::Bass,
                     Recipe{Base::Saw{}, {filter(FilterMode::Comb, ks(2.0, 4.0), 1.5), tilt(-2.0)}, {fold(ks(0.1, 0.7))}},
                     "dark combed bass that folds open as position rises — the growl"));  // 11
  rows.push_back(row("sine", Category::Analog,
                     Recipe{Base::Sine{}, {}, {}},
                     "the pure fundamental"));  // 12
  // Same recipe as analog_saw but a separate entry, so looking up the two names gives different
  // pointers.
  rows.push_back(row("saw", Category::Analog,
                     Recipe{Base::Saw{}, {}, {}},
                     "full-series saw (alias of analog_saw)"));  // 13
  rows.push_back(row("square", Category::Analog,
                     Recipe{Base::Square{}, {}, {}},
                     "hollow odd-harmonic square"));  // 14
  rows.push_back(row("triangle", Category::Analog,
                     Recipe{Base::Triangle{}, {}, {}},
                     "soft odd harmonics, fast roll-off"));  // 15
  // Every fourth harmonic vanishes, since sin(n * pi * 0.25) is zero at n = 4, 8, 12. Those gaps
  // set it apart from the square, which lacks every second one.
  rows.push_back(row("pulse25", Category::Analog,
                     Recipe{Base::Pulse{0.25}, {}, {}},
                     "25% pulse — nasal, reedy"));  // 16
  // The narrower the pulse, the later the first gap: at 0.1 it is harmonic 10, so the low
  // harmonics stay nearly level.
  rows.push_back(row("pulse10", Category::Analog,
                     Recipe{Base::Pulse{0.1}, {}, {}},
                     "10% pulse — thin, buzzy"));  // 17
  // The amplitudes follow 1/k, so this is in effect a saw cut off after its fourth harmonic.
  rows.push_back(row("organ", Category::Spectral,
                     Recipe{stack({1.0, 0.5, 0.33, 0.25}), {}, {}},
                     "drawbar-style first four harmonics"));  // 18
  // The even slots hold zero, leaving 1, 3, 5 and 7.
  rows.push_back(row("hollow", Category::Spectral,
                     Recipe{stack({1.0, 0.0, 0.3, 0.0, 0.15, 0.0, 0.08}), {}, {}},
                     "odd harmonics only — clarinet-adjacent"));  // 19
  rows.push_back(row("reed", Category::Spectral,
                     Recipe{stack({1.0, 0.7, 0.5, 0.3, 0.2}), {}, {}},
                     "dense low harmonics — reedy, vocal-adjacent"));  // 20
  // The third harmonic is the loudest, with the fundamental about 8 dB below it at 0.4 and no
  // second harmonic at all.
  rows.push_back(row("nasal", Category::Vowel,
                     Recipe{stack({0.4, 0.0, 1.0, 0.6, 0.3}), {}, {}},
                     "suppressed fundamental, strong 3rd/4th — pinched"));  // 21
  rows.push_back(row("vocal", Category::Vowel,
                     Recipe{stack({1.0, 0.8, 0.2, 0.0, 0.5}), {}, {}},
                     "vowel-ish static formant cluster"));  // 22
  rows.push_back(row("sub", Category::Bass,
                     Recipe{stack({1.0, 0.25}), {}, {}},
                     "fundamental + gentle 2nd (alias of deep_sub voicing)"));  // 23
  rows.push_back(row("buzz", Category::Spectral,
                     Recipe{stack({1.0, 0.5, 0.5, 0.5, 0.5, 0.5}), {}, {}},
                     "six equal-weight harmonics — raspy"));  // 24
  // A formula has no amplitude list, so Base::series() returns nothing for this row. Doubling the
  // phase makes the second saw run twice per cycle, which puts it an octave up and still lets the
  // cycle close.
  rows.push_back(row("double_saw", Category::Analog,
                     Recipe{Base::Formula{"0.7*saw(phase) + 0.4*saw(2*phase)"}, {}, {}},
                     "saw + an octave-up saw"));  // 25
  // tau*phase makes one full turn as phase goes from 0 to 1, so the sine sits on the fundamental.
  rows.push_back(row("soft_square", Category::Analog,
                     Recipe{Base::Formula{"0.8*square(phase) + 0.2*sin(tau*phase)"}, {}, {}},
                     "square rounded by a sine underlay"));  // 26
  rows.push_back(row("bright", Category::Analog,
                     Recipe{Base::Formula{"0.6*saw(phase) + 0.4*sin(tau*phase)"}, {}, {}},
                     "saw blended with a reinforced fundamental"));  // 27
  // Partials at 1, 4 and 8: two octaves up, then one more.
  rows.push_back(row("glass", Category::Spectral,
                     Recipe{stack({1.0, 0.0, 0.0, 0.4, 0.0, 0.0, 0.0, 0.2}), {}, {}},
                     "sparse octaves — glassy shimmer"));  // 28
  // Differs from pwm_sweep in the window's shape as well as its range: Cosine here, Rect there.
  rows.push_back(row("juno_pwm", Category::Analog,
                     Recipe{Base::Square{}, {}, {window(ks(0.9, 0.3), WindowShape::Cosine)}},
                     "smooth-edged PWM — the chorused-poly width motion"));  // 29
  rows.push_back(row("pwm_narrow", Category::Analog,
                     Recipe{Base::Square{}, {}, {window(ks(0.4, 0.1), WindowShape::Rect)}},
                     "already-thin pulse squeezing thinner — wiry, cutting"));  // 30
  // The first gap falls at harmonic 20, where 20 * 0.15 = 3 is a whole number.
  rows.push_back(row("pulse_15", Category::Analog,
                     Recipe{Base::Pulse{0.15}, {}, {}},
                     "15% pulse — thin and reedy"));  // 31
  // Also has its first exact gap at harmonic 20, as 20 * 0.35 = 7, but the levels below it dip
  // twice on the way, near harmonics 3 and 6.
  rows.push_back(row("pulse_35", Category::Analog,
                     Recipe{Base::Pulse{0.35}, {}, {}},
                     "35% pulse — between square and thin"));  // 32
  rows.push_back(row("saw_pwm", Category::Analog,
                     Recipe{Base::Saw{}, {}, {window(ks(1.0, 0.35), WindowShape::Cosine)}},
                     "PWM applied to a SAW — brighter take on width motion"));  // 33
  // Two spectral mods in one list, the lowpass written before the tilt.
  rows.push_back(row("mini_saw", Category::Analog,
                     Recipe{Base::Saw{}, {filter(FilterMode::Lowpass, 20.0, 8.0), tilt(-1.0)}, {}},
                     "dark ladder-flavored saw — rounded top, warm mids"));  // 34
  rows.push_back(row("bright_saw", Category::Analog,
                     Recipe{Base::Saw{}, {tilt(1.5)}, {}},
                     "saw with a top-end lift — modern trance brightness"));  // 35
  rows.push_back(row("sweep_20", Category::Analog,
                     Recipe{Base::Saw{}, {filter(FilterMode::Lowpass, ks(4.0, 20.0), 3.0)}, {}},
                     "saw opening from 4 to 20 harmonics — a baked filter sweep"));  // 36
  // A sweep may run downwards: the cutoff starts at 40 and ends at 5, against 4 to 20 in sweep_20.
  rows.push_back(row("dark_sweep", Category::Analog,
                     Recipe{Base::Saw{}, {filter(FilterMode::Lowpass, ks(40.0, 5.0), 5.0)}, {}},
                     "bright saw closing DOWN as position rises — reverse filter motion"));  // 37
  rows.push_back(row("fat_square", Category::Analog,
                     Recipe{Base::Square{}, {}, {fold(0.18)}},
                     "square with a touch of fold — thicker than it should be"));  // 38
  rows.push_back(row("soft_sync", Category::Analog,
                     Recipe{Base::Saw{}, {}, {warp(0.35)}},
                     "gentle sync flavor — mild phase warp on a saw"));  // 39
  rows.push_back(row("square_sync", Category::Analog,
                     Recipe{Base::Square{}, {}, {warp(ks(0.1, 0.8))}},
                     "square through a hard warp sweep — hollow sync scream"));  // 40
  rows.push_back(row("tri_fold", Category::Analog,
                     Recipe{Base::Triangle{}, {}, {fold(0.3)}},
                     "triangle warmed up by light folding — soft but present"));  // 41
  // Warp takes negative amounts too. This is close to a mirror image of sync_sweep, which runs
  // from 0.0 to 0.85.
  rows.push_back(row("reverse_sync", Category::Analog,
                     Recipe{Base::Saw{}, {}, {warp(ks(0.0, -0.8))}},
                     "warp pulling the cycle BACKWARD — inverted sync motion"));  // 42
  rows.push_back(row("hard_fold", Category::Digital,
                     Recipe{Base::Sine{}, {}, {fold(1.0)}},
                     "sine at maximum fold — screaming odd-harmonic stack"));  // 43
  rows.push_back(row("fold_sweep", Category::Digital,
                     Recipe{Base::Square{}, {}, {fold(ks(0.0, 0.85))}},
                     "square folding open across the table — digital snarl ramp"));  // 44
  rows.push_back(row("folded_triangle", Category::Digital,
                     Recipe{Base::Triangle{}, {}, {fold(ks(0.2, 0.7))}},
                     "triangle folded into metallic brightness"));  // 45
  rows.push_back(row("rip_saw", Category::Digital,
                     Recipe{Base::Saw{}, {tilt(2.0)}, {fold(0.3)}},
                     "tilted-up saw with grit — tearing top end"));  // 46
  rows.push_back(row("fwap", Category::Digital,
                     Recipe{Base::Saw{}, {}, {warp(-0.6), fold(0.35)}},
                     "backward warp + fold — the rubbery 'fwap' attack shape"));  // 47
  // Twelve partials at full level. In a saw the twelfth would be at 1/12, or about 0.083, which is
  // why this one sounds so much brighter.
  rows.push_back(row("bit_buzz", Category::Digital,
                     Recipe{stack({1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0}), {}, {}},
                     "twelve equal harmonics — flat, raspy, 8-bit adjacent"));  // 48
  rows.push_back(row("digi_comb", Category::Digital,
                     Recipe{Base::Square{}, {filter(FilterMode::Comb, 4.0, 1.5)}, {}},
                     "combed square — hollow digital resonance"));  // 49
  rows.push_back(row("crush_wub", Category::Digital,
                     Recipe{Base::Saw{}, {filter(FilterMode::Lowpass, 6.0, 2.0)}, {fold(ks(0.1, 0.9))}},
                     "dark low-passed core folding open — instant wub material"));  // 50
  rows.push_back(row("warp_grind", Category::Digital,
                     Recipe{Base::Square{}, {}, {warp(ks(0.2, 0.7)), fold(ks(0.1, 0.5))}},
                     "warp and fold sweeping together — grinding digital motion"));  // 51
  rows.push_back(row("dist_sub", Category::Digital,
                     Recipe{Base::Sine{}, {tilt(0.0)}, {fold(0.4)}},
                     "sine with fold grit and a dark tilt — distorted low energy"));  // 52
  // The partials sit at harmonics 1, 3, 6, 10 and 13, with levels falling from 1.0 to 0.15. All
  // are whole multiples of the fundamental, so the cycle repeats without a break.
  rows.push_back(row("bell", Category::Spectral,
                     Recipe{stack({1.0, 0.0, 0.6, 0.0, 0.0, 0.35, 0.0, 0.0, 0.0, 0.25, 0.0, 0.0, 0.15}), {}, {}},
                     "clean bell partials — strike a note and let it ring"));  // 53
  // The loudest partial is harmonic 4, with the fundamental about 4.4 dB below it and further
  // partials at 9 and 15.
  rows.push_back(row("chime", Category::Spectral,
                     Recipe{stack({0.6, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.5, 0.0, 0.0, 0.0, 0.0, 0.0, 0.3}), {}, {}},
                     "high sparse partials — music-box chime"));  // 54
  rows.push_back(row("organ_full", Category::Spectral,
                     Recipe{stack({1.0, 0.9, 0.4, 0.7, 0.2, 0.4, 0.0, 0.3}), {}, {}},
                     "full drawbar stack — 16'+8'+4' church body"));  // 55
  rows.push_back(row("organ_jazz", Category::Spectral,
                     Recipe{stack({1.0, 0.8, 0.6, 0.0, 0.3}), {}, {}},
                     "percussive drawbar voicing — first three drawbars out"));  // 56
  // Odd harmonics run 1.0, 0.5, 0.25, 0.1, while the even ones between them stay at 0.15 or less.
  rows.push_back(row("pipe", Category::Spectral,
                     Recipe{stack({1.0, 0.15, 0.5, 0.1, 0.25, 0.05, 0.1}), {}, {}},
                     "odd-heavy flue-pipe spectrum — airy and pure"));  // 57
  rows.push_back(row("metal_sweep", Category::Spectral,
                     Recipe{Base::Saw{}, {filter(FilterMode::Comb, ks(2.0, 9.0), 1.5)}, {}},
                     "comb spacing widening across the table — evolving metal"));  // 58
  // Partials at 1, 2, 4, 8 and 16. The highpass cutoff moves from 1 to 5, past the three lowest of
  // them, while 8 and 16 stay above it throughout.
  rows.push_back(row("glass_morph", Category::Spectral,
                     Recipe{stack({1.0, 0.5, 0.0, 0.6, 0.0, 0.0, 0.0, 0.45, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.3}), {filter(FilterMode::Highpass, ks(1.0, 5.0), 2.0)}, {}},
                     "glassy stack losing its floor — rises into pure shimmer"));  // 59
  rows.push_back(row("peak_talk", Category::Spectral,
                     Recipe{Base::Saw{}, {filter(FilterMode::Bandpass, ks(3.0, 14.0), 3.0)}, {}},
                     "narrow band sweeping the series — resonant talk without vowels"));  // 60
  // The same five octave positions as glass_morph, 1 to 16, but with a fixed tilt in place of the
  // moving highpass, so nothing changes across the table.
  rows.push_back(row("shimmer", Category::Spectral,
                     Recipe{stack({1.0, 0.6, 0.0, 0.45, 0.0, 0.0, 0.0, 0.35, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.25}), {tilt(1.0)}, {}},
                     "octave ladder with a bright tilt — sparkling pad top"));  // 61
  rows.push_back(row("airy", Category::Spectral,
                     Recipe{Base::Saw{}, {filter(FilterMode::Highpass, 3.0, 1.5)}, {}},
                     "fundamental removed — hollow overtone cloud"));  // 62
  // The first four partials of bell, at 1, 3, 6 and 10, without its thirteenth. The fold then adds
  // harmonics of its own.
  rows.push_back(row("bell_fold", Category::Spectral,
                     Recipe{stack({1.0, 0.0, 0.6, 0.0, 0.0, 0.35, 0.0, 0.0, 0.0, 0.25}), {}, {fold(0.2)}},
                     "bell partials warmed by a light fold — struck metal"));  // 63
  rows.push_back(row("hollow_comb", Category::Spectral,
                     Recipe{Base::Square{}, {filter(FilterMode::Comb, 6.0, 2.5)}, {}},
                     "square through a wide comb — tuned-pipe resonance"));  // 64
  // Both formants fall, but the upper one covers far more ground: 22 to 7, against 5 to 3 for the
  // lower.
  rows.push_back(row("vowel_ee_oo", Category::Vowel,
                     Recipe{Base::Saw{}, {formant(ks(5.0, 3.0), ks(22.0, 7.0), 2.0)}, {}},
                     "bright 'ee' closing to 'oo' — the classic talk sweep"));  // 65
  // The formants move apart: the lower falls from 7 to 4 and the upper rises from 11 to 20,
  // widening the gap from 4 to 16.
  rows.push_back(row("vowel_ah_ee", Category::Vowel,
                     Recipe{Base::Saw{}, {formant(ks(7.0, 4.0), ks(11.0, 20.0), 2.5)}, {}},
                     "'ah' opening into 'ee' — rising vowel brightness"));  // 66
  // Plain numbers in all three places, so the vowel holds still.
  rows.push_back(row("vowel_oh", Category::Vowel,
                     Recipe{Base::Saw{}, {formant(4.0, 8.0, 2.0)}, {}},
                     "static warm 'oh' — a vowel color without motion"));  // 67
  rows.push_back(row("choir_ahh", Category::Vowel,
                     Recipe{Base::Saw{}, {formant(6.0, 10.0, 4.0)}, {}},
                     "wide soft 'ahh' — pad-friendly choir color"));  // 68
  // Both formants climb by 6, so the distance between them is 6 at either end.
  rows.push_back(row("talkbox", Category::Vowel,
                     Recipe{Base::Saw{}, {formant(ks(3.0, 9.0), ks(9.0, 15.0), 1.2)}, {}},
                     "narrow pinched formants sweeping — talkbox squeeze"));  // 69
  // Sweeps and constants mix freely within one mod: the first formant moves from 5 to 8 while the
  // second stays at 13.
  rows.push_back(row("robot_speak", Category::Vowel,
                     Recipe{Base::Saw{}, {filter(FilterMode::Comb, 3.0, 1.5), formant(ks(5.0, 8.0), 13.0, 2.0)}, {}},
                     "formants over a comb — metallic vocoder vowels"));  // 70
  rows.push_back(row("whisper_vowel", Category::Vowel,
                     Recipe{Base::Pulse{0.2}, {formant(ks(4.0, 6.0), 12.0, 3.0)}, {}},
                     "vowel shape on a thin pulse — breathy, half-voiced"));  // 71
  // The first formant starts below the second, 3 against 16, and ends above it, 8 against 6. Code
  // that reads these recipes cannot take f1 to be the lower one.
  rows.push_back(row("yai_morph", Category::Vowel,
                     Recipe{Base::Saw{}, {formant(ks(3.0, 8.0), ks(16.0, 6.0), 2.2)}, {}},
                     "formants crossing paths — the 'y-ai' bend"));  // 72
  rows.push_back(row("growl_vowel", Category::Vowel,
                     Recipe{Base::Saw{}, {formant(ks(6.0, 3.0), ks(12.0, 7.0), 2.0)}, {fold(ks(0.15, 0.5))}},
                     "vowel sweep with fold underneath — the vocal growl crossover"));  // 73
  rows.push_back(row("sub_square", Category::Bass,
                     Recipe{Base::Square{}, {filter(FilterMode::Lowpass, 3.0, 1.5)}, {}},
                     "square low-passed to its first few harmonics — hollow sub"));  // 74
  rows.push_back(row("sub_warm", Category::Bass,
                     Recipe{stack({1.0, 0.3, 0.12}), {}, {}},
                     "sine + soft 2nd and 3rd — a sub that reads on small speakers"));  // 75
  rows.push_back(row("kick_sine", Category::Bass,
                     Recipe{Base::Sine{}, {}, {fold(0.15)}},
                     "sine with a touch of fold — 808-adjacent body"));  // 76
  rows.push_back(row("dark_bass", Category::Bass,
                     Recipe{Base::Saw{}, {filter(FilterMode::Lowpass, 8.0, 3.0), tilt(-1.5)}, {}},
                     "low-passed saw, tilted dark — round neo-soul bass"));  // 77
  // The cutoff opens from 3 to 16 as position rises, so movement depends on something driving the
  // position.
  rows.push_back(row("wobble_ready", Category::Bass,
                     Recipe{Base::Saw{}, {filter(FilterMode::Lowpass, ks(3.0, 16.0), 2.0)}, {}},
                     "harmonics opening 3→16 across the table — aim an LFO at position"));  // 78
  rows.push_back(row("thrum_dark", Category::Bass,
                     Recipe{stack({1.0, 0.85, 0.6, 0.4, 0.25, 0.15}), {}, {fold(0.25)}},
                     "dense low harmonics with grit — thrum-flavored single cycle"));  // 79
  rows.push_back(row("growl_narrow", Category::Bass,
                     Recipe{Base::Saw{}, {filter(FilterMode::Comb, 3.0, 1.0)}, {fold(ks(0.3, 0.8))}},
                     "tight comb + hard fold — aggressive narrow growl"));  // 80
  rows.push_back(row("bass_talk", Category::Bass,
                     Recipe{Base::Saw{}, {tilt(-1.0), formant(ks(2.0, 6.0), ks(6.0, 11.0), 1.8)}, {}},
                     "low formant sweep over a dark saw — talking bassline"));  // 81
  rows.push_back(row("hoover_bass", Category::Bass,
                     Recipe{Base::Saw{}, {tilt(0.8)}, {warp(0.45)}},
                     "warped bright saw — rave hoover raw material"));  // 82
  rows.push_back(row("knock", Category::Bass,
                     Recipe{Base::Triangle{}, {}, {fold(ks(0.4, 0.15))}},
                     "triangle body with fold snap — knocking mid-bass"));  // 83
  rows.push_back(row("wub_slow", Category::Bass,
                     Recipe{Base::Saw{}, {filter(FilterMode::Lowpass, ks(10.0, 4.0), 2.5)}, {fold(0.2)}},
                     "gentle open-close voicing — half-time wub core"));  // 84
  // The third harmonic, an octave and a fifth above the fundamental, is at 0.9, where a plain saw
  // has about 0.33. That is where the fifth comes from.
  rows.push_back(row("saw_5ths", Category::Analog,
                     Recipe{stack({1.0, 0.5, 0.9, 0.25, 0.2, 0.3}), {}, {}},
                     "saw + strong 3rd harmonic — a baked-in fifth"));  // 85
  rows.push_back(row("pwm_slow_wide", Category::Analog,
                     Recipe{Base::Square{}, {}, {window(ks(1.0, 0.5), WindowShape::Cosine)}},
                     "wide-to-half PWM — subtle chorus-adjacent motion"));  // 86
  // The weights add up to 1, and the small share of saw brings in even harmonics that a triangle
  // lacks.
  rows.push_back(row("vintage_tri", Category::Analog,
                     Recipe{Base::Formula{"0.85*tri(phase) + 0.15*saw(phase)"}, {}, {}},
                     "triangle with a whisper of saw — imperfect analog tri"));  // 87
  rows.push_back(row("acid_saw", Category::Analog,
                     Recipe{Base::Saw{}, {filter(FilterMode::Bandpass, 6.0, 4.0)}, {}},
                     "resonant-peak saw — 303-flavored bite baked in"));  // 88
  rows.push_back(row("fold_flutter", Category::Digital,
                     Recipe{Base::Sine{}, {}, {fold(ks(0.9, 0.1))}},
                     "fold oscillating open-closed-open feel via steep sweep"));  // 89
  rows.push_back(row("gnarl", Category::Digital,
                     Recipe{Base::Square{}, {}, {warp(0.5), fold(0.55)}},
                     "warped folded square — chewed-up digital gnarl"));  // 90
  rows.push_back(row("static_edge", Category::Digital,
                     Recipe{Base::Saw{}, {filter(FilterMode::Highpass, 6.0, 2.0)}, {fold(0.4)}},
                     "highpassed fold — all edge, no body (layer over a sub)"));  // 91
  // Harmonic 4 stands out at 0.4, about 8 dB below the fundamental, between 0.05 at the third and
  // nothing at the fifth.
  rows.push_back(row("ep_tine", Category::Spectral,
                     Recipe{stack({1.0, 0.15, 0.05, 0.4, 0.0, 0.08}), {}, {}},
                     "tine-piano partials — soft fundamental, singing 4th"));  // 92
  // Nine partials without gaps. Each overtone is stronger than the 1/k of a saw, such as 0.7
  // against 0.5 at the second, but the series stops at the ninth.
  rows.push_back(row("brass_stack", Category::Spectral,
                     Recipe{stack({1.0, 0.7, 0.55, 0.45, 0.35, 0.3, 0.22, 0.18, 0.12}), {}, {}},
                     "dense even+odd blend with presence — brassy sustain"));  // 93
  rows.push_back(row("string_machine", Category::Spectral,
                     Recipe{Base::Saw{}, {filter(FilterMode::Lowpass, 24.0, 10.0), formant(5.0, 9.0, 5.0)}, {}},
                     "rounded saw with lifted mids — 70s string-machine body"));  // 94
  // The sweep is in the width argument here and the cutoff stays at 4, the reverse of the other
  // moving combs.
  rows.push_back(row("comb_bloom", Category::Spectral,
                     Recipe{Base::Saw{}, {filter(FilterMode::Comb, 4.0, ks(0.8, 3.5))}, {}},
                     "comb width blooming open — resonance turning to wash"));  // 95
  rows.push_back(row("vowel_uu_ii", Category::Vowel,
                     Recipe{Base::Saw{}, {formant(ks(2.5, 6.0), ks(6.0, 18.0), 2.0)}, {}},
                     "closed 'uu' stretching to bright 'ii'"));  // 96
  rows.push_back(row("vowel_wow", Category::Vowel,
                     Recipe{Base::Saw{}, {formant(ks(3.0, 7.5), ks(14.0, 9.0), 2.8)}, {}},
                     "'oo-ah-oo' style round trip via crossing formants"));  // 97
  // 0.08 puts the second harmonic about 22 dB down, quieter than in deep_sub.
  rows.push_back(row("sub_808_long", Category::Bass,
                     Recipe{stack({1.0, 0.08}), {}, {}},
                     "pure sine with dark tilt headroom — the long-tail 808 core"));  // 98
  // Two filters of different modes in one list: a moving comb followed by a fixed bandpass.
  rows.push_back(row("growl_mid", Category::Bass,
                     Recipe{Base::Saw{}, {filter(FilterMode::Comb, ks(3.0, 5.5), 1.4), filter(FilterMode::Bandpass, 8.0, 6.0)}, {fold(ks(0.25, 0.65))}},
                     "mid-focused growl — comb + bandpass presence + fold"));  // 99
  // Three sweeps share one position, so comb, warp and fold all reach their ends together.
  rows.push_back(row("throat_growl", Category::Bass,
                     Recipe{Base::Saw{}, {filter(FilterMode::Comb, ks(2.5, 5.0), 1.5)}, {warp(ks(0.1, 0.5)), fold(ks(0.2, 0.6))}},
                     "warp + comb + fold all moving — the deep talking growl"));  // 100
  return rows;
}

// The static is filled on the first call, and C++ makes concurrent first calls wait for it. Later
// calls return the same storage, so the span and pointers to its entries stay valid until the
// program shuts down.
std::span<const CatalogEntry> catalog() {
  static const std::vector<CatalogEntry> rows = build_catalog();
  return rows;
}

// A linear scan with an exact, case-sensitive comparison. The result is nullptr when no row
// matches; otherwise it points into the shared list and must not be deleted.
const CatalogEntry* catalog_entry(std::string_view name) {
  for (const CatalogEntry& entry : catalog()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// Groups follow the order of CATEGORIES, and members keep catalog order. A category absent from
// CATEGORIES would drop out of the groups, although its tables could still be found by name.
std::span<const CatalogGroup> catalog_by_category() {
  static const std::vector<CatalogGroup> groups = [] {
    std::vector<CatalogGroup> g;
    for (const Category c : CATEGORIES) {
      std::vector<const CatalogEntry*> members;
      // Calling catalog() here finishes building the list before any pointer into it is stored.
      // The reference in the loop matters as well: a copied entry would leave members pointing at
      // a temporary.
      for (const CatalogEntry& entry : catalog()) {
        if (entry.category == c) members.push_back(&entry);
      }
      // Added even when members is empty, so each listed category has its group.
      g.emplace_back(c, std::move(members));
    }
    return g;
  }();
  return groups;
}

// Does the name check once, up front. A TableRef made here carries a pointer to an existing entry,
// so its users need no further lookup.
std::optional<TableRef> TableRef::from_name(std::string_view name) {
  const CatalogEntry* entry = catalog_entry(name);
  if (entry == nullptr) return std::nullopt;
  return TableRef{entry};
}

}  // namespace tovix::wavetable

// ---- JSON ----------------------------------------------------------------------------------

namespace json = tovix::json;
namespace wt = tovix::wavetable;

// Written as the bare name, so saved data picks up the current recipe of that name when it is read
// back. It also means that renaming a row makes older data fail to load.
const json::Descriptor<wt::TableRef>& json::Describe<wt::TableRef>::get() {
  static const auto d = text_form<wt::TableRef>(
      "TableRef",
      [](std::string_view name) -> std::expected<wt::TableRef, std::string> {
        // An unknown name becomes an error message that quotes the name, rather than falling back
        // to some default table.
        if (auto table = wt::TableRef::from_name(name)) return *table;
        return std::unexpected("unknown factory table " + debug_quoted(name) +
                               " \u2014 see list_wavetables for the catalog");
      },
      [](const wt::TableRef& table) { return std::string(table.name()); });
  return d;
}
