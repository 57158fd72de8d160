/*
 * Keeps the list of preset names between calls so that the preset directory is not read each time
 * the names are asked for. The list is reused while it is young and the library, kind and
 * directory time still match.
 */
#include "tovix/daw_shell/faceplate_tovix/preset_list.hpp"

#include <sys/stat.h>

namespace tovix::daw_shell::faceplate_tovix {

namespace {

std::optional<std::int64_t> modified_ns(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

}  // namespace

const std::vector<std::string>& PresetListCache::names(const daw_shell_state::PresetLibrary& library,
                                                       daw_shell_state::PatchKind kind, Clock::time_point now) {
  // Taken before the listing, so a change made during it shows as a newer stamp on the next call.
  const std::optional<std::int64_t> stamp = modified_ns(library.dir());
  // A clock value earlier than the last listing also forces a new one.
  const bool fresh = listed_at_ && now - *listed_at_ < MAX_AGE && now >= *listed_at_ && stamp == dir_stamp_ &&
                     kind == kind_ && library.dir() == dir_;
  if (fresh) return names_;
  names_ = library.names(kind);
  dir_ = library.dir();
  kind_ = kind;
  dir_stamp_ = stamp;
  listed_at_ = now;
  ++listings_;
  return names_;
}

}  // namespace tovix::daw_shell::faceplate_tovix
