// The guide that get_workflow returns: how an AI client drives the editing loop of a live
// plug-in, in five parts.
#include <array>
#include <string_view>

#include "tovix/mcp_bridge/tools.hpp"

namespace tovix::mcp_bridge::tools {

namespace {

// Sets the frame the other parts build on: the client holds a `spec_id`, not a document, so the
// later text can speak of edits under an id. The compiler joins adjacent literals with nothing
// between them, so each piece carries its own trailing space; dropping one runs two words
// together. The two newlines at the end make the blank line before BUILD, because workflow_text()
// adds no separator.
constexpr std::string_view MODEL =
    "You are editing a LIVE guitar-tovix plugin. You do NOT build or own the full TovixSpec JSON: you edit a spec "
    "held server-side by `spec_id` with incremental tools, exactly like the in-plugin AI. A tovix's DSP is a node "
    "graph: a free graph of DSP leaf ops wired together; topology is the edges, not nested fields.\n\n";

// Steps 1 to 3 of the numbered loop. It ends in a single newline, unlike MODEL, so that step 4 at
// the head of FINISH continues the same list. The numbering therefore runs across two constants: a
// step added here means renumbering FINISH, including its back reference "(step 4)". Tool names
// and argument shapes are plain text that the compiler does not check, so a renamed tool has to be
// renamed in these literals by hand.
constexpr std::string_view BUILD =
    "Loop:\n"
    "1. `sync_live` registers the currently loaded tovix and returns a `spec_id`. Start there. That id stays stable "
    "for the whole session: open it once and reuse it on every call.\n"
    "2. `graph_inspect { spec_id }` shows the node graph (nodes, edges, output); `list_node_ops` lists the leaf ops "
    "and their inlets.\n"
    "3. Build with the `graph_*` tools. Each edit changes the spec under the same id in place (there is no new id to "
    "pass on) and returns `diagnostics` (errors and warnings, each with a typed fix hint); fix what blocks and retry "
    "with the same id.\n"
    "   - `graph_add_node { spec_id, op, params }` returns `{ node_id, diagnostics, warnings }`.\n"
    "   - `graph_connect { spec_id, from:\"input\"|node_id, to:node_id, inlet:\"audio\"|\"<param>\" }`: node outputs "
    "into \"audio\" inlets make series chains; a source or LFO node into a param inlet (\"cutoff_hz\", \"gain\", "
    "\"freq_hz\", …) is audio-rate modulation.\n"
    "   - An \"audio\" inlet SUMS its sources: wire two nodes into one to mix them (dry/wet, parallel paths, stacked "
    "oscillators). Wiring a node's output back into an upstream audio inlet closes a feedback loop; one loop is "
    "supported (delay feedback, comb, Karplus).\n"
    "   - `graph_set_param`, `graph_disconnect`, `graph_remove_node`, `graph_set_output { node_id }` (marks the "
    "final node; required); `graph_validate` checks structure.\n"
    "   - Racks (multi-stage effects) exist for the user's legibility: `graph_create_rack { spec_id, name?, "
    "nodes:[id...] }` groups a sub-chain into a named rack with a stable id, and racks flatten away before "
    "compiling, so the audio path is unchanged. `graph_publish_port { spec_id, rack_id, port, targets:[{node,arg}] "
    "}` exposes inner params as one outer control; connecting an LFO or knob into the rack's `<port>` inlet drives "
    "every target at once. `graph_move_into_rack`, `graph_move_out_of_rack` and `graph_unwrap_rack` reshape racks. "
    "Group any chain that grows past a handful of nodes: a flat chain of many one-param leaves is an unusable signal "
    "rail, and validation warns once a graph has too many ungrouped nodes. Prefer several small racks with one "
    "function each (e.g. Source / Voicing / Dynamics) over one rack that swallows the whole voice (a single "
    "12-control box is no more legible than a flat chain). Name every rack (validation treats duplicate control "
    "names as a hard error). Sources (oscillator, sampler) and modulators (lfo, envelope) are never rack members: "
    "they stay separate at the head or in the modulators section, and a modulator that drives a racked param "
    "publishes a port automatically.\n";

// Steps 4 to 7, whose order carries meaning for the client. Macros come before the swap because
// the faceplate strip shows only authored ones, validation comes before `apply_to_live`, and
// `save_preset` comes last because it writes the live session, which holds the edits only once
// they have been applied. Step 6 sends the client back to step 4 when no macro was authored. The
// closing blank line ends the list.
constexpr std::string_view FINISH =
    "4. `list_tunable_args { spec_id }` finds bindable args (each carries `dsp_node`, the graph node id, plus arg, "
    "min, max, kind, bindable). Every bindable arg is ALREADY exposed to the host as its own automation lane, filed "
    "under its module, so `bind_macro` is not needed to make one param controllable. `bind_macro { spec_id, "
    "macros:[{ label, targets:[{ node_id:\"fx\", dsp_node:<id>, arg:\"cutoff_hz\", min, max, curve? }] }] }` is "
    "reserved for TRUE macros: one knob over several targets, a custom curve, or a hero performance control. "
    "Authored macros are the only controls on the faceplate strip, so author the handful that define the "
    "instrument; `set_faceplate` themes it.\n"
    "5. `validate_spec { spec_id }` and `compile_check { spec_id }`; fix errors and validate again.\n"
    "6. `apply_to_live { spec_id }` compiles and hot-swaps into the running plugin, audible at once. It ends the "
    "loop, but the faceplate strip is built from authored macros only (automatically exposed params are "
    "host-automatable but not on the strip), so a graph with no authored macro shows a faceless strip: author at "
    "least one true macro (step 4) and apply again.\n"
    "7. `save_preset { name }` writes the live session to the user preset library after `apply_to_live`; "
    "`apply_to_live` changes the running plugin but saves no library file.\n\n";

// Two worked patches that use the rules of BUILD: nodes are added first, since connecting needs
// the ids that adding returns, and the output is set last. The second one separates two ways of
// giving a modulation depth. For an lfo it sits on the connection as a fraction of the target's
// range, so an amount of 0.25 on a range 1000 wide is a depth of 250; for an adsr it sits in the
// node as `low` and `high`.
constexpr std::string_view EXAMPLES =
    "Prefer `list_exemplars` / `open_exemplar` for a patch that matches the role before starting from a blank "
    "`empty_shell`; use `get_exemplar` only to inspect structure.\n\n"
    "Fuzz example: add `gain_db(18)`, `saturate(8)`, `lowpass_hz(3000,0.7)`; connect input→gain, gain→saturate, "
    "saturate→lowpass; set the output to the lowpass.\n\n"
    "Modulation example (filter sweep): set the lowpass's base `cutoff_hz`; add an `lfo` node (only `rate_hz`: an "
    "lfo emits a normalised 0..1 shape and has no low/high; the sweep depth is the connection's `amount`, a signed "
    "fraction of the target arg's range applied around its base value) and connect it into the lowpass's "
    "\"cutoff_hz\" inlet with that `amount`; retune the depth later with `set_mod_amount`, without rewiring. An "
    "`adsr` differs: it maps into its own `low`/`high` range, so a filter envelope sets low and high in Hz on the "
    "adsr itself. Keep `identity.name` descriptive; always validate before `apply_to_live`.\n\n";

// Advice that stands outside the numbered loop: finding samples, judging the sound, and listening
// to renders. Blank lines inside the literal part the three topics, and the text ends in one
// newline because it closes the guide. A part placed after it would need a second newline here to
// keep the blank line between parts.
constexpr std::string_view CRAFT =
    "SAMPLES: when a patch wants a recorded source (a drum hit, a vocal chop, a foley layer) and the user gave no "
    "file, look in the user's own libraries before synthesising one. `import_sample { path }` takes an absolute "
    "path; places to browse: ~/Splice/sounds (Splice downloads), ~/Music/Ableton (the Ableton user library and "
    "factory packs), ~/Music/Audio Music Apps (Logic content), and any Serum or Vital \"Tables\"/\"Samples\" "
    "folders under the home folder. Prefer paths under the home folder: some system locations cannot be read (e.g. "
    "/Library/Audio returns a sandbox error), so ask the user to copy such a sample somewhere readable. The user's "
    "own licensed files may be used for their own instrument, but a sample that belongs to someone else must not be "
    "baked into a preset the user means to share or redistribute (that crosses the sample's licence): keep "
    "embedding for personal patches, or raise the redistribution question with the user.\n\n"
    "SOUND CHECK before calling a patch done: validating and not clipping is not sounding good, and the usual "
    "failure is thin (no audible body, or a boring static timbre). Name the node that carries the fundamental at "
    "the played octave and confirm it survives the filter (an octave-down sub is not body, and is subsonic below "
    "about 80 Hz). A plain saw→filter reads as boring; when the user named an instrument, genre, artist or sound, "
    "look for a matching exemplar preset and match its structure. For \"thin\", \"cheap\" or \"boring\", audit "
    "body, motion and source rather than just adding drive, unison, sub or gain. Match effort to the role (a bass "
    "is not a pad; do not put everything in one soup).\n\n"
    "LISTEN AUDIO when a real ear is needed (a named target, a tone mismatch, \"make it sound like this\"): render "
    "WAV files with `render_test_signal` / `render_test_notes` (`format: \"wav\"`) and keep the paths, then call "
    "`listen_audio` with several clips when comparing: `{ query: \"Does the sample match the reference's dark tape "
    "delay?\", clips: [{ path: \"/tmp/reference.wav\", label: \"reference\" }, { path: \"/tmp/sample.wav\", label: "
    "\"sample\" }] }`. Labels tell the model which file is which; each clip gives a `path` or `wav_b64`. It is "
    "available only when configured: it needs `TOVIX_LISTEN_API_KEY` or `api_key` in ~/.tovix/listen.toml, and the "
    "service URL has a built-in default that `TOVIX_LISTEN_URL` or `url` in that file overrides. It returns "
    "free-form `{ answer, model, backend }`; put pass/fail instructions in the query, since the tool imposes no "
    "schema. `compare_to_reference` stays available for numeric scores without listening.\n";

}  // namespace

// Builds a new string on each call from constants alone, so the text does not depend on the
// instance or the session. It stands outside the unnamed namespace so that other translation units
// can link to it, while the parts stay private.
std::string workflow_text() {
  // The array order is the reading order, and FINISH has to follow BUILD directly for the step
  // numbers to run on. The size is written out: a sixth part without a raised size fails to
  // compile, but a part left out compiles and leaves an empty view at the end, which adds no text.
  constexpr std::array<std::string_view, 5> parts{MODEL, BUILD, FINISH, EXAMPLES, CRAFT};
  std::string out;
  // Each view is copied as a pointer and a length, and the append uses that length. No separator
  // goes in between, so spacing rests on the newlines that end each part.
  for (const std::string_view part : parts) out += part;
  return out;
}

}  // namespace tovix::mcp_bridge::tools
