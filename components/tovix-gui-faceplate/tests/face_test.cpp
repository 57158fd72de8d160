/*
 * Checks the whole face as a page: the header words, the tower and rack of the sound page, the
 * macro strip, the matrix and global pages, and the dock band below. A test changes a snapshot or
 * a view state, renders both into a recorded frame and compares region rectangles, labels and
 * texts. The last test calls the grouping and presence functions directly, without rendering.
 */
#include "tovix/gui_faceplate/face.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "face_fixture.hpp"
#include "test_backend.hpp"

namespace gf = tovix::gui_faceplate;
namespace fp = tovix::faceplate;
namespace d = tovix::design;
using namespace gf::testing;
using d::Role;

namespace {

// Compares whole text runs, so a longer text that contains the word does not count. The number
// matters where one word must appear in two places.
int count_text(const Frame& f, std::string_view text) {
  const auto runs = f.record.all<d::TextRun>();
  return static_cast<int>(std::count_if(runs.begin(), runs.end(), [&](const d::TextRun& t) { return t.text == text; }));
}

// The returned pointer points into `keep`, so `keep` must outlive it. A second lookup with the
// same vector would leave the first pointer dangling.
const d::TextRun* text_run(const Frame& f, std::string_view text, std::vector<d::TextRun>& keep) {
  keep = f.record.all<d::TextRun>();
  for (const auto& t : keep) {
    if (t.text == text) return &t;
  }
  return nullptr;
}

// A surface of modules at depth 0 in the given order, one knob each.
fp::FaceplateState modules(std::initializer_list<std::pair<const char*, OpCategory>> list) {
  fp::FaceplateState s;
  s.is_synth = true;
  std::uint32_t index = 0;
  for (const auto& [name, category] : list) {
    // Indices count up from 0 in list order, so a test can name the second module as {"v", 1}.
    s.surface.controls.push_back(row("v", index++, name, "Amount", number("amount", 0.5, 0, 1), category));
  }
  return s;
}

// Lists the labels of the buttons whose centre lies inside the tower, in the order they were
// recorded. The centre test leaves out buttons elsewhere on the face. Without a tower the list is
// empty.
std::vector<std::string> rail(const Frame& f) {
  const d::AccessRecord* tower = f.access("region:tower");
  std::vector<std::string> out;
  if (tower == nullptr) return out;
  for (const auto& a : f.record.access) {
    if (a.role == Role::Button && tower->rect.contains(a.rect.center())) out.push_back(a.label);
  }
  return out;
}

}  // namespace

TEST(Face, KindWordsAndTheFirstTab) {
  fp::FaceplateState s = starter_snapshot();
  const Frame synth = render(s);
  EXPECT_EQ(count_text(synth, "SYNTH"), 2);  // title block and footer
  EXPECT_NE(synth.access("SOUND"), nullptr);
  EXPECT_NE(synth.access("MCP tovix-7f3a"), nullptr);
  // The kind changes both words and the first tab, while the missing instance id takes away the
  // MCP label. Both are changed at once because the checks do not overlap.
  s.is_synth = false;
  s.instance_id.reset();
  const Frame effect = render(s);
  EXPECT_EQ(count_text(effect, "EFFECT"), 2);
  EXPECT_EQ(count_text(effect, "SYNTH"), 0);
  EXPECT_NE(effect.access("CHAIN"), nullptr);
  EXPECT_EQ(effect.access("SOUND"), nullptr);
  for (const auto& a : effect.record.access) EXPECT_FALSE(a.label.starts_with("MCP")) << a.label;
}

