// The studio window frame by frame: song tabs, transport bar, toolbar and the instrument choice.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "studio_frames.hpp"
#include "tovix/midi/files.hpp"
#include "tovix/midi/smf.hpp"
#include "tovix/midi_studio/desktop.hpp"
#include "tovix/midi_studio/startup.hpp"

namespace tovix::midi_studio {
namespace {

using test::Studio;

void add_note(const midi::SongHandle& song, midi::Note note, std::size_t track = 0) {
  std::lock_guard lock(song->mutex);
  song->song.tracks.at(track).notes.push_back(note);
}

TEST(StudioWindow, TabsSelectAddCloseAndShowSongsMadeByAiClients) {
  Studio s;
  s.frame();
  EXPECT_NE(s.find("Untitled"), nullptr);
  EXPECT_EQ(s.find("\u00d7"), nullptr);  // the last song has no close mark

  s.click("+");
  EXPECT_EQ(s.tab_names(), (std::vector<std::string>{"Untitled", "Song 2"}));
  EXPECT_EQ(s.app->frame().focus->id, "midi_9_2");
  s.click("Untitled");
  EXPECT_EQ(s.app->frame().focus->id, "midi_9_1");

  // An AI client adds a song: its tab shows in the next frame, focused.
  ASSERT_TRUE(s.docs->set.documents[0].registry->call("new_song", {{"name", "Bass"}}).has_value());
  s.frame();
  EXPECT_NE(s.find("Bass"), nullptr);
  EXPECT_EQ(s.app->frame().focus->id, "midi_9_3");

  // Closing the first tab while the third is focused keeps the same song focused.
  const design::AccessRecord* first_close = s.find("\u00d7");
  ASSERT_NE(first_close, nullptr);
  s.h.click(first_close->rect.center(), s.build());
  EXPECT_EQ(s.tab_names(), (std::vector<std::string>{"Song 2", "Bass"}));
  EXPECT_EQ(s.app->frame().focus->id, "midi_9_3");
  // Adding again counts the tabs shown: Song 3.
  s.click("+");
  EXPECT_EQ(s.tab_names(), (std::vector<std::string>{"Song 2", "Bass", "Song 3"}));
}

// Double-clicks the tab, types into its field and ends the edit with `key`.
void rename(Studio& s, std::string_view tab, std::string_view typed, design::Key key) {
  SCOPED_TRACE(std::string(tab) + " to " + std::string(typed));
  // A pause first, so the double-click is not taken for more clicks of the one before.
  s.h.advance_time(0.5f);
  s.frame();
  s.h.advance_time(1.0f / 60.0f);
  s.double_click(tab);
  ASSERT_TRUE(s.app->renaming().has_value());
  EXPECT_EQ(s.app->renaming()->second, tab);
  s.frame();
  s.frame();
  s.h.type(typed);  // the field takes the focus with its text selected: typing replaces it
  s.frame();
  s.h.tap(key, s.build());
  EXPECT_FALSE(s.app->renaming().has_value());
}

TEST(StudioWindow, RenameCommitsWithEnterAndIsDroppedWithEscape) {
  Studio s;
  s.frame();
  rename(s, "Untitled", "Lead", design::Key::Enter);
  EXPECT_EQ(s.tab_names(), (std::vector<std::string>{"Lead"}));
  EXPECT_EQ(s.app->frame().focus->path.filename(), "Lead 1.mid");
  rename(s, "Lead", "Bass", design::Key::Escape);
  EXPECT_EQ(s.tab_names(), (std::vector<std::string>{"Lead"}));
  rename(s, "Lead", "   ", design::Key::Enter);  // a name of blanks leaves the old one
  EXPECT_EQ(s.tab_names(), (std::vector<std::string>{"Lead"}));
}

TEST(StudioWindow, TheTransportPlaysStopsLoopsAndShowsBarAndBeat) {
  Studio s;
  const midi::SongHandle song = s.song(0);
  add_note(song, {0, 1920 * 2, 60, 100});  // two bars of 4/4
  s.frame();
  ASSERT_NE(s.app->audition(), nullptr);
  EXPECT_EQ(s.app->audition()->transport().len(), 2u * 96000u);  // handed over by the frame
  EXPECT_TRUE(s.shows("1.1"));
  EXPECT_NE(s.find("\u25b6"), nullptr);

  // A note added while stopped is handed over by the play button itself.
  add_note(song, {0, 1920 * 3, 62, 100});
  s.click("\u25b6");
  EXPECT_TRUE(s.app->audition()->is_playing());
  EXPECT_EQ(s.app->audition()->transport().len(), 3u * 96000u);
  for (int i = 0; i < 235; ++i) s.host.pump(512);  // 120,320 frames: bar 2, beat 2 (tick 2406)
  s.frame();
  EXPECT_TRUE(s.shows("2.2"));
  EXPECT_NE(s.find("\u23f8"), nullptr);

  s.click("\u23f9");
  EXPECT_FALSE(s.app->audition()->is_playing());
  EXPECT_TRUE(s.shows("1.1"));

  const design::AccessRecord* loop = s.find("Loop");
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->selected, std::optional<bool>(true));
  s.click("Loop");
  EXPECT_FALSE(s.app->audition()->looping());
}

TEST(StudioWindow, BarAndBeatFollowTheMeter) {
  midi::Song song;
  song.numerator = 3;
  EXPECT_EQ(bar_beat(song, 0), "1.1");
  EXPECT_EQ(bar_beat(song, 1440), "2.1");
  EXPECT_EQ(bar_beat(song, 1920), "2.2");
  song.numerator = 0;
  song.ppq = 0;
  EXPECT_EQ(bar_beat(song, 5), "6.1");
}

TEST(StudioWindow, WithoutAudioTheBarSaysSo) {
  ::testing::internal::CaptureStderr();
  Studio s(false);
  (void)::testing::internal::GetCapturedStderr();
  s.frame();
  EXPECT_TRUE(s.shows("no audio device"));
  EXPECT_EQ(s.find("\u25b6"), nullptr);
  EXPECT_EQ(s.find("Loop"), nullptr);
}

TEST(StudioToolbar, SummaryTexts) {
  midi::Song song;
  EXPECT_EQ(toolbar::summary(song), "120 bpm \u00b7 4/4 \u00b7 0 bars \u00b7 0 notes");
  song.tracks.push_back({"t", {midi::Note{0, 480, 60, 100}}, 0});
  song.bpm = 92.5;
  song.numerator = 6;
  song.denominator = 8;
  EXPECT_EQ(toolbar::summary(song), "92 bpm \u00b7 6/8 \u00b7 1 bar \u00b7 1 note");
  song.tracks[0].notes.push_back({1440, 480, 62, 100});
  song.bpm = 93.5;
  EXPECT_EQ(toolbar::summary(song), "94 bpm \u00b7 6/8 \u00b7 2 bars \u00b7 2 notes");
}

TEST(StudioToolbar, IdChipCopiesAndExportWritesAFormatZeroFile) {
  Studio s;
  seed_demo(s.docs);
  s.frame();
  EXPECT_TRUE(s.shows("120 bpm \u00b7 4/4 \u00b7 2 bars \u00b7 9 notes"));
  s.click("midi_9_1");
  EXPECT_EQ(s.h.record().clipboard, (std::vector<std::string>{"midi_9_1"}));

  // Cancelled: nothing changes.
  s.click("Export\u2026");
  EXPECT_EQ(s.suggestions, (std::vector<std::string>{"Untitled 1-4242.mid"}));
  EXPECT_EQ(s.app->status(), "");

  const std::filesystem::path target =
      std::filesystem::path(::testing::TempDir()) / ("tovix-studio-export-" + std::to_string(getpid()) + ".mid");
  s.save_answer = std::optional<std::filesystem::path>(target);
  s.click("Export\u2026");
  const auto bytes = midi::read_midi_file(target);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(s.app->status(), "exported " + target.string() + " (" + std::to_string(bytes->size()) + " bytes)");
  ASSERT_GE(bytes->size(), 10u);
  EXPECT_EQ((*bytes)[9], 0);  // format 0
  const auto back = midi::from_smf(*bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->note_count(), 9u);
  s.frame();
  EXPECT_TRUE(s.shows(s.app->status()));  // the status line

  // A folder that does not exist is not created.
  std::filesystem::remove(target);
  s.save_answer = std::optional<std::filesystem::path>(target.parent_path() / "tovix-missing-folder" / "out.mid");
  s.click("Export\u2026");
  EXPECT_TRUE(s.app->status().starts_with("export failed: ")) << s.app->status();
  s.save_answer = std::unexpected(std::string("zenity: No such file or directory"));
  s.click("Export\u2026");
  EXPECT_EQ(s.app->status(), "export failed: zenity: No such file or directory");
}

TEST(StudioToolbar, TheFileChipRevealsTheDragOutFileOfThisProcess) {
  Studio s;
  add_note(s.song(0), {0, 480, 60, 100});
  s.frame();
  const std::filesystem::path expected = midi::scratch_dir() / "Untitled 1-4242.mid";
  std::filesystem::remove(expected);
  // Its hover text names this platform's file manager.
  const design::AccessRecord* hovered = s.find("Untitled 1-4242.mid");
  ASSERT_NE(hovered, nullptr);
  s.h.move_to(hovered->rect.center());
  s.frame();
  EXPECT_EQ(s.h.record().tooltips,
            (std::vector<std::string>{"Drag into your DAW \u00b7 click to show in the file manager"}));
  s.click("Untitled 1-4242.mid");
  ASSERT_EQ(s.revealed, (std::vector<std::filesystem::path>{expected}));
  EXPECT_EQ(s.app->status(), "showing " + expected.string());
  const auto bytes = midi::read_midi_file(expected);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(midi::from_smf(*bytes)->note_count(), 1u);

  // Dragging the chip writes the file again and shows it, there being no drag session here.
  add_note(s.song(0), {480, 480, 62, 100});
  s.frame();
  const design::AccessRecord* chip = s.find("Untitled 1-4242.mid");
  ASSERT_NE(chip, nullptr);
  const design::Vec2 at = chip->rect.center();
  s.h.move_to(at);
  s.frame();
  s.h.set_button(true);
  s.frame();
  s.h.move_to(at + design::Vec2{30, 0});
  s.frame();
  s.h.set_button(false);
  s.frame();
  EXPECT_EQ(s.revealed.size(), 2u);
  EXPECT_EQ(s.app->status(), "revealed \u2014 drag from the file manager: " + expected.string());
  EXPECT_EQ(midi::from_smf(*midi::read_midi_file(expected))->note_count(), 2u);
  std::filesystem::remove(expected);

  // A failing file manager is reported.
  s.app->status().clear();
  Desktop broken = s.desktop;
  broken.reveal = [](const std::filesystem::path&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("xdg-open: No such file or directory"));
  };
  const Transfer transfer(expected);
  toolbar::drag_out(s.song(0)->song, transfer, s.app->status(), broken);
  EXPECT_EQ(s.app->status(), "reveal failed: xdg-open: No such file or directory");
  std::filesystem::remove(expected);
}

