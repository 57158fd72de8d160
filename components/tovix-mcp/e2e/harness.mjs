// What the end-to-end clients share: the official MCP client SDK, loaded from this folder's
// node_modules wherever the client script lives, and the tally of checks.
export async function loadSdk() {
  try {
    return {
      ...(await import("@modelcontextprotocol/sdk/client/index.js")),
      ...(await import("@modelcontextprotocol/sdk/client/stdio.js")),
      ...(await import("@modelcontextprotocol/sdk/types.js")),
    };
  } catch (e) {
    console.error("e2e: the MCP client SDK (@modelcontextprotocol/sdk) is not installed in " +
      "components/tovix-mcp/e2e/node_modules; run scripts/setup.sh (make setup) first.\n" + e);
    process.exit(1);
  }
}

let passed = 0;
let failed = 0;
export function check(name, ok, detail = "") {
  if (ok) {
    passed++;
  } else {
    failed++;
    console.error(`FAIL ${name} ${detail}`);
  }
}
export function unexpected(e) {
  failed++;
  console.error("FAIL unexpected error:", e);
}
// Prints the tally and ends the process: status 0 only when nothing failed.
export function finish() {
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

export const textOf = (result) => result.content.find((c) => c.type === "text")?.text;
