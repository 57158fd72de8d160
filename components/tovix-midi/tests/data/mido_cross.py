#!/usr/bin/python3
"""A second reader and writer of MIDI files for the studio's tests, built on mido.

  mido_cross.py write DIR COUNT SEED   writes COUNT random files into DIR (mido's writer: running
                                       status, every kind of event) and prints what each holds
  mido_cross.py read FILE...           prints what each file holds and saves it again as FILE.mido

"What a file holds" is the song the studio makes of it, worked out here from mido's parse: one JSON
line per file, {"file", "bpm", "ppq", "numerator", "denominator", "tracks": [{"name", "channel",
"notes": [[start, len, pitch, velocity], ...]}]}. Exit status 77 when mido is missing.
"""
import json
import os
import random
import sys

try:
    import mido
    from mido import Message, MetaMessage, MidiFile, MidiTrack
except ImportError:
    sys.exit(77)


def song_of(f, raw_names):
    """The song of a parsed file: the last tempo and meter of the file win; per track its last name
    (UTF-8, invalid sequences replaced), the channel of its last channel message, and its notes, a
    note-off (or note-on of velocity 0) closing the oldest open note of its key, whatever its
    channel; open notes and tracks without notes are dropped."""
    song = {"bpm": 120.0, "ppq": 480 if f.ticks_per_beat & 0x8000 else f.ticks_per_beat,
            "numerator": 4, "denominator": 4, "tracks": []}
    for index, track in enumerate(f.tracks):
        tick, name, channel, opened, done = 0, "", 0, [], []
        for msg in track:
            tick += msg.time
            if msg.is_meta:
                if msg.type == "set_tempo":
                    song["bpm"] = 60000000.0 / max(msg.tempo, 1)
                elif msg.type == "time_signature":
                    song["numerator"] = msg.numerator
                    song["denominator"] = 2 ** min(msg.denominator.bit_length() - 1, 7)
                elif msg.type == "track_name":
                    name = raw_names[index].pop(0)
                elif msg.type == "end_of_track":
                    break
                continue
            if msg.type == "sysex" or not hasattr(msg, "channel"):
                continue
            channel = msg.channel
            if msg.type == "note_on" and msg.velocity > 0:
                opened.append((tick, msg.note, msg.velocity))
            elif msg.type in ("note_on", "note_off"):
                for i, (start, key, velocity) in enumerate(opened):
                    if key == msg.note:
                        del opened[i]
                        done.append([start, max(tick - start, 0), key, velocity])
                        break
        if done:
            done.sort(key=lambda n: n[0])
            song["tracks"].append({"name": name, "channel": channel, "notes": done})
    return song


def raw_track_names(path):
    """The bytes of every Track Name event, per track, decoded as UTF-8 with replacements (mido
    itself decodes meta texts as Latin-1)."""
    f = MidiFile(path)
    names = []
    for track in f.tracks:
        names.append([m.name.encode("latin-1").decode("utf-8", errors="replace")
                      for m in track if m.is_meta and m.type == "track_name"])
    return names


def random_file(rng):
    fmt = rng.choice([0, 1, 1])
    f = MidiFile(type=fmt, ticks_per_beat=rng.choice([24, 96, 480, 960, rng.randint(1, 0x7FFF)]))
    for _ in range(1 if fmt == 0 else rng.randint(1, 4)):
        track = MidiTrack()
        events = []
        tick = 0
        for _ in range(rng.randint(0, 40)):
            tick += rng.choice([0, 0, rng.randint(0, 500), rng.randint(0, 100000)])
            kind = rng.random()
            channel = rng.randint(0, 2) if rng.random() < 0.8 else rng.randint(0, 15)
            key = rng.randint(58, 62)
            if kind < 0.35:
                events.append((tick, Message("note_on", channel=channel, note=key, velocity=rng.randint(1, 127))))
            elif kind < 0.55:
                events.append((tick, Message("note_off", channel=channel, note=key, velocity=rng.randint(0, 127))))
            elif kind < 0.65:
                events.append((tick, Message("note_on", channel=channel, note=key, velocity=0)))
            elif kind < 0.72:
                events.append((tick, rng.choice([
                    Message("control_change", channel=channel, control=rng.randint(0, 127), value=rng.randint(0, 127)),
                    Message("program_change", channel=channel, program=rng.randint(0, 127)),
                    Message("pitchwheel", channel=channel, pitch=rng.randint(-8192, 8191)),
                    Message("aftertouch", channel=channel, value=rng.randint(0, 127)),
                    Message("polytouch", channel=channel, note=key, value=rng.randint(0, 127))])))
            elif kind < 0.77:
                events.append((tick, Message("sysex", data=[rng.randint(0, 127) for _ in range(rng.randint(0, 6))])))
            elif kind < 0.82:
                events.append((tick, MetaMessage("set_tempo", tempo=rng.randint(1, 16777215))))
            elif kind < 0.87:
                events.append((tick, MetaMessage("time_signature", numerator=rng.randint(1, 255),
                                                 denominator=2 ** rng.randint(0, 7))))
            elif kind < 0.93:
                raw = bytes(rng.choice([0x41, 0x62, 0x20, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xFF, 0xF0, 0x9F])
                            for _ in range(rng.randint(0, 8)))
                events.append((tick, MetaMessage("track_name", name=raw.decode("latin-1"))))
            else:
                events.append((tick, MetaMessage("text", text="t")))
        last = 0
        for at, msg in events:
            track.append(msg.copy(time=at - last))
            last = at
        f.tracks.append(track)
    return f


def main():
    if sys.argv[1] == "write":
        folder, count, seed = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
        rng = random.Random(seed)
        for i in range(count):
            path = os.path.join(folder, "random_%d.mid" % i)
            random_file(rng).save(path)
            song = song_of(MidiFile(path), raw_track_names(path))
            song["file"] = path
            print(json.dumps(song, sort_keys=True))
    else:
        for path in sys.argv[2:]:
            f = MidiFile(path)
            song = song_of(f, raw_track_names(path))
            song["file"] = path
            print(json.dumps(song, sort_keys=True))
            f.save(path + ".mido")


if __name__ == "__main__":
    main()