TEST(StudioTransfer, PathsAndNames) {
  EXPECT_EQ(transfer_path("/tmp/tovix-studio-0/Untitled 1.mid", 77), "/tmp/tovix-studio-0/Untitled 1-77.mid");
  EXPECT_EQ(file_name("/tmp/x/Untitled 1.mid"), "Untitled 1.mid");
  EXPECT_EQ(file_name("/"), "song.mid");
  EXPECT_EQ(file_name(""), "song.mid");
  EXPECT_EQ(file_name("/tmp/a\xff.mid"), "a\ufffd.mid");
  EXPECT_EQ(file_name("/tmp/\xe2\x82.mid"), "\ufffd.mid");  // a sequence cut short is one replacement
  // The system's file manager is started without a shell: a missing program is an error value.
  const char* path = std::getenv("PATH");
  const std::string keep = path != nullptr ? path : "";
  setenv("PATH", "/nonexistent", 1);
  const auto shown = reveal_with_xdg_open("/tmp/x.mid");
  setenv("PATH", keep.c_str(), 1);
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error(), "no file manager to show it (xdg-open is not installed)");
}

// An xdg-open that finds nothing to open the folder with (a machine without a file manager) fails,
// and says so in the status line; what it prints stays out of the studio's standard error.
TEST(StudioTransfer, AnXdgOpenWithoutAFileManagerIsAFailureAndKeepsItsComplaintsToItself) {
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("studio-xdg-open-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "xdg-open") << "#!/bin/sh\n"
                                     "printf '%s\\n' \"$1\" > \"$(dirname \"$0\")/args\"\n"
                                     "echo '/usr/bin/xdg-open: 882: www-browser: not found' >&2\n"
                                     "echo \"xdg-open: no method available for opening '$1'\" >&2\n"
                                     "exit \"$XDG_OPEN_STATUS\"\n";
  std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  const std::string keep = path != nullptr ? path : "";
  setenv("PATH", (dir.string() + ":" + keep).c_str(), 1);
  setenv("XDG_OPEN_STATUS", "3", 1);
  ::testing::internal::CaptureStderr();
  const auto missing = reveal_with_xdg_open("/tmp/songs/x.mid");
  setenv("XDG_OPEN_STATUS", "0", 1);
  const auto shown = reveal_with_xdg_open("/tmp/songs/x.mid");
  const std::string printed = ::testing::internal::GetCapturedStderr();
  setenv("PATH", keep.c_str(), 1);
  unsetenv("XDG_OPEN_STATUS");
  std::stringstream args;
  args << std::ifstream(dir / "args").rdbuf();
  std::filesystem::remove_all(dir);

  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "no file manager to show it (xdg-open exited with status 3: xdg-open: no method available for opening "
            "'/tmp/songs')");
  EXPECT_TRUE(shown.has_value());
  EXPECT_EQ(printed, "");
  EXPECT_EQ(args.str(), "/tmp/songs\n");

  // Through the file chip, the status line says what happened.
  Studio s;
  s.desktop.reveal = reveal_with_xdg_open;
  s.app.reset();
  s.app = std::make_unique<StudioApp>(s.docs, [&s] { return studio_audio::Audition::boot(s.host); }, s.desktop);
  s.frame();
  setenv("PATH", "/nonexistent", 1);
  s.click("Untitled 1-4242.mid");
  setenv("PATH", keep.c_str(), 1);
  EXPECT_EQ(s.app->status(), "reveal failed: no file manager to show it (xdg-open is not installed)");
  std::filesystem::remove(midi::scratch_dir() / "Untitled 1-4242.mid");
}

