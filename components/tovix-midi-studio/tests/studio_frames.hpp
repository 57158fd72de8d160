// The studio window driven through scripted headless frames: an app on the scripted audio output,
// with the desktop's scan, dialog and file manager stood in for, and helpers that find what a frame
// drew by its label.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fake_output.hpp"
#include "tovix/design/headless.hpp"
#include "tovix/midi_studio/app.hpp"
#include "tovix/midi_studio/window.hpp"

namespace tovix::midi_studio::test {

struct Studio {
  explicit Studio(bool device = true) {
    host.has_device = device;
    desktop.scan = [this] { return scanned; };
    desktop.boot_with = [this](studio_audio::SlotMaker maker) {
      ++boots;
      return studio_audio::Audition::boot_with(host, std::move(maker));
    };
    desktop.reveal = [this](const std::filesystem::path& file) -> std::expected<void, std::string> {
      revealed.push_back(file);
      return {};
    };
    desktop.save_dialog = [this](const std::string& suggested)
        -> std::expected<std::optional<std::filesystem::path>, std::string> {
      suggestions.push_back(suggested);
      return save_answer;
    };
    desktop.pid = 4242;
    app = std::make_unique<StudioApp>(docs, [this] {
      ++boots;
      return studio_audio::Audition::boot(host);
    }, desktop);
  }

  const design::FrameRecord& frame() {
    return h.frame([this](design::Ui& ui) { app->update(ui); });
  }
  auto build() {
    return [this](design::Ui& ui) { app->update(ui); };
  }

  // The accessible item labelled `label` in the last frame.
  const design::AccessRecord* find(std::string_view label) const {
    for (const design::AccessRecord& a : h.record().access)
      if (a.label == label) return &a;
    return nullptr;
  }
  // The text runs of the last frame.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const design::TextRun& t : h.record().all<design::TextRun>()) out.push_back(t.text);
    return out;
  }
  bool shows(std::string_view text) const {
    for (const std::string& t : texts())
      if (t == text) return true;
    return false;
  }
  // Draws a frame first, so the label is found where it is now.
  void click(std::string_view label) {
    frame();
    const design::AccessRecord* a = find(label);
    ASSERT_NE(a, nullptr) << "nothing labelled " << label;
    h.click(a->rect.center(), build());
  }
  void double_click(std::string_view label) {
    frame();
    const design::AccessRecord* a = find(label);
    ASSERT_NE(a, nullptr) << "nothing labelled " << label;
    h.double_click(a->rect.center(), build());
  }
  // Chooses `entry` in the synth selector's list.
  void choose(std::string_view entry) {
    click("\u266a " + app->synth_name());
    const design::ItemRecord* item = h.record().item(entry);
    ASSERT_NE(item, nullptr) << "no entry " << entry;
    h.click(item->rect.center(), build());
  }
  midi::SongHandle song(std::size_t index) {
    std::lock_guard lock(docs->mutex);
    return docs->set.documents.at(index).song;
  }
  std::vector<std::string> tab_names() const {
    std::vector<std::string> out;
    for (const TabLabel& t : app->frame().tabs) out.push_back(t.name);
    return out;
  }

  midi::DocSetHandle docs = midi::new_docs("midi_9");
  studio_audio::test::FakeHost host;
  Desktop desktop;
  std::vector<clap_host::PluginRef> scanned;
  std::vector<std::filesystem::path> revealed;
  std::vector<std::string> suggestions;
  std::expected<std::optional<std::filesystem::path>, std::string> save_answer = std::optional<std::filesystem::path>();
  int boots = 0;
  std::unique_ptr<StudioApp> app;
  design::Headless h{{900, 560}};
};

}  // namespace tovix::midi_studio::test
