#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""What a run costs against its floors, every figure measured side by side in one sitting.

    bench/run_costs.py BUILD-DIR [--rounds N] [--cpus LIST] [--instructions] [--no-silence]
                       [--no-dos]

Each round runs every command once, in turn, pinned to two CPUs (taskset -c 0,1, or --cpus); each
figure is the median over the rounds of the process's CPU time (user and system, its threads
included), and the wall time where the figure is a wall-time one. The floors: a port that only
replays the reads a device answered, under the unchanged program core (quavex_floors replay); a
bare loop of as many virtual port calls to a port that only counts them (quavex_floors loop);
cat of the trace a run wrote; dd bs=1M of as many bytes as an hour's silence; the built-in
program's run against QUAVEX.COM's, and QUAVEX.COM's on the emulated PC with its port replaying
the same reads (quavex_floors dos-replay: the emulation's own cost). Every command writes its
outputs where no file of their name is: the last round's are removed before it, outside its
measured time, so that no figure holds the kernel freeing the pages of a file replaced (5 ms of
a 44 MB trace; cat's output, opened by this script, would never pay it). With --instructions,
callgrind's instruction counts (of one run each, threads included) beside them. BUILD-DIR is a
build with the benchmarks (quavex_floors) and, for quavex-demo's rows, the ppdev stand-in
(libquavex-ppdev.so).
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HOUR_MS = 3600000


CPUS = '0,1'


def measure(argv, stdin=None, stdout=None, env=None):
    """(CPU seconds, wall seconds) of one run of argv pinned to two CPUs; fails on a bad exit."""
    start = time.monotonic()
    with open(stdin or os.devnull, 'rb') as fin, open(stdout or os.devnull, 'wb') as fout:
        child = subprocess.Popen(['taskset', '-c', CPUS] + argv, stdin=fin, stdout=fout,
                                 stderr=subprocess.DEVNULL, env=env)
        _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f'{argv[0]} exited with {child.returncode}: {" ".join(argv)}')
    return usage.ru_utime + usage.ru_stime, wall


def instructions(argv, work, stdin=None, env=None):
    """Callgrind's count of the instructions of one run of argv, its threads included."""
    out = os.path.join(work, 'callgrind.out')
    with open(stdin or os.devnull, 'rb') as fin:
        subprocess.run(['valgrind', '--tool=callgrind', f'--callgrind-out-file={out}'] + argv,
                       stdin=fin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=env, check=True)
    with open(out, encoding='utf-8') as f:
        for line in f:
            if line.startswith('summary:'):
                return int(line.split()[1])
    sys.exit('callgrind wrote no summary')


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('build')
    parser.add_argument('--rounds', type=int, default=9)
    parser.add_argument('--cpus', default='0,1', help='the two CPUs to pin to (taskset -c)')
    parser.add_argument('--instructions', action='store_true')
    parser.add_argument('--no-silence', action='store_true', help='leave out the hour of silence')
    parser.add_argument('--no-dos', action='store_true', help='leave out QUAVEX.COM')
    args = parser.parse_args()
    global CPUS
    CPUS = args.cpus
    build = os.path.realpath(args.build)
    sim = os.path.join(build, 'quavex-sim')
    floors = os.path.join(build, 'quavex_floors')
    demo = os.path.join(build, 'quavex-demo')
    standin = os.path.join(build, 'libquavex-ppdev.so')
    com = os.path.join(build, 'QUAVEX.COM')
    for needed in (sim, floors):
        if not os.access(needed, os.X_OK):
            sys.exit(f'{needed}: missing (build with the benchmarks)')
    if args.instructions and shutil.which('valgrind') is None:
        sys.exit('--instructions needs valgrind')

    work = tempfile.mkdtemp(prefix='quavex-costs.')
    try:
        run(args, work, sim, floors, demo, standin, com)
    finally:
        shutil.rmtree(work)


def run(args, work, sim, floors, demo, standin, com):
    def path(name):
        return os.path.join(work, name)

    recorded = subprocess.run([floors, 'record', path('reads')], check=True,
                              capture_output=True, text=True).stdout.split()
    reads, writes = int(recorded[0]), int(recorded[1])
    summary = subprocess.run([sim], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True, check=True).stderr
    accesses = int(re.search(r'(\d+) port accesses', summary).group(1))
    if abs(accesses - (reads + writes)) > accesses // 10000:
        sys.exit(f'the floor recorded {reads + writes} accesses, quavex-sim made {accesses}')

    demo_env = dict(os.environ, LD_PRELOAD=standin, QUAVEX_KERNEL_PORTS='parport0:378',
                    QUAVEX_DEVICE_AT='378')
    # name: (argv, stdin, stdout, env); each run once a round, in this order.
    commands = {
        'plain': ([sim], None, None, None),
        'replay floor': ([floors, 'replay', path('reads')], None, None, None),
        'bare loop': ([floors, 'loop', str(reads), str(writes)], None, None, None),
        '--vcd': ([sim, '--vcd', path('run.vcd')], None, None, None),
        '--trace': ([sim, '--trace', path('run.txt')], None, None, None),
        'cat trace': (['cat', path('run.txt')], None, path('copy.txt'), None),
    }
    if not args.no_dos and os.path.exists(com):
        commands['QUAVEX.COM'] = ([sim, '--dos-program', com], None, None, None)
        commands['QUAVEX.COM floor'] = ([floors, 'dos-replay', path('reads'), com], None, None,
                                        None)
    if os.access(demo, os.X_OK) and os.path.exists(standin):
        commands['demo'] = ([demo], None, None, demo_env)
        commands['demo --report'] = ([demo, '--report', path('r.json')], None, None, demo_env)
    if not args.no_silence:
        silence = [sim, '--key-delay-ms', str(HOUR_MS), '--wav', path('hour.wav')]
        measure(silence)
        megabytes = os.path.getsize(path('hour.wav')) // (1 << 20)
        commands['hour of silence'] = (silence, None, None, None)
        commands['dd bs=1M'] = (['dd', 'if=/dev/zero', f'of={path("dd.bin")}', 'bs=1M',
                                 f'count={megabytes}', 'status=none'], None, None, None)
    measure([sim, '--trace', path('run.txt')])  # cat's first round has its file

    cpu = {name: [] for name in commands}
    wall = {name: [] for name in commands}
    # What each command writes, removed before it runs.
    written = {'--vcd': [path('run.vcd')], '--trace': [path('run.txt')],
               'cat trace': [path('copy.txt')], 'demo --report': [path('r.json')],
               'hour of silence': [path('hour.wav')], 'dd bs=1M': [path('dd.bin')]}
    for _ in range(args.rounds):
        for name, (argv, stdin, stdout, env) in commands.items():
            for output in written.get(name, []):
                if os.path.exists(output):
                    os.unlink(output)
            c, w = measure(argv, stdin, stdout, env)
            cpu[name].append(c)
            wall[name].append(w)
    cpu = {name: statistics.median(times) for name, times in cpu.items()}
    wall = {name: statistics.median(times) for name, times in wall.items()}
    counts = {}
    if args.instructions:
        for name in ('plain', 'replay floor', 'bare loop', '--vcd', '--trace', 'QUAVEX.COM',
                     'QUAVEX.COM floor'):
            if name not in commands:
                continue
            argv, stdin, _, env = commands[name]
            counts[name] = instructions(argv, work, stdin, env)

    print(f'{accesses} port accesses ({writes} writes), {args.rounds} rounds, medians; '
          f'CPU time unless marked wall')
    print(f'{"command":<18} {"CPU ms":>9} {"wall ms":>9} {"instructions":>14}')
    for name in commands:
        count = f'{counts[name] / 1e6:,.0f} M' if name in counts else ''
        print(f'{name:<18} {cpu[name] * 1e3:9.2f} {wall[name] * 1e3:9.2f} {count:>14}')
    print()

    def ratio(label, value, target=None):
        aim = f'(target <= {target})' if target is not None else ''
        print(f'{label:<46} {value:6.2f}x {aim}')

    ratio('plain / replay floor', cpu['plain'] / cpu['replay floor'], 1.2)
    ratio('plain / bare loop', cpu['plain'] / cpu['bare loop'], 1.25)
    ratio('--vcd / plain', cpu['--vcd'] / cpu['plain'], 1.15)
    ratio('--trace / (plain + cat of its trace)',
          cpu['--trace'] / (cpu['plain'] + cpu['cat trace']), 1.3)
    if 'hour of silence' in cpu:
        ratio('hour of silence / dd bs=1M', cpu['hour of silence'] / cpu['dd bs=1M'], 1.5)
        ratio('hour of silence / dd bs=1M, wall', wall['hour of silence'] / wall['dd bs=1M'])
    if 'QUAVEX.COM' in cpu:
        ratio('QUAVEX.COM / plain, wall', wall['QUAVEX.COM'] / wall['plain'], 2.5)
        ratio('QUAVEX.COM floor (no device) / plain, wall',
              wall['QUAVEX.COM floor'] / wall['plain'])
    if 'demo' in cpu:
        added = (cpu['demo --report'] - cpu['demo']) / accesses * 1e9
        print(f'{"quavex-demo --report, added an access":<46} {added:6.1f} ns')
    if counts:
        print(f'{"instructions: plain / replay floor":<46} '
              f'{counts["plain"] / counts["replay floor"]:6.2f}x')
        print(f'{"instructions: --vcd / plain":<46} {counts["--vcd"] / counts["plain"]:6.2f}x')
        print(f'{"instructions: --trace":<46} {counts["--trace"] / 1e6:6.0f} M (target <= 650 M)')
        if 'QUAVEX.COM' in counts:
            print(f'{"instructions: QUAVEX.COM / plain":<46} '
                  f'{counts["QUAVEX.COM"] / counts["plain"]:6.2f}x')
            print(f'{"instructions: QUAVEX.COM floor / plain":<46} '
                  f'{counts["QUAVEX.COM floor"] / counts["plain"]:6.2f}x')


if __name__ == '__main__':
    main()
