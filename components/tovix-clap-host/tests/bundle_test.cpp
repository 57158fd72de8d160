/*
 * Loads the test plug-in through Bundle and checks what a host gets from it: descriptor data by
 * index, raw descriptors by id, and instances that hold on to the shared bundle. The failure paths
 * are covered next to it, from files that do not load to an unknown plug-in id. The last test
 * needs no bundle and feeds text_from_plugin directly.
 */
#include "tovix/clap_host/bundle.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "fixture.hpp"

namespace tovix::clap_host {
namespace {

TEST(Bundle, ListsEveryPluginOfTheFactoryWithItsDescriptor) {
  const auto bundle = test::test_bundle();
  ASSERT_NE(bundle, nullptr);
  ASSERT_EQ(bundle->plugin_count(), 2u);
  const std::vector<DescriptorInfo> d = bundle->descriptors();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].id, "org.tovix.test.fx");
  EXPECT_EQ(d[0].name, "Tovix Test FX");
  EXPECT_EQ(d[0].vendor, "Tovix");
  EXPECT_EQ(d[0].version, "0.2.6");
  EXPECT_EQ(d[0].features, (std::vector<std::string>{"audio-effect", "stereo", "mono"}));
  EXPECT_EQ(d[0].manual_url, std::nullopt);  // NULL, not empty
  EXPECT_EQ(d[0].support_url, std::nullopt);
  EXPECT_EQ(d[0].clap_version.minor, 2u);
  EXPECT_EQ(d[0].clap_version.revision, 10u);
  EXPECT_EQ(d[1].id, "org.tovix.test.synth");
  EXPECT_TRUE(d[1].has_feature("instrument"));
  // The descriptor announces the CLAP version its plug-in asks for.
  EXPECT_EQ(d[1].clap_version.revision, 2u);
  // With two plug-ins the valid indices are 0 and 1, so 2 is the first past the end.
  EXPECT_EQ(bundle->descriptor(2), std::nullopt);
  EXPECT_EQ(bundle->find("org.tovix.nothing"), nullptr);
}

TEST(Bundle, EntryToleratesRepeatedInitAndKeepsDescriptorsAcrossInstances) {
  const auto first = test::test_bundle();
  auto second = test::test_bundle();  // a second init of the same file
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The raw pointer is kept, not a copy of its contents, so the comparison after the reset also
  // shows that the descriptor has not moved.
  const clap_plugin_descriptor_t* a = first->find(test::FX);
  second.reset();  // one deinit: the other holder still works
  EXPECT_EQ(first->find(test::FX), a);
  EXPECT_EQ(first->plugin_count(), 2u);
  auto x = Instance::create(first, test::SYNTH);
  auto y = Instance::create(first, test::SYNTH);
  ASSERT_TRUE(x && y);
  EXPECT_EQ((*x)->plugin()->desc, (*y)->plugin()->desc);
  EXPECT_EQ((*x)->descriptor().name, "Tovix Test Synth");
  // Only the plug-in factory is offered.
  EXPECT_EQ(first->entry().get_factory("clap.something-else"), nullptr);
}

TEST(Bundle, FilesThatAreNoBundlesAreRefusedWithTheirReason) {
  const std::string text_file = (test::scratch_dir() / "not_a_bundle.clap").string();
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // Bundle::open looks at it.
  std::ofstream(text_file) << "not an ELF object";
  struct Case {
    std::string path;
    HostError error;
  };
  const Case cases[] = {{text_file, HostError::OpenFailed}, {"/nonexistent/x.clap", HostError::OpenFailed}};
  for (const Case& c : cases) {
    const auto r = Bundle::open(c.path);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().error, c.error);
    EXPECT_FALSE(r.error().detail.empty());
  }
  const auto created = Instance::create(test::test_bundle(), "org.tovix.nothing");
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().message(), "no plug-in with this id: org.tovix.nothing");
}

TEST(Bundle, PluginTextsAreBoundedAndMadeValidUtf8) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Valid sequences pass unchanged, while malformed input gets one U+FFFD per byte, not per
  // sequence: the cut "\xE2\x82" turns into two and the three-byte surrogate into three.
  const Case cases[] = {{"plain", "plain"},
                        {"caf\xC3\xA9", "caf\xC3\xA9"},
                        {"bad \xFF end", "bad \xEF\xBF\xBD end"},
                        {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
                        {"over \xC0\xAF", "over \xEF\xBF\xBD\xEF\xBF\xBD"},
                        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}};
  for (const Case& c : cases) EXPECT_EQ(text_from_plugin(c.in), c.out) << c.in;
  EXPECT_EQ(text_from_plugin(nullptr), "");
  // The second argument bounds how much is read: three of the six characters are kept.
  EXPECT_EQ(text_from_plugin("abcdef", 3), "abc");
}

}  // namespace
}  // namespace tovix::clap_host
