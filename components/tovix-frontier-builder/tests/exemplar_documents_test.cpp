// The 22 exemplar documents: their form, what their specs carry, and that every one validates,
// compiles and sounds.
#include <atomic>
#include <set>
#include <thread>

#include "fixtures.hpp"
#include "tovix/audio_probe/render.hpp"
#include "tovix/frontier_builder/exemplars.hpp"
#include "tovix/frontier_builder/tools/verify.hpp"
#include "tovix/validate/validate.hpp"

namespace tovix::frontier_builder {
namespace {

using namespace testing;
namespace ap = audio_probe;

// Members outside the spec model, by row: JSON pointers into the `tovix` member.
std::vector<std::string> extra_members(std::size_t row) {
  // Pointers are relative to the `tovix` member, so "/controls/bindings/3/rate_sync" names the
  // fourth binding. A row with no case has nothing to strip before its decoded form is compared
  // with the document.
  switch (row) {
    case 0:
      return {"/controls/bindings/3/rate_sync", "/visual/sections", "/visual/controls", "/visual/displays",
              "/visual/module_names", "/visual/theme/module_accents"};
    case 1:
      return {"/controls/bindings/3/rate_sync"};
    case 5:
      return {"/controls/bindings/1/rate_sync"};
    case 8:
    case 11:
      return {"/controls/bindings/0/rate_sync"};
    default:
      return {};
  }
}

// True when every object of the parsed text lists its members in ascending byte order.
bool keys_sorted_everywhere(const json::TextNode& root) {
  // An explicit stack replaces recursion. The order of visits does not matter, because each object
  // is checked on its own. The pointers lead into the tree under `root`, which must stay alive
  // during the walk.
  std::vector<const json::TextNode*> stack{&root};
  while (!stack.empty()) {
    const json::TextNode* node = stack.back();
    stack.pop_back();
    if (node->kind == json::Kind::Array) {
      for (const json::TextNode& item : node->items()) stack.push_back(&item);
    } else if (node->kind == json::Kind::Object) {
      std::string_view last;
      // The flag is needed because an empty key is legal. Comparing against the initial empty
      // `last` instead would reject an object whose first key is "".
      bool first = true;
      for (const json::TextMember& m : node->members()) {
        // The comparison is strict, so a repeated key fails as well as a descending one: "a" after
        // "a" returns false.
        if (!first && !(last < m.key)) return false;
        first = false;
        last = m.key;
        stack.push_back(&m.value);
      }
    }
  }
  return true;
}

// The views do not own their characters, so the parsed text must outlive the returned vector.
std::vector<std::string_view> top_level_keys(const json::TextNode& root) {
  std::vector<std::string_view> keys;
  for (const json::TextMember& m : root.members()) keys.push_back(m.key);
  return keys;
}

TEST(ExemplarDocuments, FormAndMembersOutsideTheModel) {
  for (std::size_t row = 0; row < EXEMPLAR_COUNT; ++row) {
    const Exemplar& e = exemplars()[row];
    SCOPED_TRACE(std::string(e.name));
    // The text tree is kept beside the Json value because the member order checks need the order
    // as written.
    auto text = json::parse_text(e.json);
    ASSERT_TRUE(text) << text.error().message_with_position();
    const Json document = json::View(*text).to_json();
    EXPECT_EQ(document["schema_version"], 1);
    EXPECT_EQ(document["instance_id"], "");
    if (row <= 11) {
      // Written in the records' own member order, with the stored macro positions.
      EXPECT_EQ(top_level_keys(*text),
                (std::vector<std::string_view>{"schema_version", "tovix", "slot_values", "instance_id"}));
      // The order checked above already settles this: "slot_values" comes after "tovix" although
      // it sorts before it.
      EXPECT_FALSE(keys_sorted_everywhere(*text));
      EXPECT_FALSE(document["slot_values"].empty());
      for (const auto& [slot, value] : document["slot_values"].items()) {
        EXPECT_GE(value.get<double>(), 0.0) << slot;
        EXPECT_LE(value.get<double>(), 1.0) << slot;
      }
    } else {
      EXPECT_TRUE(keys_sorted_everywhere(*text));
      EXPECT_EQ(document["slot_values"], Json::object());
    }
    // Decoding drops exactly the members outside the model.
    Json raw = document["tovix"];
    // Each pointer must exist before it is erased, so a stale entry in `extra_members` fails here.
    // The erase goes through the parent: for "/controls/bindings/3/rate_sync" that is
    // "/controls/bindings/3", and the key is "rate_sync". Array positions never shift, since the
    // listed pointers end in object members.
    for (const std::string& pointer : extra_members(row)) {
      const json::Json::json_pointer p(pointer);
      ASSERT_TRUE(raw.contains(p)) << pointer;
      raw[p.parent_pointer()].erase(p.back());
    }
    auto decoded = load_exemplar_from(e);
    ASSERT_TRUE(decoded) << decoded.error();
    // Equality works in both directions. It fails if decoding loses a member that is not listed,
    // keeps a listed one, or if encoding adds a member the document lacks.
    EXPECT_EQ(spec::spec_to_value(*decoded), raw);
  }
}

TEST(ExemplarDocuments, IdentityControlsAndBoundWires) {
  for (std::size_t row = 0; row < EXEMPLAR_COUNT; ++row) {
    const Exemplar& e = exemplars()[row];
    SCOPED_TRACE(std::string(e.name));
    auto decoded = load_exemplar_from(e);
    ASSERT_TRUE(decoded) << decoded.error();
    const spec::TovixSpec& s = *decoded;
    EXPECT_EQ(s.synth.has_value(), e.family == ExemplarFamily::Synth);
    ASSERT_TRUE(s.visual);
    EXPECT_EQ(s.visual->title, e.name);
    // Rows 0 to 11 keep a generic identity name and carry the exemplar's own name in the visual
    // title. From row 12 on both hold the exemplar's name.
    if (row <= 5) {
      EXPECT_EQ(s.identity.name, "New Synth");
      EXPECT_EQ(s.identity.family, spec::TovixFamily::Synth);
      // A fatal check, because the next lines index node 2.
      ASSERT_EQ(s.graph.nodes.size(), 4u);
      EXPECT_EQ(s.graph.nodes[2].id.value, "master");
      EXPECT_EQ(s.graph.nodes[2].synth_role, spec::SynthRole::MasterFx);
    } else if (row <= 11) {
      EXPECT_EQ(s.identity.name, "New Tovix");
      EXPECT_EQ(s.identity.family, spec::TovixFamily::Utility);
    } else {
      EXPECT_EQ(s.identity.name, e.name);
    }
    if (row >= 12) {
      EXPECT_TRUE(s.controls.bindings.empty());
      continue;
    }
    // Two to four macros, each wire already bound inside the graph it targets.
    EXPECT_GE(s.controls.bindings.size(), 2u);
    EXPECT_LE(s.controls.bindings.size(), 4u);
    for (const spec::ControlBinding& b : s.controls.bindings) {
      ASSERT_EQ(b.targets.size(), 1u);
      const spec::ParamTarget& t = b.targets[0];
      // `wire_of` fills in target 0, so a macro wired with another target number would fail.
      EXPECT_EQ(t.param, wire_of(b.slot));
      // Stays null when no graph node has the targeted id, which the check after the loop reports
      // before `dsp` is read.
      const spec::NodeSpec* holder = nullptr;
      for (const spec::NodeSpec& n : s.graph.nodes)
        if (n.id == t.node_id) holder = &n;
      ASSERT_TRUE(holder != nullptr && holder->dsp) << t.node_id.value;
      bool bound = false;
      // One matching node inside the holder's graph is enough. The argument name is looked up on
      // every node, as the target names the outer node and not the inner one.
      for (const ng::Node& n : holder->dsp->nodes) bound = bound || n.bind(t.arg) == t.param;
      EXPECT_TRUE(bound) << t.param.to_key() << " " << t.arg;
    }
  }
}

TEST(ExemplarDocuments, EveryOneValidatesCompilesAndSounds) {
  const ap::SynthRenderer synth{32};
  const ap::EffectRenderer effect{256};
  const ap::MidiStimulus note{ap::midi::SingleNote{48, 100, 400, 300}};
  const ap::AudioStimulus tone{ap::audio::SineTone{220.0f, 400, -6.0f}};
  for (const Exemplar& e : exemplars()) {
    SCOPED_TRACE(std::string(e.name));
    auto decoded = load_exemplar_from(e);
    ASSERT_TRUE(decoded) << decoded.error();
    // Validation runs on the re-encoded spec, not on the raw document, so members that decoding
    // drops are not part of what is validated here.
    auto validated = validate::validate_tovix_value(spec::spec_to_value(*decoded));
    EXPECT_TRUE(validated) << validated.error().message();
    const VerifyOutput compiled = compile_check_of(*decoded);
    EXPECT_TRUE(compiled.ok) << (compiled.errors.empty() ? "" : compiled.errors[0]);
    // The presence of `synth` picks the renderer: an instrument is driven by the note, an effect
    // by the tone.
    const ap::RenderResult rendered =
        decoded->synth ? synth.render(*decoded, note, 48000.0f) : effect.render(*decoded, tone, 48000.0f);
    ASSERT_TRUE(rendered) << rendered.error().message();
    float peak = 0;
    // Tracked apart from the peak because std::max(peak, x) keeps the old peak when x is NaN,
    // while an infinity would pass the loudness check.
    bool finite = true;
    for (float x : rendered->samples) {
      peak = std::max(peak, std::abs(x));
      finite = finite && std::isfinite(x);
    }
    EXPECT_TRUE(finite);
    EXPECT_GT(peak, 0.01f);
  }
}

TEST(ExemplarDocuments, CompiledOnSeveralThreadsAtOnce) {
  // Instances of one process compile on threads of their own; the wavetable patches share the
  // factory tables' frames between them.
  std::vector<std::thread> threads;
  // The threads report through this counter, and the assertion is made on the main thread once
  // they have ended.
  std::atomic<int> passed{0};
  for (std::size_t t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop goes on changing it. `passed` can be a reference,
    // since the joins below end before it is destroyed.
    threads.emplace_back([t, &passed] {
      // Rows 0, 1 and 21 are compiled by all four threads at once, while 9 + t gives each thread
      // one of rows 9 to 12. That makes four rows on each of four threads, the 16 expected below.
      for (std::size_t row : {std::size_t{0}, std::size_t{1}, std::size_t{21}, 9 + t}) {
        auto decoded = load_exemplar_from(exemplars()[row]);
        if (decoded && compile_check_of(*decoded).ok) ++passed;
      }
    });
  }
  // Joining must come before the count is read. Destroying a thread that is still joinable would
  // also terminate the process.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(passed.load(), 16);
}

TEST(ExemplarDocuments, FeedbackLivesInALoopOrInsideADelayAndEndsSafely) {
  const spec::TovixSpec slapback = *load_exemplar_from(exemplars()[18]);
  const ng::NodeGraph& slap = *slapback.graph.nodes[1].dsp;
  // In the slapback the feedback is visible as an edge from node 1 back into node 0. The echo has
  // its repeats inside the `ping_pong` op instead, so there the op name is checked.
  EXPECT_TRUE(std::any_of(slap.edges.begin(), slap.edges.end(), [](const ng::Edge& edge) {
    return edge.from == ng::source_of(ng::NodeId(1)) && edge.to == ng::NodeId(0);
  }));
  const spec::TovixSpec echo = *load_exemplar_from(exemplars()[9]);
  const ng::NodeGraph& repeats = *echo.graph.nodes[1].dsp;
  EXPECT_EQ(repeats.node(ng::NodeId(6))->op.name(), "ping_pong");
  for (const ng::NodeGraph* g : {&slap, &repeats}) {
    const ng::Node* out = g->node(*g->output);
    EXPECT_EQ(out->op.name(), "limiter");
    // The output node's first audio source must be the node whose id is one lower. With the op
    // names this fixes the end of both graphs as `dcblock_hz` feeding `limiter`.
    EXPECT_EQ(g->audio_sources_of(out->id).at(0), ng::source_of(ng::NodeId(out->id.value - 1)));
    EXPECT_EQ(g->node(ng::NodeId(out->id.value - 1))->op.name(), "dcblock_hz");
  }
}

}  // namespace
}  // namespace tovix::frontier_builder
