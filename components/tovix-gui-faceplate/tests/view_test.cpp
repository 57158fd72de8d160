/*
 * Drives a `FaceplateView` with no window or host: messages go in through `handle`, frames are
 * drawn on a headless surface, and a recording backend shows what left the view and in what order.
 * Toast lifetimes run on a clock the test sets. Sample picks start real child processes, with
 * small command-line programs standing in for the file dialog, so those tests draw frames in real
 * time until the result is collected.
 */
#include "tovix/gui_faceplate/view.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "face_fixture.hpp"
#include "test_backend.hpp"
#include "tovix/audio_probe/sample.hpp"
#include "tovix/gui_faceplate/theme.hpp"
#include "tovix/spec/starter.hpp"

namespace gf = tovix::gui_faceplate;
namespace fp = tovix::faceplate;
namespace d = tovix::design;
namespace msg = tovix::gui_widgets::face::msg;
using namespace gf::testing;
using namespace std::chrono_literals;
using A = fp::FaceplateAction;
using M = gf::FaceplateMsg;

namespace {

// A view on a clock the test moves, and the frames it draws.
struct Harness {
  // The view reads this through its clock callback, so time stands still for toasts until a test
  // moves it.
  gf::Clock::time_point now{gf::Clock::time_point{} + 1000s};
  TestBackend backend;
  gf::FaceplateView view;
  d::Headless surface{{FACE_WIDTH, FACE_HEIGHT}};

  // The callback captures `this`, so a harness must stay where it was built. The default dialog,
  // `false`, exits with a failure status and prints nothing.
  explicit Harness(gf::DialogCommand dialog = {{"false"}})
      : view(gf::ViewOptions{std::move(dialog), [this] { return now; }}) {}

  // Hands back a reference, not a copy; the tests finish reading a record before they draw the
  // next frame.
  const d::FrameRecord& frame() {
    return surface.frame([&](d::Ui& ui) { view.ui(ui, backend); });
  }
  // Frames until the sample pick in progress ends.
  void finish_pick() {
    // The child process runs in real time, so the wait uses the steady clock and not `now`. The
    // limit keeps a stuck dialog from hanging the run; the loop then just ends and leaves the
    // verdict to the caller's checks.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (view.sample_loader().running() && std::chrono::steady_clock::now() < deadline) {
      frame();
      std::this_thread::sleep_for(1ms);
    }
  }
};

// Compares whole text runs, so a text that is split up or part of a longer run does not count.
bool shows(const d::FrameRecord& r, std::string_view text) {
  for (const auto& t : r.all<d::TextRun>()) {
    if (t.text == text) return true;
  }
  return false;
}

// The process id in the name keeps test processes running side by side off each other's file. The
// stream is a temporary, so the file is flushed and closed before its path is returned. 480
// samples at 48000 Hz last 10 ms.
std::filesystem::path wav_file() {
  const auto path = std::filesystem::path(::testing::TempDir()) / ("tovix-view-" + std::to_string(getpid()) + ".wav");
  const std::vector<float> samples(480, 0.25f);
  const auto bytes = tovix::audio_probe::encode_wav(samples, 48000.0f);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

}  // namespace

TEST(View, OneFrameTicksThenSnapshotsThenDispatches) {
  Harness h;
  h.frame();
  EXPECT_EQ(h.backend.calls(), (std::vector<std::string>{"tick", "snapshot"}));
  // The messages of painting go to the backend after the snapshot, in order; a slot value is
  // clamped for the host and a number that is not finite never leaves the view.
  h.backend.clear_calls();
  // Four messages become three actions: 1.7 is clamped to 1, the NaN is dropped, −0.5 is clamped
  // to 0, and the undo passes through.
  h.view.handle({M(msg::Backend{A::SetSlot{"macro_01", 1.7f}}),
                 M(msg::Backend{A::SetSlot{"macro_01", std::numeric_limits<float>::quiet_NaN()}}),
                 M(msg::Backend{A::SetSlot{"macro_01", -0.5f}}), M(msg::Backend{A::Undo{}})},
                h.backend);
  EXPECT_EQ(h.backend.actions(),
            (std::vector<A>{A::SetSlot{"macro_01", 1.0f}, A::SetSlot{"macro_01", 0.0f}, A::Undo{}}));
  EXPECT_EQ(gf::for_backend(A::SetSlot{"macro_01", 0.25f}), A(A::SetSlot{"macro_01", 0.25f}));
}