TEST(Face, TheSoundPageHasItsFixedBlocks) {
  const Frame f = render(starter_snapshot());
  const d::AccessRecord* tower = f.access("region:tower");
  const d::AccessRecord* rack = f.access("region:rack");
  const d::AccessRecord* output = f.access("region:output");
  const d::AccessRecord* modulation = f.access("region:modulation");
  ASSERT_TRUE(tower && rack && output && modulation);
  EXPECT_EQ(tower->rect.size(), (d::Vec2{168, 221}));
  EXPECT_EQ(tower->rect.left(), 0.0f);
  // The tower's 168 points and a gap of 12 put the rack at 180; the rack takes the rest of the
  // width.
  EXPECT_EQ(rack->rect.left(), 180.0f);
  EXPECT_EQ(rack->rect.size(), (d::Vec2{FACE_WIDTH - 180.0f, 221}));
  EXPECT_EQ(output->rect.size(), (d::Vec2{300, 180}));
  EXPECT_EQ(output->rect.right(), FACE_WIDTH);
  // 312 is the output block's 300 and a gap of 12.
  EXPECT_EQ(modulation->rect.size(), (d::Vec2{FACE_WIDTH - 312.0f, 180}));
  EXPECT_EQ(modulation->rect.top(), rack->rect.bottom() + 4.0f);
  // The oscillator (depth 1) before the amp (depth 2); the oscillator's shelf fills the rack.
  EXPECT_EQ(rail(f), (std::vector<std::string>{"Oscillator", "Amp"}));
  EXPECT_NE(f.access("shelf:Oscillator"), nullptr);
  EXPECT_TRUE(f.drew("SIGNAL"));
  EXPECT_EQ(f.access("region:macros"), nullptr);  // no slots, no strip
}

TEST(Face, ModulesOfOneDepthSortByKind) {
  const fp::FaceplateState s = modules({{"Amp", OpCategory::Amp},
                                        {"Chorus", OpCategory::Effect},
                                        {"Filter", OpCategory::Filter},
                                        {"Osc", OpCategory::Oscillator}});
  // The modules are listed as Amp, Chorus, Filter, Osc and share one depth, so the order below can
  // come only from their category. The first after sorting, not the first in the list, gets the
  // shelf.
  const Frame f = render(s);
  EXPECT_EQ(rail(f), (std::vector<std::string>{"Osc", "Filter", "Chorus", "Amp"}));
  EXPECT_NE(f.access("shelf:Osc"), nullptr);
}

TEST(Face, FocusPicksTheRackAndAVanishedFocusFallsBack) {
  const fp::FaceplateState s = modules({{"Osc", OpCategory::Oscillator}, {"Filter", OpCategory::Filter}});
  gf::ViewState view;
  view.focus = fp::NodeRef{"v", 1};
  EXPECT_NE(render(s, view).access("shelf:Filter"), nullptr);
  // No module has index 9. The rack then shows the first module of the rail instead of staying
  // empty.
  view.focus = fp::NodeRef{"v", 9};  // gone after an edit
  const Frame f = render(s, view);
  EXPECT_NE(f.access("shelf:Osc"), nullptr);
  EXPECT_EQ(f.access("shelf:Filter"), nullptr);
}

TEST(Face, OnlyModulationSourcesLeaveTheRackEmpty) {
  // Both categories count as modulation sources, so there is no audio module for the tower or the
  // rack.
  fp::FaceplateState s = modules({{"LFO", OpCategory::Modulator}, {"Env", OpCategory::Envelope}});
  const Frame sound = render(s);
  EXPECT_TRUE(sound.drew("No controls yet"));
  EXPECT_TRUE(sound.drew("Author this tovix over MCP \u2014 copy the instance id from the header."));
  ASSERT_NE(sound.access("region:rack"), nullptr);
  // The empty rack keeps the height of a filled one, so the page below does not move.
  EXPECT_EQ(sound.access("region:rack")->rect.height(), 221.0f);
  EXPECT_EQ(sound.access("region:tower"), nullptr);

  gf::ViewState global;
  global.mode = gf::MODE_GLOBAL;
  const Frame g = render(s, global);
  EXPECT_NE(g.access("region:global"), nullptr);
  // The global region itself stays, but neither of its two blocks is drawn without an audio
  // module.
  EXPECT_FALSE(g.drew("OUTPUT"));
  EXPECT_FALSE(g.drew("VOICING"));
}

