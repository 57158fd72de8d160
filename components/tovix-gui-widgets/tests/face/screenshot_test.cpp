// One rendered frame per family of controls and components, compared with its stored picture.
#include <imgui.h>

#include <cmath>

#include "scene.hpp"
#include "support/screenshot.hpp"
#include "support/virtual_display.hpp"
#include "tovix/design/window.hpp"
#include "tovix/gui_widgets/face/curve_controls.hpp"
#include "tovix/gui_widgets/face/knob_control.hpp"
#include "tovix/gui_widgets/face/matrix.hpp"
#include "tovix/gui_widgets/face/navigation.hpp"
#include "tovix/gui_widgets/face/osc_source.hpp"
#include "tovix/gui_widgets/face/pickers.hpp"
#include "tovix/gui_widgets/face/preset_bar.hpp"
#include "tovix/gui_widgets/face/sample.hpp"
#include "tovix/gui_widgets/face/schematic.hpp"
#include "tovix/gui_widgets/face/shelf.hpp"
#include "tovix/gui_widgets/face/status.hpp"
#include "tovix/gui_widgets/face/value_controls.hpp"
#include "tovix/gui_widgets/face/voicing.hpp"

namespace d = tovix::design;
namespace ir = tovix::dsp_ir;
namespace fp = tovix::faceplate;
namespace s = tovix::spec;
namespace w = tovix::gui_widgets;
using namespace tovix::gui_widgets::face;
using d::Rect;
using d::Vec2;

namespace {

// Measuring, painting and the window's clear colour share this theme, so the measured sizes belong
// to what is drawn.
const d::Theme T = d::DEFAULT_THEME;

// Elements placed at given corners, each at its own preferred size.
struct Placed {
  // The corner is in window coordinates. Nothing keeps neighbours apart, so a control that grows
  // can run into the next one or past the window's edge, and its test then needs new corners or a
  // larger window.
  Vec2 at;
  ElementPtr element;
};

// Opens a window of the given size, draws the elements in two frames and compares the second with
// the picture stored as "face_" plus the name. The callback runs once per frame and has to build a
// new list each time, because the list is dropped when that frame's loop ends. An ASSERT that
// fails here leaves this helper but not the calling test, so steps added after a call would still
// run.
void check_family(const std::string& name, Vec2 size, const std::function<std::vector<Placed>()>& make) {
  d::WindowOptions o;
  o.title = name;
  o.size = size;
  o.clear_color = T.background;
  o.follow_pointer = false;  // pictures must not depend on where the pointer rests
  auto window = d::Window::open(o);
  ASSERT_TRUE(window.has_value()) << d::message(window.error());
  const auto build = [&](d::Ui& ui) {
    ui.painter().rect_filled(ui.max_rect(), 0, T.background);
    // paint() needs a place for its messages; they are dropped, as the picture is the result here.
    Messages messages;
    for (Placed& p : make()) {
      // The size is asked for inside the frame because measuring takes the Ui, and the element is
      // then painted at exactly that size. Within the loop this s hides the namespace alias of the
      // same name.
      const Vec2 s = p.element->size(ui, T);
      p.element->paint(ui, T, Rect::from_min_size(p.at, s), messages);
    }
  };
  (*window)->frame(build);
  // The frame before this one is drawn without a capture, so anything that needs a first frame to
  // settle is in place when the picture is taken. Both frames use the same build function, and so
  // the same content.
  const auto shot = (*window)->frame(build, d::Capture::Yes);
  ASSERT_TRUE(shot.has_value());
  d::testing::expect_matches_screenshot(*shot, std::string(TOVIX_TEST_DATA_DIR) + "/screenshots", "face_" + name);
}

// Gives one full period without repeating the first sample at the end: with n = 64, sample 16 is
// the peak, 32 is back near zero and 48 is the trough. With n = 0 the loop does not run, so there
// is no division by zero and the result is empty.
std::vector<float> sine(std::size_t n, float amplitude = 1.0f) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = amplitude * std::sin(6.2831853f * static_cast<float>(i) / static_cast<float>(n));
  return v;
}

// The caller names E and the argument types are deduced. A bare brace list cannot be deduced
// through a forwarding reference, which is why the calls spell out types such as Vec2, KnobBinding
// or std::vector.
template <class E, class... A>
ElementPtr make(A&&... args) {
  return std::make_unique<E>(std::forward<A>(args)...);
}

}  // namespace

