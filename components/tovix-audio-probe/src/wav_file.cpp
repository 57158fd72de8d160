// Reading a WAV file named by a user: bounded in size and never blocking on what is not a file.
#include <cerrno>
#include <system_error>
#include <vector>

#include "tovix/audio_probe/sample.hpp"
#include "tovix/mcp_rendezvous/regular_file.hpp"

namespace tovix::audio_probe {

// Loads the whole file into memory first and then hands the finished buffer to load_wav, whose
// result, sample or parse error, goes back unchanged. The switch below deals with read faults
// alone.
std::expected<dsp_ir::SampleBuffer, SampleError> load_wav_file(const std::filesystem::path& path,
                                                              std::uint64_t max_bytes) {
  auto bytes = mcp_rendezvous::read_regular_file<std::vector<std::uint8_t>>(path, max_bytes);
  if (bytes) return load_wav(*bytes);
  const mcp_rendezvous::FileReadError& e = bytes.error();
  switch (e.fault) {
    // The operating system's own code is passed on, so a caller can still tell one failed open or
    // read from another.
    case mcp_rendezvous::FileReadFault::Os: return std::unexpected(SampleError::io(e.os.code));
    case mcp_rendezvous::FileReadFault::NulInName:
      return std::unexpected(SampleError::io(std::make_error_code(std::errc::invalid_argument)));
    case mcp_rendezvous::FileReadFault::Directory:
      return std::unexpected(SampleError::io(std::make_error_code(std::errc::is_a_directory)));
    case mcp_rendezvous::FileReadFault::NotRegular: return std::unexpected(SampleError::not_regular_file());
    // Leaves the switch for the return after it, which puts both the file's size and the limit
    // into the error.
    case mcp_rendezvous::FileReadFault::TooLarge: break;
  }
  return std::unexpected(SampleError::too_large(e.size, max_bytes));
}

}  // namespace tovix::audio_probe
