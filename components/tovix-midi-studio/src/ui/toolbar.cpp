// The toolbar: the song's summary, its MCP instance id, export and the file chip, and the status
// line below them.
#include <cstdio>

#include "tovix/design/painter.hpp"
#include "tovix/midi_studio/widgets.hpp"
#include "tovix/midi_studio/window.hpp"

namespace tovix::midi_studio::toolbar {

namespace {

constexpr ui::Color32 SUMMARY = ui::Color32::from_rgb(170, 170, 170);
constexpr ui::Color32 CHIP_TEXT = ui::Color32::from_rgb(220, 220, 220);
constexpr ui::Color32 CHIP_FILL = ui::Color32::from_rgb(32, 32, 32);
constexpr ui::Color32 CHIP_STROKE = ui::Color32::from_rgb(70, 70, 70);

std::string plural(std::uint64_t count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

void export_as(const midi::Song& song, const Transfer& transfer, std::string& status, const Desktop& desktop) {
  if (!desktop.save_dialog) {
    status = "export failed: no save dialog available";
    return;
  }
  // The result has two layers: an outer error means the dialog failed, while an empty inner value
  // means the user backed out, which leaves the previous status standing.
  auto chosen = desktop.save_dialog(file_name(transfer.path()));
  if (!chosen) {
    status = "export failed: " + chosen.error();
    return;
  }
  if (!*chosen) return;  // cancelled
  const auto written = Transfer::export_to(song, **chosen);
  status = written ? "exported " + (*chosen)->string() + " (" + std::to_string(*written) + " bytes)"
                   : "export failed: " + written.error();
}

}  // namespace

// Rounding half to even shows a tempo of 120.5 as 120 and one of 121.5 as 122. snprintf stops at
// 63 characters, so an extreme tempo is cut off rather than written past the buffer.
std::string summary(const midi::Song& song) {
  char bpm[64];
  std::snprintf(bpm, sizeof bpm, "%.0f", song.bpm);  // the current rounding mode: half to even
  return std::string(bpm) + " bpm \u00b7 " + std::to_string(song.numerator) + "/" + std::to_string(song.denominator) +
         " \u00b7 " + plural(song.length_bars(), "bar") + " \u00b7 " + plural(song.note_count(), "note");
}

// Returns true only in the frame in which a drag of the file chip starts; the caller then runs
// drag_out. The song must stay locked for the whole call, since a click can export or reveal it
// from here.
bool show(design::Ui& ui, const std::string& doc_id, const midi::Song& song, const Transfer& transfer,
          std::string& status, const Desktop& desktop) {
  ui::space(ui, 2);
  const bool dragged = ui.horizontal(6, [&](design::Ui& row) {
    ui::label(row, toolbar::summary(song), ui::BODY_FONT, SUMMARY);
    ui::separator(row);
    const design::Response chip = ui::label(row, doc_id, ui::BODY_FONT, ui::TEXT_WEAK, design::Sense::Click);
    row.hover_text(chip, "MCP instance id \u2014 click to copy");
    if (chip.clicked) row.copy_text(doc_id);
    ui::separator(row);
    const design::Response exp = ui::button(row, "Export\u2026");
    row.hover_text(exp, "Save the .mid where you choose");
    if (exp.clicked) export_as(song, transfer, status, desktop);
    const design::Response file = ui::button(
        row, file_name(transfer.path()),
        ui::ButtonLook{.fill = CHIP_FILL, .text = CHIP_TEXT, .stroke = CHIP_STROKE, .sense = design::Sense::ClickAndDrag});
    row.hover_text(file, std::string("Drag into your DAW \u00b7 click to show in ") + FILE_MANAGER);
    // dragged counts too, because the pointer may leave the chip while the button is held.
    if (file.hovered || file.dragged) ui::grab_cursor();
    if (file.clicked) {
      const auto shown = transfer.reveal(song, desktop.reveal);
      status = shown ? "showing " + transfer.path().string() : "reveal failed: " + shown.error();
    }
    // Handing back drag_started rather than dragged makes one drag yield one export instead of one
    // per frame.
    return file.drag_started;
  });
  // Drawn after the row, so a message set by a click shows in the same frame. An empty status
  // takes up no height.
  if (!status.empty()) ui.horizontal(6, [&](design::Ui& row) { ui::label(row, status, ui::BODY_FONT, ui::TEXT_WEAK); });
  ui::space(ui, 2);
  return dragged;
}

// Exports first so that the file holds the song as it is now, then reveals it. Only the outcome of
// the reveal reaches status.
void drag_out(const midi::Song& song, const Transfer& transfer, std::string& status, const Desktop& desktop) {
  (void)transfer.export_song(song);  // a failure here leaves whatever file there is to drag
  // No drag session to start on this desktop: the file is shown for the user to drag from.
  const auto shown = transfer.reveal(song, desktop.reveal);
  status = shown ? std::string("revealed \u2014 drag from ") + FILE_MANAGER + ": " + transfer.path().string()
                 : "reveal failed: " + shown.error();
}

}  // namespace tovix::midi_studio::toolbar
