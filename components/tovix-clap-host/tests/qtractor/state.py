#!/usr/bin/env python3
"""Read the plug-in's own state out of a qtractor session file.

qtractor keeps a CLAP plug-in's state bytes in <config key="state"> as base64 of a 4-byte big-endian
length followed by zlib data. The state record is JSON:
{"version":..., "params": {"<id>": {"f32": v}, ...}, "fields": {"<key>": "<text>"}}.
Usage: state.py SESSION param ID   -> the value, printed with %.6g
       state.py SESSION field KEY  -> the field's text
Prints nothing (exit 1) when the session holds no state or the key is absent."""
import base64, json, re, sys, zlib

def main():
    text = open(sys.argv[1], encoding="utf-8").read()
    m = re.search(r'<config key="state">(.*?)</config>', text, re.S)
    if not m:
        return 1
    raw = base64.b64decode("".join(m.group(1).split()))
    record = json.loads(zlib.decompress(raw[4:]))
    what, key = sys.argv[2], sys.argv[3]
    if what == "param":
        v = record.get("params", {}).get(key, {}).get("f32")
        if v is None:
            return 1
        print("%.6g" % v)
    else:
        v = record.get("fields", {}).get(key)
        if v is None:
            return 1
        print(v)
    return 0

sys.exit(main())
