// The host parameter surface as a CLAP host meets it: a test-only bundle (test-bundle/) loaded
// through the host library, with its descriptor, its 213 parameters, the persisted session field,
// parameter information that follows the session's spec, and rescans from an editor thread.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tovix/clap_host/bundle.hpp"
#include "tovix/clap_host/instance.hpp"
#include "tovix/json/unicode.hpp"
#include "tovix/plugin/state.hpp"
#include "tovix/plugin_framework_changes/descriptor.hpp"
#include "tovix/plugin_framework_changes/host_params.hpp"
#include "tovix/spec/starter.hpp"

namespace tovix::plugin_framework_changes {
namespace {

using namespace std::chrono_literals;
using clap_host::Instance;
using wire::HostSlot;

constexpr const char* WRAPPER_URL = "https://github.com/free-audio/clap-wrapper";

std::shared_ptr<clap_host::Bundle> bundle() {
  auto b = clap_host::Bundle::open(TOVIX_TEST_SURFACE_PLUGIN);
  if (!b) ADD_FAILURE() << b.error().message();
  return b ? *b : nullptr;
}

std::unique_ptr<Instance> instance(std::string url = "https://tovix.invalid/") {
  clap_host::HostIdentity identity;
  identity.url = std::move(url);
  auto i = Instance::create(bundle(), INSTRUMENT_ID, identity);
  if (!i) ADD_FAILURE() << i.error().message();
  return i ? std::move(*i) : nullptr;
}

void expect_no_violations(const Instance& i) {
  for (const std::string& v : i.violations()) ADD_FAILURE() << "host rule broken: " << v;
}

// An effect spec with bindings on lowpass arguments: `label` on macro_03 (cutoff), "Res" on
// macro_05 (q) when `both`.
spec::TovixSpec bound_spec(const std::string& label, bool both, std::optional<std::string> node_name = std::nullopt) {
  node_graph::NodeGraph g;
  const auto lp = g.add_node_full("lowpass_hz", {{"cutoff_hz", 500.0}, {"q", 0.7}}, {});
  if (node_name) g.node(lp)->name = node_name;
  g.bind_param(lp, "cutoff_hz", wire::SlotWire{HostSlot::Macro03, 0});
  g.bind_param(lp, "q", wire::SlotWire{HostSlot::Macro05, 0});
  spec::TovixSpec s = spec::assemble("t", spec::TovixFamily::Utility, g);
  const auto add = [&](HostSlot slot, std::string text) {
    spec::ControlBinding b;
    b.slot = slot;
    b.label = std::move(text);
    spec::ParamTarget t;
    t.node_id = spec::SpecNodeId("fx");
    t.param = wire::SlotWire{slot, 0};
    t.min = 20.0;
    t.max = 20000.0;
    t.arg = slot == HostSlot::Macro03 ? "cutoff_hz" : "q";
    b.targets = {t};
    s.controls.bindings.push_back(b);
  };
  add(HostSlot::Macro03, label);
  if (both) add(HostSlot::Macro05, "Res");
  return s;
}

// A host state whose session field holds the spec's text.
std::vector<std::uint8_t> state_with(const spec::TovixSpec& s) {
  const std::string text = spec::spec_to_text(s);
  plugin::StateRecord record;
  record.version = std::string(TOVIX_VERSION);
  record.fields.emplace(SESSION_FIELD_KEY, session_field_text(std::vector<std::uint8_t>(text.begin(), text.end())));
  const std::string encoded = plugin::encode_state(record);
  return {encoded.begin(), encoded.end()};
}

const clap_host::ParamInfo* find(const std::vector<clap_host::ParamInfo>& params, std::string_view id) {
  for (const auto& p : params)
    if (p.id == plugin::param_hash(id)) return &p;
  return nullptr;
}

std::vector<std::string> ids_of(const std::vector<clap_host::ParamInfo>& params) {
  std::vector<std::string> out;
  for (const auto& p : params) {
    for (const wire::SlotSpec& row : wire::SLOTS)
      if (plugin::param_hash(row.name) == p.id) out.emplace_back(row.name);
  }
  return out;
}

TEST(Bundle, Descriptor) {
  const auto b = bundle();
  ASSERT_TRUE(b);
  ASSERT_EQ(b->plugin_count(), 1u);
  const auto d = b->descriptor(0);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->id, "dev.tovix.ai_synth");
  EXPECT_TRUE(d->id.ends_with(".ai_synth"));
  EXPECT_EQ(d->name, "Tovix Synth");
  EXPECT_EQ(d->vendor, "Tovix");
  EXPECT_EQ(d->version, "0.2.6");
  EXPECT_EQ(d->description, "AI-assisted tovix graph host (prototype)");
  EXPECT_TRUE(d->url && !d->url->empty());
  EXPECT_FALSE(d->manual_url);
  EXPECT_FALSE(d->support_url);
  EXPECT_EQ(d->features, (std::vector<std::string>{"instrument", "synthesizer", "stereo"}));
  EXPECT_EQ(d->clap_version.major, 1u);
  EXPECT_EQ(d->clap_version.minor, 2u);
  EXPECT_EQ(d->clap_version.revision, 2u);