TEST(FaceScreenshots, KnobControls) {
  TOVIX_REQUIRE_DISPLAY();
  check_family("knob", {260, 80}, [] {
    std::vector<Placed> p;
    // The three knobs differ in their binding (a slot, a node argument, a voice field) and in the
    // two optional numbers: both given, neither given, and one given with a negative value.
    p.push_back({{10, 10}, make<Knob>(KnobBinding{KnobBinding::Slot{"macro_01", std::nullopt}}, 0.0f, 0.25f, 0.6f, 0.35f, 56.0f)});
    p.push_back({{80, 10}, make<Knob>(KnobBinding{KnobBinding::NodeArg{"f", "cutoff_hz", 1000, 20, 20000, 0}}, 0.0f, std::nullopt,
                                      std::nullopt, 0.8f, 56.0f)});
    p.push_back({{150, 10}, make<Knob>(KnobBinding{KnobBinding::VoiceField{"glide_s", 0, 0, 5000, 0.001}}, 0.0f, -0.2f, std::nullopt,
                                       0.5f, 40.0f)});
    return p;
  });
}

TEST(FaceScreenshots, ValueControls) {
  TOVIX_REQUIRE_DISPLAY();
  check_family("values", {360, 130}, [] {
    std::vector<Placed> p;
    p.push_back({{10, 10}, make<Fader>("gain", Vec2{22, 100}, 0.65f)});
    // The toggle appears with true and with false, one above the other, and so does the sync
    // toggle further down, so one picture covers both states.
    p.push_back({{44, 10}, make<Toggle>("bypass", Vec2{32, 16}, true)});
    p.push_back({{44, 34}, make<Toggle>("bypass", Vec2{32, 16}, false)});
    p.push_back({{90, 10}, make<Stepper>("+2 oct", "osc", "octave", 2, -3, 3, 0, 120.0f)});
    p.push_back({{90, 50}, make<DivisionStepper>("lfo", "rate_hz", 0.25, 0)});
    p.push_back({{220, 10}, make<SyncToggle>("lfo", "rate_hz", 1.0, 0, true)});
    p.push_back({{220, 36}, make<SyncToggle>("lfo", "rate_hz", 1.0, 0, false)});
    p.push_back({{220, 62}, make<DirectionSwitch>("phasor", 0, 2)});
    return p;
  });
}

TEST(FaceScreenshots, PickersAndLamps) {
  TOVIX_REQUIRE_DISPLAY();
  check_family("pickers", {360, 220}, [] {
    std::vector<Placed> p;
    p.push_back({{10, 10}, make<EnumStrPicker>("mode", std::vector<std::string>{"low_pass", "band_pass"}, "f", 0, 0)});
    p.push_back({{10, 46}, make<Selector>(std::vector<std::string>{"saw", "square"}, sine(64), "osc", 0, 0, 176.0f)});
    p.push_back({{200, 10}, make<Led>(0.7f, 12.0f)});
    // The two lamps cover opposite cases: a text with true as the last argument, and no text with
    // false.
    p.push_back({{220, 10}, make<JewelLamp>("chorus", 0, std::string("ON"), 12.0f, true)});
    p.push_back({{270, 10}, make<JewelLamp>("chorus", 1, std::nullopt, 12.0f, false)});
    p.push_back({{200, 60}, make<ModSourcePreview>(sine(64), 0.6f, 90.0, Vec2{140, 60})});
    return p;
  });
}

TEST(FaceScreenshots, CurveAndEnvelope) {
  TOVIX_REQUIRE_DISPLAY();
  check_family("editors", {430, 120}, [] {
    std::vector<Placed> p;
    // The curve is built from a state and then given a playhead through its field, so it needs a
    // variable of its own instead of a single call to make.
    auto c = std::make_unique<Curve>(Curve::from_state(fp::CurveState{"lfo", {0}, {{0, 0.1, 0}, {0.4, 0.9, 0}, {1, 0.3, 0}}, 1, 0, 1, 45}));
    c->playhead = 0.7f;
    p.push_back({{10, 10}, std::move(c)});
    p.push_back({{220, 10}, make<Envelope>("env", w::EnvelopeValues{0.05, 0.3, 0.6, 0.5, 1, 1, 2}, Vec2{196, 96}, 0)});
    return p;
  });
}

TEST(FaceScreenshots, SampleViews) {
  TOVIX_REQUIRE_DISPLAY();
  check_family("sample", {390, 120}, [] {
    std::vector<Placed> p;
    p.push_back({{10, 10}, make<SampleView>(SampleView::make("s", {0}, sine(96, 0.8f), {true, 0.3f, 0.8f}, true, 44100, 440, 1.2, true))});
    // An empty sample list with zeros for the numbers after it puts the view without a sample in
    // the same picture as the filled one.
    p.push_back({{200, 10}, make<SampleView>(SampleView::make("s", {1}, {}, {}, false, 0, 0, 0, false))});
    return p;
  });
}

