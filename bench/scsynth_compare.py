#!/usr/bin/env python3
"""The instrument benchmark's voice patch on scsynth, side by side with the compiled engine.

    python3 bench/scsynth_compare.py [build-dir] [--core N] [--seconds S] [--runs R]

Writes the peers' patch as a synth definition (band-limited saw 55 * 2^(k/12) Hz -> resonant
lowpass, rq 0.5 (Q 2), cutoff 1200 +- 600 Hz from a 0.5 Hz control-rate sine from phase k/64 ->
adsr 5 ms / 80 ms / 0.7 -> gain 0.05) and a score holding 8, 32 or 64 voices for S seconds at
48 kHz, renders it with scsynth in non-realtime mode pinned to one core, and takes off the time
of the same score with no voice (start-up and file writing). Then runs BM_CompiledPatch of
runtime_synth_bench on the same core and prints both in ns per voice-sample, runs interleaved.

scsynth comes from Debian's supercollider-server package (apt-get install supercollider-server);
it is not one of the project's build packages.
"""
import math, os, shutil, struct, subprocess, sys, tempfile, time, re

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

def render_time(core, path, wav):
    t = time.perf_counter()
    subprocess.run(['taskset', '-c', str(core), 'scsynth', '-N', path, '_', wav, '48000', 'WAV', 'float',
                    '-o', '1'], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t

def main():
    args = sys.argv[1:]
    opt = lambda k, d: type(d)(args[args.index(k) + 1]) if k in args else d
    core, seconds, runs = opt('--core', 3), opt('--seconds', 20.0), opt('--runs', 3)
    build = args[0] if args and not args[0].startswith('--') else 'build'
    if shutil.which('scsynth') is None:
        sys.exit('scsynth is missing: apt-get install supercollider-server')
    bench = os.path.join(build, 'bench', 'runtime_synth_bench')
    if not os.access(bench, os.X_OK):
        sys.exit(bench + ' is not built: cmake --build ' + build + ' --target runtime_synth_bench')
    tmp = tempfile.mkdtemp()
    try:
        paths = {}
        for v in (0, 8, 32, 64):
            paths[v] = os.path.join(tmp, f'score{v}.osc')
            with open(paths[v], 'wb') as f: f.write(score(v, seconds))
        wav = os.path.join(tmp, 'out.wav')
        print(f'{"voices":>6} {"scsynth ns/vs":>14} {"compiled ns/vs":>15} {"ratio":>7}')
        for v in (8, 32, 64):
            for _ in range(runs):
                base = render_time(core, paths[0], wav)
                sc = (render_time(core, paths[v], wav) - base) * 1e9 / (v * seconds * 48000)
                out = subprocess.run(['taskset', '-c', str(core), bench, f'--benchmark_filter=^BM_CompiledPatch/{v}$',
                                      '--benchmark_min_time=0.5'], check=True, capture_output=True, text=True).stdout
                ours = float(re.search(r'ns_per_voice_sample=([0-9.]+)', out).group(1))
                print(f'{v:>6} {sc:>14.2f} {ours:>15.2f} {ours / sc:>7.2f}')
    finally:
        shutil.rmtree(tmp)

if __name__ == '__main__':
    main()
