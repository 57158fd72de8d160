// The exemplar catalogue and its tools: lookup, search and scoring, reading and opening.
#include "audio_fixtures.hpp"
#include "tovix/frontier_builder/tools/exemplar_tools.hpp"

namespace tovix::frontier_builder {
namespace {

using namespace testing;

// The names in row order, joined as the lookup error lists them. Several tests append this text to
// "Available: ", so a renamed, added or moved row changes those expected messages too.
const std::string ALL_NAMES =
    "Soul Pad, Juno Stab, FM Bell, Pluck Bass, Supersaw Lead, Reese Bass, Grit, Wooly Fuzz, Ensemble, Echo, Quack, "
    "Sweep, Hall Reverb, Shimmer Reverb, Compressor, Sidechain Duck, Ping-Pong Delay, Tone Stack, Slapback Delay, "
    "Rich Ladder Bass, Acid Bass, Morph Acid Bass";

// Other tests address exemplars by row number, such as 6 for Grit or 9 for Echo, so this order is
// what they rest on.
TEST(ExemplarCatalogue, RowsInTheirOrderWithTheirFamilies) {
  ASSERT_EQ(exemplars().size(), 22u);
  std::string names;
  std::set<std::string> folded;
  for (std::size_t row = 0; row < exemplars().size(); ++row) {
    const Exemplar& e = exemplars()[row];
    if (!names.empty()) names += ", ";
    names += e.name;
    // Rows 0 to 5 and 19 to 21 are synths, which makes 9 of them and leaves 13 effects in rows 6
    // to 18. The family filter tests expect the same counts.
    const bool synth = row <= 5 || row >= 19;
    EXPECT_EQ(e.family, synth ? ExemplarFamily::Synth : ExemplarFamily::Fx) << e.name;
    EXPECT_GE(e.tags.size(), 5u);
    EXPECT_LE(e.tags.size(), 13u);
    std::string lower(e.name);
    // The cast to unsigned char is required: std::tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Names must stay distinct after folding. Lookup ignores ASCII case, so two rows differing
    // only in case could not be told apart.
    EXPECT_TRUE(folded.insert(lower).second) << e.name;
    EXPECT_GE(e.json.size(), 2000u);
  }
  EXPECT_EQ(names, ALL_NAMES);
  // Rows picked by index, so that tags or descriptions attached to the wrong row are noticed.
  EXPECT_EQ(exemplars()[15].tags[3], "ext_in");
  EXPECT_EQ(exemplars()[10].tags[0], "envelope-filter");
  EXPECT_EQ(exemplars()[2].character,
            "DX-style FM bell: a sine carrier phase-modulated by a sine at a 3.5:1 INHARMONIC ratio, with a "
            "fast-decaying FM-INDEX envelope for the bright metallic strike over a long amp decay (bell tail). A model "
            "of FM: modulator → index-VCA → carrier.freq_hz; brightness lives in the index envelope, not a filter. "
            "Dry master (dcblock → limiter) — add reverb on a DAW send.");
  EXPECT_EQ(exemplars()[18].character,
            "Short slap echo (0.12 s) with a −12 dB feedback loop summed dry+wet, safe out. Model of a bounded slap — "
            "shorter and simpler than the tape Echo exemplar.");
}

TEST(ExemplarCatalogue, LookupByNameFoldsAsciiCaseAndTrimsOnly) {
  struct Case {
    std::string name;
    int row;  // -1: not found
  };
  // Whitespace is trimmed at the ends only, so a doubled inner space or a space in place of the
  // hyphen finds nothing. Trimming reaches beyond ASCII, as the no-break and ideographic spaces
  // around Echo show. A blank name is an ordinary miss and not a match for everything.
  const Case cases[] = {
      {"soul pad", 0},       {"SOUL PAD", 0},      {"  Soul Pad\n", 0},   {"Soul  Pad", -1},
      {"ping-pong delay", 16}, {"ping pong delay", -1}, {"Morph Acid Bass", 21}, {"\u00a0Echo\u3000", 9},
      {"", -1},              {"   ", -1},          {"Soul Pad!", -1},
  };
  for (const Case& c : cases) {
    auto found = find_exemplar(c.name);
    if (c.row < 0) {
      ASSERT_FALSE(found) << c.name;
      // The message quotes the name as it was passed, before trimming, so three spaces appear as
      // three spaces between the quotes.
      EXPECT_EQ(found.error(), "no exemplar named '" + c.name + "'. Available: " + ALL_NAMES);
    } else {
      ASSERT_TRUE(found) << c.name;
      // The pointers are compared, so the result must be the catalogue's own row and not an equal
      // copy.
      EXPECT_EQ(*found, &exemplars()[static_cast<std::size_t>(c.row)]) << c.name;
    }
  }
}

TEST(ExemplarCatalogue, NonAsciiLettersDoNotFold) {
  // "É" and "é" differ outside ASCII: no row matches either way.
  EXPECT_FALSE(find_exemplar("Écho"));
  // Search tokens, unlike lookup names, are lowered beyond ASCII: É becomes é. The hyphen and the
  // double space both separate tokens, and no empty token is left between them.
  EXPECT_EQ(search_tokens("ÉCHO-Bass  42"), (std::vector<std::string>{"écho", "bass", "42"}));
}

// Keeps the order of the reply, because the callers compare ranking as well as content.
std::vector<std::string> names_of(const Json& reply) {
  std::vector<std::string> out;
  for (const Json& e : reply["exemplars"]) out.push_back(e["name"]);
  return out;
}

// Runs the whole tool, from argument text to parsed reply. A refusal records a test failure in
// `text_of`, so this helper suits accepted input only; refusals go through `error_of`.
Json list(std::string_view arguments) { return parse(text_of(run(ListExemplars(), arguments))); }

TEST(ListExemplars, ScoringAndOrder) {
  struct Case {
    const char* arguments;
    std::vector<std::string> names;
  };
  // Higher scores come first and ties keep row order. For "acid bass" rows 20 and 21 score 2 and
  // overtake rows 3, 5 and 19, which match "bass" alone. For "hall reverb" FM Bell (row 2) stands
  // before Shimmer Reverb (row 13); its description mentions reverb, so that text is searched too.
  const Case cases[] = {
      {R"({"query":"warm juno pad"})", {"Soul Pad", "Juno Stab", "Grit", "Echo", "Rich Ladder Bass"}},
      {R"({"query":"acid bass"})", {"Acid Bass", "Morph Acid Bass", "Pluck Bass", "Reese Bass", "Rich Ladder Bass"}},
      {R"({"query":"hall reverb"})", {"Hall Reverb", "FM Bell", "Shimmer Reverb"}},
      {R"({"query":"bass","family":"fx"})", {}},
      {R"({"query":"bass bass"})", {"Pluck Bass", "Reese Bass", "Rich Ladder Bass", "Acid Bass", "Morph Acid Bass"}},
  };
  // Whole lists are compared, so a row that should not have matched fails the case just as a wrong
  // order does.
  for (const Case& c : cases) EXPECT_EQ(names_of(list(c.arguments)), c.names) << c.arguments;
  // "bass bass" scores 2 per bass row, as "acid bass" does for the acid rows.
  const std::vector<std::string> tokens = search_tokens("bass bass");
  // Repeated tokens are not merged, so one matching word given twice counts twice.
  EXPECT_EQ(exemplar_score(exemplars()[3], tokens), 2u);
  EXPECT_EQ(exemplar_score(exemplars()[20], search_tokens("acid bass")), 2u);
  EXPECT_EQ(exemplar_score(exemplars()[0], search_tokens("warm juno pad")), 3u);
}

TEST(ListExemplars, BrowsingAndNotes) {
  const std::string match_note =
      "Open a match with open_exemplar to edit it as a draft, or get_exemplar to read its graph and mirror the "
      "STRUCTURE (adapt octave/voicing — don't paste blindly).";
  // Absent, null and empty queries, and one made of punctuation alone, count as browsing: they
  // return the full catalogue with the ordinary note, not the note for no match.
  for (const char* arguments : {"{}", "null", R"({"query":null,"family":null})", R"({"query":"?!,"})",
                                R"({"query":""})", R"({"query":"a"})"}) {
    const Json reply = list(arguments);
    EXPECT_EQ(reply["exemplars"].size(), 22u) << arguments;
    EXPECT_EQ(reply["note"], match_note) << arguments;
    EXPECT_EQ(reply["exemplars"][21]["name"], "Morph Acid Bass") << arguments;
  }
  // The effects are rows 6 to 18, so the filtered list starts with Grit and ends with Slapback
  // Delay, still in row order.
  const Json fx = list(R"({"family":"fx"})");
  ASSERT_EQ(fx["exemplars"].size(), 13u);
  EXPECT_EQ(fx["exemplars"][0]["name"], "Grit");
  EXPECT_EQ(fx["exemplars"][12]["name"], "Slapback Delay");
  // Every row that matches "bass" is a synth, so the family filter empties the list. That is still
  // a successful text reply, and the note alone tells the caller how to go on.
  const Json none = list(R"({"query":"bass","family":"fx"})");
  EXPECT_EQ(none["note"],
            "No exemplar matched — browse all by calling again without `query`, then adapt the closest, or build "
            "from the sound-design checklist in get_workflow.");
  // One row as written.
  const std::string text = text_of(run(ListExemplars(), R"({"query":"slapback"})"));
  // Checked as text because the order of members in the reply matters here, and a comparison of
  // parsed values could miss it. The prefix stops where the long description begins.
  const std::string head = R"({"exemplars":[{"name":"Slapback Delay","family":"fx","tags":["delay","slapback",)"
                           R"("echo","short","rockabilly"],"character":)";
  EXPECT_EQ(text.substr(0, head.size()), head);
}

TEST(ListExemplars, Refusals) {
  struct Case {
    const char* arguments;
    const char* error;
  };
  // Family names are matched exactly, so "FX" is refused, although exemplar names ignore case. A
  // bare number is refused as the whole input, while null is accepted as no arguments.
  const Case cases[] = {
      {R"({"family":"FX"})", "list_exemplars: invalid input — unknown variant `FX`, expected `synth` or `fx`"},
      {R"({"family":3})", "list_exemplars: invalid input — invalid type: integer `3`, expected string or map"},
      {R"({"limit":3})", "list_exemplars: invalid input — unknown field `limit`, expected `query` or `family`"},
      {R"({"query":1})", "list_exemplars: invalid input — invalid type: integer `1`, expected a string"},
      {"7", "list_exemplars: invalid input — invalid type: integer `7`, expected struct ListExemplarsInput"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(run(ListExemplars(), c.arguments)), c.error) << c.arguments;
  // A family may also be written as an object with the variant as its one key and null as its
  // value, the "map" that the type error above mentions. Rows 0 to 5 and 19 to 21 give the 9.
  EXPECT_EQ(names_of(list(R"({"family":{"synth":null}})")).size(), 9u);
}

TEST(GetExemplar, TheRawSpecWithItsMembersSorted) {
  const GetExemplar tool;
  const std::string text = text_of(run(tool, R"({"name":"acid bass"})"));
  const Json reply = parse(text);
  EXPECT_EQ(reply["name"], "Acid Bass");
  EXPECT_EQ(reply["family"], "synth");
  EXPECT_EQ(reply["spec"]["identity"]["name"], "Acid Bass");
  // Both searches must find the same position, which shows that the spec opens with its sorted
  // members and an empty binding list. If the longer text were missing, its search would return
  // npos and differ, since the check above has shown that "spec" is present.
  EXPECT_EQ(text.find(R"("spec":{"controls":{"bindings":[]},"graph":)"), text.find(R"("spec":)"));
  // Members outside the spec model stay visible here.
  const Json soul = parse(text_of(run(tool, R"(["Soul Pad"])")));
  // The input here was an array, whose single element is taken as `name`.
  EXPECT_TRUE(soul["spec"]["visual"].contains("module_names"));
  EXPECT_EQ(soul["spec"]["controls"]["bindings"][3]["rate_sync"], parse(R"({"division":"half","enabled":true})"));
  // A failed lookup carries the catalogue's message unchanged, whereas malformed input is prefixed
  // with the tool's name.
  EXPECT_EQ(error_of(run(tool, R"({"name":"nothing"})")), "no exemplar named 'nothing'. Available: " + ALL_NAMES);
  EXPECT_EQ(error_of(run(tool, "[]")),
            "get_exemplar: invalid input — invalid length 0, expected struct GetExemplarInput with 1 element");
  // `draft_name` is an input of open_exemplar alone; the reading tool refuses it instead of
  // ignoring it.
  EXPECT_EQ(error_of(run(tool, R"({"name":"Grit","draft_name":"x"})")),
            "get_exemplar: invalid input — unknown field `draft_name`, expected `name`");
}

TEST(OpenExemplar, RegistersANewDraft) {
  const SpecStoreHandle store = new_spec_store();
  const OpenExemplar tool(store);
  // The reply names the exemplar as the catalogue spells it, not as the caller typed it. The
  // description passes through the JSON printer so that quotes and escapes agree with the tool's
  // output.
  EXPECT_EQ(text_of(run(tool, R"({"name":"grit"})")),
            R"({"spec_id":"spec_01","name":"Grit","family":"fx","character":)" +
                json::print(Json(std::string(exemplars()[6].character))) +
                R"(,"note":"Exemplar loaded as an editable draft — graph_* tools, then validate + compile."})");
  const spec::TovixSpec grit = stored(store, "spec_01");
  // The reply's name and the draft's name differ: without a `draft_name` the spec keeps the
  // generic identity stored in rows 6 to 11.
  EXPECT_EQ(grit.identity.name, "New Tovix");
  EXPECT_FALSE(grit.synth);
  EXPECT_EQ(grit, *load_exemplar_from(exemplars()[6]));

  // A draft name is taken as given, even empty; rows 12 to 21 keep their own names otherwise.
  EXPECT_EQ(parse(text_of(run(tool, R"({"name":"Hall Reverb","draft_name":""})")))["spec_id"], "spec_02");
  // An empty string is a name that was given, which is different from leaving the member out.
  EXPECT_EQ(stored(store, "spec_02").identity.name, "");
  (void)text_of(run(tool, R"({"name":"Hall Reverb","draft_name":" My Hall "})"));
  // The spaces survive, because trimming applies to the name being looked up and not to the
  // draft's own name.
  EXPECT_EQ(stored(store, "spec_03").identity.name, " My Hall ");
  (void)text_of(run(tool, R"({"name":"Hall Reverb"})"));
  EXPECT_EQ(stored(store, "spec_04").identity.name, "Hall Reverb");
  // Decoding dropped the members outside the model.
  (void)text_of(run(tool, R"({"name":"Soul Pad"})"));
  const Json soul = spec::spec_to_value(stored(store, "spec_05"));
  // get_exemplar still shows these two members for the same row, as it returns the raw spec and
  // not the decoded one.
  EXPECT_FALSE(soul["visual"].contains("module_names"));
  EXPECT_FALSE(soul["controls"]["bindings"][3].contains("rate_sync"));
}

TEST(OpenExemplar, ReplacesInPlaceOnlyAcrossTheSameKind) {
  const SpecStoreHandle store = new_spec_store();
  std::string synth_id, effect_id;
  {
    // The block releases the lock before `stored` takes it again below.
    auto lock = store->lock();
    synth_id = lock->register_spec(synth_with(ng::NodeGraph{}));
    effect_id = lock->register_spec(effect_with(ng::NodeGraph{}));
  }
  const OpenExemplar tool(store);
  const spec::TovixSpec before = stored(store, synth_id);
  EXPECT_EQ(error_of(run(tool, R"({"name":"Grit","spec_id":")" + synth_id + R"("})")),
            "open_exemplar: cannot replace synth draft with effect exemplar 'Grit' under the same spec_id — open a "
            "matching product session instead");
  // The refusal must leave the draft exactly as it was, not partly overwritten.
  EXPECT_EQ(stored(store, synth_id), before);
  EXPECT_EQ(error_of(run(tool, R"({"name":"acid bass","spec_id":")" + effect_id + R"("})")),
            "open_exemplar: cannot replace effect draft with synth exemplar 'Acid Bass' under the same spec_id — "
            "open a matching product session instead");

  EXPECT_EQ(parse(text_of(run(tool, R"({"name":"Grit","spec_id":")" + effect_id + R"("})")))["spec_id"], effect_id);
  // Replacement takes the whole exemplar, identity included; nothing of the earlier draft is
  // merged in.
  EXPECT_EQ(stored(store, effect_id), *load_exemplar_from(exemplars()[6]));
  // Still two entries: the replacement reused the given id and registered no third draft.
  EXPECT_EQ(store->lock()->ids().size(), 2u);

  EXPECT_EQ(error_of(run(tool, R"({"name":"Grit","spec_id":"spec_77"})")), "open_exemplar: unknown spec_id \"spec_77\"");
  // Ids are matched exactly. "spec_02" is the effect draft's id, yet the same id with a leading
  // space is unknown.
  EXPECT_EQ(error_of(run(tool, R"({"name":"Grit","spec_id":" spec_02"})")),
            "open_exemplar: unknown spec_id \" spec_02\"");
  // An unknown name fails before the store is looked at.
  EXPECT_EQ(error_of(run(tool, R"({"name":"Nope","spec_id":"spec_77"})")),
            "no exemplar named 'Nope'. Available: " + ALL_NAMES);
}

TEST(OpenExemplar, AFullStoreForgetsItsOldestDraft) {
  const SpecStoreHandle store = new_spec_store();
  const OpenExemplar tool(store);
  // Fills the store to its 64 places with spec_01 to spec_64, so the next open has to evict one.
  for (int i = 0; i < 64; ++i) (void)text_of(run(tool, R"({"name":"Echo"})"));
  // Numbering continues past the capacity; the place that was freed does not bring back the number
  // spec_01.
  EXPECT_EQ(parse(text_of(run(tool, R"({"name":"Echo"})")))["spec_id"], "spec_65");
  auto lock = store->lock();
  EXPECT_EQ(lock->size(), 64u);
  EXPECT_FALSE(lock->contains("spec_01"));
}

TEST(OpenExemplar, PoisonedStoreAndInputs) {
  const OpenExemplar tool(poisoned_store());
  EXPECT_EQ(error_of(run(tool, R"({"name":"Echo"})")), "internal: spec store poisoned");
  // The input is checked before the store is touched, so malformed calls get their own message
  // even when the store is poisoned.
  EXPECT_EQ(error_of(run(tool, R"({"name":"Echo","x":1})")),
            "open_exemplar: invalid input — unknown field `x`, expected one of `name`, `draft_name`, `spec_id`");
  // In array form the elements stand for `name`, `draft_name` and `spec_id`, with null for an
  // optional one left out. A fourth element is an error.
  EXPECT_EQ(error_of(run(tool, R"(["Echo",null,null,4])")),
            "open_exemplar: invalid input — invalid length 4, expected fewer elements in array");
  EXPECT_EQ(error_of(run(tool, "[]")),
            "open_exemplar: invalid input — invalid length 0, expected struct OpenExemplarInput with 3 elements");
}

TEST(ExemplarSchemas, AsPublished) {
  // Both sides are compared as parsed values. The optional family lists null among its enum
  // values, since an explicit null is accepted like an absent member.
  EXPECT_EQ(ListExemplars().description().input_schema,
            parse(R"({"additionalProperties":false,"description":"Input for `list_exemplars`.","properties":{)"
                  R"("family":{"default":null,"description":"Restrict to one product family (`synth` or `fx`).",)"
                  R"("enum":["synth","fx",null],"type":["string","null"]},"query":{"default":null,"description":)"
                  R"("Free-text keywords/tags to match — e.g. \"warm juno pad\", \"acid bass\", \"fm bell\", )"
                  R"(\"plucky lead\". Omit to list the whole library.","type":["string","null"]}},"type":"object"})"));
  // A store is needed just to construct the tool. `name` is the sole required member, as a draft
  // name and a target id are optional.
  const Json open = OpenExemplar(new_spec_store()).description().input_schema;
  EXPECT_FALSE(open.contains("description"));
  EXPECT_EQ(open["required"], parse(R"(["name"])"));
  // The bare type has no null in its enum; that comes from the optional member in the
  // list_exemplars schema.
  EXPECT_EQ(json::input_schema<ExemplarFamily>(),
            parse(R"({"description":"Which product build an exemplar loads in (`.txs` = synth, `.tovix` = fx).",)"
                  R"("enum":["synth","fx"],"type":"string"})"));
}

}  // namespace
}  // namespace tovix::frontier_builder