TEST(FaceScreenshots, OscillatorSources) {
  TOVIX_REQUIRE_DISPLAY();
  check_family("sources", {570, 120}, [] {
    std::vector<Placed> p;
    // The columns are spaced by hand: 176 points from x = 10 end at 186, the table browser starts
    // at 196 and ends at 372, and the waveform starts at 382. A change of width has to be carried
    // through to the corners after it.
    p.push_back({{10, 10}, make<OscSourceControl>(ir::OscSource::analog(ir::BuiltinCycle::Sine), "", sine(64), std::vector<std::vector<float>>{},
                                                  "osc", 0.0, Vec2{176, 92}, 0)});
    p.push_back({{196, 10}, make<TableBrowser>(sine(64, 0.5f), "osc", std::nullopt, 0, 176.0f)});
    auto wave = std::make_unique<Waveform>();
    wave->cycle = sine(64);
    wave->options = {"lfo_sine", "lfo_saw"};
    wave->label = "LFO";
    p.push_back({{382, 10}, std::move(wave)});
    return p;
  });
}

TEST(FaceScreenshots, Voicing) {
  TOVIX_REQUIRE_DISPLAY();
  check_family("voicing", {424, 128}, [] {
    std::vector<Placed> p;
    p.push_back({{10, 10}, make<Voicing>(0.25, 8, false, true)});
    return p;
  });
}

TEST(FaceScreenshots, Navigation) {
  TOVIX_REQUIRE_DISPLAY();
  check_family("navigation", {440, 110}, [] {
    std::vector<Placed> p;
    p.push_back({{10, 10}, make<ModeTabs>(false, std::uint8_t{1})});
    // The two tabs take opposite values for their first two flags, and the optional last argument
    // is set in one and empty in the other, so one picture shows contrasting forms.
    p.push_back({{10, 52}, make<Tab>("LFO 1", s::SpecNodeId("lfo"), 0, 0.7f, 28.0f, true, false, true)});
    p.push_back({{140, 52}, make<Tab>("Env", s::SpecNodeId("env"), 0, 0.0f, 28.0f, false, true, std::nullopt)});
    auto rail = std::make_unique<RailItem>();
    rail->title = "Resonant Lowpass";
    rail->subtitle = "filter";
    rail->node = s::SpecNodeId("f");
    rail->presence = 0.5f;
    rail->modulated = true;
    p.push_back({{280, 10}, std::move(rail)});
    p.push_back({{400, 10}, make<DismissButton>()});
    return p;
  });
}

TEST(FaceScreenshots, Schematic) {
  TOVIX_REQUIRE_DISPLAY();
  check_family("schematic", {330, 170}, [] {
    auto sch = std::make_unique<Schematic>();
    // These braces fill SchNode's fields in the order of their declaration, so reordering the
    // struct would move values into other fields, without an error where the types convert. The
    // flags set by name below do not depend on that order.
    SchNode osc{"Osc", "", "osc", 0, 0.8f, false, {{0, 20}, {90, 60}}};
    SchNode filter{"Filter", "lowpass", "f", 0, 0.3f, false, {{140, 20}, {230, 60}}};
    filter.modulated = true;
    SchNode lfo{"LFO", "", "lfo", 0, 0.0f, true, {{80, 100}, {170, 140}}};
    lfo.modulator = true;
    lfo.dashed = true;
    sch->nodes = {osc, filter, lfo};
    // Edges and routes use positions in nodes, so {0, 1} is Osc to Filter and {2, 1} the LFO to
    // Filter. The selection below goes by node name and index instead: {"f", 0} is the Filter box,
    // although it is second in the list.
    sch->edges = {{0, 1}};
    sch->mod_edges = {{2, 1}};
    sch->selected = std::pair<std::string, std::uint32_t>{"f", 0};
    sch->width = 240;
    sch->height = 150;
    std::vector<Placed> p;
    p.push_back({{10, 10}, std::move(sch)});
    return p;
  });
}

TEST(FaceScreenshots, Matrix) {
  TOVIX_REQUIRE_DISPLAY();
  check_family("matrix", {650, 150}, [] {
    auto g = std::make_unique<MatrixGrid>();
    // One route carries 0.45 and the other -0.8, so both signs are in the picture.
    g->routes.push_back(Route{"LFO 1", "Filter \u00b7 cutoff_hz", "v", "LFO 1", "Filter", "cutoff_hz", 0.45, 1, 2});
    g->routes.push_back(Route{"Env", "Amp \u00b7 gain", "v", "Env", "Amp", "gain", -0.8, 3, 4});
    std::vector<Placed> p;
    p.push_back({{10, 10}, std::move(g)});
    return p;
  });
}

