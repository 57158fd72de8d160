// The studio's tools against hostile input: random argument values shaped like the tools' records
// (right keys, wrong kinds, extremes, positional forms, deep nesting) and mutated argument texts,
// sent to every tool of a song document. Nothing may abort; every call answers a JSON value or an
// error text of its tool, and the documents stay well formed.
//
// TOVIX_FUZZ_ROUNDS scales the rounds; TOVIX_FUZZ_SEED moves the seed.
#include <gtest/gtest.h>

#include <limits>

#include "../../tovix-listen/testing/mutate.hpp"
#include "tovix/json/json.hpp"
#include "tovix/json/text.hpp"
#include "tovix/midi/document.hpp"
#include "tovix/midi/tool_input.hpp"

namespace tovix::midi {
namespace {

using json::Json;
using listen::testing::fuzz_rounds;
using listen::testing::fuzz_seed;
using listen::testing::Mutator;

// The tools that take no path: every call stays inside the process. The file tools are fuzzed
// through their input records alone (below), so that no random path is ever written.
constexpr const char* TOOLS[] = {"add_notes",   "clear",    "close_song",  "inspect_song", "list_songs",
                                 "new_song",    "quantize", "select_song", "set_tempo",    "set_time_sig",
                                 "transpose"};
constexpr const char* KEYS[] = {"track",    "notes",      "semitones",  "grid_ticks", "bpm",      "numerator",
                                "denominator", "name",    "channel",    "path",       "pitch",    "start_tick",
                                "start_beat", "len_tick", "len_beat",   "velocity",   "song_id",  "x"};

Json random_scalar(Mutator& m) {
  switch (m.below(12)) {
    case 0: return nullptr;
    case 1: return m.one_in(2);
    case 2: return static_cast<std::int64_t>(m.below(140)) - 10;
    case 3: return static_cast<std::uint64_t>(m.next());
    case 4: return -static_cast<std::int64_t>(m.next() >> 1);
    case 5: return static_cast<double>(m.below(2000)) / 7.0 - 20.0;
    case 6: {
      static constexpr double EXTREMES[] = {1e300, -1e300, 5e-324, 0.0, -0.0, 18446744073709551616.0, 0.5, 2.5,
                                            std::numeric_limits<double>::max()};
      return EXTREMES[m.below(std::size(EXTREMES))];
    }
    case 7: {
      static constexpr const char* NAMES[] = {"C4", "c#-1", "G9", "G#9", "Bb5", " F# 3 ", "H4", "", "Cbbbbbbbbb9",
                                              "C99999999999", "C-2147483649", "\xE2\x80\x94", "midi_1_1"};
      return NAMES[m.below(std::size(NAMES))];
    }
    case 8: return std::string(m.below(40), static_cast<char>('a' + m.below(26)));
    default: return static_cast<std::int64_t>(m.below(600));
  }
}

Json random_value(Mutator& m, int depth);

// A note as a client may write one, or something in its place.
Json random_note(Mutator& m, int depth) {
  if (m.one_in(6)) return random_value(m, depth + 1);
  if (m.one_in(5)) {
    Json list = Json::array();
    for (std::size_t i = m.below(9); i > 0; --i) list.push_back(random_scalar(m));
    return list;
  }
  Json note = Json::object();
  for (const char* key : {"pitch", "name", "start_tick", "start_beat", "len_tick", "len_beat", "velocity"})
    if (!m.one_in(3)) note[key] = random_scalar(m);
  return note;
}

Json random_value(Mutator& m, int depth) {
  if (depth > 3 || m.one_in(3)) return random_scalar(m);
  if (m.one_in(3)) {
    Json list = Json::array();
    for (std::size_t i = m.below(5); i > 0; --i) list.push_back(random_value(m, depth + 1));
    return list;
  }
  Json object = Json::object();
  for (std::size_t i = m.below(5); i > 0; --i) {
    const char* key = KEYS[m.below(std::size(KEYS))];
    if (std::string_view(key) == "notes") {
      Json notes = Json::array();
      for (std::size_t n = m.below(6); n > 0; --n) notes.push_back(random_note(m, depth + 1));
      object[key] = m.one_in(8) ? random_value(m, depth + 1) : notes;
    } else {
      object[key] = m.one_in(6) ? random_value(m, depth + 1) : random_scalar(m);
    }
  }
  return object;
}

// A tool's arguments that reach past decoding now and then: mostly the right keys with values of
// any kind.
Json random_arguments(Mutator& m) {
  if (m.one_in(10)) return random_value(m, 0);
  Json args = random_value(m, 1);
  if (!args.is_object()) return args;
  if (m.one_in(2)) args["track"] = static_cast<std::int64_t>(m.below(3));
  if (m.one_in(2)) args["semitones"] = static_cast<std::int64_t>(m.below(40)) - 20;
  if (m.one_in(2)) args["grid_ticks"] = static_cast<std::int64_t>(m.below(1000));
  return args;
}

RegistryHandle registry_of(const DocSetHandle& docs, std::size_t pick) {
  std::lock_guard lock(docs->mutex);
  return docs->set.documents.at(pick % docs->set.documents.size()).registry;
}

void expect_documents_well_formed(const DocSetHandle& docs) {
  std::lock_guard lock(docs->mutex);
  const DocSet& set = docs->set;
  ASSERT_FALSE(set.documents.empty());
  EXPECT_LT(set.focused, set.documents.size());
  for (const Document& d : set.documents) {
    std::lock_guard song_lock(d.song->mutex);
    const Song& song = d.song->song;
    EXPECT_GT(song.bpm, 0.0);
    for (const Track& t : song.tracks)
      for (std::size_t i = 1; i < t.notes.size(); ++i) {
        EXPECT_LE(t.notes[i - 1].start, t.notes[i].start);
        EXPECT_LT(t.notes[i].pitch, 128);
      }
  }
}

void expect_answer(const ToolResult& r, std::string_view tool) {
  if (r) {
    EXPECT_TRUE(r->is_object()) << tool << ": " << r->dump();
  } else {
    EXPECT_FALSE(r.error().empty()) << tool;
  }
}

TEST(ToolFuzz, RandomArgumentsReachEveryTool) {
  Mutator m(fuzz_seed(25));
  const DocSetHandle docs = new_docs("fuzz");
  const int rounds = fuzz_rounds(4000);
  int answered = 0;
  for (int i = 0; i < rounds && !HasFailure(); ++i) {
    const char* tool = TOOLS[m.below(std::size(TOOLS))];
    const Json args = random_arguments(m);
    SCOPED_TRACE(std::string(tool) + " " + args.dump());
    const ToolResult r = registry_of(docs, m.below(4))->call(tool, args);
    expect_answer(r, tool);
    if (r) ++answered;
    expect_documents_well_formed(docs);
  }
  // The loop must get past decoding often enough to mean something.
  EXPECT_GT(answered, rounds / 5);
}

TEST(ToolFuzz, MutatedArgumentTextsReachEveryTool) {
  Mutator m(fuzz_seed(2525), {"{", "}", "[", "]", ",", ":", "null", "true", "-", "1e999", "0.5", "\"", "\\u0000",
                               "\"track\":", "\"notes\":[", "{\"pitch\":60,\"start_tick\":0,\"len_tick\":1}"});
  const std::vector<std::string> seeds = {
      R"({"track":0,"notes":[{"pitch":60,"start_beat":1.5,"len_beat":0.5},{"name":"C#4","start_tick":0,"len_tick":1,"velocity":200}]})",
      R"({"track":0,"notes":[[60,null,0,null,480],[61,"x",1,2.5,3,4.5,127]]})",
      R"({"semitones":-12,"track":null})", R"([null,7])", R"({"grid_ticks":120,"track":0})",
      R"({"bpm":93.5})", R"({"numerator":7,"denominator":8})", R"({"name":"Bass"})", R"({"song_id":"fuzz_1"})",
      R"({})", R"(null)"};
  const DocSetHandle docs = new_docs("fuzz");
  const int rounds = fuzz_rounds(4000);
  int parsed = 0;
  for (int i = 0; i < rounds && !HasFailure(); ++i) {
    const std::string text = m.mutate(seeds[m.below(seeds.size())], 1 + static_cast<int>(m.below(5)));
    auto args = json::parse_value(text);
    if (!args) continue;
    ++parsed;
    const char* tool = TOOLS[m.below(std::size(TOOLS))];
    SCOPED_TRACE(std::string(tool) + " " + text);
    expect_answer(registry_of(docs, m.below(4))->call(tool, *args), tool);
    expect_documents_well_formed(docs);
  }
  // Mutated texts that no longer parse never reach a tool: enough of them must.
  EXPECT_GT(parsed, rounds / 10) << parsed;
}

// Every input record: a value that decodes gives the record, one that does not gives
// "{tool}: invalid input — {reason}".
template <class R>
void decode_all(Mutator& m, int rounds) {
  for (int i = 0; i < rounds && !::testing::Test::HasFailure(); ++i) {
    const Json args = random_arguments(m);
    const auto r = parse_input<R>(args, "tool");
    if (!r) {
      EXPECT_TRUE(r.error().starts_with("tool: invalid input \u2014 ")) << r.error();
    }
  }
}

TEST(ToolFuzz, EveryInputRecordDecodesOrSaysWhy) {
  Mutator m(fuzz_seed(52));
  const int rounds = fuzz_rounds(1000);
  decode_all<AddNotesInput>(m, rounds);
  decode_all<TransposeInput>(m, rounds);
  decode_all<QuantizeInput>(m, rounds);
  decode_all<SetTempoInput>(m, rounds);
  decode_all<SetTimeSigInput>(m, rounds);
  decode_all<AddTrackInput>(m, rounds);
  decode_all<RemoveTrackInput>(m, rounds);
  decode_all<ExportMidInput>(m, rounds);
  decode_all<ImportMidInput>(m, rounds);
  decode_all<NoteInput>(m, rounds);
}

TEST(ToolFuzz, DeepNestingIsRefusedWithoutRecursion) {
  // Arguments nested far deeper than any record: decoded (and refused) without a stack overflow.
  const DocSetHandle docs = new_docs("fuzz");
  for (const char* open : {"[", "{\"notes\":["}) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += open;
    auto args = json::parse_value(text);
    if (!args) continue;  // the text reader's own depth bound refused it
    for (const char* tool : TOOLS) expect_answer(registry_of(docs, 0)->call(tool, *args), tool);
  }
  // A value built in memory is not bounded by the text reader: moved in level by level.
  Json deep = Json::array();
  for (int i = 0; i < 100000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  Json notes = Json::array();
  notes.push_back(std::move(deep));
  Json args = Json::object();
  args["track"] = 0;
  args["notes"] = std::move(notes);
  for (const char* tool : TOOLS) expect_answer(registry_of(docs, 0)->call(tool, args), tool);
}

}  // namespace
}  // namespace tovix::midi
