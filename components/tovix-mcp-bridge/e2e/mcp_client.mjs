// End to end through the companion, as an AI client meets a plug-in process:
//   node mcp_client.mjs <tovix-mcp> <tovix_bridge_host>
// The stand-in host serves an instrument and an effect in a home folder of its own; the official MCP
// client SDK talks to the companion over stdio, and the companion forwards to the host's bridge.
// Covers the catalogue, exemplar, verification, listening and reference tools, and the way their
// image and audio attachments arrive as MCP content blocks.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

// The SDK is installed once, with the companion's own end-to-end test.
import { check, finish, loadSdk, textOf, unexpected } from "../../tovix-mcp/e2e/harness.mjs";

const [mcpBinary, hostBinary] = process.argv.slice(2);
const sdk = await loadSdk();
const kindsOf = (result) => result.content.map((c) => `${c.type}:${c.mimeType ?? ""}`).join(",");

// A mono 16-bit WAV of a 220 Hz tone, as standard Base64.
function toneWavBase64(seconds, rate) {
  const n = Math.floor(seconds * rate);
  const bytes = Buffer.alloc(44 + 2 * n);
  bytes.write("RIFF", 0);
  bytes.writeUInt32LE(36 + 2 * n, 4);
  bytes.write("WAVEfmt ", 8);
  bytes.writeUInt32LE(16, 16);
  bytes.writeUInt16LE(1, 20);
  bytes.writeUInt16LE(1, 22);
  bytes.writeUInt32LE(rate, 24);
  bytes.writeUInt32LE(rate * 2, 28);
  bytes.writeUInt16LE(2, 32);
  bytes.writeUInt16LE(16, 34);
  bytes.write("data", 36);
  bytes.writeUInt32LE(2 * n, 40);
  for (let i = 0; i < n; i++) bytes.writeInt16LE(Math.round(12000 * Math.sin((2 * Math.PI * 220 * i) / rate)), 44 + 2 * i);
  return bytes.toString("base64");
}

const home = mkdtempSync(join(tmpdir(), "tovix-bridge-mcp-e2e-"));
const host = spawn(hostBinary, [], { env: { ...process.env, HOME: home }, stdio: ["pipe", "pipe", "inherit"] });
const hostEnded = new Promise((resolve) => host.once("exit", resolve));
const ids = await new Promise((resolve, reject) => {
  const got = [];
  const lines = createInterface({ input: host.stdout });
  lines.on("line", (line) => {
    got.push(line.trim());
    if (got.length === 2) resolve(got);
  });
  host.once("exit", (code) => reject(new Error(`the host exited with ${code}`)));
});
const [synthId, effectId] = ids;

const client = new sdk.Client({ name: "tovix-bridge-e2e", version: "1.0.0" });
const call = (name, args) => client.callTool({ name, arguments: args });
const reply = async (name, args) => {
  const result = await call(name, args);
  check(`${name} succeeds`, result.isError !== true, textOf(result));
  return { result, body: result.isError === true ? {} : JSON.parse(textOf(result)) };
};

