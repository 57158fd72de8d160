#!/usr/bin/env python3
"""The instrument benchmark's voice patch on scsynth, side by side with the compiled engine.

    python3 bench/scsynth_compare.py [build-dir] [--core N] [--seconds S] [--runs R]

Writes the peers' patch as a synth definition (band-limited saw 55 * 2^(k/12) Hz -> resonant
lowpass, rq 0.5 (Q 2), cutoff 1200 +- 600 Hz from a 0.5 Hz control-rate sine from phase k/64 ->
adsr 5 ms / 80 ms / 0.7 -> gain 0.05) and a score holding 8, 32 or 64 voices for S seconds at
48 kHz, and renders it with scsynth in non-realtime mode pinned to one core. scsynth's cost is its
processor time (user + system) less that of the same score with no voice (start-up and file
writing); every render of voices is read back and must not be silent (its RMS above 1e-3), or the
script stops. Then runs, on the same core, BM_CompiledPatch of runtime_synth_bench (the compiled
document), BM_CompiledPatchBound (the same document as the plug-in's apply path leaves it, every
unbound argument bound to a host slot, slots still) and BM_PluginApplied of daw_shell_bench (the
"Tovix Synth" bundle through its CLAP entry with the document applied, slots still), each in
processor time as the benchmark counts it, and prints them all in ns per voice-sample with their
ratios to scsynth.

S defaults to 60 seconds and R to 5 rounds: the voices' share of scsynth's time has to stand well
clear of its start-up and file writing, which move by some milliseconds from run to run (at 8
voices a few seconds of sound are only tens of milliseconds of work).

The three cases run interleaved, R rounds of scsynth, empty score and compiled engine one after
the other, so that a change in the machine's load falls on all of them; the table gives each
round and the medians. On a shared machine a round can be slowed by half or more by others' work,
and a single round's ratio moves with it; the last table gives each side's least disturbed figure
(scsynth: its fastest render of the voices less its fastest render of the empty score; ours: the
fastest round) and their ratios, the steadier comparison of the two programs' own costs.

scsynth comes from Debian's supercollider-server package (apt-get install supercollider-server);
it is not one of the project's build packages.
"""
import array, math, os, re, shutil, statistics, struct, subprocess, sys, tempfile

def pstr(s): b = s.encode(); return struct.pack('>B', len(b)) + b
def ostr(s):
    b = s.encode() + b'\0'
    return b + b'\0' * ((4 - len(b) % 4) % 4)
def oblob(b): return struct.pack('>i', len(b)) + b + b'\0' * ((4 - len(b) % 4) % 4)

def message(addr, *args):
    tags, data = ',', b''
    for a in args:
        if isinstance(a, bytes): tags += 'b'; data += oblob(a)
        elif isinstance(a, str): tags += 's'; data += ostr(a)
        elif isinstance(a, float): tags += 'f'; data += struct.pack('>f', a)
        else: tags += 'i'; data += struct.pack('>i', a)
    return ostr(addr) + ostr(tags) + data

def bundle(seconds, *messages):
    tag = int(seconds * (1 << 32))
    body = ostr('#bundle') + struct.pack('>Q', tag)
    for m in messages: body += struct.pack('>i', len(m)) + m
    return struct.pack('>i', len(body)) + body

def synthdef():
    consts = [0.5, 600.0, 1200.0, 0.05, 0.0, 1.0, 3.0, 2.0, -99.0, 0.005, 5.0, -4.0, 0.7, 0.08, 0.3]
    C = lambda v: (-1, consts.index(v))
    params = [440.0, 0.0, 0.0]  # freq, lfo phase (radians), gate
    names = [('freq', 0), ('lfophase', 1), ('gate', 2)]
    ugens = []
    def ugen(name, rate, inputs, outs=1, special=0):
        ugens.append((name, rate, inputs, outs, special)); return len(ugens) - 1
    ctl = ugen('Control', 1, [], 3)
    saw = ugen('Saw', 2, [(ctl, 0)])
    lfo = ugen('SinOsc', 1, [C(0.5), (ctl, 1)])
    cut = ugen('MulAdd', 1, [(lfo, 0), C(600.0), C(1200.0)])
    lp = ugen('RLPF', 2, [(saw, 0), (cut, 0), C(0.5)])
    env = ugen('EnvGen', 1, [(ctl, 2), C(1.0), C(0.0), C(1.0), C(0.0),
                             C(0.0), C(3.0), C(2.0), C(-99.0),
                             C(1.0), C(0.005), C(5.0), C(-4.0),
                             C(0.7), C(0.08), C(5.0), C(-4.0),
                             C(0.0), C(0.3), C(5.0), C(-4.0)])
    amp = ugen('BinaryOpUGen', 2, [(lp, 0), (env, 0)], 1, 2)
    out = ugen('BinaryOpUGen', 2, [(amp, 0), C(0.05)], 1, 2)
    ugen('Out', 2, [C(0.0), (out, 0)], 0)
    d = pstr('tovixvoice') + struct.pack('>i', len(consts)) + b''.join(struct.pack('>f', c) for c in consts)
    d += struct.pack('>i', len(params)) + b''.join(struct.pack('>f', p) for p in params)
    d += struct.pack('>i', len(names)) + b''.join(pstr(n) + struct.pack('>i', i) for n, i in names)
    d += struct.pack('>i', len(ugens))
    for name, rate, inputs, outs, special in ugens:
        d += pstr(name) + struct.pack('>biih', rate, len(inputs), outs, special)
        for a, b in inputs: d += struct.pack('>ii', a, b)
        d += struct.pack('>b', rate) * outs
    d += struct.pack('>h', 0)
    return b'SCgf' + struct.pack('>ih', 2, 1) + d

