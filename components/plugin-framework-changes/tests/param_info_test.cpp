// Parameter information that follows the stores: counts, the parameter at each host index, names
// and modules for native and wrapped hosts, the rescans each GUI-context operation asks for, and
// a store broken by a failed replacement.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_gui_context.hpp"
#include "guarded_store.hpp"
#include "tovix/plugin/clap_abi.h"
#include "tovix/plugin_framework_changes/host_params.hpp"
#include "tovix/plugin_framework_changes/param_info.hpp"
#include "tovix/spec/starter.hpp"

namespace tovix::plugin_framework_changes {
namespace {

// Asks DynamicParamInfo the questions a host asks: how many parameters there are, which one sits
// at a host index, and what its name and module are. Between queries the tests replace the stored
// names, modules and visible ids, and the next query must reflect them. A native host sees the
// list cut down to the visible ids. A wrapped host, recognised by its URL, keeps all 213 and
// learns about visibility through the module instead. The last two tests cover stores and reads on
// two threads, and a store whose replacement throws.
constexpr const char* WRAPPER_URL = "https://github.com/free-audio/clap-wrapper";

plugin::HostInfo host_with_url(std::string url) { return plugin::HostInfo{"Host", "Vendor", std::move(url), "1"}; }

// The framework's side of a query, as the framework asks it.
struct Framework {
  // The member order matters: list holds pointers into params, and info is built from list, so
  // each must be constructed after the one it uses.
  TovixParams params;
  std::vector<plugin::ParamEntry> list = params.param_list();
  DynamicParamInfo info;
  explicit Framework(const plugin::HostInfo& host) : info(host, list) {}

  std::uint32_t all() const { return static_cast<std::uint32_t>(list.size()); }
  std::uint32_t count() { return info.count(all()); }

