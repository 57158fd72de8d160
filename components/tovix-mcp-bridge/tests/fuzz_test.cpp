// Hostile tool arguments through the dispatcher: every tool of an instrument and an effect
// instance is called with random and mutated argument values. Each call answers with a reply or
// an error text of the tool's own forms, never throws, never leaves the spec store poisoned, and
// changes the store only through a stored edit or a sync.
//
// Runs for the fuzz budget of tovix/testing/fuzz.hpp; a failure names the seed and the call.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "session_double.hpp"
#include "tovix/json/json.hpp"
#include "tovix/mcp_bridge/bridge.hpp"
#include "tovix/mcp_bridge/tools.hpp"
#include "tovix/spec/starter.hpp"
#include "tovix/testing/fuzz.hpp"

namespace tovix::mcp_bridge {
namespace {

using json::Json;
using testing::parse;
using testing::SessionDouble;
namespace fs = std::filesystem;
using tovix::testing::fuzz_deadline;
using tovix::testing::fuzz_seed;

// Random JSON values built from the words the tools read, and mutations of valid arguments.
class ArgumentSource {
 public:
  // The generator is the only state that changes, so one seed and the same order of calls give the
  // same values again. That is what makes the seed in a failure message useful.
  explicit ArgumentSource(std::uint64_t seed) : rng_(seed) {}

  // Gives 0 to n - 1. n must not be zero, since n - 1 would wrap to the largest size; callers pass
  // constants or sizes of containers that hold something.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  // below(100) yields 0 to 99, so chance(20) is true for 0 to 19, chance(0) never is and
  // chance(100) always is.
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

  std::string word() {
    // Valid words stand beside near misses of the same form: other case, leading spaces, a missing
    // zero. The word with a NUL inside states its length of 10, because the constructor from a
    // plain literal would stop at the NUL.
    static const std::vector<std::string> words = {
        "spec_01", "spec_02", "spec_03", "spec_1", "SPEC_01", " spec_01", "spec_4294967295", "",
        "macro_01", "macro_128", "macro_129", "  macro_03 ", "depth_64", "width", "bypass", "voice",
        "fx", "master", "in_node", "out_node", "mono", "poly", "Poly", "off", "x2", "x4", "x8",
        "continuous", "retrigger", "log", "linear", "exp", "stages", "cutoff_hz", "q", "gain",
        "rate_hz", "Tone", "#ff00ff", "a\"b\\c\nd", std::string("nul\0inside", 10), "é→∞",
        "\xe2\x80\xa8", std::string(3000, 'x'), "   ", "../../etc/passwd", "preset/../../x"};
    return words[below(words.size())];
  }

  std::string key() {
    static const std::vector<std::string> keys = {
        "spec_id", "macros", "slots", "title", "theme", "names", "node", "module", "name",
        "mode", "voice_count", "glide_s", "legato", "phase_mode", "oversample", "label", "slot",
        "targets", "node_id", "dsp_node", "arg", "min", "max", "curve", "type", "tau", "points",
        "x", "y", "tension", "accent_hex", "panel_hex", "background_hex", "voices", "extra", ""};
    return keys[below(keys.size())];
  }

  Json number() {
    // Thirteen fixed values at or near type limits, such as the largest 32-bit unsigned number and
    // the one after it, and one case in fourteen for a small integer.
    switch (below(14)) {
      case 0: return 0;
      case 1: return -1;
      case 2: return 1;
      case 3: return 2;
      case 4: return 99;
      case 5: return 4294967295ULL;
      case 6: return 4294967296ULL;
      case 7: return std::numeric_limits<std::uint64_t>::max();
      case 8: return std::numeric_limits<std::int64_t>::min();
      case 9: return 1.5;
      case 10: return -0.0;
      case 11: return 1e308;
      case 12: return 5e-324;
      // Gives -5 to 34. The cast comes before the subtraction, as the unsigned result would wrap
      // below zero.
      default: return static_cast<std::int64_t>(below(40)) - 5;
    }
  }

  Json value(int depth) {
    // Beyond depth 3 only the first five cases can be drawn, and they are all scalars, which ends
    // the recursion: containers occur at depths 0 to 3 and their leaves reach depth 4 at most.
    // Words and objects each own two of the eight numbers, so they come up twice as often as the
    // other kinds.
    switch (below(depth > 3 ? 5 : 8)) {
      case 0: return Json();
      case 1: return chance(50);
      case 2: return number();
      case 3:
      case 4: return word();
      case 5: {
        Json a = Json::array();
        for (std::size_t n = below(4); n > 0; --n) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        // A key drawn twice overwrites its first value, so the object may hold fewer than n
        // members.
        for (std::size_t n = below(5); n > 0; --n) o[key()] = value(depth + 1);
        return o;
      }
    }
  }