  const auto first = instance();
  const auto second = instance();
  ASSERT_TRUE(first && second);
  const clap_host::DescriptorInfo& a = first->descriptor();
  const clap_host::DescriptorInfo& c = second->descriptor();
  EXPECT_EQ(std::tie(a.id, a.name, a.vendor, a.url, a.version, a.description, a.features),
            std::tie(c.id, c.name, c.vendor, c.url, c.version, c.description, c.features));
}

TEST(Bundle, ParametersBeforeAnySurface) {
  for (const char* url : {"https://tovix.invalid/", WRAPPER_URL}) {
    const auto synth = instance(url);
    ASSERT_TRUE(synth);
    const std::vector<clap_host::ParamInfo> params = synth->params();
    ASSERT_EQ(params.size(), 213u);
    for (std::size_t i = 0; i < params.size(); ++i) {
      const wire::SlotSpec& row = wire::SLOTS[i];
      EXPECT_EQ(params[i].id, plugin::param_hash(row.name));
      EXPECT_EQ(params[i].name, row.label);
      EXPECT_EQ(params[i].min_value, 0.0);
      EXPECT_EQ(params[i].max_value, 1.0);
      EXPECT_EQ(params[i].default_value, static_cast<double>(row.default_value));
      EXPECT_EQ(params[i].flags, static_cast<clap_param_info_flags>(CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_MODULATABLE));
    }
    const bool wrapped = std::string_view(url) == WRAPPER_URL;
    EXPECT_EQ(find(params, "macro_07")->module, wrapped ? "Macros" : "");
    EXPECT_EQ(find(params, "bypass")->module, "");
    // Value texts through the host.
    const clap_id gain = plugin::param_hash("input_gain_db");
    EXPECT_EQ(synth->param_value_text(gain, 0.5), std::optional<std::string>("+0.0 dB"));
    EXPECT_EQ(synth->param_text_value(gain, "+6 dB"), std::optional<double>(0.625));
    EXPECT_EQ(synth->param_value_text(plugin::param_hash("mix"), 0.5), std::optional<std::string>("50%"));
    expect_no_violations(*synth);
  }
}

TEST(Bundle, SessionFieldAndSurfaceThroughTheHost) {
  const auto synth = instance();
  ASSERT_TRUE(synth);
  const spec::TovixSpec s = bound_spec("Tone", true);
  ASSERT_TRUE(synth->load_state(state_with(s)));
  EXPECT_EQ(synth->params().size(), 213u);  // the plug-in reads the state when it activates
  synth->requests().param_rescan_flags.store(0);
  synth->requests().param_rescans.store(0);
  // Activation stores the surface; the host hears of the new list before the instance is active.
  ASSERT_TRUE(synth->activate(48000.0, 1, 256));
  synth->run_main_thread();
  EXPECT_EQ(synth->requests().param_rescans.load(), 1u);
  EXPECT_EQ(synth->requests().param_rescan_flags.load(), static_cast<std::uint32_t>(CLAP_PARAM_RESCAN_ALL));
  EXPECT_FALSE(synth->requests().restart.load());

  const std::vector<clap_host::ParamInfo> params = synth->params();
  EXPECT_EQ(ids_of(params), (std::vector<std::string>{"bypass", "input_gain_db", "output_gain_db", "mix", "width",
                                                      "macro_03", "macro_05"}));
  EXPECT_EQ(params[5].name, "Tone");
  EXPECT_EQ(params[5].module, "Lowpass");
  EXPECT_EQ(params[6].name, "Res");
  EXPECT_EQ(params[0].name, "Bypass");
  // Value texts follow the spec: macro_03 drives a cutoff from 20 Hz to 20 kHz.
  EXPECT_EQ(synth->param_value_text(plugin::param_hash("macro_03"), 1.0), std::optional<std::string>("20.00 kHz"));

  // The session bytes come back unchanged as the field's byte-array text.
  const auto saved = synth->save_state();
  ASSERT_TRUE(saved);
  const auto record = plugin::decode_state(std::string_view(reinterpret_cast<const char*>(saved->data()), saved->size()));
  ASSERT_TRUE(record) << record.error();
  const std::string spec_text = spec::spec_to_text(s);
  EXPECT_EQ(record->fields.at("tovix_session_v1"),
            session_field_text(std::vector<std::uint8_t>(spec_text.begin(), spec_text.end())));
  EXPECT_EQ(record->params.size(), 213u);
  expect_no_violations(*synth);
}

TEST(Bundle, WrappedHostSeesAllParametersFiled) {
  const auto synth = instance(WRAPPER_URL);
  ASSERT_TRUE(synth);
  ASSERT_TRUE(synth->load_state(state_with(bound_spec("Tone", false))));
  ASSERT_TRUE(synth->activate(48000.0, 1, 256));
  const std::vector<clap_host::ParamInfo> params = synth->params();
  ASSERT_EQ(params.size(), 213u);
  EXPECT_EQ(find(params, "macro_03")->name, "Tone");
  EXPECT_EQ(find(params, "macro_03")->module, "Lowpass");
  EXPECT_EQ(find(params, "macro_04")->module, "Unused");
  EXPECT_EQ(find(params, "macro_05")->module, "Unused");
  EXPECT_EQ(find(params, "toggle_01")->module, "Unused");
  EXPECT_EQ(find(params, "mix")->module, "");
  expect_no_violations(*synth);
}

TEST(Bundle, LongNamesAndModulesAreCutAtCharacterBoundaries) {
  // 254 ASCII bytes then two-byte characters: byte 255 would split one.
  std::string label(254, 'a');
  for (int i = 0; i < 10; ++i) label += "\u00e9";
  std::string module(1022, 'b');
  for (int i = 0; i < 10; ++i) module += "\u20ac";  // three bytes each
  const auto synth = instance();
  ASSERT_TRUE(synth);
  ASSERT_TRUE(synth->load_state(state_with(bound_spec(label, false, module))));
  ASSERT_TRUE(synth->activate(48000.0, 1, 256));
  const std::vector<clap_host::ParamInfo> params = synth->params();
  const clap_host::ParamInfo* p = find(params, "macro_03");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, std::string(254, 'a'));
  EXPECT_EQ(p->module, std::string(1022, 'b'));
  EXPECT_TRUE(json::is_valid_utf8(p->name));
  EXPECT_TRUE(json::is_valid_utf8(p->module));
}

