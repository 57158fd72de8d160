// The CLAP folders, the search for bundles, describing a bundle in this process, the helper's
// line protocol and the helper program's body.
#include "tovix/clap_host/scan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <set>

#include "scan_protocol.hpp"

namespace tovix::clap_host {

// ---- folders and bundles --------------------------------------------------------------------------

std::vector<std::filesystem::path> clap_search_dirs() {
  // The order of this list matters to find_clap_bundles: a bundle reachable from two folders is
  // reported under the one searched first, so CLAP_PATH wins over the home folder, and that over
  // the system folder.
  std::vector<std::filesystem::path> dirs;
  // The list is cut at each ':' and empty entries are dropped, so "/a::/b" gives "/a" and "/b". At
  // the last entry find returns npos and the loop must break before remove_prefix, because npos +
  // 1 wraps to 0 and the loop would never end.
  if (const char* list = std::getenv("CLAP_PATH")) {
    std::string_view rest(list);
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      if (!dir.empty()) dirs.emplace_back(dir);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // With an empty HOME the joined path would be the relative ".clap", which depends on the current
  // directory.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    dirs.push_back(std::filesystem::path(home) / ".clap");
  dirs.emplace_back("/usr/lib/clap");
  return dirs;
}

namespace {

// An inode number is unique only within its device, so both are needed to recognise a file. The
// defaulted ordering lets std::set hold the pair.
struct FileId {
  dev_t device;
  ino_t inode;
  friend auto operator<=>(const FileId&, const FileId&) = default;
};

// stat follows symbolic links, so a link and its target get the same id, and a dangling link gives
// nothing. The caller also reads the file type from st.
std::optional<FileId> file_id(const std::filesystem::path& p, struct stat& st) {
  if (stat(p.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// The two sets live as long as the search, so duplicates are recognised across all starting
// folders and not just within one.
class BundleSearch {
 public:
  explicit BundleSearch(std::uint32_t max_depth) : max_depth_(max_depth) {}

  void walk(const std::filesystem::path& dir, std::uint32_t depth) {
    struct stat st {};
    const std::optional<FileId> id = file_id(dir, st);
    // A folder already visited is skipped, which ends symbolic link loops and makes overlapping
    // starting folders harmless.
    if (!id || !S_ISDIR(st.st_mode) || !seen_dirs_.insert(*id).second) return;
    // Names are collected first because directory order is unspecified; sorting makes the result
    // repeatable, including which of two paths to one file is kept. A read error ends the listing
    // but keeps the names read so far.
    std::vector<std::filesystem::path> entries;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, std::filesystem::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
      entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    for (const std::filesystem::path& entry : entries) {
      struct stat est {};
      const std::optional<FileId> eid = file_id(entry, est);
      if (!eid) continue;
      // The extension is tested before the type, so a folder named x.clap is neither listed nor
      // entered.
      if (entry.extension() == ".clap") {
        // A bundle is never searched inside, whatever it holds.
        if (S_ISREG(est.st_mode) && seen_files_.insert(*eid).second) found.push_back(entry);
      } else if (S_ISDIR(est.st_mode) && depth < max_depth_) {
        // Starting folders have depth 0. With max_depth 2, folders two levels below them are still
        // read; with 0 only the starting folders are.
        walk(entry, depth + 1);
      }
    }
  }

  std::vector<std::filesystem::path> found;

 private:
  std::uint32_t max_depth_;
  std::set<FileId> seen_dirs_;
  std::set<FileId> seen_files_;
};

}  // namespace

std::vector<std::filesystem::path> find_clap_bundles(std::span<const std::filesystem::path> dirs,
                                                     std::uint32_t max_depth) {
  BundleSearch search(max_depth);
  for (const std::filesystem::path& dir : dirs) search.walk(dir, 0);
  return std::move(search.found);
}

namespace {

// A descriptor without an id is dropped under either filter, since a CLAP factory creates plug-ins
// by id.
bool accepted(const DescriptorInfo& d, ScanFilter filter) {
  if (d.id.empty()) return false;
  return filter == ScanFilter::All || d.has_feature(CLAP_PLUGIN_FEATURE_INSTRUMENT);
}

}  // namespace

Result<std::vector<PluginRef>> describe_bundle(const std::filesystem::path& bundle, ScanFilter filter) {
  Result<std::shared_ptr<Bundle>> loaded = Bundle::open(bundle);
  if (!loaded) return std::unexpected(loaded.error());
  // A missing factory is a failure, while a factory whose plug-ins are all filtered out gives an
  // empty list and no error.
  if ((*loaded)->factory() == nullptr) return std::unexpected(Failure{HostError::NoFactory, bundle.string()});
  std::vector<PluginRef> out;
  for (DescriptorInfo& d : (*loaded)->descriptors())
    if (accepted(d, filter)) out.push_back(PluginRef{bundle, bundle, std::move(d)});
  return out;
}

// ---- the helper's protocol ------------------------------------------------------------------------

namespace protocol {
namespace {

constexpr char HEX[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The prefix keeps three cases apart: absent is "-", present but empty is "+", and the text "-"
// itself is "+-".
std::string optional_field(const std::optional<std::string>& text) { return text ? "+" + encode(*text) : "-"; }

// The outer optional is empty when the field is malformed, the inner one when the text is absent.
std::optional<std::optional<std::string>> read_optional(std::string_view field) {
  if (field == "-") return std::optional<std::string>();
  if (field.empty() || field.front() != '+') return std::nullopt;
  std::optional<std::string> text = decode(field.substr(1));
  if (!text) return std::nullopt;
  return std::optional<std::string>(std::move(*text));
}

// Returns at least one part: "" gives one empty part and "a,,b" gives three. The parts are views,
// so the text must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::optional<std::uint32_t> number(std::string_view text) {
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end check refuses trailing characters such as "12x"; the error code covers an empty text
  // and values above 4294967295.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string encode(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass
    // the "< 0x20" test, so UTF-8 text would be escaped.
    const auto b = static_cast<unsigned char>(c);
    // Tab and line feed fall under the control bytes, so no encoded text can split a field or a
    // line: a tab becomes "%09". A comma becomes "%2C", which keeps the feature list separable.
    if (b < 0x20 || b == 0x7F || c == '%' || c == ',') {
      out += '%';
      out += HEX[b >> 4];
      out += HEX[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two digits must follow the '%'. For "%4" the size is 2 and i + 2 is 2, so it is refused
    // before text[i + 2] is read.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Writes exactly ten tab-separated fields; parse_line checks that count and reads them by
// position, so both must change together.
std::string plugin_line(const std::filesystem::path& bundle, const DescriptorInfo& d) {
  std::string features;
  for (const std::string& f : d.features) {
    if (!features.empty()) features += ',';
    features += encode(f);
  }
  return "plugin\t" + encode(bundle.string()) + "\t" + encode(d.id) + "\t" + encode(d.name) + "\t" +
         optional_field(d.vendor) + "\t" + optional_field(d.version) + "\t" + optional_field(d.description) + "\t" +
         optional_field(d.url) + "\t" + features + "\t" + std::to_string(d.clap_version.major) + "." +
         std::to_string(d.clap_version.minor) + "." + std::to_string(d.clap_version.revision);
}

std::string done_line(const std::filesystem::path& bundle, const std::optional<std::string>& error) {
  std::string line = "done\t" + encode(bundle.string());
  return error ? line + "\terror\t" + encode(*error) : line + "\tok";
}

std::optional<Line> parse_line(std::string_view text) {
  const std::vector<std::string_view> f = split(text, '\t');
  Line line;
  // Both kinds of line have at least three fields, so f[1] and f[2] exist from here on.
  if (f.size() < 3) return std::nullopt;
  std::optional<std::string> bundle = decode(f[1]);
  if (!bundle) return std::nullopt;
  line.bundle = std::move(*bundle);
  if (f[0] == "done") {
    line.kind = Line::Kind::Done;
    if (f.size() == 3 && f[2] == "ok") return line;
    if (f.size() == 4 && f[2] == "error") {
      line.error = decode(f[3]);
      if (!line.error) return std::nullopt;
      return line;
    }
    return std::nullopt;
  }
  if (f[0] != "plugin" || f.size() != 10) return std::nullopt;
  line.kind = Line::Kind::Plugin;
  DescriptorInfo& d = line.descriptor;
  std::optional<std::string> id = decode(f[2]);
  std::optional<std::string> name = decode(f[3]);
  auto vendor = read_optional(f[4]);
  auto version = read_optional(f[5]);
  auto description = read_optional(f[6]);
  auto url = read_optional(f[7]);
  if (!id || !name || !vendor || !version || !description || !url) return std::nullopt;
  d.id = std::move(*id);
  d.name = std::move(*name);
  d.vendor = std::move(*vendor);
  d.version = std::move(*version);
  d.description = std::move(*description);
  d.url = std::move(*url);
  // Splitting an empty field would yield one empty feature, so a plug-in without features is
  // handled by skipping the loop.
  if (!f[8].empty()) {
    for (const std::string_view feature : split(f[8], ',')) {
      std::optional<std::string> text = decode(feature);
      if (!text) return std::nullopt;
      d.features.push_back(std::move(*text));
    }
  }
  const std::vector<std::string_view> v = split(f[9], '.');
  if (v.size() != 3) return std::nullopt;
  const auto major = number(v[0]), minor = number(v[1]), revision = number(v[2]);
  if (!major || !minor || !revision) return std::nullopt;
  d.clap_version = clap_version_t{*major, *minor, *revision};
  return line;
}

}  // namespace protocol

int scan_helper_main(std::istream& in, std::ostream& out) {
  std::string request;
  // Each request is answered by one flushed done line, on failure too, because the parent waits
  // for it before it sends the next path. The end of the input ends the helper.
  while (std::getline(in, request)) {
    const std::optional<std::string> path = protocol::decode(request);
    if (!path) {
      out << protocol::done_line(request, std::string("malformed request")) << '\n' << std::flush;
      continue;
    }
    Result<std::shared_ptr<Bundle>> bundle = Bundle::open(*path);
    if (!bundle) {
      out << protocol::done_line(*path, bundle.error().message()) << '\n' << std::flush;
      continue;
    }
    if ((*bundle)->factory() == nullptr) {
      out << protocol::done_line(*path, Failure{HostError::NoFactory, {}}.message()) << '\n' << std::flush;
      continue;
    }
    for (const DescriptorInfo& d : (*bundle)->descriptors()) out << protocol::plugin_line(*path, d) << '\n';
    // The reference is dropped before success is reported, so a crash while the bundle is torn
    // down reaches the parent as a failure of this bundle and not of the next.
    bundle->reset();
    out << protocol::done_line(*path, std::nullopt) << '\n' << std::flush;
  }
  return 0;
}

}  // namespace tovix::clap_host
