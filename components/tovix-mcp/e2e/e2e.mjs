// End-to-end test of tovix-mcp with the official MCP TypeScript SDK client:
//   node e2e.mjs <tovix-mcp> <tovix_mcp_fake_instance>
// Two fake instances serve in a temporary home; the client talks to the companion over stdio.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

import { check, finish, loadSdk, textOf, unexpected } from "./harness.mjs";

const [mcpBinary, fakeBinary] = process.argv.slice(2);
const sdk = await loadSdk();

const home = mkdtempSync(join(tmpdir(), "tovix-mcp-e2e-"));
const instancesDir = join(home, ".tovix", "instances");
const fakes = [];

function startFake(args) {
  const child = spawn(fakeBinary, ["--dir", instancesDir, ...args], { stdio: ["pipe", "pipe", "inherit"] });
  fakes.push(child);
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (line) => (line.startsWith("ready ") ? resolve(child) : reject(new Error(line))));
    child.once("exit", (code) => reject(new Error(`fake instance exited with ${code}`)));
  });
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

try {
  const transport = new sdk.StdioClientTransport({
    command: mcpBinary,
    args: [],
    env: { HOME: home, PATH: process.env.PATH ?? "/usr/bin:/bin" },
    stderr: "inherit",
  });
  await client.connect(transport);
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
  await Promise.all(fakes.map(stopFake));
  rmSync(home, { recursive: true, force: true });
}
finish();