// The editor's thread pushes the surface of the session's spec as a tick does; the host hears
// of it through rescans on its main thread only: a native host of the changed list, a wrapped
// one (which always sees every parameter) of the new name.
TEST(Bundle, EditorThreadPushesTheSurfaceWithRescans) {
  struct Case {
    const char* url;
    std::uint32_t flags;
    std::size_t count;
  };
  for (const Case& c : {Case{"https://tovix.invalid/", CLAP_PARAM_RESCAN_ALL, 6},
                        Case{WRAPPER_URL, CLAP_PARAM_RESCAN_INFO, 213}}) {
    const auto synth = instance(c.url);
    ASSERT_TRUE(synth);
    ASSERT_TRUE(synth->load_state(state_with(bound_spec("Tone", true))));
    ASSERT_TRUE(synth->activate(48000.0, 1, 256));
    synth->deactivate();
    synth->run_main_thread();
    synth->requests().param_rescan_flags.store(0);
    synth->requests().param_rescans.store(0);
    // The next spec: only macro_03, renamed.
    ASSERT_TRUE(synth->load_state(state_with(bound_spec("Cutoff", false))));
    synth->requests().param_rescan_flags.store(0);
    synth->requests().param_rescans.store(0);

    ASSERT_TRUE(synth->open_editor(clap_host::EditorPlacement{.x11_parent = 1}));
    // The editor's thread is done once the list has its last store (the module of macro_03).
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    const auto pushed = [&] {
      const std::vector<clap_host::ParamInfo> now = synth->params();
      const clap_host::ParamInfo* p = find(now, "macro_03");
      return now.size() == c.count && p != nullptr && p->name == "Cutoff" && p->module == "Lowpass";
    };
    while (!pushed() && std::chrono::steady_clock::now() < deadline) {
      synth->run_main_thread();
      std::this_thread::sleep_for(1ms);
    }
    synth->run_main_thread();
    EXPECT_TRUE(pushed()) << c.url;
    // One rescan per difference the main thread found (the three stores may land between two
    // checks or before one); never one of a kind the change does not need.
    EXPECT_GE(synth->requests().param_rescans.load(), 1u) << c.url;
    EXPECT_LE(synth->requests().param_rescans.load(), 3u) << c.url;
    EXPECT_EQ(synth->requests().param_rescan_flags.load() & c.flags, c.flags) << c.url;
    if (c.flags == CLAP_PARAM_RESCAN_INFO)
      EXPECT_EQ(synth->requests().param_rescan_flags.load(), c.flags) << c.url;
    const std::vector<clap_host::ParamInfo> params = synth->params();
    EXPECT_EQ(params.size(), c.count);
    EXPECT_EQ(find(params, "macro_03")->name, "Cutoff");
    synth->close_editor();
    expect_no_violations(*synth);
  }
}

}  // namespace
}  // namespace tovix::plugin_framework_changes