TEST(Face, TheMacroStripShowsAuthoredSlots) {
  fp::FaceplateState s = starter_snapshot();
  s.slots = {slot("macro_01", "Auto", 0.5f, 0, tovix::spec::BindingOrigin::Auto)};
  // A slot of automatic origin does not count, so on its own it brings up no strip.
  EXPECT_EQ(render(s).access("region:macros"), nullptr);

  s.slots.push_back(slot("macro_02", "Brightness", 0.5f));
  const Frame one = render(s);
  ASSERT_NE(one.access("region:macros"), nullptr);
  // 72 for a knob and 8 around it.
  EXPECT_EQ(one.access("region:macros")->rect.height(), 72.0f + 8.0f);
  EXPECT_NE(one.access("Brightness"), nullptr);
  // The authored slot brings up the strip, but the automatic one still gets no knob in it.
  EXPECT_EQ(one.access("Auto"), nullptr);
  EXPECT_TRUE(one.drew("MACROS"));
}

TEST(Face, ANarrowStripScrollsAndAWideOneWraps) {
  fp::FaceplateState s = modules({{"Osc", OpCategory::Oscillator}});
  for (int i = 1; i <= 4; ++i) s.slots.push_back(slot("macro_0" + std::to_string(i), "M" + std::to_string(i), 0.5f));
  // Needed 4 × 70 + 3 × 12 = 316 > 300 − 85 = 215: a horizontal scroll, 12 points for its bar.
  const Frame narrow = render(s, {}, 300.0f);
  const d::AccessRecord* strip = narrow.access("region:macros");
  ASSERT_NE(strip, nullptr);
  // The usual 8 and the 12 for the scroll bar make 20.
  EXPECT_EQ(strip->rect.height(), 72.0f + 20.0f);
  const auto scroll = narrow.scroll_area_at(narrow.access("M1")->rect.center());
  ASSERT_TRUE(scroll.has_value());
  EXPECT_EQ(scroll->width(), 215.0f);  // the strip's width, so the last fields scroll into view

  // Two fields need 2 × 70 + 12 = 152, which fits in 215 at the same face width, so the bar and
  // its 12 points go. `macro_02` stays, and the rate row below names it.
  s.slots.resize(2);
  const Frame wide = render(s, {}, 300.0f);
  EXPECT_EQ(wide.access("region:macros")->rect.height(), 72.0f + 8.0f);
  EXPECT_FALSE(wide.scroll_area_at(wide.access("M1")->rect.center()).has_value());

  // A slot driving a synced rate raises the knobs to 94.
  s.surface.controls.push_back(row("v", 7, "LFO", "Rate",
                                   cs::RateOrSync{"rate_hz", "macro_02", cs::RateTiming{cs::RateTiming::Synced{1.0}}},
                                   OpCategory::Modulator));
  EXPECT_EQ(render(s).access("region:macros")->rect.height(), 94.0f + 8.0f);
}

TEST(Face, TheDockBandClosesTheSoundAndMatrixPagesOnly) {
  const fp::FaceplateState s = starter_snapshot();
  for (std::uint8_t mode = 0; mode < 4; ++mode) {
    gf::ViewState view;
    view.mode = mode;
    const Frame f = render(s, view);
    const d::AccessRecord* output = f.access("region:output");
    // The loop goes through modes 0 to 3, and the band must be there on exactly these two pages.
    const bool docked = mode == gf::MODE_SOUND || mode == gf::MODE_MATRIX;
    EXPECT_EQ(output != nullptr, docked) << int(mode);
    if (!docked) continue;
    for (const auto& a : f.record.access) {
      // The band's own regions are left out, as are those labelled as units. The other regions
      // must end at or above the top of the output block, so nothing runs under the band.
      if (a.label.starts_with("region:") && a.label != "region:output" && a.label != "region:modulation" &&
          !a.label.starts_with("region:unit")) {
        EXPECT_LE(a.rect.bottom(), output->rect.top()) << a.label;
      }
    }
  }
}

