// The preset names the faceplate shows, without listing the folder every frame: the list is read
// again when the folder's modification time changed (a preset saved, renamed or deleted), when a
// second has passed since the last listing (a preset rewritten in place), when another folder or
// kind is asked for, or after `invalidate`.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tovix/daw_shell_state/presets.hpp"

namespace tovix::daw_shell::faceplate_tovix {

class PresetListCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds MAX_AGE{1};

  // The names of `kind` in `library`, newest first (`PresetLibrary::names`).
  [[nodiscard]] const std::vector<std::string>& names(const daw_shell_state::PresetLibrary& library,
                                                      daw_shell_state::PatchKind kind, Clock::time_point now = Clock::now());
  void invalidate() noexcept { listed_at_.reset(); }
  // How many times the folder was listed (for tests).
  [[nodiscard]] std::size_t listings() const noexcept { return listings_; }

 private:
  std::filesystem::path dir_;
  daw_shell_state::PatchKind kind_ = daw_shell_state::PatchKind::Synth;
  std::optional<std::int64_t> dir_stamp_;  // the folder's modification time in ns; none: absent
  std::optional<Clock::time_point> listed_at_;
  std::vector<std::string> names_;
  std::size_t listings_ = 0;
};

}  // namespace tovix::daw_shell::faceplate_tovix