  // One place in `v` changed: a value replaced, a key dropped or added, a list element added.
  void mutate(Json& v, int depth = 0) {
    // In 70 of 100 cases the change happens inside the object; otherwise control falls through to
    // the last line, which replaces the whole value. Of the inner changes a quarter drop a member,
    // a quarter set a key, which may already exist, and half descend into one member.
    if (v.is_object() && !v.empty() && chance(70)) {
      auto it = v.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(below(v.size())));
      switch (below(4)) {
        case 0: v.erase(it); return;
        case 1: v[key()] = value(depth + 1); return;
        default: mutate(*it, depth + 1); return;
      }
    }
    if (v.is_array() && !v.empty() && chance(70)) {
      // A fifth of the changes to a list lengthen it; the others descend into one element.
      if (chance(20)) {
        v.push_back(value(depth + 1));
        return;
      }
      mutate(v[below(v.size())], depth + 1);
      return;
    }
    // Reached by scalars, by empty containers and by the 30 of 100 containers not entered above.
    // Passing the depth on keeps a value placed far down from growing large.
    v = value(depth);
  }

  // The same record as an array of its values in key order (one of the positional forms).
  static Json as_array(const Json& v) {
    // Earlier mutations may have turned the arguments into something other than an object, and
    // such a value passes unchanged.
    if (!v.is_object()) return v;
    Json a = Json::array();
    // Key order is the sorted one, not the order of writing: an object written with `spec_id`
    // before `macros` gives the macros first.
    for (const auto& [k, item] : v.items()) a.push_back(item);
    return a;
  }

