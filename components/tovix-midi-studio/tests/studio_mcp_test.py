#!/usr/bin/env python3
"""The studio as an AI client meets it: started headless, found through its descriptor file and
reached over its unix socket with the bridge protocol (token line, request line, response line).

Usage: studio_mcp_test.py PATH_TO_tovix_midi_studio
Standard library only. Every studio started here runs with a scratch HOME and is killed at the end.
"""
import json
import os
import re
import select
import socket
import stat
import subprocess
import sys
import tempfile
import time

STUDIO = sys.argv[1]
SONG_TOOLS = {"inspect_song", "set_tempo", "set_time_sig", "clear", "add_notes", "transpose", "quantize",
              "export_mid", "import_mid", "new_song", "list_songs", "select_song", "close_song"}
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)


class Studio:
    def __init__(self, args, home, display=None):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["HOME"] = home
        if display is not None:
            env["DISPLAY"] = display
        self.proc = subprocess.Popen([STUDIO] + args, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.buffer = b""
        self.lines = []

    def read_lines(self, count, timeout=10.0):
        """Waits until `count` lines have come on standard error (or the time is up)."""
        deadline = time.monotonic() + timeout
        while len(self.lines) < count and time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stderr], [], [], 0.1)
            if not ready:
                continue
            chunk = os.read(self.proc.stderr.fileno(), 4096)
            if not chunk:
                break
            self.buffer += chunk
            *done, self.buffer = self.buffer.split(b"\n")
            self.lines += [line.decode() for line in done]
        return self.lines

    def serving(self):
        lines = self.read_lines(1)
        match = re.fullmatch(r"tovix-midi-studio \[(midi_\d+)\] serving MCP at (.+)", lines[0]) if lines else None
        check(match is not None, "serving line: %r" % lines[:1])
        return match.group(1), match.group(2)

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


def wait_for(path, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.02)
    return os.path.exists(path)