TEST(Face, TheMatrixPageListsTheRoutes) {
  fp::FaceplateState s = starter_snapshot();
  gf::ViewState view;
  view.mode = gf::MODE_MATRIX;
  const Frame routes = render(s, view);
  EXPECT_TRUE(routes.drew("MOD MATRIX"));
  EXPECT_NE(routes.access("matrix:grid"), nullptr);
  EXPECT_NE(routes.access("region:matrix"), nullptr);
  // Just the routes go; the modules stay, so the empty text depends on the routes alone.
  s.surface.mod_routes.clear();
  const Frame none = render(s, view);
  EXPECT_TRUE(none.drew("No modulation routes yet."));
  EXPECT_EQ(none.access("matrix:grid"), nullptr);
}

TEST(Face, TheGlobalPageHasVoicingAndTheDeepestModule) {
  gf::ViewState view;
  view.mode = gf::MODE_GLOBAL;
  const Frame f = render(starter_snapshot(), view);
  // Two vectors, because each pointer returned by `text_run` points into the one it was given.
  std::vector<d::TextRun> keep_voicing, keep_output;
  const d::TextRun* voicing = text_run(f, "VOICING", keep_voicing);
  const d::TextRun* output = text_run(f, "OUTPUT", keep_output);
  ASSERT_TRUE(voicing && output);
  // The distance between the headings stands for the first block's height of 134 and the gap of 8
  // below it.
  EXPECT_EQ(output->rect.top() - voicing->rect.top(), 134.0f + 8.0f);
  EXPECT_NE(f.access("Gain"), nullptr);  // the amp, at the greatest depth
  EXPECT_EQ(f.access("Detune"), nullptr);
  EXPECT_EQ(f.access("region:tower"), nullptr);
}

TEST(Face, GroupsAndPresence) {
  const fp::FaceplateState s = starter_snapshot();
  const auto audio = gf::group_audio(s.surface.controls);
  const auto mods = gf::group_mods(s.surface.controls);
  ASSERT_EQ(audio.size(), 2u);
  ASSERT_EQ(mods.size(), 1u);
  // Indices in list order, groups in order of first appearance; the envelope's Power (index 0)
  // opens its group.
  EXPECT_EQ(mods[0].front(), 0u);
  // A group holds positions in the control list, not node indices, so its entries are used to look
  // up rows there.
  EXPECT_EQ(s.surface.controls[audio[0].front()].module, "Oscillator");
  EXPECT_EQ(s.surface.controls[audio[1].front()].module, "Amp");
  EXPECT_EQ(gf::power_of(s.surface.controls, audio[0]), true);
  EXPECT_EQ(gf::module_subtitle(s.surface.controls, audio[0]), "Saw");
  EXPECT_EQ(gf::module_subtitle(s.surface.controls, audio[1]), "");

  // The expected levels are the square root of the magnitude, capped at 1: 0.25 gives 0.5, 4.0
  // would give 2 and stops at 1, and −0.09 gives 0.3. The last number raises the alarm at 2 and
  // not at 0.
  const std::vector<fp::PresenceLevel> levels = {{"v", 1, 0.25f, 0}, {"v", 2, 4.0f, 2}, {"v", 3, -0.09f, 0}};
  const gf::PresenceIndex index = gf::presence_index(levels);
  EXPECT_FLOAT_EQ(gf::presence_of(index, {"v", 1}).level, 0.5f);
  EXPECT_FALSE(gf::presence_of(index, {"v", 1}).alarm);
  EXPECT_FLOAT_EQ(gf::presence_of(index, {"v", 2}).level, 1.0f);
  EXPECT_TRUE(gf::presence_of(index, {"v", 2}).alarm);
  EXPECT_FLOAT_EQ(gf::presence_of(index, {"v", 3}).level, 0.3f);
  // A node without an entry reads as silent. The spec node is part of the key, so "w" does not
  // find the entry of "v" with the same index.
  EXPECT_EQ(gf::presence_of(index, {"v", 4}).level, 0.0f);
  EXPECT_FALSE(gf::presence_of(index, {"w", 1}).alarm);
}