TEST(View, ViewLocalMessagesChangeOnlyTheView) {
  Harness h;
  const fp::NodeRef osc{"fx", 1};
  const fp::NodeRef amp{"fx", 3};
  // The focus is set to `amp` first and the selection to `osc` second, so finding `osc` in both
  // shows that selecting a box moves the focus too.
  h.view.handle({M(msg::FocusNode{amp}), M(msg::SelectSchematicNode{osc}), M(msg::SetMode{1}), M(msg::SetSaveName{"Pad"}),
                 M(msg::SetLoadName{"Bass"}), M(msg::SetPresetFilter{"ba"}), M(msg::SelectModTab{amp})},
                h.backend);
  gf::ViewState want;
  want.focus = osc;
  want.selection = osc;
  want.mode = 1;
  want.save_name = "Pad";
  want.load_name = "Bass";
  want.preset_filter = "ba";
  want.mod_tab = amp;
  // Comparing the whole state also catches a message that changes a field it should leave alone.
  EXPECT_EQ(h.view.state(), want);
  // The selected box clicked again: the selection goes, the focus stays.
  h.view.handle({M(msg::SelectSchematicNode{osc})}, h.backend);
  EXPECT_FALSE(h.view.state().selection.has_value());
  EXPECT_EQ(h.view.state().focus, osc);
  // Leaving the routing page drops the selection; going to it keeps it.
  h.view.handle({M(msg::SelectSchematicNode{amp}), M(msg::SetMode{1})}, h.backend);
  EXPECT_EQ(h.view.state().selection, amp);
  for (std::uint8_t mode : {0, 2, 3}) {
    h.view.handle({M(msg::SelectSchematicNode{amp}), M(msg::SetMode{mode})}, h.backend);
    EXPECT_FALSE(h.view.state().selection.has_value()) << int(mode);
    h.view.handle({M(msg::SetMode{1}), M(msg::SelectSchematicNode{osc})}, h.backend);
    h.view.handle({M(msg::ClearSelection{})}, h.backend);
    EXPECT_FALSE(h.view.state().selection.has_value());
  }
  // None of the messages above reached the backend: focus, selection, page and typed names belong
  // to the view.
  EXPECT_TRUE(h.backend.actions().empty());
}

TEST(View, AFeedbackLineIsOneThreeSecondToast) {
  Harness h;
  h.frame();
  EXPECT_FALSE(h.view.toast().has_value());
  h.backend.feedback("Saved preset \"Pad\".", false);
  const d::FrameRecord& shown = h.frame();
  ASSERT_TRUE(h.view.toast().has_value());
  EXPECT_EQ(h.view.toast()->text, "Saved preset \"Pad\".");
  // The store numbers its lines; the view remembers the last number it has shown, which is how it
  // tells a new line from a repeated one.
  EXPECT_EQ(h.view.last_feedback_seq(), 1u);
  EXPECT_TRUE(shows(shown, "Saved preset \"Pad\"."));
  // The backend keeps returning the line: it stays one toast, gone after three seconds.
  h.now += 2s;
  EXPECT_TRUE(shows(h.frame(), "Saved preset \"Pad\"."));
  // The limit is exact: a toast raised at 1000 s is still drawn at 1002 s and gone at 1003 s.
  h.now += 1s;
  EXPECT_FALSE(shows(h.frame(), "Saved preset \"Pad\"."));
  EXPECT_FALSE(h.view.toast().has_value());
  // The line is still in the backend, but its number has been shown, so expiry does not bring it
  // back.
  h.now += 10s;
  h.frame();
  EXPECT_FALSE(h.view.toast().has_value());

  // An error line is drawn in the error colours, in the bottom-right corner.
  h.backend.feedback("Pick a preset to load.", true);
  const d::FrameRecord& error = h.frame();
  std::optional<d::TextRun> run;
  for (const auto& t : error.all<d::TextRun>()) {
    if (t.text == "Pick a preset to load.") run = t;
  }
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->color, d::Color32::from_unmultiplied(255, 204, 204, 255));
  bool filled = false;
  for (const auto& r : error.all<d::RectFill>()) {
    // The fill colour picks the toast's box out of the frame's other rectangles; its right and
    // bottom edges lie 12 points inside the window.
    if (r.fill == d::Color32::from_unmultiplied(64, 20, 20, 230)) {
      filled = true;
      EXPECT_EQ(r.rect.right(), FACE_WIDTH - 12.0f);
      EXPECT_EQ(r.rect.bottom(), FACE_HEIGHT - 12.0f);
    }
  }
  // Without this flag the loop would pass silently when no box has the error colour.
  EXPECT_TRUE(filled);
}

