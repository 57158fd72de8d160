// A host that is not ours: the plug-in scanner of the qtractor package loads the test bundle,
// creates and initialises each plug-in of its factory, and lists the ones that work.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "support/qtractor_scan.hpp"

namespace tovix::clap_host {
namespace {

namespace fs = std::filesystem;
using test_support::qtractor_scan;
using test_support::qtractor_scanner;

TEST(OutsideHost, QtractorScannerListsEveryPluginOfTheTestBundle) {
  ASSERT_FALSE(qtractor_scanner().empty()) << "qtractor_plugin_scan not found: install qtractor (scripts/setup.sh)";
  const fs::path not_a_bundle = test::scratch_dir() / "qtractor_not_a_bundle.clap";
  std::ofstream(not_a_bundle) << "plain text";
  const auto output = qtractor_scan({TOVIX_TEST_PLUGIN, not_a_bundle}, test::scratch_dir());
  ASSERT_TRUE(output.has_value()) << "the scanner did not finish cleanly";
  std::vector<std::string> lines;
  std::istringstream stream(*output);
  for (std::string line; std::getline(stream, line);)
    if (line.starts_with("CLAP|")) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << *output;
  // CLAP|name|audio ins:outs|midi ins:outs|params|flags|file|index|id hash
  EXPECT_TRUE(lines[0].starts_with("CLAP|Tovix Test FX|2:2|0:0|")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("CLAP|Tovix Test Synth|0:2|1:1|")) << lines[1];
  EXPECT_NE(lines[0].find("GUI"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("|" + std::string(TOVIX_TEST_PLUGIN) + "|0|"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("|" + std::string(TOVIX_TEST_PLUGIN) + "|1|"), std::string::npos) << lines[1];
  EXPECT_EQ(output->find(not_a_bundle.string() + "|"), std::string::npos);
}

}  // namespace
}  // namespace tovix::clap_host
