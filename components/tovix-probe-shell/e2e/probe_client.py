"""End-to-end check of the effect and probe bundles' bridges, as the companion meets them.

Starts the host program given on the command line (it loads "Tovix Probe" and "Tovix FX" through
the CLAP host library) with a home folder of its own, finds the descriptors its bridges publish and
talks to them over their unix sockets: every instance is listed with its family, the probe that
was destroyed is gone, and the monitor offers no tool but `read_audio_output`. Standard library
only; the bridge client is the instance bridge's own end-to-end client.
"""

import glob
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tovix-mcp-bridge", "e2e"))
from bridge_client import FAILURES, Bridge, check, equal  # noqa: E402


def descriptors(home, pid, count):
    pattern = os.path.join(home, ".tovix", "instances", "%d-*.json" % pid)
    found = []
    for _ in range(1000):
        found = sorted(glob.glob(pattern))
        if len(found) >= count:
            break
        time.sleep(0.01)
    return found


def run(home, pid, effect_id, probe_id, gone_id):
    for name, value in (("effect", effect_id), ("probe", probe_id), ("destroyed probe", gone_id)):
        check(len(value) == 8 and all(c in "0123456789abcdef" for c in value), "%s id %r" % (name, value))
    check(len({effect_id, probe_id, gone_id}) == 3, "three ids")
    # One bridge per bundle: each bundle carries its own copy of the process's bridge.
    found = descriptors(home, pid, 2)
    equal(len(found), 2, "descriptors of the two bundles")
    listed = {}
    monitor_bridge = None
    for path in found:
        bridge = Bridge(path)
        reply = bridge.request({"op": "list_instances"})
        check(reply.get("ok") is True, "list_instances succeeds: %r" % reply)
        for entry in reply.get("result", []):
            listed[entry["id"]] = entry
            if entry["family"] == "monitor":
                monitor_bridge = bridge
    equal(sorted(listed), sorted([effect_id, probe_id]), "listed ids (the destroyed probe is gone)")
    effect = listed.get(effect_id, {})
    probe = listed.get(probe_id, {})
    equal((effect.get("family"), effect.get("name"), effect.get("summary")), ("effect", "New Tovix", "pass"),
          "effect listing")
    equal((probe.get("family"), probe.get("name"), probe.get("summary")),
          ("monitor", "Tovix Probe", "monitor: tovix-probe:" + probe_id), "probe listing")
    if monitor_bridge is None:
        return
    tools = monitor_bridge.request({"op": "tools", "instance": probe_id})
    check(tools.get("ok") is True, "the monitor's tools: %r" % tools)
    names = [t["name"] for t in tools.get("result", [])]
    check(set(names) <= {"read_audio_output"}, "a monitor offers only read_audio_output: %r" % names)
    equal(monitor_bridge.request({"op": "tools", "instance": gone_id}),
          {"ok": False, "error": 'no such instance "%s" in this process' % gone_id}, "the destroyed probe")


def main():
    host, probe_bundle, effect_bundle = sys.argv[1:4]
    with tempfile.TemporaryDirectory(prefix="tovix-probe-e2e-") as home:
        env = dict(os.environ, HOME=home, TOVIX_LOG="info")
        proc = subprocess.Popen([host, probe_bundle, effect_bundle], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                env=env)
        try:
            effect_id = proc.stdout.readline().decode().strip()
            probe_id = proc.stdout.readline().decode().strip()
            gone_id = proc.stdout.readline().decode().strip()
            run(home, proc.pid, effect_id, probe_id, gone_id)
            logs = glob.glob(os.path.join(home, ".tovix", "logs", "*-%d.log" % proc.pid))
            equal([os.path.basename(p) for p in logs], ["fx-%d.log" % proc.pid], "log files (the probe keeps none)")
        finally:
            proc.stdin.close()
            try:
                check(proc.wait(timeout=10) == 0, "host exit status")
            except subprocess.TimeoutExpired:
                proc.kill()
                FAILURES.append("host did not end")
    if FAILURES:
        print("%d failure(s)" % len(FAILURES), file=sys.stderr)
        return 1
    print("effect and probe end to end: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