TEST(View, AnOlderSequenceNumberIsNotShown) {
  Harness h;
  h.backend.edit([](fp::FaceplateState& s) { s.preset_feedback = fp::PresetFeedback{"five", 5, false}; });
  h.frame();
  ASSERT_TRUE(h.view.toast().has_value());
  EXPECT_EQ(h.view.toast()->text, "five");
  // Four seconds outlast the first toast, so the check below cannot be confused by "five" still
  // being up.
  h.now += 4s;
  // Number 4 is below the 5 already shown, so the line is ignored although its text differs and it
  // is an error.
  h.backend.edit([](fp::FaceplateState& s) { s.preset_feedback = fp::PresetFeedback{"four", 4, true}; });
  h.frame();
  EXPECT_FALSE(h.view.toast().has_value());
  EXPECT_EQ(h.view.last_feedback_seq(), 5u);
}

TEST(View, ACancelledPickLeavesNoTrace) {
  Harness h({{"false"}});
  h.view.handle({M(msg::RequestSampleLoad{"fx", {4}})}, h.backend);
  // The target is set by `handle` itself, before any frame is drawn, and stays until the pick is
  // over.
  EXPECT_EQ(h.view.pending_sample(), (gf::SampleTarget{"fx", {4}}));
  h.finish_pick();
  EXPECT_FALSE(h.view.pending_sample().has_value());
  EXPECT_FALSE(h.view.toast().has_value());
  for (const auto& c : h.backend.calls()) EXPECT_NE(c, "dispatch LoadSample");
}

TEST(View, ASecondRequestWhileTheDialogIsOpenIsDropped) {
  // A dialog that sleeps for 30 seconds is still open when the second request comes.
  Harness h({{"sleep", "30"}});
  h.view.handle({M(msg::RequestSampleLoad{"fx", {4}})}, h.backend);
  const int pid = h.view.sample_loader().dialog_pid();
  h.view.handle({M(msg::RequestSampleLoad{"fx", {9}})}, h.backend);
  EXPECT_EQ(h.view.pending_sample(), (gf::SampleTarget{"fx", {4}}));
  // The same process id shows that the second request neither replaced the dialog nor started
  // another; the target keeps path 4, not 9.
  EXPECT_EQ(h.view.sample_loader().dialog_pid(), pid);
  h.frame();
  EXPECT_FALSE(h.view.toast().has_value());
}