def score(voices, seconds):
    notes = [message('/s_new', 'tovixvoice', 1000 + k, 0, 0, 'freq', 55.0 * 2 ** (k / 12),
                     'lfophase', 2 * math.pi * k / 64, 'gate', 1.0) for k in range(voices)]
    return (bundle(0.0, message('/d_recv', synthdef())) + bundle(0.0, *notes) if notes else
            bundle(0.0, message('/d_recv', synthdef()))) + bundle(seconds, message('/c_set', 0, 0))

def cpu_seconds(cmd):
    """Runs cmd and gives its processor time (user + system) in seconds."""
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        sys.exit(f'{cmd[0]} failed (status {status}): {" ".join(cmd)}')
    return usage.ru_utime + usage.ru_stime

def render_time(core, path, wav):
    return cpu_seconds(['taskset', '-c', str(core), 'scsynth', '-o', '1', '-N', path, '_', wav, '48000', 'WAV',
                        'float'])

def wav_rms(path):
    """RMS of a float WAV file's samples (all channels)."""
    with open(path, 'rb') as f:
        data = f.read()
    if data[:4] != b'RIFF' or data[8:12] != b'WAVE':
        sys.exit(path + ' is not a WAV file')
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b'fmt ':
            fmt = struct.unpack('<HHIIHH', body[:16])
        elif cid == b'data':
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None or fmt[0] not in (3, 0xFFFE) or fmt[5] != 32:
        sys.exit(path + ': expected 32-bit float samples')
    values = array.array('f')
    values.frombytes(samples[:len(samples) // 4 * 4])
    if sys.byteorder != 'little':
        values.byteswap()
    if not values:
        return 0.0
    return math.sqrt(sum(v * v for v in values) / len(values))

def figure(core, bench, name):
    out = subprocess.run(['taskset', '-c', str(core), bench, f'--benchmark_filter=^{name}$',
                          '--benchmark_min_time=0.5'], check=True, capture_output=True, text=True).stdout
    found = re.search(r'ns_per_voice_sample=([0-9.]+)', out)
    if found is None:
        sys.exit(name + ' gave no figure:\n' + out)
    return float(found.group(1))

# Our cases: (column title, benchmark program, benchmark name of v voices).
OURS = (('compiled', 'runtime_synth_bench', lambda v: f'BM_CompiledPatch/{v}'),
        ('bound', 'runtime_synth_bench', lambda v: f'BM_CompiledPatchBound/{v}/0'),
        ('plug-in', 'daw_shell_bench', lambda v: f'BM_PluginApplied/1/{v}/0'))

def main():
    args = sys.argv[1:]
    opt = lambda k, d: type(d)(args[args.index(k) + 1]) if k in args else d
    core, seconds, runs = opt('--core', 3), opt('--seconds', 60.0), opt('--runs', 5)
    build = args[0] if args and not args[0].startswith('--') else 'build'
    if shutil.which('scsynth') is None:
        sys.exit('scsynth is missing: apt-get install supercollider-server')
    benches = {}
    for program in ('runtime_synth_bench', 'daw_shell_bench'):
        benches[program] = os.path.join(build, 'bench', program)
        if not os.access(benches[program], os.X_OK):
            sys.exit(benches[program] + ' is not built: cmake --build ' + build + ' --target ' + program)
    cases = (8, 32, 64)
    tmp = tempfile.mkdtemp()
    try:
        paths = {}
        for v in (0,) + cases:
            paths[v] = os.path.join(tmp, f'score{v}.osc')
            with open(paths[v], 'wb') as f: f.write(score(v, seconds))
        wav = os.path.join(tmp, 'out.wav')
        figures = {v: {'scsynth': [], **{title: [] for title, _, _ in OURS}} for v in cases}
        renders = {v: {'base': [], 'took': []} for v in cases}
        head = f'{"round":>5} {"voices":>6} {"scsynth ns/vs":>14}' + ''.join(
            f' {title + " ns/vs":>18} {"ratio":>6}' for title, _, _ in OURS)
        print(head + f' {"sc rms":>8}')
        for r in range(runs):
            for v in cases:
                base = render_time(core, paths[0], wav)
                took = render_time(core, paths[v], wav)
                level = wav_rms(wav)
                if not level > 1e-3:
                    sys.exit(f'scsynth rendered silence for {v} voices (rms {level:.2e}): the score does not sound')
                sc = (took - base) * 1e9 / (v * seconds * 48000)
                renders[v]['base'].append(base)
                renders[v]['took'].append(took)
                figures[v]['scsynth'].append(sc)
                line = f'{r + 1:>5} {v:>6} {sc:>14.2f}'
                for title, program, name in OURS:
                    us = figure(core, benches[program], name(v))
                    figures[v][title].append(us)
                    line += f' {us:>18.2f} {us / sc:>6.2f}'
                print(line + f' {level:>8.4f}', flush=True)
        print(head.replace('round', 'median'))
        for v in cases:
            sc = statistics.median(figures[v]['scsynth'])
            line = f'{"":>5} {v:>6} {sc:>14.2f}'
            for title, _, _ in OURS:
                us = statistics.median(figures[v][title])
                line += f' {us:>18.2f} {us / sc:>6.2f}'
            print(line)
        print(head.replace('round', ' best'))
        for v in cases:
            sc = (min(renders[v]['took']) - min(renders[v]['base'])) * 1e9 / (v * seconds * 48000)
            line = f'{"":>5} {v:>6} {sc:>14.2f}'
            for title, _, _ in OURS:
                us = min(figures[v][title])
                line += f' {us:>18.2f} {us / sc:>6.2f}' if sc > 0 else f' {us:>18.2f} {"-":>6}'
            print(line)
    finally:
        shutil.rmtree(tmp)

if __name__ == '__main__':
    main()