  struct Shown {
    std::string id;
    std::string name;
    std::string module;
  };
  // Count and index lookup are separate reads, so another thread may replace the visible list
  // between them. The lookup can then come back empty even though the index passed the first
  // check, and the caller gets nullopt.
  std::optional<Shown> at(std::uint32_t host_index) {
    if (host_index >= count()) return std::nullopt;
    const std::optional<std::uint32_t> index = info.param_at(host_index, all());
    if (!index || *index >= all()) return std::nullopt;
    const plugin::ParamEntry& e = list[*index];
    // Name and module go in with the parameter's own values, and describe overwrites them only
    // where it has something to say. That is why a parameter without a stored name still shows its
    // label.
    std::string name = e.param->name();
    std::string module = e.group;
    info.describe(plugin::ParamView{&e, *index, plugin::param_hash(e.id)}, name, module);
    return Shown{e.id, name, module};
  }
  // Searches only what the host can see, so on a native host a hidden parameter gives nullopt.
  // Tests that dereference the result directly must ask for a visible id.
  std::optional<Shown> by_id(std::string_view id) {
    for (std::uint32_t i = 0; i < count(); ++i)
      if (std::optional<Shown> s = at(i); s && s->id == id) return s;
    return std::nullopt;
  }
};

// The five shell slots followed by one macro, so macro_03 lands at host index 5 on a native host,
// although its place in the full list is 7.
const std::vector<std::string> VISIBLE{"bypass", "input_gain_db", "output_gain_db", "mix", "width", "macro_03"};

TEST(ParamInfo, WrappedHostsAreToldByTheirUrl) {
  struct Case {
    std::optional<std::string_view> url;
    bool wrapped;
  };
  // The match is a case-sensitive substring search. The last case contains the marker but ends in
  // a byte that is never valid in UTF-8, and such a URL counts as not wrapped.
  for (const Case& c : {Case{WRAPPER_URL, true}, Case{"clap-wrapper", true}, Case{"x clap-wrapper y", true},
                        Case{"https://github.com/free-audio/CLAP-wrapper", false}, Case{"https://example.org", false},
                        Case{"", false}, Case{std::nullopt, false}, Case{"clap-wrapper\xff", false}}) {
    EXPECT_EQ(DynamicParamInfo::host_is_clap_wrapper(c.url), c.wrapped) << (c.url ? *c.url : "(none)");
  }
  // The host's name is not consulted.
  EXPECT_FALSE(DynamicParamInfo(plugin::HostInfo{"clap-wrapper", "", "https://example.org", ""}, {}).wrapped_host());
}

TEST(ParamInfo, BeforeAnyStoreEveryHostSeesAllParameters) {
  for (const char* url : {"https://example.org", WRAPPER_URL}) {
    Framework f(host_with_url(url));
    EXPECT_EQ(f.count(), 213u);
    for (std::uint32_t i = 0; i < 213; ++i) {
      const auto shown = f.at(i);
      ASSERT_TRUE(shown);
      EXPECT_EQ(shown->id, wire::SLOTS[i].name);
      EXPECT_EQ(shown->name, wire::SLOTS[i].label);
    }
    EXPECT_FALSE(f.at(213));
  }
}

TEST(ParamInfo, NativeHostSeesTheVisibleList) {
  Framework f(host_with_url("https://example.org"));
  // Covers three kinds of entry: a usable name, an id that no parameter has, and an empty name
  // that must not blank the label.
  f.info.store_param_display_names({{"macro_03", "Tone"}, {"nope", "Ignored"}, {"mix", ""}});
  f.info.store_visible_params(VISIBLE);
  f.info.store_param_modules({{"macro_03", "Filter"}});
  EXPECT_EQ(f.count(), 6u);
  const auto fifth = f.at(5);
  ASSERT_TRUE(fifth);
  EXPECT_EQ(fifth->id, "macro_03");
  EXPECT_EQ(fifth->name, "Tone");
  EXPECT_EQ(fifth->module, "Filter");
  EXPECT_EQ(f.at(3)->name, "Mix");  // an empty name is skipped
  EXPECT_EQ(f.at(3)->module, "");
  EXPECT_FALSE(f.at(6));
  // The lookup checks the visible list itself, even when the total passed in is 213, so it does
  // not depend on the caller asking for the count first.
  EXPECT_FALSE(f.info.param_at(6, 213));
  // Unknown ids are skipped in the list too.
  f.info.store_visible_params(std::vector<std::string>{"nope", "width"});
  // The unknown id takes up no index: width moves to 0, so count and lookup agree.
  EXPECT_EQ(f.count(), 1u);
  EXPECT_EQ(f.at(0)->id, "width");
  // An empty list shows everything again.
  f.info.store_visible_params({});
  EXPECT_EQ(f.count(), 213u);
}

TEST(ParamInfo, WrappedHostFilesParametersByFamilyAndVisibility) {
  Framework f(host_with_url(WRAPPER_URL));
  // No visible list: families by id; shell slots at the top level.
  for (const auto& [id, module] : std::vector<std::pair<std::string, std::string>>{
           {"macro_07", "Macros"}, {"depth_12", "Depths"}, {"selector_02", "Selectors"}, {"toggle_08", "Toggles"},
           {"bypass", ""}, {"width", ""}}) {
    EXPECT_EQ(f.by_id(id)->module, module) << id;
  }
  f.info.store_visible_params(VISIBLE);
  EXPECT_EQ(f.count(), 213u);
  EXPECT_EQ(f.at(0)->id, "bypass");  // list order, not visible order
  // Once a visible list exists, the family rule no longer applies: a visible macro sits at the top
  // level instead of under "Macros", and hidden ones go to "Unused".
  EXPECT_EQ(f.by_id("macro_03")->module, "");
  EXPECT_EQ(f.by_id("macro_04")->module, "Unused");
  EXPECT_EQ(f.by_id("toggle_01")->module, "Unused");
  EXPECT_EQ(f.by_id("bypass")->module, "");
  f.info.store_param_modules({{"macro_03", "Filter"}});
  // A stored module wins over the top-level placement.
  EXPECT_EQ(f.by_id("macro_03")->module, "Filter");
}

// A parameter's own group comes before the family rule.
TEST(ParamInfo, OwnGroupBeforeFamily) {
  plugin::FloatParam p{plugin::FloatParamSettings{.name = "M"}};
  // Both entries share one parameter, so the group is the only thing besides the id that can make
  // their modules differ.
  const std::vector<plugin::ParamEntry> list{{"macro_01", &p, "Mine"}, {"macro_02", &p, ""}};
  DynamicParamInfo info(host_with_url(WRAPPER_URL), list);
  std::string name = "M";
  std::string module = "Mine";
  info.describe(plugin::ParamView{&list[0], 0, plugin::param_hash("macro_01")}, name, module);
  EXPECT_EQ(module, "Mine");
  // Reset to the second entry's own group, as Framework::at does, since the previous call left
  // "Mine" in it.
  module = "";
  info.describe(plugin::ParamView{&list[1], 1, plugin::param_hash("macro_02")}, name, module);
  EXPECT_EQ(module, "Macros");
}

TEST(ParamInfo, GuiContextOperationsStoreThenTellTheFramework) {
  for (const bool wrapped : {false, true}) {
    Framework f(host_with_url(wrapped ? WRAPPER_URL : "https://example.org"));
    test::FakeGuiContext context;
    f.info.set_param_display_names(context, {{"macro_03", "Tone"}});
    EXPECT_EQ(context.list_changes, 1);
    EXPECT_EQ(f.by_id("macro_03")->name, "Tone");  // stored before the framework hears of it
    f.info.set_visible_params(context, VISIBLE);
    f.info.set_param_modules(context, {{"macro_03", "Filter"}});
    // Which rescan the host gets is the framework's to decide.
    EXPECT_EQ(context.list_changes, 3);
    EXPECT_TRUE(context.rescans.empty());
    EXPECT_EQ(f.by_id("macro_03")->name, "Tone");
    // The same three stores leave the wrapped host's count unchanged and shrink only the native
    // one.
    EXPECT_EQ(f.count(), wrapped ? 213u : 6u);
  }
}

// An editor thread pushes surfaces and value formats while the host's main thread reads
// parameter information and value texts (run under ThreadSanitizer once).
TEST(ParamInfo, StoresAndReadersOnTwoThreads) {
  Framework f(host_with_url("https://example.org"));
  std::atomic<bool> stop{false};
  // The thread works on f and stop by reference, so it must be joined before either goes out of
  // scope.
  std::thread editor([&] {
    // Local to this thread because the fake has no locking of its own.
    test::FakeGuiContext context;
    spec::TovixSpec s = spec::empty_shell("fx");
    spec::ControlBinding b;
    b.slot = wire::HostSlot::Macro03;
    b.label = "Tone";
    for (int i = 0; i < 200; ++i) {
      b.label = i % 2 == 0 ? "Tone" : "Colour";
      s.controls.bindings = {b};
      f.params.set_value_formats_from_spec(s);
      f.info.set_param_display_names(context, {{"macro_03", b.label}});
      // Every third pass clears the list, so the count flips between 213 and 6 while the main
      // thread is reading.
      f.info.set_visible_params(context, i % 3 == 0 ? std::vector<std::string>{} : VISIBLE);
      f.info.set_param_modules(context, {{"macro_03", "Filter"}});
    }
    stop.store(true);
  });
  std::size_t reads = 0;
  while (!stop.load()) {
    // Eight indices reach past the six visible ones, so 6 and 7 move in and out of range during
    // the run and may give nothing.
    for (std::uint32_t i = 0; i < 8; ++i) {
      if (const auto shown = f.at(i)) reads += shown->name.size();
    }
    reads += f.params.float_param(wire::HostSlot::Macro03).value_to_text(0.5f).size();
  }
  editor.join();
  EXPECT_GT(reads, 0u);
}

TEST(ParamInfo, AStoreBrokenPartWayStaysEmpty) {
  detail::GuardedStore<std::map<int, std::string>> store;
  store.replace([](std::map<int, std::string>& m) { m[1] = "one"; });
  EXPECT_EQ(store.read([](const auto& m) { return m.size(); }), 1u);
  // The throw comes after one insertion, which leaves the map half changed. The exception does not
  // leave replace; the store is marked broken and reads as empty, so neither the new entry nor the
  // old "one" is seen.
  store.replace([](std::map<int, std::string>& m) {
    m[2] = "two";
    throw std::bad_alloc();
  });
  EXPECT_TRUE(store.broken());
  EXPECT_EQ(store.read([](const auto& m) { return m.size(); }), 0u);
  store.replace([](std::map<int, std::string>& m) { m[3] = "three"; });  // discarded
  EXPECT_EQ(store.read([](const auto& m) { return m.size(); }), 0u);
}

}  // namespace
}  // namespace tovix::plugin_framework_changes
