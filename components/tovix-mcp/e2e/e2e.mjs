// End-to-end test of tovix-mcp with the official MCP TypeScript SDK client:
//   node e2e.mjs <tovix-mcp> <tovix_mcp_fake_instance> <tovix_midi_studio>
// Fake instances and the studio (headless) serve in a temporary home; the client talks to the
// companion over stdio. What the client cannot send (lines that are not JSON, batches) is written
// to a second companion process directly.
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { createConnection } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

import { check, finish, loadSdk, textOf, unexpected } from "./harness.mjs";

const [mcpBinary, fakeBinary, studioBinary] = process.argv.slice(2);
const sdk = await loadSdk();

const home = mkdtempSync(join(tmpdir(), "tovix-mcp-e2e-"));
const instancesDir = join(home, ".tovix", "instances");
const fakes = [];

function startFake(args) {
  const child = spawn(fakeBinary, ["--dir", instancesDir, ...args], { stdio: ["pipe", "pipe", "inherit"] });
  fakes.push(child);
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (line) => {
      if (!line.startsWith("ready ")) return reject(new Error(line));
      child.descriptor = line.slice("ready ".length);
      resolve(child);
    });
    child.once("exit", (code) => reject(new Error(`fake instance exited with ${code}`)));
  });
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function timed(f) {
  const start = Date.now();
  const value = await f();
  return [value, Date.now() - start];
}
// kill() returns once SIGSTOP is queued; the process stops only when one of its threads next runs
// and takes it. On a busy machine that can be later than the next request, which the serving thread
// then still answers. Waits until every thread of `pid` shows the state T (stopped); false when
// that does not happen in time.
async function seenStopped(pid, timeoutMs = 5000) {
  const began = Date.now();
  for (;;) {
    const states = [];
    for (const tid of readdirSync(`/proc/${pid}/task`)) {
      let stat;
      try {
        stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8");
      } catch {
        continue;  // a thread that ended answers nothing
      }
      states.push(stat[stat.lastIndexOf(")") + 2]);
    }
    if (states.every((s) => s === "T")) return true;
    if (Date.now() - began > timeoutMs) return false;
    await sleep(5);
  }
}
const toolNames = async () => (await client.listTools()).tools.map((t) => t.name);

// A companion driven by hand: lines in, reply lines out.
function rawCompanion() {
  const child = spawn(mcpBinary, [], { env: { HOME: home, PATH: process.env.PATH ?? "/usr/bin:/bin" },
    stdio: ["pipe", "pipe", "inherit"] });
  const replies = [];
  const waiting = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    const reply = JSON.parse(line);
    const w = waiting.shift();
    if (w) w(reply); else replies.push(reply);
  });
  return {
    send: (line) => child.stdin.write(line + "\n"),
    next: (ms = 5000) => new Promise((resolve) => {
      if (replies.length > 0) return resolve(replies.shift());
      const timer = setTimeout(() => resolve(null), ms);
      waiting.push((r) => { clearTimeout(timer); resolve(r); });
    }),
    close: () => new Promise((resolve) => { child.once("exit", resolve); child.stdin.end(); }),
  };
}
function stopFake(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once("exit", resolve);
    child.stdin.end();
  });
}

let notified = [];
const client = new sdk.Client({ name: "tovix-e2e", version: "1.0.0" });
client.setNotificationHandler(sdk.ToolListChangedNotificationSchema, () => notified.push(Date.now()));
function notificationAfter(start, timeoutMs) {
  return new Promise((resolve) => {
    const began = Date.now();
    const poll = setInterval(() => {
      const hit = notified.find((t) => t >= start);
      if (hit !== undefined || Date.now() - began > timeoutMs) {
        clearInterval(poll);
        resolve(hit === undefined ? null : hit - start);
      }
    }, 10);
  });
}

