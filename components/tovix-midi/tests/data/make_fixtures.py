#!/usr/bin/python3
"""Writes the .mid fixtures of this folder with mido, a second reader and writer of MIDI files.

Run from this folder: /usr/bin/python3 make_fixtures.py
"""
import mido
from mido import Message, MetaMessage, MidiFile, MidiTrack


def two_tracks():
    # Format 1: 90 bpm in 3/4, a conductor track, two named tracks on channels 2 and 9, note-offs
    # spelled both ways, two overlapping notes of one key, a note-off without a note-on.
    f = MidiFile(type=1, ticks_per_beat=96)
    conductor = MidiTrack([MetaMessage('set_tempo', tempo=666667, time=0),
                           MetaMessage('time_signature', numerator=3, denominator=4, time=0)])
    lead = MidiTrack([MetaMessage('track_name', name='Lead', time=0),
                      Message('program_change', channel=2, program=5, time=0),
                      Message('note_on', channel=2, note=60, velocity=90, time=0),
                      Message('note_on', channel=2, note=60, velocity=70, time=48),
                      Message('note_off', channel=2, note=60, velocity=0, time=48),
                      Message('note_on', channel=2, note=60, velocity=0, time=48),
                      Message('note_off', channel=2, note=61, velocity=0, time=0),
                      Message('note_on', channel=2, note=64, velocity=100, time=0),
                      Message('note_off', channel=2, note=64, velocity=64, time=96)])
    drums = MidiTrack([MetaMessage('track_name', name='Drums', time=0),
                       Message('note_on', channel=9, note=36, velocity=127, time=24),
                       Message('note_on', channel=9, note=36, velocity=0, time=24)])
    f.tracks += [conductor, lead, drums]
    f.save('mido_two_tracks.mid')


def single_track():
    # Format 0 with a system exclusive message, a pitch bend, a note left open at the end, a second
    # tempo that wins, and a 6/8 meter.
    f = MidiFile(type=0, ticks_per_beat=480)
    t = MidiTrack([MetaMessage('set_tempo', tempo=500000, time=0),
                   MetaMessage('time_signature', numerator=6, denominator=8, time=0),
                   MetaMessage('track_name', name='Solo', time=0),
                   Message('sysex', data=[0x7E, 0x7F, 0x09, 0x01], time=0),
                   Message('note_on', channel=0, note=72, velocity=80, time=0),
                   Message('pitchwheel', channel=0, pitch=1000, time=120),
                   Message('note_off', channel=0, note=72, velocity=0, time=360),
                   MetaMessage('set_tempo', tempo=400000, time=0),
                   Message('note_on', channel=0, note=74, velocity=50, time=0)])
    f.tracks.append(t)
    f.save('mido_single_track.mid')


def timecode():
    # A timecode division (25 frames per second, 40 ticks per frame) in the header.
    f = MidiFile(type=0, ticks_per_beat=0xE728 - 0x10000)
    f.tracks.append(MidiTrack([Message('note_on', note=48, velocity=64, time=10),
                               Message('note_off', note=48, velocity=0, time=30)]))
    f.save('mido_timecode.mid')


if __name__ == '__main__':
    two_tracks()
    single_track()
    timecode()