 private:
  std::mt19937_64 rng_;
};

// Valid arguments of each tool, the seeds of the mutations.
const std::vector<std::pair<std::string, Json>>& seeds() {
  // Built once, on the first call. Callers bind references into the list, so it has to stay as it
  // is afterwards.
  static const std::vector<std::pair<std::string, Json>> s = [] {
    std::vector<std::pair<std::string, Json>> out;
    auto add = [&out](const char* tool, const char* arguments) { out.emplace_back(tool, parse(arguments)); };
    add("inspect_spec", R"({"spec_id":"spec_01"})");
    add("list_tunable_args", R"({"spec_id":"spec_02"})");
    add("propose_spec", R"({"spec_id":"spec_01"})");
    add("read_diagnostics", "{}");
    // This seed fills the optional parts, a slot and two kinds of curve, while the next one leaves
    // them out; mutations thus start from both shapes.
    add("bind_macro",
        R"({"spec_id":"spec_01","macros":[{"label":"Tone","slot":"macro_02","targets":[{"node_id":"fx","dsp_node":1,)"
        R"("arg":"cutoff_hz","min":100,"max":2000,"curve":{"type":"log"}},{"node_id":"fx","dsp_node":2,"arg":"q",)"
        R"("min":0.5,"max":9,"curve":{"type":"stages","points":[{"x":0,"y":0},{"x":1,"y":1,"tension":0.5}]}}]}]})");
    add("bind_macro",
        R"({"spec_id":"spec_01","macros":[{"label":"Width","targets":[{"node_id":"fx","dsp_node":1,"arg":"width",)"
        R"("min":0.1,"max":0.9}]}]})");
    add("unbind_macro", R"({"spec_id":"spec_01","slots":["macro_01","macro_02"]})");
    add("set_faceplate",
        R"({"spec_id":"spec_02","title":"Acid","theme":{"accent_hex":"#000000","panel_hex":""},)"
        R"("names":[{"node":"fx","module":1,"name":"Amp"},{"node":"fx","module":99,"name":""}]})");
    add("set_synth_config",
        R"({"spec_id":"spec_01","mode":"mono","voice_count":4,"glide_s":0.5,"legato":true,)"
        R"("phase_mode":"retrigger","oversample":"x4"})");
    add("sync_live", "{}");
    add("get_workflow", "null");
    add("apply_to_live", R"({"spec_id":"spec_02"})");
    add("save_preset", R"({"name":"Fuzz Preset"})");
    return out;
  }();
  return s;
}

// Tools that never change the spec store, whatever they answer.
bool reads_only(std::string_view tool) {
  // The list names the tools that may edit, and a tool not named here counts as read-only. A new
  // tool that edits the store has to be added, or the comparison after its call fails.
  return tool != "bind_macro" && tool != "unbind_macro" && tool != "set_faceplate" &&
         tool != "set_synth_config" && tool != "sync_live" && !tool.starts_with("graph_") &&
         tool != "set_mod_amount" && tool != "import_sample" && tool != "open_exemplar";
}

// The error texts a tool may answer with, by their beginning.
bool known_error(std::string_view tool, std::string_view text) {
  // The tool's own name is part of several forms, so a message that speaks for another tool does
  // not match them. Only beginnings are compared, because the rest carries ids, names and details
  // that vary. A new error text needs its form added here.
  const std::string t(tool);
  const std::vector<std::string> forms = {
      t + ": invalid input — ", "unknown spec_id \"", "no such spec_id \"", "unknown tool \"",
      "`" + t + "` applies to ", "bind_macro `macros` is empty — nothing to bind",
      "unbind_macro `slots` is empty — nothing to unbind", "unknown macro slot \"",
      "apply_to_live requires `spec_id`", "save_preset requires `name`", "save preset \"",
      "propose_spec: unknown spec_id \"",
      "propose_spec is not used over MCP — call apply_to_live { spec_id } instead",
      // The catalogue, exemplar, listening and reference tools.
      "dsp op \"", "wavetable \"", "render \"", "no exemplar named '", "exemplar '", "open_exemplar: ",
      "internal: spec store poisoned", "spec store poisoned", t + " requires a `stimulus` or a `clip_preset`",
      "unknown clip_preset ", "render failed: ", "encode playable audio: ", "encode WAV fallback: ",
      "cache playable audio: ", "no reference named \"", "read reference ", "load \"",
      "load_reference takes exactly one of `path` or `wav_b64`", "wav_b64 decode: ", "decode wav: ",
      "save reference ", "delete reference ", "list references: ",
      "compare_to_reference requires a `stimulus` for an effect spec", "this spec is an EFFECT — ",
      "this spec is a SYNTH — "};
  for (const std::string& f : forms) {
    if (text.starts_with(f)) return true;
  }
  return false;
}

class ToolArgumentsFuzz : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so it needs this writable string and
    // not a literal.
    std::string pattern = (fs::temp_directory_path() / "tovix-fuzz-XXXXXX").string();
    presets_ = ::mkdtemp(pattern.data());
    // The reference library and the render cache live in the home folder: keep them in ours.
    if (const char* home = std::getenv("HOME")) home_ = home;
    ::setenv("HOME", presets_.c_str(), 1);
    synth_.emplace(add(std::make_shared<SessionDouble>(spec::empty_synth_shell("Fuzz Synth"), presets_),
                       std::make_shared<testing::TapDouble>("tap"), std::nullopt));
    effect_.emplace(add(std::make_shared<SessionDouble>(spec::empty_shell("Fuzz FX"), presets_),
                        std::make_shared<testing::TapDouble>("tap"), std::nullopt));
  }
  void TearDown() override {
    // The optional tells an unset HOME from an empty one, so each is put back as it was.
    if (home_) {
      ::setenv("HOME", home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    // The instances go before the folder, because their sessions were given its path.
    synth_.reset();
    effect_.reset();
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(presets_, ec);
  }

  static frontier_builder::SpecStoreHandle store_of(const std::string& id) {
    // The handle is returned by value and the registry lock ends with this statement, so callers
    // can lock the store without holding the registry. An unknown id or an instance of another
    // kind throws.
    return std::get<PluginInstance>(lock()->instances.at(id)).store;
  }

  // Every stored spec by id, as text.
  static std::map<std::string, std::string> snapshot(const frontier_builder::SpecStoreHandle& store) {
    std::map<std::string, std::string> out;
    auto locked = store->lock();
    // A poisoned store gives an empty map, which looks the same as an empty store. The fuzz loop
    // therefore asserts that the store is not poisoned before it takes the second snapshot.
    if (locked.poisoned()) return out;
    // The ids and the specs are read under one lock, so an id just listed can still be fetched.
    for (const std::string& id : locked->ids()) out[id] = spec::spec_to_text(locked->get(id).value());
    return out;
  }

  fs::path presets_;
  std::optional<std::string> home_;
  std::optional<InstanceHandle> synth_;
  std::optional<InstanceHandle> effect_;
};

TEST_F(ToolArgumentsFuzz, EveryToolAnswersHostileArgumentsWithItsOwnTexts) {
  const std::uint64_t seed = fuzz_seed();
  ArgumentSource source(seed);
  std::vector<std::string> names;
  {
    // This registry serves only for its names and is gone at the end of the block; the calls below
    // go through the instances.
    const auto registry = tools::full_registry("x", frontier_builder::new_spec_store(), nullptr, nullptr);
    names = registry.names();
  }
  const auto deadline = fuzz_deadline();
  std::size_t calls = 0;
  // Runs on while time is left or fewer than 200 calls were made, so a tiny budget still gives a
  // useful run.
  while (std::chrono::steady_clock::now() < deadline || calls < 200) {
    const std::string& instance = source.chance(50) ? synth_->id() : effect_->id();
    const auto store = store_of(instance);
    if (calls % 97 == 0) {  // keep a few specs stored under low ids
      (void)dispatch(BridgeRequest::call(instance, "sync_live"));
      (void)dispatch(BridgeRequest::call(instance, "sync_live"));
    }
    std::string tool;
    Json arguments;
    // Six calls in ten start from valid arguments, which get past the parsing more often than
    // random ones. The others pair a random value with a registered tool or, 5 times in 100, with
    // an arbitrary word as the tool name.
    if (source.chance(60)) {
      const auto& [seed_tool, seed_args] = seeds()[source.below(seeds().size())];
      tool = seed_tool;
      arguments = seed_args;
      if (arguments.contains("spec_id") && source.chance(80)) {  // an id that is stored
        const auto ids = store->lock()->ids();
        // The store can still be empty, because the periodic sync reaches only the instance drawn
        // in that round; the seed's own id then stays.
        if (!ids.empty()) arguments["spec_id"] = ids[source.below(ids.size())];
      }
      // Zero to three mutations, so about a quarter of these calls skip this step.
      for (std::size_t n = source.below(4); n > 0; --n) source.mutate(arguments);
      if (source.chance(10)) arguments = ArgumentSource::as_array(arguments);
    } else {
      tool = source.chance(95) ? names[source.below(names.size())] : source.word();
      arguments = source.value(0);
    }
    // Composed before the call so that it is at hand if the call throws. The arguments are cut to
    // 400 characters, since one word alone can have 3000.
    const std::string shown = tool + " " + json::print(arguments).substr(0, 400) + " (seed " +
                              std::to_string(seed) + ", call " + std::to_string(calls) + ")";
    // Taken after the periodic sync, so that only the call under test can account for a
    // difference.
    const auto before = snapshot(store);
    BridgeResponse response;
    try {
      response = dispatch(BridgeRequest::call(instance, tool, arguments));
    } catch (const std::exception& e) {
      FAIL() << "threw " << e.what() << ": " << shown;
    }
    ++calls;
    ASSERT_FALSE(store->lock().poisoned()) << shown;
    const auto after = snapshot(store);
    if (!response.is_ok()) {
      const std::string& text = response.error();
      ASSERT_TRUE(known_error(tool, text)) << text << "\n  from " << shown;
      ASSERT_EQ(before, after) << "an error changed the store: " << shown;
      continue;
    }
    const Json& result = response.result();
    // A successful reply whose only member is `errors` is an edit turned down, and it must leave
    // the store as it was, like an error. Other successful replies of editing tools may change the
    // store, so nothing is compared for them.
    const bool refused = result.is_object() && result.size() == 1 && result.contains("errors");
    if (refused || reads_only(tool)) {
      ASSERT_EQ(before, after) << "the store changed: " << shown;
    }
  }
  RecordProperty("calls", static_cast<int>(calls));
}

// Arguments nested far beyond what the line reader lets through (128 levels), built in memory: each
// tool refuses them with the reader's message or ignores them, and reads them without recursing.
TEST_F(ToolArgumentsFuzz, ArgumentsNestedThousandsDeepAreRefused) {
  for (const char* tool : {"set_faceplate", "bind_macro", "inspect_spec", "apply_to_live", "get_workflow"}) {
    Json arguments = Json::array();
    for (int i = 0; i < 20000; ++i) {
      // Each round wraps the nest in one more list. Moving keeps a round cheap, whereas a copy
      // would walk the whole nest built so far.
      Json outer = Json::array();
      outer.push_back(std::move(arguments));
      arguments = std::move(outer);
    }
    Json object = Json::object();
    object["spec_id"] = "spec_01";
    // The nest sits under `names`, a key that set_faceplate reads, beside a well-formed `spec_id`.
    object["names"] = std::move(arguments);
    const BridgeResponse r = dispatch(BridgeRequest::call(synth_->id(), tool, std::move(object)));
    // A successful reply is accepted too, as a tool may ignore the key; only the form of an error
    // is checked.
    if (!r.is_ok()) {
      EXPECT_TRUE(known_error(tool, r.error())) << tool << ": " << r.error();
    }
  }
}

}  // namespace
}  // namespace tovix::mcp_bridge
