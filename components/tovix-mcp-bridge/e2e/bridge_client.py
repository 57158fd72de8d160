"""End-to-end check of a plug-in process's bridge, as the companion meets it.

Starts the host program given on the command line with a home folder of its own, finds its
descriptor, and talks to it over the unix socket: lists the instances, lists each instance's tools
and calls tools on both paths, success and every failure text. Standard library only.
"""

import base64
import glob
import json
import math
import os
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time

FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what, file=sys.stderr)


def equal(got, expected, what):
    check(got == expected, "%s: got %r, expected %r" % (what, got, expected))


class Bridge:
    def __init__(self, descriptor):
        with open(descriptor, encoding="utf-8") as f:
            text = f.read()
        self.record = json.loads(text)
        self.text = text
        self.path = self.record["path"]
        self.token = self.record["token"]

    def raw(self, data):
        """Sends bytes, returns everything the server writes back before it closes."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(10)
            s.connect(self.path)
            s.sendall(data)
            s.shutdown(socket.SHUT_WR)
            out = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return out
                out += chunk

    def request(self, body):
        line = json.dumps(body, separators=(",", ":"), ensure_ascii=False)
        reply = self.raw((self.token + "\n" + line + "\n").encode("utf-8"))
        check(reply.endswith(b"\n") and reply.count(b"\n") == 1, "one reply line for %s" % line)
        return json.loads(reply.decode("utf-8"))

    def call(self, instance, name, arguments=...):
        """`arguments` left out: no "arguments" key (it reads as {}); None: a JSON null."""
        body = {"op": "call", "instance": instance, "name": name}
        if arguments is not ...:
            body["arguments"] = arguments
        return self.request(body)

    def ok(self, instance, name, arguments=...):
        reply = self.call(instance, name, arguments)
        check(reply.get("ok") is True, "%s succeeds: %r" % (name, reply))
        return reply.get("result")

    def error(self, instance, name, arguments, expected):
        reply = self.call(instance, name, arguments)
        equal(reply, {"ok": False, "error": expected}, "%s %r" % (name, arguments))


def main():
    host = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="tovix-e2e-") as home:
        env = dict(os.environ, HOME=home, TOVIX_LOG="info")
        proc = subprocess.Popen([host], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        try:
            synth_id = proc.stdout.readline().decode().strip()
            effect_id = proc.stdout.readline().decode().strip()
            run(home, proc.pid, synth_id, effect_id)
        finally:
            proc.stdin.close()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                FAILURES.append("host did not end")
    if FAILURES:
        print("%d failure(s)" % len(FAILURES), file=sys.stderr)
        return 1
    print("bridge end to end: all checks passed")
    return 0


def find_descriptor(home, pid):
    pattern = os.path.join(home, ".tovix", "instances", "%d-*.json" % pid)
    for _ in range(500):
        found = [p for p in glob.glob(pattern) if not p.endswith(".tmp")]
        if found:
            return found
        time.sleep(0.01)
    return []


def run(home, pid, synth_id, effect_id):
    check(len(synth_id) == 8 and all(c in "0123456789abcdef" for c in synth_id), "minted id %r" % synth_id)
    equal(effect_id, "0000beef", "preferred id")
    descriptors = find_descriptor(home, pid)
    equal(len(descriptors), 1, "one descriptor for two instances")
    if not descriptors:
        return
    descriptor = descriptors[0]
    equal(stat.S_IMODE(os.stat(descriptor).st_mode), 0o600, "descriptor mode")
    bridge = Bridge(descriptor)
    check(bridge.text.startswith('{"transport":"unix_socket","path":'), "descriptor form")
    check(os.path.basename(descriptor).split("-")[1].endswith(".json"), "descriptor name")

    # Instances.
    listing = bridge.request({"op": "list_instances"})
    check(listing["ok"] is True, "list_instances succeeds")
    by_id = {i["id"]: i for i in listing["result"]}
    equal(sorted(by_id), sorted([synth_id, effect_id]), "listed ids")
    synth = by_id.get(synth_id, {})
    effect = by_id.get(effect_id, {})
    equal(list(synth), ["family", "id", "name", "summary", "touched"], "listing keys in order")
    equal((synth.get("family"), synth.get("name"), synth.get("summary")),
          ("synth", "E2E Synth", "synth: note_hz → oscillator → adsr → vca"), "synth listing")
    equal((effect.get("family"), effect.get("name"), effect.get("summary")), ("effect", "E2E FX", "pass"),
          "effect listing")
    check(isinstance(synth.get("touched"), int) and synth["touched"] < effect["touched"], "touched order")

    # Tool lists.
    synth_tools = bridge.request({"op": "tools", "instance": synth_id})["result"]
    effect_tools = bridge.request({"op": "tools", "instance": effect_id})["result"]
    synth_names = [t["name"] for t in synth_tools]
    effect_names = [t["name"] for t in effect_tools]
    print("tools: %d for the instrument, %d for the effect" % (len(synth_names), len(effect_names)))
    equal(synth_names, sorted(synth_names), "tools sorted by name")
    equal(len(synth_names), len(effect_names) + 1, "the effect lacks only the instrument tool")
    equal(sorted(set(synth_names) - set(effect_names)), ["set_synth_config"], "instrument-only tools")
    check("propose_spec" not in synth_names and "propose_spec" not in effect_names, "propose_spec is never listed")
    for live in ("get_workflow", "sync_live", "apply_to_live", "save_preset"):
        check(live in synth_names and live in effect_names, "%s listed" % live)
    for tool in synth_tools:
        equal(list(tool), ["description", "inputSchema", "name"], "tool entry keys")
        check("$schema" not in tool["inputSchema"] and "title" not in tool["inputSchema"], "schema profile")
        prefixed = tool["description"].startswith("[synth instruments only] ")
        equal(prefixed, tool["name"] == "set_synth_config", "prefix of %s" % tool["name"])

    # Wire failures.
    equal(bridge.raw(b"0" * 32 + b"\n" + b'{"op":"list_instances"}\n'), b"", "a wrong token gets no reply")
    reply = json.loads(bridge.raw((bridge.token + "\n{\n").encode()))
    check(reply["ok"] is False and reply["error"].startswith("bad request json: "), "bad request json")
    bridge.error("nope\"x", "sync_live", {}, 'no such instance "nope\\"x" in this process')

    # The editing loop on the instrument.
    equal(bridge.ok(synth_id, "sync_live"),
          {"note": "live tovix registered — inspect_spec / graph_* edits from here", "spec_id": "spec_01"}, "sync_live")
    summary = bridge.ok(synth_id, "inspect_spec", {"spec_id": "spec_01"})
    equal(summary["identity"]["name"], "E2E Synth", "inspect_spec")
    edited = bridge.ok(synth_id, "set_synth_config", {"spec_id": "spec_01", "mode": "mono", "glide_s": 0.1})
    equal(list(edited), ["diagnostics", "synth", "warnings"], "edit reply keys")
    equal(edited["synth"]["voices"], 1, "mono voices")
    face = bridge.ok(synth_id, "set_faceplate", {"spec_id": "spec_01", "title": "  Night Lead  "})
    check(face["note"].startswith("faceplate set: title/theme/names applied"), "faceplate note")
    tunables = bridge.ok(synth_id, "list_tunable_args", {"spec_id": "spec_01"})
    check(len(tunables["tunables"]) > 0 and tunables["voice"]["glide_s"] == 0.1, "tunables of the instrument")
    applied = bridge.ok(synth_id, "apply_to_live", {"spec_id": "spec_01"})
    equal((applied["applied"], applied["ok"], applied["bound_controls"]), ("Night Lead", True, 0), "apply_to_live")
    check("ui_warning" in applied, "warning without macros")
    listing = {i["id"]: i for i in bridge.request({"op": "list_instances"})["result"]}
    equal(listing[synth_id]["name"], "Night Lead", "the live spec after apply")
    saved = bridge.ok(synth_id, "save_preset", {"name": "Night Lead"})
    equal((saved["kind"], saved["name"], saved["replaced"], saved["saved"]), ("synth", "Night Lead", False, True),
          "save_preset")
    check(os.path.isfile(saved["path"]), "preset file written")
    check(bridge.ok(synth_id, "get_workflow", {"x": 1}).startswith("You are editing a LIVE guitar-tovix plugin."),
          "get_workflow")
    health = bridge.ok(synth_id, "read_diagnostics")
    equal((health["instance"], health["kind"], health["active"]), (synth_id, "synth", False), "read_diagnostics")
    refused = bridge.ok(synth_id, "bind_macro", {"spec_id": "spec_01", "macros": [
        {"label": "U", "targets": [{"node_id": "fx", "dsp_node": 1, "arg": "unison", "min": 1, "max": 4}]}]})
    equal(list(refused), ["errors"], "a refused edit replies its errors")

    # The graph tools on the instrument's working spec.
    run_graph_tools(bridge, synth_id)

    # Every failure text of the tools.
    bridge.error(synth_id, "no_such_tool", {}, 'unknown tool "no_such_tool"')
    bridge.error(synth_id, "propose_spec", {"spec_id": "spec_01"},
                 "propose_spec is not used over MCP — call apply_to_live { spec_id } instead")
    bridge.error(effect_id, "set_synth_config", {"spec_id": "spec_01"},
                 "`set_synth_config` applies to synth instances only; this instance is an effect host. Target a "
                 "synth instance (pass `instance`; see list_instances).")
    bridge.error(synth_id, "inspect_spec", None, "inspect_spec: invalid input — missing field `spec_id`")
    bridge.error(synth_id, "inspect_spec", {"spec_id": 3},
                 "inspect_spec: invalid input — invalid type: integer `3`, expected a string")
    bridge.error(synth_id, "inspect_spec", {"spec_id": "spec_01", "x": 1},
                 "inspect_spec: invalid input — unknown field `x`, expected `spec_id`")
    bridge.error(synth_id, "list_tunable_args", {"spec_id": "spec_09"}, 'unknown spec_id "spec_09"')
    bridge.error(synth_id, "propose_spec", None,
                 "propose_spec: invalid input — invalid type: null, expected struct SpecIdInput")
    bridge.error(synth_id, "read_diagnostics", {"a": 1},
                 "read_diagnostics: invalid input — unknown field `a`, there are no fields")
    bridge.error(synth_id, "apply_to_live", {}, "apply_to_live requires `spec_id`")
    bridge.error(synth_id, "apply_to_live", {"spec_id": "spec_42"},
                 'no such spec_id "spec_42": unknown spec_id "spec_42"')
    bridge.error(synth_id, "save_preset", {"name": 7}, "save_preset requires `name`")
    bridge.error(synth_id, "save_preset", {"name": "   "}, 'save preset "   ": preset name is empty')
    bridge.error(synth_id, "bind_macro", {"spec_id": "spec_01", "macros": []},
                 "bind_macro `macros` is empty — nothing to bind")
    bridge.error(synth_id, "unbind_macro", {"spec_id": "spec_01", "slots": []},
                 "unbind_macro `slots` is empty — nothing to unbind")
    bridge.error(synth_id, "unbind_macro", {"spec_id": "spec_01", "slots": ["macro_03", "knob_9"]},
                 'unknown macro slot "knob_9"; expected names like "macro_01".."macro_128"')
    bridge.error(synth_id, "set_synth_config", {"spec_id": "spec_01", "voices": 3},
                 "set_synth_config: invalid input — unknown field `voices`, expected one of `spec_id`, `mode`, "
                 "`voice_count`, `glide_s`, `legato`, `phase_mode`, `oversample`")
    bridge.error(synth_id, "set_faceplate", {"spec_id": "spec_01", "names": [{"node": "fx", "module": 0, "name": "A",
                                                                              "label": "B"}]},
                 "set_faceplate: invalid input — unknown field `label`, expected one of `node`, `module`, `name`")

    # The effect has no telemetry registered.
    equal(bridge.ok(effect_id, "read_diagnostics", {}),
          {"available": False, "instance": effect_id,
           "reason": "no telemetry for this instance yet (it may not have processed audio, or diagnostics is "
                     "unavailable in this host)"}, "read_diagnostics without telemetry")
    bridge.ok(effect_id, "sync_live")
    equal(bridge.ok(effect_id, "graph_add_node", {"spec_id": "spec_01", "op": "reverb", "target": "master"}),
          {"errors": ["master FX is synth-only — an effect's graph is already a single insert; build FX into the "
                      "voice graph directly"]}, "no master graph for an effect")
    broken = bridge.ok(effect_id, "unbind_macro", {"spec_id": "spec_01", "slots": ["macro_01"]})
    equal(broken["removed"], 0, "unbind_macro of a free slot")

    authoring_tools(bridge, home, synth_id, effect_id, synth_names, effect_names)


def wav_base64(seconds, rate):
    """A mono 16-bit WAV of a 220 Hz tone, as standard Base64."""
    import base64
    import io
    import math
    import struct
    import wave
    frames = b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * 220 * i / rate)))
                      for i in range(int(seconds * rate)))
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(frames)
    return base64.b64encode(out.getvalue()).decode("ascii")


def authoring_tools(bridge, home, synth_id, effect_id, synth_names, effect_names):
    """The catalogue, exemplar, verification, listening and reference tools over the bridge."""
    mine = ["list_dsp_ops", "describe_dsp_op", "list_wavetables", "inspect_wavetable", "get_tovix_spec_template",
            "validate_spec", "compile_check", "list_exemplars", "get_exemplar", "open_exemplar", "read_audio_output",
            "render_test_signal", "render_test_notes", "load_reference", "analyze_reference", "list_references",
            "delete_reference", "compare_to_reference"]
    for name in mine:
        check(name in synth_names and name in effect_names, "%s listed for both instances" % name)
    equal((len(synth_names), len(effect_names)), (49, 48), "tools of the instrument and the effect")

    equal(len(bridge.ok(synth_id, "list_dsp_ops")["ops"]), 62, "list_dsp_ops")
    bridge.error(synth_id, "describe_dsp_op", {"op": "sine"},
                 'dsp op "sine" is not in the catalog. Use list_dsp_ops to see the leaf ops.')
    equal(bridge.ok(effect_id, "get_tovix_spec_template", None)["spec"]["identity"]["name"], "New Tovix",
          "get_tovix_spec_template")
    found = bridge.ok(synth_id, "list_exemplars", {"query": "acid bass"})
    equal([e["name"] for e in found["exemplars"]][:2], ["Acid Bass", "Morph Acid Bass"], "list_exemplars")

    # Open a catalogue patch as a draft, check it, hear it.
    opened = bridge.ok(synth_id, "open_exemplar", {"name": "morph acid bass", "draft_name": "Wobble"})
    draft = opened["spec_id"]
    equal((opened["name"], opened["family"]), ("Morph Acid Bass", "synth"), "open_exemplar")
    equal(bridge.ok(synth_id, "validate_spec", {"spec_id": draft})["ok"], True, "validate_spec of the draft")
    compiled = bridge.ok(synth_id, "compile_check", {"spec_id": draft})
    equal((compiled["ok"], compiled["latency_samples"]), (True, 0), "compile_check of the draft")
    heard = bridge.ok(synth_id, "render_test_notes", {"spec_id": draft, "clip_preset": "bass_riff", "octave": 1,
                                                      "format": "spectrogram"})
    equal(heard["tap"], "render:synth:" + draft, "render label")
    check(heard["scalars"]["peak"] > 0.01, "the draft sounds")
    check(len(heard["_mcp_images"]) == 1 and heard["spectrogram"].startswith("spectrogram axes"), "spectrogram")
    bridge.error(effect_id, "open_exemplar", {"name": "Grit", "spec_id": "spec_99"},
                 'open_exemplar: unknown spec_id "spec_99"')

    # The live output and a test signal through the live effect.
    live = bridge.ok(effect_id, "read_audio_output", {"window_ms": 10})
    equal((live["tap"], live["num_samples"]), ("tovix-shell:e2e", 4), "read_audio_output")
    played = bridge.ok(effect_id, "render_test_signal", {"stimulus": {"kind": "impulse"}, "format": "wav"})
    equal(played["_mcp_audio"][0]["mimeType"], "audio/wav", "render_test_signal attachment")
    check(played["audio_path"].startswith(os.path.join(home, ".tovix", "renders")), "render cache in the home")

    # A reference, and a comparison against it.
    loaded = bridge.ok(effect_id, "load_reference", {"wav_b64": wav_base64(0.3, 16000), "name": "tone"})
    equal((loaded["reference"], loaded["num_samples"]), ("tone", 4800), "load_reference")
    equal([r["name"] for r in bridge.ok(effect_id, "list_references")["references"]], ["tone"], "list_references")
    report = bridge.ok(effect_id, "compare_to_reference", {"name": "tone", "stimulus": {"kind": "sine_tone",
                                                                                      "freq_hz": 220,
                                                                                      "duration_ms": 300}})
    check(0.0 <= report["report"]["match_score"] <= 1.0, "compare_to_reference score")
    bridge.error(effect_id, "compare_to_reference", {"name": "tone"},
                 "compare_to_reference requires a `stimulus` for an effect spec (the render_test_signal shapes)")
    equal(bridge.ok(effect_id, "delete_reference", {"name": "tone"}), {"deleted": True, "name": "tone"},
          "delete_reference")


def mono_wav(samples, rate):
    """A 16-bit mono PCM WAV file image."""
    data = b"".join(struct.pack("<h", max(-32767, min(32767, int(x * 32767)))) for x in samples)
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    fmt = b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, 2 * rate, 2, 16)
    return header + fmt + b"data" + struct.pack("<I", len(data)) + data


def run_graph_tools(bridge, synth_id):
    ops = bridge.ok(synth_id, "list_node_ops", None)
    equal(len(ops["ops"]), 62, "list_node_ops lists the catalogue")
    equal(list(ops["ops"][0]), ["doc", "inlets", "is_source", "op", "signal"], "list_node_ops entry keys")
    voice = bridge.ok(synth_id, "graph_inspect", {"spec_id": "spec_01"})
    before = len(voice["nodes"])
    added = bridge.ok(synth_id, "graph_add_node", {"spec_id": "spec_01", "op": "sample", "params": "{\"speed\": \"0.5\"}"})
    equal(list(added), ["diagnostics", "node_id", "warnings"], "graph_add_node reply keys")
    node = added["node_id"]
    wav = mono_wav([0.5 * math.sin(2 * math.pi * 220 * i / 8000) for i in range(8000)], 8000)
    imported = bridge.ok(synth_id, "import_sample",
                         {"spec_id": "spec_01", "node_id": str(node), "wav_base64": base64.b64encode(wav).decode()})
    equal((imported["node"], imported["arg"], imported["samples"], imported["rate"], imported["embedded_kb"]),
          (node, "sample", 8000, 8000.0, 20), "import_sample")
    check(abs(imported.get("root_hz", 0) - 220) < 1, "import_sample root pitch: %r" % imported.get("root_hz"))
    voice = bridge.ok(synth_id, "graph_inspect", {"spec_id": "spec_01"})
    equal(len(voice["nodes"]), before + 1, "graph_inspect after graph_add_node")
    equal(bridge.ok(synth_id, "graph_set_output", {"spec_id": "spec_01", "node_id": 4294967295}),
          {"errors": ["node n4294967295 doesn't exist"]}, "a refused graph edit")
    bridge.error(synth_id, "graph_set_output", {"spec_id": "spec_01", "node_id": 4294967296},
                 "graph_set_output: invalid input — `node id` must be a node id (integer)")
    master = bridge.ok(synth_id, "graph_add_node", {"spec_id": "spec_01", "op": "reverb", "target": "master"})
    equal(master["node_id"], 0, "the master graph's first node")
    nodes = {n["id"]: n for n in bridge.ok(synth_id, "inspect_spec", {"spec_id": "spec_01"})["nodes"]}
    check(nodes.get("master", {}).get("has_graph") is True, "the master graph node exists after a master edit")


if __name__ == "__main__":
    sys.exit(main())
