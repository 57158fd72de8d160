// One rendered frame per widget family, compared with its stored picture.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/screenshot.hpp"
#include "support/virtual_display.hpp"
#include "tovix/design/window.hpp"
#include "tovix/gui_widgets/curve.hpp"
#include "tovix/gui_widgets/displays.hpp"
#include "tovix/gui_widgets/knob.hpp"
#include "tovix/gui_widgets/picker.hpp"
#include "tovix/gui_widgets/toggle.hpp"

namespace d = tovix::design;
namespace w = tovix::gui_widgets;
using d::Rect;
using d::Vec2;

namespace {

// Shared by every test here, so a change to the default palette alters all five pictures at once.
const w::Palette P = w::DEFAULT_PALETTE;

// Opens a window, draws the widgets and compares the result with the picture stored under `name`.
// The function must return void because ASSERT_TRUE leaves it with a bare return. That ends only
// this helper, not the calling test, so each test makes it the last call.
template <class F>
void check_family(const std::string& name, Vec2 size, F&& widgets) {
  d::WindowOptions o;
  o.title = name;
  o.size = size;
  o.clear_color = P.background;
  o.follow_pointer = false;  // pictures must not depend on where the pointer rests
  auto window = d::Window::open(o);
  ASSERT_TRUE(window.has_value()) << d::message(window.error());
  // Runs once per frame, so `widgets` is called twice and must draw the same thing both times.
  const auto build = [&](d::Ui& ui) {
    ui.painter().rect_filled(ui.max_rect(), 0, P.background);
    d::Ui inner = ui.child(ui.max_rect().shrink(10));
    inner.set_spacing({10, 10});
    widgets(inner);
  };
  (*window)->frame(build);
  // The first frame is drawn without a capture. Only this second one is compared, after the
  // widgets have been through one complete pass.
  const auto shot = (*window)->frame(build, d::Capture::Yes);
  ASSERT_TRUE(shot.has_value());
  // `name` also selects the stored picture, so it must differ between tests, and renaming a family
  // means renaming its picture.
  d::testing::expect_matches_screenshot(*shot, std::string(TOVIX_TEST_DATA_DIR) + "/screenshots", name);
}

// One full cycle in n samples, leaving out the end point so that the cycle repeats without a
// doubled sample. For n = 64, s[16] is the peak near 1 and s[63] lies just below 0. With n = 0 the
// loop never divides.
std::vector<float> sine(std::size_t n) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = std::sin(6.2831853f * static_cast<float>(i) / static_cast<float>(n));
  return s;
}

}  // namespace

TEST(Screenshots, Displays) {
  TOVIX_REQUIRE_DISPLAY();
  const auto cycle = sine(64);
  std::vector<float> bars(24);
  // Falling bars: 1, 0.77, 0.63 and so on down to 1/7.9, about 0.13, for the last.
  for (std::size_t i = 0; i < bars.size(); ++i) bars[i] = 1.0f / (1.0f + 0.3f * static_cast<float>(i));
  check_family("displays", {420, 220}, [&](d::Ui& ui) {
    ui.horizontal(10, [&](d::Ui& row) {
      w::waveform(row, cycle, {190, 80}, P);
      w::waveform_with_phase_marker(row, cycle, {190, 80}, P, 0.3f, 0.65f);
    });
    ui.horizontal(10, [&](d::Ui& row) {
      w::scope(row, sine(40), {150, 90}, P, 0.97f);
      // The `_at` functions take a painter and a rectangle instead of a Ui, so their space has to
      // be reserved in the row first.
      const d::Rect spec = row.allocate_space({150, 90});
      w::spectrum_at(row.painter(), spec, bars, P);
      const d::Rect meter = row.allocate_space({12, 90});
      w::meter_at(row.painter(), meter, P, 0.6f);
    });
  });
}

TEST(Screenshots, KnobsAndFaders) {
  TOVIX_REQUIRE_DISPLAY();
  check_family("knobs", {360, 140}, [&](d::Ui& ui) {
    ui.horizontal(12, [&](d::Ui& row) {
      // Declared inside the callback, so both frames start from the same values.
      float a = 0.35f, b = 0.7f, c = 0.2f, f1 = 0.0f, f2 = 0.65f;
      w::Knob plain(a, P, 56);
      plain.ui(row);
      w::Knob modulated(b, P, 56);
      modulated.modulation = -0.3f;
      modulated.motion = 0.55f;
      modulated.ui(row);
      w::Knob bipolar(c, P, 56);
      bipolar.bipolar = true;
      bipolar.ui(row);
      // Twelve evenly spaced positions from 0 to 1 have eleven gaps, so 4/11 falls exactly on one
      // of them.
      float div = 4.0f / 11.0f;
      w::Knob(div, P, 40).detents(12).ui(row);
      w::Fader(f1, {22, 110}, P).ui(row);
      w::Fader(f2, {22, 110}, P).ui(row);
    });
  });
}

TEST(Screenshots, TogglesLampsAndSteppers) {
  TOVIX_REQUIRE_DISPLAY();
  check_family("toggles", {300, 110}, [&](d::Ui& ui) {
    ui.horizontal(12, [&](d::Ui& row) {
      bool on = true, off = false, lit = true, unlit = false;
      w::Toggle(on, {32, 16}, P).ui(row);
      w::Toggle(off, {32, 16}, P).ui(row);
      for (float level : {0.0f, 0.5f, 1.0f}) {
        w::Led led(level);
        led.size = 14;
        led.ui(row);
      }
      w::Led alarm(0.2f);
      alarm.alarm = true;
      alarm.ui(row);
      w::JewelLamp(lit, P, 14).ui(row);
      w::JewelLamp(unlit, P, 14).ui(row);
    });
    w::Stepper{"12 st", P, 140}.show(ui);
    // The label uses the real minus sign, not the ASCII hyphen, so the picture also depends on
    // that glyph.
    w::Stepper{"−1", P, 60}.show(ui);
  });
}

TEST(Screenshots, Pickers) {
  TOVIX_REQUIRE_DISPLAY();
  const std::vector<std::string> modes = {"Low pass", "Band pass", "High pass"};
  std::vector<w::PickerGroup> groups(1);
  groups[0].title = "Analog";
  groups[0].items = {{"classic_saw", ""}, {"warm_square", ""}};
  check_family("pickers", {300, 90}, [&](d::Ui& ui) {
    w::Picker{modes, "mode", 1, P, 220}.show(ui);
    w::GroupedPicker{std::nullopt, groups, "Custom", "tbl", P, 220}.show(ui);
  });
}

TEST(Screenshots, CurveAndEnvelopeEditors) {
  TOVIX_REQUIRE_DISPLAY();
  check_family("editors", {440, 140}, [&](d::Ui& ui) {
    ui.horizontal(12, [&](d::Ui& row) {
      std::vector<w::CurvePoint> pts = {{0, 0.1, 0}, {0.3, 0.8, 0}, {0.6, 0.4, 0}, {1, 0.9, 0}};
      w::CurveEditor{0.45f, 0.7f, &pts, {200, 120}, P}.show(row);
      // Each time is well inside its maximum: 20 of 100, 150 of 500 and 300 of 1000. Designated
      // initialisers must keep the order in which the members are declared.
      w::EnvelopeValues env{.attack = 20, .decay = 150, .sustain = 0.6, .release = 300,
                            .attack_max = 100, .decay_max = 500, .release_max = 1000};
      w::EnvelopeEditor{&env, {200, 120}, P}.show(row);
    });
  });
}