TEST(StudioTransfer, TheSaveDialogIsZenityWithTheSuggestedNameAndTheMidiFilter) {
  // A stand-in zenity on PATH that writes down its arguments and picks a path.
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / ("studio-zenity-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "zenity") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
                                   "printf '%s\\n' \"$ZENITY_ANSWER\"\nexit \"$ZENITY_STATUS\"\n";
  std::filesystem::permissions(dir / "zenity", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  const std::string keep = path != nullptr ? path : "";
  setenv("PATH", (dir.string() + ":" + keep).c_str(), 1);
  setenv("ZENITY_ANSWER", "/tmp/my song.mid", 1);
  setenv("ZENITY_STATUS", "0", 1);
  const auto chosen = zenity_save_dialog("Untitled 1.mid");
  setenv("ZENITY_STATUS", "1", 1);
  const auto cancelled = zenity_save_dialog("x.mid");
  setenv("PATH", keep.c_str(), 1);
  unsetenv("ZENITY_ANSWER");
  unsetenv("ZENITY_STATUS");
  std::stringstream args;
  args << std::ifstream(dir / "args").rdbuf();
  std::filesystem::remove_all(dir);

  ASSERT_TRUE(chosen.has_value()) << chosen.error();
  EXPECT_EQ(*chosen, std::optional<std::filesystem::path>("/tmp/my song.mid"));
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error();
  EXPECT_EQ(*cancelled, std::nullopt);
  EXPECT_EQ(args.str(), "--file-selection\n--save\n--confirm-overwrite\n--title=Export MIDI file\n--filename=x.mid\n"
                        "--file-filter=MIDI file | *.mid\n");
}

}  // namespace
}  // namespace tovix::midi_studio
