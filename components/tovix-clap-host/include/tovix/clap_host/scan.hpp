// Finding CLAP plug-ins on this machine.
//
// What it offers:
// - `clap_search_dirs`: the Linux CLAP folders in search order: each directory of `CLAP_PATH`
//   (separated by ':'), then `~/.clap` (when HOME is set), then `/usr/lib/clap`.
// - `find_clap_bundles`: every file named `*.clap` below the given folders, searched recursively
//   (to a depth limit, directory loops skipped, each file once), sorted within each folder.
// - `describe_bundle`: loads one bundle in this process and lists its plug-ins as `PluginRef`s,
//   optionally instruments only (descriptors whose features contain "instrument").
// - `scan_isolated`: the same for many bundles, but inside a helper process (`tovix-clap-scan`),
//   so that a bundle that crashes or hangs while loading only costs a failure entry: the helper
//   is restarted for the remaining bundles, and one that takes longer than the timeout is killed.
// - `scan_helper_main`: the helper's body: reads bundle paths (one per line, percent-encoded) and
//   answers with one line per plug-in and one closing line per bundle (see scan.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "tovix/clap_host/bundle.hpp"

namespace tovix::clap_host {

struct PluginRef {
  std::filesystem::path bundle;  // the .clap entry that was found
  std::filesystem::path binary;  // the file to load (on Linux the bundle itself)
  DescriptorInfo descriptor;
};

enum class ScanFilter : std::uint8_t { All, InstrumentsOnly };

[[nodiscard]] std::vector<std::filesystem::path> clap_search_dirs();
[[nodiscard]] std::vector<std::filesystem::path> find_clap_bundles(std::span<const std::filesystem::path> dirs,
                                                                   std::uint32_t max_depth = 8);

[[nodiscard]] Result<std::vector<PluginRef>> describe_bundle(const std::filesystem::path& bundle, ScanFilter filter);

struct ScanFailure {
  std::filesystem::path bundle;
  std::string reason;
};

struct ScanReport {
  std::vector<PluginRef> plugins;  // in bundle order, then factory order
  std::vector<ScanFailure> failures;
};

struct IsolatedScanOptions {
  std::filesystem::path helper;  // the tovix-clap-scan program; empty: `default_scan_helper()`
  std::chrono::milliseconds timeout_per_bundle{10'000};
  ScanFilter filter = ScanFilter::All;
};

// Fails only when the helper cannot be started at all.
[[nodiscard]] Result<ScanReport> scan_isolated(std::span<const std::filesystem::path> bundles,
                                               const IsolatedScanOptions& options = {});

// `tovix-clap-scan` beside the running program, else where the build put it.
[[nodiscard]] std::filesystem::path default_scan_helper();

// The helper program: returns its exit status.
int scan_helper_main(std::istream& in, std::ostream& out);

}  // namespace tovix::clap_host