TEST(View, APickedFileLoadsInTheFrameItArrives) {
  const auto wav = wav_file();
  // `printf` plays a dialog that prints the chosen path and a newline. The path is an argument,
  // not part of the format, so a percent sign in it does no harm.
  Harness h({{"printf", "%s\n", wav.string()}});
  h.view.handle({M(msg::RequestSampleLoad{"fx", {4}})}, h.backend);
  // Frames until the one that collects the pick.
  const d::FrameRecord* collected = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (collected == nullptr && std::chrono::steady_clock::now() < deadline) {
    // Clearing before each frame leaves just the collecting frame's calls in the record when the
    // loop ends.
    h.backend.clear_calls();
    const d::FrameRecord& r = h.frame();
    const auto calls = h.backend.calls();
    // The load is dispatched ahead of the tick, so it is the first call of its frame. The snapshot
    // that follows can then already carry the load's feedback line.
    if (!calls.empty() && calls.front() == "dispatch LoadSample") collected = &r;
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_NE(collected, nullptr);
  const d::FrameRecord& r = *collected;
  const auto calls = h.backend.calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "dispatch LoadSample");
  EXPECT_EQ(calls[1], "tick");
  const std::vector<A> actions = h.backend.actions();
  const auto* load = actions.front().get_if<A::LoadSample>();
  ASSERT_NE(load, nullptr);
  EXPECT_EQ(load->node, "fx");
  EXPECT_EQ(load->path, (std::vector<std::uint32_t>{4}));
  EXPECT_EQ(load->file, wav.string());
  // Both layers must hold a value before the next line dereferences them; the size there is the
  // 480 samples `wav_file` wrote.
  ASSERT_TRUE(load->sample.has_value() && load->sample->has_value());
  EXPECT_EQ((*load->sample)->size(), 480u);
  // The load's feedback line is this frame's toast.
  EXPECT_TRUE(shows(r, "Loaded sample into sample"));
  EXPECT_FALSE(h.view.pending_sample().has_value());
  std::filesystem::remove(wav);
}

TEST(View, FailedPicksAndWorkersShowErrorToasts) {
  // `ls` on a missing path fails with an error message, unlike the silent `false` that reads as a
  // cancel.
  Harness failing({{"ls", "/nonexistent/tovix-view-test"}});
  failing.view.handle({M(msg::RequestSampleLoad{"fx", {4}})}, failing.backend);
  failing.finish_pick();
  ASSERT_TRUE(failing.view.toast().has_value());
  EXPECT_EQ(failing.view.toast()->text, "Sample file pick failed.");
  EXPECT_TRUE(failing.view.toast()->is_error);
  EXPECT_FALSE(failing.view.pending_sample().has_value());

  // A program that does not exist fails at the start, so the toast is there as soon as `handle`
  // returns and no frames are needed.
  Harness missing({{"tovix-no-such-dialog-program"}});
  missing.view.handle({M(msg::RequestSampleLoad{"fx", {4}})}, missing.backend);
  ASSERT_TRUE(missing.view.toast().has_value());
  EXPECT_EQ(missing.view.toast()->text, "Sample load failed: could not start dialog worker: No such file or directory");
  EXPECT_FALSE(missing.view.pending_sample().has_value());
}

TEST(View, TheFaceplateFillsTheWindowOnTheThemesBackground) {
  fp::FaceplateState s = snapshot_of(tovix::spec::empty_synth_shell("Short"));
  s.visual = tovix::spec::VisualSpec{tovix::spec::ThemeSpec{"#ff0000", "#202020", "#101010"}, "Short"};
  // With no controls the faceplate needs less height than the 2000 points of the window, so the
  // rest has to be filled.
  s.surface.controls.clear();
  d::Headless tall({FACE_WIDTH, 2000});
  d::Rect used;
  tall.frame([&](d::Ui& ui) {
    (void)gf::render_faceplate(ui, s, {}, FACE_WIDTH);
    used = ui.min_rect();
  });
  EXPECT_EQ(used.height(), 2000.0f);  // taller than the faceplate wants
  const auto fills = tall.record().all<d::RectFill>();
  ASSERT_FALSE(fills.empty());
  // Fills are recorded in paint order; the background must come first or it would cover the
  // controls.
  EXPECT_EQ(fills.front().fill, d::Color32::from_rgb(0x10, 0x10, 0x10));
  EXPECT_EQ(fills.front().rect, (d::Rect{{0, 0}, {FACE_WIDTH, 2000}}));

  // The view styles the library with the spec's theme every frame.
  Harness h;
  h.backend.edit([&](fp::FaceplateState& state) { state.visual = s.visual; });
  h.frame();
  // `panel_fill` follows the theme's background (#101010), not its panel colour (#202020).
  EXPECT_EQ(gf::current_style(h.surface.context()).panel_fill, d::Color32::from_rgb(0x10, 0x10, 0x10));
  EXPECT_EQ(h.view.theme().accent, d::Color32::from_rgb(0xff, 0, 0));
}
