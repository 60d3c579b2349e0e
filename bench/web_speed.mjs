// SPDX-License-Identifier: GPL-2.0-or-later
// A whole run at once in the web build's two modules under node, against quavex-sim in one
// sitting, rounds interleaved (the machine is shared): the module the page runs at once with,
// built without Asyncify, its sound made as the page makes it (by the page's sound worker, in a
// worker thread, while the run goes on: the time is until the sound is back) and in the module
// itself, and the live run's module, built with Asyncify. The floor is quavex-sim
// writing what the module makes, the run's sound as a WAV and its lines as a VCD; quavex-sim
// writing nothing is shown beside it. Each as times real time (device time over wall time, the
// process's start included for quavex-sim), the median of the rounds, and each as a share of
// the floor's speed; and the same by processor time (user and system, which a busy machine's
// other work does not add to), quavex-sim's through time(1) over five runs, the module's by
// both threads. The page's target: the module at once within 1.8 times the floor's time.
//   node bench/web_speed.mjs SITE-DIR QUAVEX-SIM [ROUNDS]
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withSoundWorker } from '../tests/web/node_sound_worker.mjs';

const [site, sim, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText ?? 11);
const require = createRequire(import.meta.url);
const load = async (name) => require(join(site, `${name}.js`))(
    { wasmBinary: readFileSync(join(site, `${name}.wasm`)) });
const PAGE = 'at once, sound by the sound worker (the page\'s)';
const atOnce = await load('quavex');
const soundWorker = await withSoundWorker(atOnce, site);
const modules = { [PAGE]: atOnce, 'at once, sound in the module': atOnce,
                  'live module (Asyncify)': await load('quavex_live') };
const work = mkdtempSync(join(tmpdir(), 'quavex-web-speed-'));
const natives = {
  'quavex-sim --wav --vcd': ['--wav', join(work, 'run.wav'), '--vcd', join(work, 'run.vcd')],
  'quavex-sim, no outputs': [],
};
const speeds = {};
const cpuSeconds = {};
for (const name of [...Object.keys(natives), ...Object.keys(modules)]) {
  speeds[name] = [];
  cpuSeconds[name] = [];
}
let deviceSeconds = 0;
for (let round = 0; round < rounds; round++) {
  for (const [name, module] of Object.entries(modules)) {
    module._quavex_sound_elsewhere?.(name === PAGE ? 1 : 0);
    const started = performance.now();
    const cpu = process.cpuUsage();
    module._quavex_run(0, 0, 0, 0, 0);
    if (name === PAGE) await soundWorker.next();
    const used = process.cpuUsage(cpu);
    deviceSeconds = module._quavex_device_time_ns() / 1e9;
    speeds[name].push(deviceSeconds / ((performance.now() - started) / 1000));
    cpuSeconds[name].push((used.user + used.system) / 1e6);
  }
  for (const [name, options] of Object.entries(natives)) {
    const started = performance.now();
    const native = spawnSync('setsid', [sim, ...options], { stdio: ['ignore', 'ignore', 'ignore'] });
    if (native.status !== 0) throw new Error(`${sim}: exit code ${native.status}`);
    speeds[name].push(deviceSeconds / ((performance.now() - started) / 1000));
    // time(1) counts in hundredths of a second: five runs in one count.
    const timed = spawnSync('/usr/bin/time', ['-f', '%U %S', 'sh', '-c',
      'for i in 1 2 3 4 5; do "$0" "$@" </dev/null >/dev/null 2>&1; done', sim, ...options],
    { stdio: ['ignore', 'ignore', 'pipe'] });
    const [user, system] = timed.stderr.toString().trim().split('\n').pop().split(' ')
        .map((seconds) => Number(seconds) / 5);
    cpuSeconds[name].push(user + system);
  }
}
await soundWorker.stop();
rmSync(work, { recursive: true, force: true });
const median = (values) => values.slice().sort((a, b) => a - b)[values.length >> 1];
const floor = median(speeds['quavex-sim --wav --vcd']);
for (const [name, values] of Object.entries(speeds)) {
  console.log(`${name}: ${median(values).toFixed(1)} times real time ` +
              `(${(floor / median(values)).toFixed(2)} times the floor's time)`);
}
const cpuFloor = median(cpuSeconds['quavex-sim --wav --vcd']);
for (const [name, values] of Object.entries(cpuSeconds)) {
  console.log(`${name}: ${(1000 * median(values)).toFixed(0)} ms of processor time ` +
              `(${(median(values) / cpuFloor).toFixed(2)} times the floor's)`);
}
const ratio = floor / median(speeds[PAGE]);
const cpuRatio = median(cpuSeconds[PAGE]) / cpuFloor;
console.log(`the module at once takes ${ratio.toFixed(2)} times as long as quavex-sim writing ` +
            `the same WAV and VCD (${cpuRatio.toFixed(2)} times its processor time): ` +
            `${Math.max(ratio, cpuRatio) <= 1.8 ? 'within' : 'beyond'} the target of 1.8`);
