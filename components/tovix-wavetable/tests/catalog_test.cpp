/*
 * Checks the catalogue of named wavetable recipes: row order, unique names, grouping, exact
 * lookup, and the contents of chosen rows. It then renders the recipes and compares some frames
 * with a sum computed separately by direct_sum, and finally takes names and recipes through JSON.
 * Rows are compared by address in several places, because lookup, grouping and TableRef have to
 * lead to the same catalogue entries and not to copies. The row numbers 12 and 28 are used as
 * fixed anchors, so inserting a row before them means updating those checks.
 */
#include "tovix/wavetable/catalog.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "json_cases.hpp"

namespace tovix::wavetable {
namespace {

// The additive sum written out term by term with the platform sine, then peak-normalised.
Frame direct_sum(const std::vector<double>& amps) {
  std::vector<double> acc(FRAME_SIZE, 0.0);
  // Amplitudes past HARMONIC_COUNT are left out of the sum, however long the list is.
  for (std::size_t h = 0; h < amps.size() && h < HARMONIC_COUNT; ++h) {
    const double a = amps[h];
    if (std::fabs(a) < 1e-9) continue;
    // Index h stands for harmonic h + 1, so w is that harmonic's angle over one full cycle, in
    // radians.
    const double w = static_cast<double>(h + 1) * 6.283185307179586;
    for (std::size_t i = 0; i < FRAME_SIZE; ++i) {
      // The factor is exactly 1/2048, so sample i lies at phase i/2048. For the first harmonic,
      // sample 512 is at phase 0.25, where the sine peaks. This spans one whole cycle only while
      // FRAME_SIZE is 2048.
      acc[i] += std::sin((static_cast<double>(i) * 0.00048828125) * w) * a;
    }
  }
  return normalize(std::move(acc));
}

// Looks up a row that a test expects to exist. On a miss it records a failure and hands back the
// first row, so the caller still has a valid reference and the loop can go on to its remaining
// cases; the test is already marked as failed.
const CatalogEntry& entry(std::string_view name) {
  const CatalogEntry* e = catalog_entry(name);
  if (e == nullptr) {
    ADD_FAILURE() << "no table " << name;
    return catalog()[0];
  }
  return *e;
}

TEST(Catalog, RowsInTableOrder) {
  const auto rows = catalog();
  // Stops here on a wrong size, since the fixed indices below would otherwise read past the end.
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows.front().name, "analog_saw");
  EXPECT_EQ(rows.back().name, "throat_growl");
  EXPECT_EQ(rows[12].name, "saw");
  EXPECT_EQ(rows[28].name, "juno_pwm");
  std::set<std::string_view> names;
  for (const CatalogEntry& row : rows) {
    // insert() reports false in second when the name is already in the set, which is how a
    // duplicate shows up. The set holds views, so it relies on the rows' names staying alive
    // during the loop.
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_FALSE(row.name.empty());
    for (const char ch : row.name) {
      EXPECT_TRUE((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_') << row.name;
    }
    EXPECT_FALSE(row.description.empty()) << row.name;
  }
  EXPECT_EQ(catalog().data(), rows.data());  // built once
}

TEST(Catalog, GroupsByCategory) {
  struct Case {
    Category category;
    const char* label;
    std::size_t rows;
    const char* first;
  };
  // Listed in the order the groups must come back. The row counts add up to the whole catalogue:
  // 31 + 15 + 23 + 14 + 17 = 100.
  const Case cases[] = {
      {Category::Analog, "Analog", 31, "analog_saw"},
      {Category::Digital, "Digital", 15, "folded_sine"},
      {Category::Spectral, "Spectral", 23, "metal_comb"},
      {Category::Vowel, "Vowel", 14, "vowel_aa_oo"},
      {Category::Bass, "Bass", 17, "deep_sub"},
  };
  const auto groups = catalog_by_category();
  ASSERT_EQ(groups.size(), 5u);
  for (std::size_t g = 0; g < 5; ++g) {
    const Case& c = cases[g];
    EXPECT_EQ(groups[g].first, c.category);
    EXPECT_EQ(category_label(c.category), c.label);
    // A size mismatch has to end the test, because front() on an empty group would be undefined.
    ASSERT_EQ(groups[g].second.size(), c.rows) << c.label;
    EXPECT_EQ(groups[g].second.front()->name, c.first);
    // Members are rows of the catalogue, in table order.
    for (std::size_t k = 0; k < groups[g].second.size(); ++k) {
      const CatalogEntry* e = groups[g].second[k];
      EXPECT_EQ(e->category, c.category);
      // Looking the member up by name must give the same address, which shows that the group
      // points into the catalogue and holds no copy.
      EXPECT_EQ(e, catalog_entry(e->name));
      if (k > 0) {
        // The rows lie next to each other in memory, so rising addresses mean table order. The
        // strict comparison also rules out a row listed twice.
        EXPECT_LT(groups[g].second[k - 1], e);
      }
    }
  }
}

// Case, surrounding spaces and partial names all count as different: "analog" finds nothing
// although analog_saw exists. A miss gives a null pointer.
TEST(Catalog, LookupIsExact) {
  EXPECT_EQ(catalog_entry("Saw"), nullptr);
  EXPECT_EQ(catalog_entry(" saw"), nullptr);
  EXPECT_EQ(catalog_entry("saw "), nullptr);
  EXPECT_EQ(catalog_entry(""), nullptr);
  EXPECT_EQ(catalog_entry("analog"), nullptr);
  ASSERT_NE(catalog_entry("saw"), nullptr);
  EXPECT_EQ(catalog_entry("saw"), &catalog()[12]);
  // These are two separate rows that share one sound, so the recipes are equal while the names
  // differ.
  EXPECT_EQ(catalog_entry("saw")->recipe, catalog_entry("analog_saw")->recipe);

  // TableRef::from_name follows the same exact matching, but reports a miss as an empty result
  // instead of a null pointer. A reference that was found reads name, category and description
  // from its row.
  const auto juno = TableRef::from_name("juno_pwm");
  ASSERT_TRUE(juno.has_value());
  EXPECT_EQ(&juno->entry(), &catalog()[28]);
  EXPECT_EQ(juno->name(), "juno_pwm");
  EXPECT_EQ(juno->category(), Category::Analog);
  EXPECT_EQ(juno->description(), "smooth-edged PWM \u2014 the chorused-poly width motion");
  EXPECT_FALSE(TableRef::from_name("JUNO_PWM").has_value());
}

TEST(Catalog, DescriptionsAndCategoriesOfSelectedRows) {
  struct Case {
    const char* name;
    Category category;
    const char* description;
  };
  const Case cases[] = {
      {"analog_saw", Category::Analog, "the classic full-series saw"},
      {"pwm_sweep", Category::Analog,
       "square with moving pulse width \u2014 the classic analog width motion"},
      {"vowel_aa_oo", Category::Vowel,
       "talking table \u2014 sweeps 'ah' toward 'oo' as position moves"},
      {"nasal", Category::Vowel, "suppressed fundamental, strong 3rd/4th \u2014 pinched"},
      {"sub", Category::Bass, "fundamental + gentle 2nd (alias of deep_sub voicing)"},
      {"pulse25", Category::Analog, "25% pulse \u2014 nasal, reedy"},
      {"organ_full", Category::Spectral, "full drawbar stack \u2014 16'+8'+4' church body"},
      {"fwap", Category::Digital, "backward warp + fold \u2014 the rubbery 'fwap' attack shape"},
      {"vowel_ah_ee", Category::Vowel, "'ah' opening into 'ee' \u2014 rising vowel brightness"},
      {"wobble_ready", Category::Bass,
       "harmonics opening 3\u219216 across the table \u2014 aim an LFO at position"},
      {"static_edge", Category::Digital,
       "highpassed fold \u2014 all edge, no body (layer over a sub)"},
      {"sub_808_long", Category::Bass,
       "pure sine with dark tilt headroom \u2014 the long-tail 808 core"},
      {"throat_growl", Category::Bass,
       "warp + comb + fold all moving \u2014 the deep talking growl"},
  };
  for (const Case& c : cases) {
    const CatalogEntry& e = entry(c.name);
    EXPECT_EQ(e.category, c.category) << c.name;
    EXPECT_EQ(e.description, c.description) << c.name;
  }
}

TEST(Catalog, RecipesOfSelectedRows) {
  using HF = SpectralMod::HarmonicFilter;
  struct Case {
    const char* name;
    Recipe recipe;
  };
  // A recipe is built by position: base, then spectral steps, then shape steps. Rows with only
  // shape steps need the empty braces in the middle, as in pwm_sweep. A plain number is a fixed
  // setting, while Sweep::keyed gives two end values; comb_bloom sweeps the last setting of its
  // filter and keeps the middle one at 4.
  const Case cases[] = {
      {"analog_saw", Recipe{Base::Saw{}}},
      {"pwm_sweep",
       Recipe{Base::Square{}, {}, {ShapeMod::Window{Sweep::keyed(0.95, 0.18), WindowShape::Rect}}}},
      {"glass_bell", Recipe{Base::HarmonicStack{{1, 0, 0, 0.45, 0, 0, 0, 0.3, 0, 0, 0, 0, 0.18}}}},
      {"growl_open",
       Recipe{Base::Saw{},
              {HF{FilterMode::Comb, Sweep::keyed(2, 4), 1.5}, SpectralMod::Tilt{-2.0}},
              {ShapeMod::Fold{Sweep::keyed(0.1, 0.7)}}}},
      {"pulse10", Recipe{Base::Pulse{0.1}}},
      {"double_saw", Recipe{Base::Formula{"0.7*saw(phase) + 0.4*saw(2*phase)"}}},
      {"juno_pwm",
       Recipe{Base::Square{}, {}, {ShapeMod::Window{Sweep::keyed(0.9, 0.3), WindowShape::Cosine}}}},
      {"glass_morph",
       Recipe{Base::HarmonicStack{{1, 0.5, 0, 0.6, 0, 0, 0, 0.45, 0, 0, 0, 0, 0, 0, 0, 0.3}},
              {HF{FilterMode::Highpass, Sweep::keyed(1, 5), 2.0}}}},
      {"robot_speak",
       Recipe{Base::Saw{},
              {HF{FilterMode::Comb, 3.0, 1.5}, SpectralMod::Formant{Sweep::keyed(5, 8), 13.0, 2.0}}}},
      {"whisper_vowel",
       Recipe{Base::Pulse{0.2}, {SpectralMod::Formant{Sweep::keyed(4, 6), 12.0, 3.0}}}},
      {"dist_sub",
       Recipe{Base::Sine{}, {SpectralMod::Tilt{0.0}}, {ShapeMod::Fold{0.4}}}},
      {"comb_bloom",
       Recipe{Base::Saw{}, {HF{FilterMode::Comb, 4.0, Sweep::keyed(0.8, 3.5)}}}},
      {"throat_growl",
       Recipe{Base::Saw{},
              {HF{FilterMode::Comb, Sweep::keyed(2.5, 5), 1.5}},
              {ShapeMod::Warp{Sweep::keyed(0.1, 0.5)}, ShapeMod::Fold{Sweep::keyed(0.2, 0.6)}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(entry(c.name).recipe, c.recipe) << c.name;
}

TEST(Catalog, ExactlyTheArrowRowsMove) {
  const std::set<std::string> moving = {
      "pwm_sweep",     "sync_sweep",   "folded_sine",   "metal_comb",      "vowel_aa_oo",
      "growl_open",    "juno_pwm",     "pwm_narrow",    "saw_pwm",         "sweep_20",
      "dark_sweep",    "square_sync",  "reverse_sync",  "fold_sweep",      "folded_triangle",
      "crush_wub",     "warp_grind",   "metal_sweep",   "glass_morph",     "peak_talk",
      "vowel_ee_oo",   "vowel_ah_ee",  "talkbox",       "robot_speak",     "whisper_vowel",
      "yai_morph",     "growl_vowel",  "wobble_ready",  "growl_narrow",    "bass_talk",
      "knock",         "wub_slow",     "pwm_slow_wide", "fold_flutter",    "comb_bloom",
      "vowel_uu_ii",   "vowel_wow",    "growl_mid",     "throat_growl",
  };
  // A set drops repeated names silently, so a name typed twice above would shrink it to 38 and be
  // caught here.
  ASSERT_EQ(moving.size(), 39u);
  std::size_t count = 0;
  for (const CatalogEntry& row : catalog()) {
    // The set is keyed by std::string with the default ordering, so contains() needs a real string
    // and not a view.
    const bool expected = moving.contains(std::string(row.name));
    EXPECT_EQ(row.recipe.is_moving(), expected) << row.name;
    count += row.recipe.is_moving() ? 1 : 0;
  }
  // The loop only visits rows that exist. Counting the moving ones as well exposes a listed name
  // that belongs to no row.
  EXPECT_EQ(count, 39u);
  // This row has both a tilt and a fold, but their settings are fixed: having steps is not enough
  // to count as moving.
  EXPECT_FALSE(entry("dist_sub").recipe.is_moving());
}

TEST(Catalog, EveryRowRenders) {
  for (const CatalogEntry& row : catalog()) {
    const auto frames = row.recipe.render_frames(3);
    ASSERT_TRUE(frames.has_value()) << row.name << ": " << frames.error().message();
    for (const Frame& f : *frames) {
      ASSERT_EQ(f.size(), FRAME_SIZE);
      float peak = 0.0f;
      for (const float s : f) peak = std::max(peak, std::fabs(s));
      // Each frame must reach full scale, so a silent frame, with a peak of 0, fails as well as
      // one that is too loud.
      EXPECT_NEAR(peak, 1.0f, 1e-6) << row.name;
    }
  }
  for (const char* name : {"double_saw", "soft_square", "bright", "vintage_tri"}) {
    const CatalogEntry& e = entry(name);
    EXPECT_TRUE(e.recipe.base.is_formula()) << name;
    // A formula base yields no harmonic series, so these rows carry no spectral steps, which work
    // on such a series.
    EXPECT_TRUE(e.recipe.spectral.empty()) << name;
    EXPECT_TRUE(Formula::parse(std::get<Base::Formula>(e.recipe.base.kind).formula).has_value())
        << name;
  }
}

// Rebuilds the rendering path by hand: harmonic series, spectral steps, additive sum with
// normalisation, then shape steps. The order matters, since spectral steps change amplitudes and
// shape steps change the finished samples.
TEST(Catalog, SynthesisedFramesMatchTheDirectSum) {
  struct Case {
    const char* name;
    double pos;
  };
  const Case cases[] = {{"analog_saw", 0.0}, {"growl_open", 0.5}, {"vowel_wow", 0.3},
                        {"glass_morph", 1.0}, {"brass_stack", 0.0}, {"metal_sweep", 0.7}};
  for (const Case& c : cases) {
    const Recipe& r = entry(c.name).recipe;
    // The dereference needs a base that has a series, so a row with a formula base cannot be added
    // to the cases.
    std::vector<double> series = *r.base.series();
    // Each step changes the series in place, so the next one works on its result and the listed
    // order counts.
    for (const SpectralMod& m : r.spectral) apply_spectral(series, m, c.pos);
    Frame expected = direct_sum(series);
    for (const ShapeMod& m : r.shape) expected = apply_shape(std::move(expected), m, c.pos);
    const Frame got = *r.render_frame(c.pos);
    for (std::size_t i = 0; i < FRAME_SIZE; ++i) {
      // The tolerance 2^-23 is about 1.2e-7, the gap between 1.0 and the next float. ASSERT ends
      // the test at the first bad sample instead of reporting every one in the frame.
      ASSERT_NEAR(got[i], expected[i], 0x1p-23) << c.name << " sample " << i;
    }
  }
}

}  // namespace
}  // namespace tovix::wavetable

// ---- JSON ----------------------------------------------------------------------------------


namespace tovix::wavetable {
namespace {

TEST(TableRefJson, ReadsNamesOfRowsOnly) {
  const auto juno = testing_json::read_both<TableRef>(R"("juno_pwm")");
  ASSERT_TRUE(juno.has_value());
  // Reading gives a reference to the catalogue row itself, and writing it back gives only the
  // name.
  EXPECT_EQ(&juno->entry(), &catalog()[28]);
  EXPECT_EQ(testing_json::written(*juno), R"("juno_pwm")");

  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {R"("nope")", "unknown factory table \"nope\" \u2014 see list_wavetables for the catalog"},
      {R"("Saw")", "unknown factory table \"Saw\" \u2014 see list_wavetables for the catalog"},
      {R"(" saw")", "unknown factory table \" saw\" \u2014 see list_wavetables for the catalog"},
      {R"("a\"b\\c\td\n")",
       "unknown factory table \"a\\\"b\\\\c\\td\\n\" \u2014 see list_wavetables for the catalog"},
      {R"("\u0001")",
       "unknown factory table \"\\u{1}\" \u2014 see list_wavetables for the catalog"},
      {"5", "invalid type: integer `5`, expected a string"},
      {"null", "invalid type: null, expected a string"},
      {R"({"name": "saw"})", "invalid type: map, expected a string"},
      {R"(["saw"])", "invalid type: sequence, expected a string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing_json::read_message<TableRef>(c.text), c.message) << c.text;
    // The flag for the second way of reading must not change the message for these inputs.
    EXPECT_EQ(testing_json::read_message<TableRef>(c.text, true), c.message) << c.text;
  }
}

// Takes each recipe through JSON twice, once as a value tree and once as text. The text path also
// needs numbers such as 0.95 to survive being printed and parsed again.
TEST(CatalogJson, EveryRecipeRoundTrips) {
  for (const CatalogEntry& row : catalog()) {
    const json::Json value = json::to_value(row.recipe);
    const auto back = json::from_value<Recipe>(value);
    ASSERT_TRUE(back.has_value()) << row.name << ": " << back.error().bare_message();
    EXPECT_EQ(*back, row.recipe) << row.name;
    const auto from_text = json::from_text<Recipe>(json::to_text(row.recipe));
    ASSERT_TRUE(from_text.has_value()) << row.name;
    EXPECT_EQ(*from_text, row.recipe) << row.name;
  }
}

}  // namespace
}  // namespace tovix::wavetable
