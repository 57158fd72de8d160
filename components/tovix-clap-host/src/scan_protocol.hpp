// The lines the scan helper and its parent exchange.
//
// Parent -> helper: one bundle path per line, percent-encoded.
// Helper -> parent, per bundle:
//   plugin <TAB> bundle <TAB> id <TAB> name <TAB> vendor <TAB> version <TAB> description <TAB> url
//          <TAB> features <TAB> clap-version          (one line per descriptor)
//   done <TAB> bundle <TAB> ok
//   done <TAB> bundle <TAB> error <TAB> reason
// Texts are percent-encoded (control bytes, DEL, '%' and ','); optional texts are "-" when absent
// and "+" followed by the text when present; features are joined with ','; the CLAP version is
// "major.minor.revision".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/clap_host/scan.hpp"

namespace tovix::clap_host::protocol {

[[nodiscard]] std::string encode(std::string_view text);
[[nodiscard]] std::optional<std::string> decode(std::string_view text);

[[nodiscard]] std::string plugin_line(const std::filesystem::path& bundle, const DescriptorInfo& d);
[[nodiscard]] std::string done_line(const std::filesystem::path& bundle, const std::optional<std::string>& error);

struct Line {
  enum class Kind : std::uint8_t { Plugin, Done };
  Kind kind = Kind::Done;
  std::string bundle;
  DescriptorInfo descriptor;        // Plugin
  std::optional<std::string> error; // Done: the reason when the bundle failed
};

// One line without its line feed; nothing when it is malformed.
[[nodiscard]] std::optional<Line> parse_line(std::string_view line);

}  // namespace tovix::clap_host::protocol