let studio = null;
let stderrText = "";
try {
  const transport = new sdk.StdioClientTransport({
    command: mcpBinary,
    args: [],
    env: { HOME: home, PATH: process.env.PATH ?? "/usr/bin:/bin" },
    stderr: "pipe",
  });
  let negotiated = null;
  transport.setProtocolVersion = (v) => { negotiated = v; };
  await client.connect(transport);
  transport.stderr.on("data", (chunk) => { stderrText += chunk; process.stderr.write(chunk); });
  // The SDK asks for its newest revision; the server answers with the newest it speaks.
  check("a protocol version both speak", negotiated === "2025-06-18", negotiated);
  check("initialize names the server", client.getServerVersion()?.name === "tovix-mcp");
  check("the server offers list changes", client.getServerCapabilities()?.tools?.listChanged === true);
  await client.ping();
  check("ping", true);

  const none = await client.callTool({ name: "inspect_spec", arguments: {} });
  check("no live instance", none.isError === true &&
    textOf(none) === "no live tovix instance found — load a Tovix plugin with MCP authoring enabled", textOf(none));
  const lonely = await client.listTools();
  check("placeholder tool when nothing is live", lonely.tools.length === 1 && lonely.tools[0].name === "tovix_status");

  // Two instances appear: the watcher tells the client.
  const appeared = Date.now();
  await startFake(["--label", "A", "--instance", "aaaaaaaa:Lead:synth", "--tool", "shared:from A",
    "--tool", "render:renders", "--tool", "echo:echoes"]);
  await startFake(["--label", "B", "--instance", "bbbbbbbb:Verb:effect", "--tool", "shared:from B",
    "--tool", "only_b:only on B"]);
  const delay = await notificationAfter(appeared, 2500);
  check("list_changed after instances appear", delay !== null && delay < 1600, `delay ${delay}`);

  const listed = JSON.parse(textOf(await client.callTool({ name: "list_instances", arguments: {} })));
  check("list_instances lists both", listed.length === 2 && listed.every((m) => ["aaaaaaaa", "bbbbbbbb"].includes(m.id)));
  const firstLabel = listed[0].id === "aaaaaaaa" ? "A" : "B";

  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name);
  check("merged tool list", ["list_instances", "shared", "render", "echo", "only_b"].every((n) => names.includes(n)) &&
    names.filter((n) => n === "shared").length === 1 && names[0] === "list_instances", names.join(","));
  const shared = tools.find((t) => t.name === "shared");
  check("the first instance scanned wins", shared.description === `from ${firstLabel}`, shared.description);
  check("every forwarded tool takes `instance`", tools.filter((t) => !["list_instances"].includes(t.name))
    .every((t) => t.inputSchema.properties?.instance?.type === "string"));

  const rendered = await client.callTool({ name: "render", arguments: { instance: "aaaaaaaa" } });
  const kinds = rendered.content.map((c) => `${c.type}:${c.mimeType ?? ""}`);
  check("images and audio become content blocks",
    kinds.join(",") === "text:,image:image/png,audio:audio/flac" && !textOf(rendered).includes("_mcp_"), kinds.join(","));
  const echoed = await client.callTool({ name: "echo", arguments: { instance: "aaaaaaaa", n: 1 } });
  check("arguments reach the instance without `instance`",
    JSON.stringify(JSON.parse(textOf(echoed)).arguments) === JSON.stringify({ n: 1 }), textOf(echoed));

  const several = await client.callTool({ name: "echo", arguments: {} });
  check("several live instances", several.isError === true && textOf(several).startsWith(
    "several tovixes are live — pass `instance` (the id from list_instances; it's shown in each tovix's UI). Live: "),
    textOf(several));
  const unknown = await client.callTool({ name: "echo", arguments: { instance: "zzz" } });
  check("unknown instance", unknown.isError === true && textOf(unknown).startsWith('no live tovix with id "zzz". Live: '),
    textOf(unknown));

  // A request nested deeper than the reader takes is answered (an error with its id), not left to
  // the client's time-out.
  let deep = [];
  for (let i = 0; i < 200; i++) deep = [deep];
  const [deepError, deepMs] = await timed(() => client.request(
    { method: "tools/call", params: { name: "echo", arguments: { instance: "aaaaaaaa", deep } } },
    sdk.CallToolResultSchema).then(() => null, (e) => e));
  check("a request nested too deep is answered", deepError?.code === -32600 && deepMs < 5000,
    `${deepError} after ${deepMs} ms`);

  // Tools whose schema MCP refuses are left out (once named on standard error); the list stays usable.
  await startFake(["--label", "C", "--instance", "cccccccc:Odd:effect", "--tool", "fine_c:fine",
    "--tool-json", JSON.stringify({ name: "schema_true", inputSchema: true }),
    "--tool-json", JSON.stringify({ name: "no_type", inputSchema: { properties: {} } }),
    "--tool-json", JSON.stringify({ name: "bad_required", inputSchema: { type: "object", required: "x" } }),
    "--tool-json", JSON.stringify({ name: "bad_property", inputSchema: { type: "object", properties: { x: 3 } } })]);
  const withBad = await toolNames();
  await toolNames();
  check("a bad instance tool does not break the list", withBad.includes("fine_c") &&
    !["schema_true", "no_type", "bad_required", "bad_property"].some((n) => withBad.includes(n)), withBad.join(","));
  for (const name of ["schema_true", "no_type", "bad_required", "bad_property"]) {
    const said = stderrText.split("\n").filter((l) => l.includes(`left out the tool "${name}" of instance cccccccc`));
    check(`the left-out tool ${name} is named once`, said.length === 1, stderrText);
  }

  // A client that holds a connection to an instance's socket without sending anything hides it
  // from nobody.
  const held = createConnection(fakes[0].descriptor.replace(/\.json$/, ".sock"));
  await new Promise((r) => held.once("connect", r));
  const [heldNames, heldMs] = await timed(toolNames);
  check("a silent connection does not hide an instance", heldNames.includes("render") && heldMs < 2000,
    `${heldMs} ms: ${heldNames.join(",")}`);
  held.destroy();

  // A stopped instance costs its bound once, then nothing, until it answers again.
  const stopped = await startFake(["--label", "D", "--instance", "dddddddd:Stopped:synth", "--tool", "only_d:d"]);
  check("a new instance is listed", (await toolNames()).includes("only_d"));
  process.kill(stopped.pid, "SIGSTOP");
  check("the instance's process is seen stopped", await seenStopped(stopped.pid));
  const [, firstMs] = await timed(toolNames);
  const [laterNames, laterMs] = await timed(toolNames);
  const [called, callMs] = await timed(() => client.callTool({ name: "echo", arguments: { instance: "aaaaaaaa" } }));
  check("a stopped instance costs its bound once", firstMs < 8000 && laterMs < 1000 && !laterNames.includes("only_d"),
    `first ${firstMs} ms, then ${laterMs} ms`);
  check("calls to other instances do not wait for it", !called.isError && callMs < 1000, `${callMs} ms`);
  process.kill(stopped.pid, "SIGCONT");
  let back = false;
  for (let i = 0; i < 40 && !back; i++) {
    back = (await toolNames()).includes("only_d");
    if (!back) await sleep(100);
  }
  check("a stopped instance is listed again once it answers", back);

  // The studio's file tools refuse a path holding a NUL byte, and write nothing.
  if (studioBinary) {
    studio = spawn(studioBinary, ["--headless"], { env: { HOME: home, PATH: process.env.PATH ?? "/usr/bin:/bin" },
      stdio: ["ignore", "ignore", "inherit"] });
    let studioId = null;
    for (let i = 0; i < 100 && !studioId; i++) {
      const live = JSON.parse(textOf(await client.callTool({ name: "list_instances", arguments: {} })));
      studioId = live.find((m) => m.family === "midi")?.id ?? null;
      if (!studioId) await sleep(100);
    }
    check("the studio is listed", studioId !== null);
    const cut = join(home, "cut.mid");
    const exported = await client.callTool({ name: "export_mid", arguments: { instance: studioId, path: cut } });
    check("export_mid writes a file", !exported.isError, textOf(exported));
    const inode = statSync(cut).ino;
    const held = cut + "\u0000.txt";
    const refused = await client.callTool({ name: "export_mid", arguments: { instance: studioId, path: held } });
    check("export_mid refuses a path holding a NUL byte", refused.isError === true &&
      textOf(refused) === `could not write ${held}: Invalid argument (os error 22)`, textOf(refused));
    check("nothing is written for it", statSync(cut).ino === inode &&
      readdirSync(home).every((n) => !n.startsWith(".cut.mid")));
    const importRefused = await client.callTool({ name: "import_mid", arguments: { instance: studioId, path: held } });
    check("import_mid refuses it too", importRefused.isError === true, textOf(importRefused));
  }

  // Lines the SDK never sends: every one is answered all the same.
  const raw = rawCompanion();
  raw.send("{not json");
  raw.send("[1,2");
  raw.send("");
  raw.send(JSON.stringify([{ jsonrpc: "2.0", id: 1, method: "ping" }]));
  raw.send(JSON.stringify({ jsonrpc: "2.0", id: 9, method: "initialize", params: { protocolVersion: "1999-01-01" } }));
  const answers = [await raw.next(), await raw.next(), await raw.next(), await raw.next()];
  check("a line that is not JSON: -32700 with id null",
    answers[0]?.error?.code === -32700 && answers[0].id === null &&
    answers[1]?.error?.code === -32700 && answers[1].id === null, JSON.stringify(answers));
  check("a batch: -32600", answers[2]?.error?.code === -32600 && answers[2].id === null, JSON.stringify(answers[2]));
  check("an unknown protocol version gets ours", answers[3]?.id === 9 &&
    answers[3]?.result?.protocolVersion === "2025-06-18", JSON.stringify(answers[3]));
  check("a blank line stays unanswered", (await raw.next(300)) === null);
  await raw.close();

  // One instance goes away: another notification.
  notified = [];
  const gone = Date.now();
  await stopFake(fakes.pop());
  const goneDelay = await notificationAfter(gone, 2500);
  check("list_changed after an instance leaves", goneDelay !== null && goneDelay < 1600, `delay ${goneDelay}`);

  await client.close();
} catch (e) {
  unexpected(e);
} finally {
  if (studio) studio.kill("SIGTERM");
  for (const f of fakes) if (f.exitCode === null && f.signalCode === null) process.kill(f.pid, "SIGCONT");
  await Promise.all(fakes.map(stopFake));
  rmSync(home, { recursive: true, force: true });
}
finish();
