// SPDX-License-Identifier: GPL-2.0-or-later
// A whole run at once in the web build's two modules under node, against quavex-sim's own, in
// one sitting, rounds interleaved (the machine is shared): the module the page runs at once
// with, built without Asyncify, and the live run's module, built with it, which the page used
// for both. Each as times real time (device time over wall time), the median of the rounds, and
// the modules' as a share of quavex-sim's speed.
//   node bench/web_speed.mjs SITE-DIR QUAVEX-SIM [ROUNDS]
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [site, sim, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText ?? 5);
const require = createRequire(import.meta.url);
const load = async (name) => require(join(site, `${name}.js`))(
    { wasmBinary: readFileSync(join(site, `${name}.wasm`)) });
const modules = { 'at once (no Asyncify)': await load('quavex'),
                  'live module (Asyncify)': await load('quavex_live') };
const speeds = { 'quavex-sim': [] };
for (const name of Object.keys(modules)) speeds[name] = [];
let deviceSeconds = 0;
for (let round = 0; round < rounds; round++) {
  for (const [name, module] of Object.entries(modules)) {
    const started = performance.now();
    module._quavex_run(0, 0, 0, 0, 0);
    deviceSeconds = module._quavex_device_time_ns() / 1e9;
    speeds[name].push(deviceSeconds / ((performance.now() - started) / 1000));
  }
  const started = performance.now();
  const native = spawnSync('setsid', [sim], { stdio: ['ignore', 'ignore', 'ignore'] });
  if (native.status !== 0) throw new Error(`${sim}: exit code ${native.status}`);
  speeds['quavex-sim'].push(deviceSeconds / ((performance.now() - started) / 1000));
}
const median = (values) => values.slice().sort((a, b) => a - b)[values.length >> 1];
const floor = median(speeds['quavex-sim']);
for (const [name, values] of Object.entries(speeds)) {
  console.log(`${name}: ${median(values).toFixed(1)} times real time ` +
              `(${(100 * median(values) / floor).toFixed(0)}% of quavex-sim's)`);
}
