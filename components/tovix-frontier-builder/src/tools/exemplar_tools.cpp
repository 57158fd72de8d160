// list_exemplars, get_exemplar and open_exemplar.
#include "tovix/frontier_builder/tools/exemplar_tools.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "tovix/json/unicode.hpp"

namespace tovix::frontier_builder {

namespace {

constexpr std::string_view LIST_NAME = "list_exemplars";
constexpr std::string_view GET_NAME = "get_exemplar";
constexpr std::string_view OPEN_NAME = "open_exemplar";

constexpr std::string_view MATCH_NOTE =
    "Open a match with open_exemplar to edit it as a draft, or get_exemplar to read its graph and mirror the "
    "STRUCTURE (adapt octave/voicing — don't paste blindly).";
// Chosen whenever the list comes back empty, so a `family` filter that leaves nothing gets this
// text too, even without a query.
constexpr std::string_view NO_MATCH_NOTE =
    "No exemplar matched — browse all by calling again without `query`, then adapt the closest, or build from the "
    "sound-design checklist in get_workflow.";
constexpr std::string_view OPENED_NOTE = "Exemplar loaded as an editable draft — graph_* tools, then validate + compile.";

// Goes through ICU so that letters outside ASCII are lowered too. The result can differ in byte
// length from the input, so offsets into one don't fit the other. The length is cast to 32 bits,
// which the input must fit.
std::string lower_case(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result the same on every machine. Under a Turkish locale "I" would
  // become a dotless i, and "ACID" would no longer match "acid".
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Letters (the Alphabetic property) and numbers (general categories Nd, Nl, No).
bool is_alphanumeric(char32_t c) {
  const auto ch = static_cast<UChar32>(c);
  // Digits aren't Alphabetic, so characters such as "8" or "½" fall through to the category test
  // below.
  if (u_isUAlphabetic(ch)) return true;
  const auto type = static_cast<UCharCategory>(u_charType(ch));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Splits text into runs of letters and numbers; everything else is a separator and is dropped.
// "warm juno-106 pad" gives "warm", "juno", "106" and "pad". Separators in a row add no empty
// pieces, and text with no letter or number gives an empty list.
std::vector<std::string> pieces(std::string_view lowered) {
  std::vector<std::string> out;
  std::string current;
  // The loop header has no increment because next_code_point moves `i` past the character it
  // reads.
  for (std::size_t i = 0; i < lowered.size();) {
    const char32_t c = json::next_code_point(lowered, i);
    if (is_alphanumeric(c)) {
      json::append_utf8(current, c);
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      current.clear();
    }
  }
  // Text that ends in a letter or number has no separator after its last word, so that word is
  // added here.
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// A spec is a synth if its `synth` part is present, and an effect otherwise. OpenExemplar::open
// compares these words to refuse a swap and also prints them in its error.
std::string_view kind_of(const spec::TovixSpec& s) { return s.synth ? "synth" : "effect"; }

std::vector<std::string> tags_of(const Exemplar& e) { return {e.tags.begin(), e.tags.end()}; }

}  // namespace

// Lowers the text before splitting it. Queries, names and character texts all pass through here,
// so they are compared in the same form: "Acid Bass!" becomes "acid" and "bass".
std::vector<std::string> search_tokens(std::string_view text) { return pieces(lower_case(text)); }

// Counts how many query tokens occur somewhere in the exemplar's tags, name or character text. A
// token adds 1 however many words contain it, but a word repeated in the query counts each time.
// The result lies between 0 and the number of tokens.
std::size_t exemplar_score(const Exemplar& exemplar, const std::vector<std::string>& tokens) {
  std::vector<std::string> words;
  // Tags are lowered but not split, so a tag such as "lo-fi" stays one word. A query of "lo-fi"
  // still finds it, since its tokens "lo" and "fi" are both substrings, for a score of 2.
  for (std::string_view tag : exemplar.tags) words.push_back(lower_case(tag));
  for (std::string& w : search_tokens(exemplar.name)) words.push_back(std::move(w));
  for (std::string& w : search_tokens(exemplar.character)) words.push_back(std::move(w));
  std::size_t score = 0;
  for (const std::string& token : tokens) {
    // The word has to contain the token, not the other way round: "bass" matches "bassline", but
    // "basslines" doesn't match "bass". An empty token would match any word; search_tokens doesn't
    // produce one.
    const bool found = std::any_of(words.begin(), words.end(),
                                   [&token](const std::string& w) { return w.find(token) != std::string::npos; });
    if (found) ++score;
  }
  return score;
}

// Filters by family, scores against the query, ranks, then copies the survivors into summaries. An
// empty result is not an error; it is reported through the note.
ListExemplarsOutput list_exemplars(const ListExemplarsInput& in) {
  // A query with no letters or numbers, such as "?!", gives no tokens and so lists everything,
  // just like a missing query.
  const std::vector<std::string> tokens = in.query ? search_tokens(*in.query) : std::vector<std::string>{};
  // Holds pointers to catalog entries that are read after the loop has ended, so exemplars() must
  // refer to storage that outlives it.
  std::vector<std::pair<std::size_t, const Exemplar*>> kept;
  for (const Exemplar& e : exemplars()) {
    if (in.family && e.family != *in.family) continue;
    const std::size_t score = tokens.empty() ? 0 : exemplar_score(e, tokens);
    // One matching token is enough to stay. For "warm juno pad", an entry with "warm" and "pad"
    // scores 2 and is kept, while one with none of the words is dropped. Without tokens each score
    // is 0, and the second test keeps the entry.
    if (score > 0 || tokens.empty()) kept.emplace_back(score, &e);
  }
  // The stable sort leaves equal scores in catalog order. When browsing without a query all scores
  // are 0, so the catalog order comes through unchanged.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  ListExemplarsOutput out;
  for (const auto& [score, e] : kept) {
    out.exemplars.push_back(ExemplarSummary{std::string(e->name), e->family, tags_of(*e), std::string(e->character)});
  }
  out.note = std::string(out.exemplars.empty() ? NO_MATCH_NOTE : MATCH_NOTE);
  return out;
}

ToolDescription ListExemplars::description() const {
  return {std::string(LIST_NAME),
          "Search the curated patch catalog. Call this FIRST whenever the user names an instrument, genre, artist, "
          "or a specific sound (\"warm juno pad\", \"acid bass\", \"hall reverb\") — prefer a match over inventing "
          "from a blank shell. `query` is free keywords (tags/name/character, ranked best-first); omit to browse "
          "all. `family` filters synth vs fx. Returns metadata only — open_exemplar to edit a draft, or "
          "get_exemplar to read the graph.",
          input_schema_for<ListExemplarsInput>()};
}

ToolOutcome ListExemplars::execute(const json::Json& arguments) const {
  return execute_typed<ListExemplarsInput>(
      LIST_NAME, arguments, NullArguments::AsEmptyObject,
      [](ListExemplarsInput in) -> std::expected<ListExemplarsOutput, std::string> { return list_exemplars(in); });
}

ToolDescription GetExemplar::description() const {
  return {std::string(GET_NAME),
          "Return one exemplar's full TovixSpec graph (by `name` from list_exemplars) so you can read its structure "
          "— oscillators, layering, filter, envelope, master chain. Prefer open_exemplar when you want to edit that "
          "patch as the live draft; use this when you only need to inspect / mirror structure. Adapt "
          "octave/voicing; don't paste verbatim.",
          input_schema_for<GetExemplarInput>()};
}

// Reads from the catalog only and doesn't touch the session store. A failed lookup and a failed
// conversion of the spec to JSON both end the call with their own message.
ToolOutcome GetExemplar::execute(const json::Json& arguments) const {
  return execute_typed<GetExemplarInput>(
      GET_NAME, arguments, NullArguments::AsEmptyObject,
      [](GetExemplarInput in) -> std::expected<GetExemplarOutput, std::string> {
        auto found = find_exemplar(in.name);
        if (!found) return std::unexpected(std::move(found.error()));
        // The first star unwraps the result and the second follows the pointer it holds, so `e`
        // refers to the entry itself, not a copy.
        const Exemplar& e = **found;
        auto spec = exemplar_spec_json(e);
        if (!spec) return std::unexpected(std::move(spec.error()));
        return GetExemplarOutput{std::string(e.name), e.family, tags_of(e), std::string(e.character),
                                 std::move(*spec)};
      });
}

// The refusal to swap effect and synth promised in this text is carried out by the kind_of
// comparison in open().
ToolDescription OpenExemplar::description() const {
  return {std::string(OPEN_NAME),
          "Load a curated exemplar into the session store as an editable draft. `name` is from list_exemplars. "
          "Optional `draft_name` sets identity.name. Optional `spec_id` updates that entry in place; omit to "
          "register a new id. Refuses effect↔synth swaps under the same spec_id. Prefer this over a blank "
          "empty_shell when a catalog match exists.",
          input_schema_for<OpenExemplarInput>()};
}

ToolOutcome OpenExemplar::execute(const json::Json& arguments) const {
  return execute_typed<OpenExemplarInput>(OPEN_NAME, arguments, NullArguments::AsEmptyObject,
                                          [this](OpenExemplarInput in) { return open(in); });
}

// Loads and renames the draft first, then takes the store lock to add or replace an entry. A bad
// name or a spec that fails to load therefore ends the call without locking the store.
std::expected<OpenExemplarOutput, std::string> OpenExemplar::open(const OpenExemplarInput& in) const {
  auto found = find_exemplar(in.name);
  if (!found) return std::unexpected(std::move(found.error()));
  const Exemplar& e = **found;
  auto spec = load_exemplar_from(e);
  if (!spec) return std::unexpected(std::move(spec.error()));
  // Only the loaded draft is renamed. Without `draft_name` it keeps the name that came with the
  // exemplar; a given name is stored as it stands, even if empty.
  if (in.draft_name) spec->identity.name = *in.draft_name;

  std::string id;
  {
    // The lock is held over the lookup, the kind check and the update, so nobody else using the
    // lock can change the entry in between. The enclosing block releases it before the result is
    // built.
    auto lock = store_->lock();
    // Tested before any read or write through the lock, so a poisoned store is reported and left
    // alone.
    if (lock.poisoned()) return std::unexpected(std::string(STORE_POISONED_INTERNAL));
    if (!in.spec_id) {
      id = lock->register_spec(std::move(*spec));
    } else {
      auto stored = lock->get(*in.spec_id);
      if (!stored) return std::unexpected("open_exemplar: " + stored.error().message());
      // This must come before the update, which moves the spec away. If the stored draft has no
      // `synth` part and the exemplar has one, "effect" differs from "synth" and the call fails
      // with the stored draft unchanged.
      if (kind_of(*stored) != kind_of(*spec)) {
        return std::unexpected("open_exemplar: cannot replace " + std::string(kind_of(*stored)) + " draft with " +
                               std::string(kind_of(*spec)) + " exemplar '" + std::string(e.name) +
                               "' under the same spec_id — open a matching product session instead");
      }
      if (auto updated = lock->update(*in.spec_id, std::move(*spec)); !updated) {
        return std::unexpected("open_exemplar: " + updated.error().message());
      }
      // Replacing in place keeps the caller's id; only the branch above creates a new one.
      id = *in.spec_id;
    }
  }
  // The name and family come from the catalog entry, because the spec has been moved into the
  // store by now. The reported name is thus the exemplar's, even when `draft_name` gave the draft
  // another.
  return OpenExemplarOutput{std::move(id), std::string(e.name), e.family, std::string(e.character),
                            std::string(OPENED_NOTE)};
}

}  // namespace tovix::frontier_builder

namespace tovix::json {

using namespace frontier_builder;  // NOLINT: the records below

const Descriptor<ListExemplarsInput>& Describe<ListExemplarsInput>::get() {
  using I = ListExemplarsInput;
  // Unknown keys are refused, so a misspelt `family` gives an error instead of an unfiltered list.
  // The other two input records do the same.
  static const auto d =
      Record<I>("ListExemplarsInput",
                {
                    field("query", &I::query)
                        .doc("Free-text keywords/tags to match — e.g. \"warm juno pad\", \"acid bass\", \"fm bell\", "
                             "\"plucky lead\". Omit to list the whole library."),
                    field("family", &I::family).doc("Restrict to one product family (`synth` or `fx`)."),
                })
          .deny_unknown()
          .doc("Input for `list_exemplars`.");
  return d;
}

const Descriptor<GetExemplarInput>& Describe<GetExemplarInput>::get() {
  static const auto d =
      Record<GetExemplarInput>(
          "GetExemplarInput",
          {field("name", &GetExemplarInput::name)
               .doc("The exemplar's `name`, from `list_exemplars` (case-insensitive).")})
          .deny_unknown()
          .doc("Input for `get_exemplar`.");
  return d;
}

const Descriptor<OpenExemplarInput>& Describe<OpenExemplarInput>::get() {
  using I = OpenExemplarInput;
  static const auto d =
      Record<I>("OpenExemplarInput",
                {
                    field("name", &I::name).doc("Exemplar `name` from `list_exemplars` (case-insensitive)."),
                    field("draft_name", &I::draft_name)
                        .doc("Optional `identity.name` for the opened draft (defaults to the exemplar name)."),
                    field("spec_id", &I::spec_id)
                        .doc("When set, replace this existing store entry in place (stable id). Otherwise register "
                             "a new spec and return its id."),
                })
          .deny_unknown();
  return d;
}

const Descriptor<ExemplarSummary>& Describe<ExemplarSummary>::get() {
  using S = ExemplarSummary;
  // The listing row carries no graph. GetExemplarOutput has these same four fields plus `spec`.
  static const auto d = Record<S>("ExemplarSummary", {
                                                         field("name", &S::name),
                                                         field("family", &S::family),
                                                         field("tags", &S::tags),
                                                         field("character", &S::character),
                                                     });
  return d;
}

const Descriptor<ListExemplarsOutput>& Describe<ListExemplarsOutput>::get() {
  static const auto d = Record<ListExemplarsOutput>("ListExemplarsOutput",
                                                    {
                                                        field("exemplars", &ListExemplarsOutput::exemplars),
                                                        field("note", &ListExemplarsOutput::note),
                                                    });
  return d;
}

const Descriptor<GetExemplarOutput>& Describe<GetExemplarOutput>::get() {
  using O = GetExemplarOutput;
  static const auto d = Record<O>("GetExemplarOutput", {
                                                           field("name", &O::name),
                                                           field("family", &O::family),
                                                           field("tags", &O::tags),
                                                           field("character", &O::character),
                                                           field("spec", &O::spec),
                                                       });
  return d;
}

const Descriptor<OpenExemplarOutput>& Describe<OpenExemplarOutput>::get() {
  using O = OpenExemplarOutput;
  // `spec_id` is the new id, or the one the caller passed in. Later edits to the draft need it.
  static const auto d = Record<O>("OpenExemplarOutput", {
                                                            field("spec_id", &O::spec_id),
                                                            field("name", &O::name),
                                                            field("family", &O::family),
                                                            field("character", &O::character),
                                                            field("note", &O::note),
                                                        });
  return d;
}

}  // namespace tovix::json
