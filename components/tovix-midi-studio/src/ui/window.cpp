// One frame of the studio window: the song tabs, then, for the focused song (locked from the
// transport bar to the end of the drag-out), the transport bar, the toolbar and the piano roll;
// then the tab action and the instrument choice, with no song locked.
#include "tovix/midi_studio/window.hpp"

#include "tovix/design/painter.hpp"
#include "tovix/midi_studio/icon.hpp"
#include "tovix/midi_studio/piano_roll.hpp"
#include "tovix/midi_studio/widgets.hpp"
#include "tovix/studio_audio/plugin_scan.hpp"

namespace tovix::midi_studio {

using design::Rect;
using design::Sense;
using design::Vec2;

namespace {

constexpr ui::Color32 TAB_FILL = ui::Color32::from_rgb(30, 30, 30);
constexpr ui::Color32 PLAY_FILL = ui::Color32::from_rgb(38, 38, 38);
constexpr ui::Color32 PLAYING_FILL = ui::Color32::from_rgb(47, 111, 79);
constexpr Vec2 TAB_MARGIN{8, 4};
constexpr float RENAME_WIDTH = 90.0f;

}  // namespace

// The parts of a frame that work on the app's private state.
struct Frames {
  // The tab row; the action it asks for, at most one.
  static std::optional<TabAction> tabs(StudioApp& app, design::Ui& ui, const Frame& frame) {
    std::optional<TabAction> action;
    ui::space(ui, 2);
    ui.horizontal(2, [&](design::Ui& row) {
      const design::FontId x_font = design::FontId::proportional(10);
      for (std::size_t i = 0; i < frame.tabs.size(); ++i) {
        const TabLabel& tab = frame.tabs[i];
        const bool focused = i == frame.focused;
        // renaming_ holds the index of the tab being edited and the text typed so far.
        const bool editing = app.renaming_ && app.renaming_->first == i;
        const Vec2 name = row.text_size(tab.name, ui::BODY_FONT);
        const Vec2 x = row.text_size("\u00d7", x_font);
        // The cell is reserved before its contents are drawn, so the width is added up here. The 6
        // must match the spacing of the inner row: a name 50 wide and a cross 6 wide give 62, and
        // the margins make the cell 78.
        const float inner_w = editing ? RENAME_WIDTH : name.x + (frame.tabs.size() > 1 ? 6 + x.x : 0.0f);
        const Rect cell = row.allocate_space({inner_w + 2 * TAB_MARGIN.x, ui::ROW_HEIGHT + 2 * TAB_MARGIN.y});
        row.painter().rect_filled(cell, 4, focused ? design::scale(ui::SELECTION, 0.35f) : TAB_FILL);
        // The index in the id keeps the widgets of one tab apart from those of the next.
        design::Ui inside = row.child(Rect{cell.min + TAB_MARGIN, cell.max - TAB_MARGIN}, row.id().with_all("tab", i));
        inside.horizontal(6, [&](design::Ui& in) {
          if (editing) {
            // The field asks for the keyboard focus until it has it; losing it ends the edit.
            const bool request = app.rename_focus_;
            const design::TextEditResponse edit =
                in.text_edit(in.id().with("rename"), app.renaming_->second, {RENAME_WIDTH, ui::ROW_HEIGHT}, request);
            if (edit.has_focus) app.rename_focus_ = false;
            // The second test catches a field that is without focus but did not report losing it.
            // It waits until the focus request has been dropped, or a new edit would end before
            // the field ever got the keyboard.
            if (edit.lost_focus || (!request && !edit.has_focus)) {
              // Escape drops the typed text; any other end of the edit asks for the rename. The
              // text has to be read before the reset below clears it.
              if (!in.input().key_pressed(design::Key::Escape)) action = tab::Rename{tab.id, app.renaming_->second};
              app.renaming_.reset();
            }
            // While editing, the field takes the place of both the name and the close mark.
            return;
          }
          const design::Response r =
              ui::label(in, tab.name, ui::BODY_FONT, focused ? ui::TEXT_STRONG : ui::TEXT_WEAK, Sense::Click);
          in.hover_text(r, "Double-click to rename");
          // Tested before the single click, so a frame that reports both opens the edit.
          if (r.double_clicked) {
            app.renaming_.emplace(i, tab.name);
            app.rename_focus_ = true;
          } else if (r.clicked) {
            // Actions carry the document's id, not its index: a client may close a tab before the
            // action is applied, and the index would then point at its neighbour.
            action = tab::Select{tab.id};
          }
          if (frame.tabs.size() > 1) {
            const design::Response close = ui::label(in, "\u00d7", x_font, ui::TEXT_WEAK, Sense::Click);
            in.hover_text(close, "Close song");
            if (close.clicked) action = tab::Close{tab.id};
          }
        });
      }
      ui::space(row, 2);
      const design::Response add = ui::button(row, "+", ui::ButtonLook{.min_size = {24, ui::ROW_HEIGHT}});
      row.hover_text(add, "New song (new instrument / .mid)");
      // Carries the number of tabs on show: with one tab it is New{1}, which becomes "Song 2".
      if (add.clicked) action = tab::New{frame.tabs.size()};
    });
    ui::space(ui, 2);
    return action;
  }
};

// Equal minimum and maximum sizes back up the resizable flag in fixing the window's size. The
// clear colour's alpha of 180 out of 255 leaves the background about 70 percent opaque.
design::WindowOptions window_options() {
  design::WindowOptions o;
  o.title = WINDOW_TITLE;
  o.size = {WINDOW_WIDTH, WINDOW_HEIGHT};
  o.min_size = o.size;
  o.max_size = o.size;
  o.resizable = false;
  o.icon = design::WindowIcon{ICON_SIZE, ICON_SIZE, icon_rgba()};
  o.clear_color = design::Color32::from_unmultiplied(12, 12, 12, 180);
  return o;
}

// Both numbers count from 1. With 480 ticks per quarter and 1920 per bar, tick 2400 is one bar and
// 480 ticks in, so it reads "2.2". The lower bounds of 1 keep a zero resolution or bar length from
// dividing by zero.
std::string bar_beat(const midi::Song& song, std::uint64_t tick) {
  const std::uint64_t t = std::max<std::uint64_t>(song.ticks_per_bar(), 1);
  const std::uint64_t q = std::max<std::uint64_t>(song.ppq, 1);
  return std::to_string(tick / t + 1) + "." + std::to_string(tick % t / q + 1);
}

// Play, stop and loop act on the app at once. Instrument choices are only returned, so that the
// caller can apply them after it has released the song.
std::optional<SlotAction> transport_bar(design::Ui& ui, StudioApp& app, const midi::Song& song) {
  std::optional<SlotAction> action;
  ui.horizontal(6, [&](design::Ui& row) {
    if (studio_audio::Audition* audition = app.audition()) {
      // Read once before the click is handled, so the symbol and fill change in the frame after
      // it.
      const bool playing = audition->is_playing();
      const design::Response play = ui::symbol_button(
          row, playing ? ui::Symbol::Pause : ui::Symbol::Play, playing ? "\u23f8" : "\u25b6",
          ui::ButtonLook{.fill = playing ? PLAYING_FILL : PLAY_FILL, .min_size = {28, 22}});
      row.hover_text(play, "Play / pause");
      if (play.clicked) app.play_pause(song);
      const design::Response stop = ui::symbol_button(row, ui::Symbol::Stop, "\u23f9", ui::ButtonLook{.min_size = {24, 22}});
      row.hover_text(stop, "Stop and return to start");
      if (stop.clicked) app.stop_and_rewind();
      // The checkbox flips this local copy; the audition is told only when it changed.
      bool looping = audition->looping();
      if (ui::checkbox(row, looping, "Loop").changed) audition->set_looping(looping);
      ui::separator(row);
      // Fixed-width digits keep the row from shifting as the position runs.
      ui::label(row, bar_beat(song, app.position_tick(song)), design::FontId::monospace(13), ui::TEXT_STRONG);
    } else {
      ui::label(row, "no audio device", ui::BODY_FONT, ui::TEXT_WEAK);
    }
    ui::separator(row);
    const design::Response face = ui::button(row, "\u266a " + app.synth_name());
    const auto& plugins = app.plugins();
    row.popup_below(row.id().with("synth_selector"), face, [&](design::Menu& menu) {
      if (menu.selectable(StudioApp::BUILT_IN_NAME, false)) action = slot::UseBuiltIn{};
      // No value means that no scan has been made yet; an empty list means that a scan found
      // nothing.
      if (!plugins) {
        if (menu.selectable("Scan for CLAP synths\u2026", false)) action = slot::Rescan{};
      } else if (plugins->empty()) {
        (void)menu.selectable("no CLAP synths found", false);
        if (menu.selectable("Rescan", false)) action = slot::Rescan{};
      } else {
        const std::vector<std::string>& labels = app.plugin_labels();
        // Bounded by both lists, since the index reads a label here and later picks the plug-in to
        // load.
        for (std::size_t i = 0; i < plugins->size() && i < labels.size(); ++i)
          if (menu.selectable(labels[i], false)) action = slot::Load{i};
      }
    });
    if (app.instrument() != nullptr) {
      const design::Response editor = ui::button(row, "Editor");
      row.hover_text(editor, "Open the synth's own editor window");
      if (editor.clicked) action = slot::ToggleEditor{};
    }
  });
  return action;
}

// Works from one snapshot of the tabs and focus, taken before anything is drawn. remaining passes
// through the panels from top to bottom, and what they leave goes to the piano roll.
void StudioApp::update(design::Ui& root) {
  tick_instrument();
  const Frame f = frame();
  Rect remaining = root.max_rect();
  root.painter().rect_filled(remaining, 0, ui::PANEL_FILL);

  const std::optional<TabAction> tab_action =
      ui::top_panel(root, remaining, [&](design::Ui& panel) { return Frames::tabs(*this, panel, f); });
  std::optional<SlotAction> slot_action;
  if (f.focus) {
    const FocusedDocument& doc = *f.focus;
    // Other threads edit the song under this mutex, so one lock makes every part of the frame show
    // the same state. Code called below gets the song by reference and must not lock it again.
    std::lock_guard lock(doc.song->mutex);
    const midi::Song& song = doc.song->song;
    // Comes before the transport bar so that the audio already has this song when the controls are
    // handled. It reloads only when the document, its notes or its tempo changed.
    sync_song(doc.id, song);
    slot_action = ui::top_panel(root, remaining, [&](design::Ui& panel) { return transport_bar(panel, *this, song); });
    const Transfer transfer(transfer_path(doc.path, desktop_.pid));
    bool drag = ui::top_panel(root, remaining, [&](design::Ui& panel) {
      return toolbar::show(panel, doc.id, song, transfer, status_, desktop_);
    });
    design::Ui central = root.child(remaining, root.id().with("central"));
    // The roll is drawn whatever the toolbar returned; joining the two with || would skip it in
    // the frame in which a chip drag starts.
    if (piano_roll::show(central, song, playhead_tick(song))) drag = true;
    // The toolbar is already drawn by now, so the status set here appears in the next frame.
    if (drag) toolbar::drag_out(song, transfer, status_, desktop_);
  }
  if (tab_action) apply(*tab_action);
  if (slot_action) apply(*slot_action);
}

}  // namespace tovix::midi_studio