TEST(FaceScreenshots, PresetBars) {
  TOVIX_REQUIRE_DISPLAY();
  check_family("presets", {430, 50}, [] {
    // Two bars split the options between them: this one has preset names and a chosen one from
    // that list, the other has no names but turns on history and diagnostics.
    auto presets = std::make_unique<PresetBar>();
    presets->preset_names = {"Warm Pad", "Lead"};
    presets->load_name = "Warm Pad";
    auto history = std::make_unique<PresetBar>();
    history->history = true;
    history->diagnostics_enabled = true;
    std::vector<Placed> p;
    p.push_back({{10, 10}, std::move(presets)});
    p.push_back({{260, 10}, std::move(history)});
    return p;
  });
}

TEST(FaceScreenshots, StatusAndOutput) {
  TOVIX_REQUIRE_DISPLAY();
  check_family("status", {450, 140}, [] {
    std::vector<Placed> p;
    p.push_back({{10, 10}, make<TransportStrip>(fp::TransportState{3.5, 120.0, true})});
    p.push_back({{10, 32}, make<DiagBar>(fp::DiagnosticsState{0, 12.6f, 40.0f, 4, 0.5f, 0.001f, true})});
    p.push_back({{200, 10}, make<McpChip>("tovix-1234")});
    std::vector<float> bins(128);
    // The bins fall smoothly and stay above zero: bin 0 is 0.9, bin 20 is 0.9 / 2 = 0.45 and bin
    // 127 is about 0.12. A formula instead of live sound keeps the picture the same from run to
    // run.
    for (std::size_t i = 0; i < bins.size(); ++i) bins[i] = 0.9f / (1.0f + 0.05f * static_cast<float>(i));
    p.push_back({{10, 64}, make<OutputDisplay>(bins, 0.7f)});
    return p;
  });
}

TEST(FaceScreenshots, ShelfAndField) {
  TOVIX_REQUIRE_DISPLAY();
  check_family("shelf", {420, 140}, [] {
    std::vector<ElementPtr> fields;
    fields.push_back(field("Cutoff", make<Knob>(KnobBinding{KnobBinding::Slot{"macro_01", std::nullopt}}, 0.0f, std::nullopt, std::nullopt,
                                                0.6f, 40.0f),
                           "1.20 kHz", 64, 80));
    fields.push_back(field("Mode", make<DirectionSwitch>("p", 0, 0), "", 80, 80));
    Shelf shelf;
    shelf.title = "Filter";
    shelf.subtitle = "lowpass";
    shelf.children = std::move(fields);
    shelf.trailing = make<JewelLamp>("f", 0, std::nullopt, 12.0f, true);
    shelf.wrap_width = 240;
    shelf.bordered = 1;
    shelf.border_tone = 0;
    std::vector<Placed> p;
    // view() is called on the shelf as an rvalue, which gives its contents up, so the fields have
    // to be filled in before this line and the shelf left alone after it.
    p.push_back({{10, 10}, std::move(shelf).view()});
    return p;
  });
}

// The chip's copy goes to the window system's clipboard in a real window (headless frames record
// the request instead, see the McpChip tests): a second window, with a GUI context of its own,
// reads it back.
TEST(FaceWindow, CopiedTextReachesTheWindowSystemsClipboard) {
  TOVIX_REQUIRE_DISPLAY();
  d::WindowOptions o;
  o.size = {200, 60};
  // Both windows stay open until the test ends. On some window systems the window that copied a
  // text also serves it to readers, so closing the writer before the read could lose the text.
  auto writer = d::Window::open(o);
  ASSERT_TRUE(writer.has_value()) << d::message(writer.error());
  auto reader = d::Window::open(o);
  ASSERT_TRUE(reader.has_value()) << d::message(reader.error());
  (*writer)->frame([](d::Ui& ui) { ui.copy_text("tovix-4242"); });
  std::string read_back;
  (*reader)->frame([&](d::Ui&) {
    // ImGui's clipboard call works on the current context, so it is made inside the reader's
    // frame. The text is copied into a string there, and a null result becomes an empty one,
    // because building a std::string from a null pointer is undefined.
    const char* text = ImGui::GetClipboardText();
    read_back = text != nullptr ? text : "";
  });
  EXPECT_EQ(read_back, "tovix-4242");
}