try {
  await client.connect(new sdk.StdioClientTransport({
    command: mcpBinary,
    args: [],
    env: { HOME: home, PATH: process.env.PATH ?? "/usr/bin:/bin" },
    stderr: "inherit",
  }));

  // The companion finds the host's instances through the home folder's descriptor.
  const mine = ["list_dsp_ops", "describe_dsp_op", "list_wavetables", "inspect_wavetable", "get_tovix_spec_template",
    "validate_spec", "compile_check", "list_exemplars", "get_exemplar", "open_exemplar", "read_audio_output",
    "render_test_signal", "render_test_notes", "load_reference", "analyze_reference", "list_references",
    "delete_reference", "compare_to_reference"];
  let tools = [];
  for (let i = 0; i < 100 && !mine.every((n) => tools.some((t) => t.name === n)); i++) {
    tools = (await client.listTools()).tools;
    if (!mine.every((n) => tools.some((t) => t.name === n))) await new Promise((r) => setTimeout(r, 50));
  }
  const missing = mine.filter((n) => !tools.some((t) => t.name === n));
  check("the authoring tools are listed", missing.length === 0, missing.join(","));
  const listOps = tools.find((t) => t.name === "list_dsp_ops");
  check("list_dsp_ops description", listOps?.description?.startsWith(
    "Return the dsp leaf-op vocabulary: `ops` (name, arity, kind, arg ranges)."), listOps?.description);

  // Catalogues.
  check("62 leaf ops", (await reply("list_dsp_ops", { instance: synthId })).body.ops?.length === 62);
  const unknownOp = await call("describe_dsp_op", { instance: synthId, op: "sine" });
  check("describe_dsp_op refuses an unknown op", unknownOp.isError === true &&
    textOf(unknownOp) === 'dsp op "sine" is not in the catalog. Use list_dsp_ops to see the leaf ops.', textOf(unknownOp));
  const table = await reply("inspect_wavetable", { instance: synthId, name: "juno_pwm", format: "panel" });
  check("inspect_wavetable attaches its panel", kindsOf(table.result) === "text:,image:image/png" &&
    !textOf(table.result).includes("_mcp_images"), kindsOf(table.result));

  // An exemplar opened as a draft, checked and heard.
  const opened = (await reply("open_exemplar", { instance: synthId, name: "morph acid bass", draft_name: "Wobble" })).body;
  check("open_exemplar", opened.name === "Morph Acid Bass" && opened.family === "synth", JSON.stringify(opened));
  check("validate_spec of the draft", (await reply("validate_spec", { instance: synthId, spec_id: opened.spec_id })).body.ok === true);
  check("compile_check of the draft", (await reply("compile_check", { instance: synthId, spec_id: opened.spec_id })).body.ok === true);
  const heard = await reply("render_test_notes",
    { instance: synthId, spec_id: opened.spec_id, clip_preset: "bass_riff", format: "spectrogram" });
  check("render_test_notes: the spectrogram is an image block", kindsOf(heard.result) === "text:,image:image/png",
    kindsOf(heard.result));
  check("render_test_notes: the draft sounds", heard.body.scalars?.peak > 0.01 &&
    heard.body.spectrogram?.startsWith("spectrogram axes — x: time 0.00–"), JSON.stringify(heard.body.scalars));

  // A test signal through the live effect, delivered as a playable block.
  const played = await reply("render_test_signal", { instance: effectId, stimulus: { kind: "impulse" }, format: "wav" });
  check("render_test_signal: the WAV is an audio block", kindsOf(played.result) === "text:,audio:audio/wav",
    kindsOf(played.result));
  check("render_test_signal: the render is cached in the home folder",
    played.body.audio_path?.startsWith(join(home, ".tovix", "renders")), played.body.audio_path);
  const live = (await reply("read_audio_output", { instance: effectId, window_ms: 10 })).body;
  check("read_audio_output hears the instance's tap", live.tap === "tovix-shell:e2e", JSON.stringify(live.tap));

  // A reference and a comparison against it: two spectrograms, the reference's first.
  const loaded = (await reply("load_reference", { instance: effectId, wav_b64: toneWavBase64(0.3, 16000), name: "tone" })).body;
  check("load_reference", loaded.reference === "tone" && loaded.num_samples === 4800, JSON.stringify(loaded));
  const compared = await reply("compare_to_reference", { instance: effectId, name: "tone", format: "spectrogram",
    stimulus: { kind: "sine_tone", freq_hz: 220, duration_ms: 300 } });
  check("compare_to_reference: two image blocks", kindsOf(compared.result) === "text:,image:image/png,image:image/png",
    kindsOf(compared.result));
  const score = compared.body.report?.match_score;
  check("compare_to_reference: a score in 0..1", score >= 0 && score <= 1, String(score));
  const deleted = (await reply("delete_reference", { instance: effectId, name: "tone" })).body;
  check("delete_reference", deleted.deleted === true, JSON.stringify(deleted));

  await client.close();
} catch (e) {
  unexpected(e);
} finally {
  host.stdin.end();
  const timer = setTimeout(() => host.kill(), 10000);
  await hostEnded;
  clearTimeout(timer);
  rmSync(home, { recursive: true, force: true });
}
finish();