def exchange(descriptor, request, token=None):
    """One connection: token line, request line; the response line parsed, or None when the server
    closed without one."""
    with open(descriptor) as f:
        endpoint = json.load(f)
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(10)
        s.connect(endpoint["path"])
        line = request if isinstance(request, str) else json.dumps(request, separators=(",", ":"))
        s.sendall(((endpoint["token"] if token is None else token) + "\n" + line + "\n").encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return json.loads(data) if data else None


def call(descriptor, instance, name, arguments):
    return exchange(descriptor, {"op": "call", "instance": instance, "name": name, "arguments": arguments})


def test_headless_demo(home):
    studio = Studio(["--headless", "--demo"], home)
    try:
        studio_id, descriptor = studio.serving()
        check(studio_id == "midi_%d" % studio.proc.pid, "the studio id names the process: " + studio_id)
        check(re.fullmatch(r"%d-[0-9a-f]{8}\.json" % studio.proc.pid, os.path.basename(descriptor)) is not None,
              "the serving line names the descriptor file: " + descriptor)
        check(os.path.dirname(descriptor) == os.path.join(home, ".tovix", "instances"), "descriptor folder")
        # Once the song is served, the studio names the instance an AI client reaches it by.
        check(studio.read_lines(3)[1:] == ["tovix-midi-studio: headless (MCP only, no window)",
                                           'tovix-midi-studio: serving the song "Untitled" as MCP instance %s_1'
                                           % studio_id],
              "headless and instance lines: %r" % studio.lines)
        check(wait_for(descriptor), "the descriptor appears")
        check(stat.S_IMODE(os.stat(descriptor).st_mode) & 0o077 == 0, "the descriptor is the user's alone")
        with open(descriptor) as f:
            endpoint = json.load(f)
        check(endpoint["transport"] == "unix_socket" and re.fullmatch(r"[0-9a-f]{32}", endpoint["token"]) is not None,
              "descriptor content: %r" % {k: v for k, v in endpoint.items() if k != "token"})

        listed = exchange(descriptor, {"op": "list_instances"})
        check(listed == {"ok": True, "result": [{"id": studio_id + "_1", "name": "Untitled", "family": "midi",
                                                 "summary": "9 note(s) @ 120 bpm", "touched": 1}]},
              "one instance with the demo song: %r" % listed)

        tools = exchange(descriptor, {"op": "tools", "instance": studio_id + "_1"})
        names = [t["name"] for t in tools["result"]]
        check(set(names) == SONG_TOOLS and len(names) == 13, "13 song tools: %r" % names)
        check(all("properties" in t["inputSchema"] and t["description"] for t in tools["result"]), "tool schemas")

        song = call(descriptor, studio_id + "_1", "inspect_song", {})
        check(song["ok"] and song["result"]["note_count"] == 9 and song["result"]["tempo_bpm"] == 120,
              "the demo song through MCP: %r" % song)

        made = call(descriptor, studio_id + "_1", "new_song", {"name": "Bass"})
        check(made == {"ok": True, "result": {"song_id": studio_id + "_2", "name": "Bass"}}, "new_song: %r" % made)
        added = call(descriptor, studio_id + "_2", "add_notes",
                     {"track": 0, "notes": [{"name": "C2", "start_beat": 0, "len_beat": 2}]})
        check(added["ok"] and added["result"]["added"] == 1 and added["result"]["song"]["note_count"] == 1, "add_notes on the new song: %r" % added)
        listed = exchange(descriptor, {"op": "list_instances"})["result"]
        check([i["id"] for i in listed] == [studio_id + "_1", studio_id + "_2"], "two instances: %r" % listed)
        tools = exchange(descriptor, {"op": "tools", "instance": studio_id + "_2"})["result"]
        check(len(tools) == 13, "the new song has its 13 tools")
        songs = call(descriptor, studio_id + "_2", "list_songs", {})["result"]["songs"]
        check([s["active"] for s in songs] == [False, True], "the new song is focused: %r" % songs)

        missing = call(descriptor, "nope", "inspect_song", {})
        check(missing == {"ok": False, "error": 'no such MIDI instance "nope" in this studio'}, "unknown instance")
        bad = exchange(descriptor, "{not json")
        check(bad["ok"] is False and bad["error"].startswith("bad request json: "), "bad request: %r" % bad)
        check(exchange(descriptor, {"op": "list_instances"}, token="0" * 32) is None, "a wrong token gets no answer")
        check(studio.proc.poll() is None, "the studio keeps running")
    finally:
        studio.stop()


def test_without_a_display(home):
    # No flag and no display: the window cannot open, so the studio says why and ends with 1, after
    # its serving line.
    studio = Studio([], home)
    try:
        studio.serving()
        check(studio.proc.wait(timeout=10) == 1, "exit status 1")
        lines = studio.read_lines(2)[1:]
        check(len(lines) == 1 and lines[0].startswith("tovix-midi-studio: window error: "),
              "the window error is said, and nothing else: %r" % studio.lines)
    finally:
        studio.stop()


def test_display_that_does_not_answer(home):
    # A display is named but cannot be reached: the window cannot open, and the studio ends with 1.
    studio = Studio([], home, ":99999")
    try:
        studio.serving()
        check(studio.proc.wait(timeout=10) == 1, "exit status 1")
        check(any(line.startswith("tovix-midi-studio: window error: ") for line in studio.read_lines(2)[1:]),
              "the window error is said: %r" % studio.lines)
    finally:
        studio.stop()


def start_xvfb():
    """An Xvfb server of our own; (process, display) or None when there is no Xvfb."""
    read_end, write_end = os.pipe()
    try:
        proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    except OSError:
        os.close(read_end)
        os.close(write_end)
        return None
    os.close(write_end)
    number = b""
    while select.select([read_end], [], [], 10)[0]:
        c = os.read(read_end, 1)
        if not c or c == b"\n":
            break
        number += c
    os.close(read_end)
    if not number:
        proc.kill()
        proc.wait()
        return None
    return proc, ":" + number.decode()


def test_window_under_xvfb(home):
    # With a display the window opens: the studio keeps running, says nothing of a missing window,
    # and still serves its songs (here the demo) to AI clients.
    xvfb = start_xvfb()
    if xvfb is None:
        print("skipped: no Xvfb", file=sys.stderr)
        return
    server, display = xvfb
    studio = Studio(["--demo"], home, display)
    try:
        studio_id, descriptor = studio.serving()
        check(wait_for(descriptor), "the descriptor appears")
        time.sleep(1.0)
        check(studio.proc.poll() is None, "the window keeps the studio running: %r" % studio.read_lines(3, 0.5))
        check(not any("headless" in line or "window error" in line for line in studio.read_lines(3, 0.5)),
              "no headless fallback: %r" % studio.lines)
        listed = exchange(descriptor, {"op": "list_instances"})["result"]
        check([(i["id"], i["summary"]) for i in listed] == [(studio_id + "_1", "9 note(s) @ 120 bpm")],
              "the demo song is served beside the window: %r" % listed)
    finally:
        studio.stop()
        server.kill()
        server.wait()


def test_serve_failure(home):
    # HOME is a plain file: the instances folder cannot be made; the studio says so and keeps running.
    blocker = os.path.join(home, "not-a-folder")
    with open(blocker, "w") as f:
        f.write("x")
    studio = Studio(["--headless"], blocker)
    try:
        studio.serving()
        lines = studio.read_lines(3)
        check(any(line.startswith("tovix-midi-studio: serve failed: ") for line in lines[1:]),
              "the serve-failed line follows the serving line: %r" % lines)
        time.sleep(0.1)
        check(studio.proc.poll() is None, "the studio keeps running without MCP")
        check(not any("as MCP instance" in line for line in studio.read_lines(4, 0.5)),
              "no instance is named when nothing is served: %r" % studio.lines)
    finally:
        studio.stop()


def test_command_line():
    shown = subprocess.run([STUDIO, "--help"], capture_output=True, text=True, timeout=10)
    check(shown.returncode == 0, "--help ends with 0")
    check("Standalone MIDI studio \u2014 MCP authorship, live piano-roll, .mid export" in shown.stdout,
          "the about text: %r" % shown.stdout)
    for bad in (["--version"], ["song.mid"], ["--demo=yes"]):
        refused = subprocess.run([STUDIO] + bad, capture_output=True, text=True, timeout=10)
        check(refused.returncode == 2 and refused.stderr, "%r ends with 2 and a message" % bad)


def main():
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="tovix-studio-test-") as home:
        for test in (test_command_line, lambda: test_headless_demo(home), lambda: test_without_a_display(home),
                     lambda: test_display_that_does_not_answer(home), lambda: test_window_under_xvfb(home),
                     lambda: test_serve_failure(home)):
            before = len(failures)
            try:
                test()
            except Exception as e:  # a broken exchange fails this test, not the run
                check(False, "%s: %r" % (type(e).__name__, e))
            if len(failures) == before:
                passed += 1
            else:
                failed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
