/*
 * Names and creates what a rendezvous needs on disk, and makes and compares its tokens. A
 * descriptor path joins the home directory, the process id and a hashed nonce; files that belong
 * to it take the same stem through sibling_path.
 */
#include "tovix/mcp_rendezvous/paths.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "tovix/numeric/siphash.hpp"

namespace tovix::mcp_rendezvous {

namespace fs = std::filesystem;

namespace {

fs::path home_dir() {
  if (const char* home = std::getenv("HOME")) return fs::path(home);
  if (const char* profile = std::getenv("USERPROFILE")) return fs::path(profile);
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : tmp;
}

template <class T>
void put_le(std::uint8_t* out, T value, std::size_t bytes) {
  // Lowest byte first whatever the host's order: 0x1234 in 4 bytes becomes 34 12 00 00.
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

fs::path tovix_home_dir() { return home_dir() / ".tovix"; }

fs::path instances_dir() { return tovix_home_dir() / "instances"; }

std::uint32_t image_nonce_of(std::uint32_t pid, std::uint64_t function_address, unsigned __int128 epoch_ns) noexcept {
  // The 4 + 8 + 16 bytes are packed without padding, so equal inputs hash alike.
  std::array<std::uint8_t, 28> bytes{};
  put_le(bytes.data(), pid, 4);
  put_le(bytes.data() + 4, function_address, 8);
  put_le(bytes.data() + 12, epoch_ns, 16);
  return static_cast<std::uint32_t>(numeric::siphash13(bytes));
}

std::uint32_t image_nonce() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before 1970 gives a negative count, taken as 0 so that it does not wrap to a huge
  // unsigned value.
  const unsigned __int128 epoch_ns = ns > 0 ? static_cast<unsigned __int128>(ns) : 0;
  const auto address = reinterpret_cast<std::uint64_t>(&image_nonce_of);
  return image_nonce_of(static_cast<std::uint32_t>(::getpid()), address, epoch_ns);
}

std::string descriptor_file_name(std::uint32_t pid, std::uint32_t nonce) {
  std::array<char, 32> buf{};
  // Process 42 with nonce 0xab gives 42-000000ab.json. The longest name has 24 characters, so the
  // buffer cannot truncate it.
  std::snprintf(buf.data(), buf.size(), "%u-%08x.json", pid, nonce);
  return buf.data();
}

fs::path image_rendezvous_path() {
  // Kept from the first call: image_nonce reads the clock, so computing it again would yield
  // another name.
  static const fs::path path =
      instances_dir() / descriptor_file_name(static_cast<std::uint32_t>(::getpid()), image_nonce());
  return path;
}

void touch_descriptor(const fs::path& descriptor) noexcept {
  (void)::utimensat(AT_FDCWD, descriptor.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
}

fs::path sibling_path(const fs::path& descriptor, std::string_view extension) {
  fs::path out = descriptor;
  // The dot is supplied here: 42-000000ab.json with "sock" becomes 42-000000ab.sock.
  out.replace_extension(fs::path(std::string(extension)));
  return out;
}

std::expected<std::string, IoError> new_token() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    // A call may deliver fewer bytes than asked, so each pass fills only the rest.
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string token;
  token.reserve(32);
  for (std::uint8_t b : bytes) {
    token.push_back(HEX[b >> 4]);
    token.push_back(HEX[b & 0xf]);
  }
  return token;
}

bool tokens_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  // Differences gather without an early exit, so the running time does not show where the first
  // mismatch lies; volatile keeps the compiler from adding one.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  return diff == 0;
}

std::error_code create_private_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  const fs::path parent = dir.parent_path();
  // The root is its own parent; without the second test the recursion would not end there.
  if (!parent.empty() && parent != dir) {
    if (std::error_code up = create_private_dirs(parent)) return up;
  }
  // EEXIST is accepted because another process may have created the directory since the check
  // above; the next line then rejects a plain file of that name.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::error_code(errno, std::generic_category());
  if (!fs::is_directory(dir, ec)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

}  // namespace tovix::mcp_rendezvous
