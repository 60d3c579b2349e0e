// SPDX-License-Identifier: GPL-2.0-or-later
// The web build's module for runs at once (the page's Run at full speed) under node against
// quavex-sim, run for run: the same standard output, byte for byte, the same exit code, and the
// same sound, sample for sample, as quavex-sim's WAV of the same run (the same FM chip and the
// same rate converter, compiled from the same sources); each run twice, its sound made in the
// module and then, as the page makes it, by the page's sound worker from the records the run
// hands over.
//   node tests/web/module_test.mjs SITE-DIR QUAVEX-SIM
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withSoundWorker } from './node_sound_worker.mjs';

const [site, sim] = process.argv.slice(2);
const require = createRequire(import.meta.url);
const QuavexModule = require(join(site, 'quavex.js'));
// The module's own loader would fetch its WebAssembly by URL: under node it is given the bytes.
const module = await QuavexModule({ wasmBinary: readFileSync(join(site, 'quavex.wasm')) });
const work = mkdtempSync(join(tmpdir(), 'quavex-web-'));
// A run shorter than this in device time (the program finding no device) gets no speed figure.
const SHORTEST_TIMED_RUN_S = 0.5;
let failures = 0;
const fail = (text) => { console.log(`FAIL: ${text}`); failures++; };

// The PCM frames of a 16-bit WAV file: the data chunk's samples.
function wavFrames(path) {
  const bytes = readFileSync(path);
  let at = 12;
  while (at + 8 <= bytes.length) {
    const id = bytes.toString('ascii', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'data') return new Int16Array(bytes.buffer.slice(bytes.byteOffset + at + 8, bytes.byteOffset + at + 8 + size));
    at += 8 + size + (size & 1);
  }
  return new Int16Array(0);
}

const cases = [
  { name: 'whole run', args: [0, 0, 0, 0, 0], options: [] },
  { name: 'no device', args: [1, 0, 0, 0, 0], options: ['--no-device'] },
  { name: 'unplugged', args: [0, 500000, 0, 0, 0], options: ['--unplug-after', '500000'] },
  { name: 'busy stuck', args: [0, 0, 40, 0, 0], options: ['--busy-stuck-from', '40'] },
  { name: 'slow', args: [0, 0, 0, 100, 0], options: ['--slow', '100'] },
  { name: 'never ready', args: [0, 0, 0, 0, 1], options: ['--never-block-ready'] },
];
const natives = cases.map((c) => {
  const wav = join(work, `${c.name}.wav`);
  return { wav, run: spawnSync('setsid', [sim, ...c.options, '--wav', wav], { stdio: ['ignore', 'pipe', 'pipe'] }) };
});
const soundWorker = await withSoundWorker(module, site);
for (const [where, elsewhere] of [['sound in the module', false], ['sound by the sound worker', true]]) {
  module._quavex_sound_elsewhere(elsewhere ? 1 : 0);
  for (const [i, c] of cases.entries()) {
    const { wav, run: native } = natives[i];
    const started = performance.now();
    const code = module._quavex_run(...c.args);
    const made = elsewhere ? await soundWorker.next() : null;
    const seconds = (performance.now() - started) / 1000;
    const output = module.UTF8ToString(module._quavex_output());
    if (code !== native.status) fail(`${c.name}, ${where}: exit code ${code}, quavex-sim's ${native.status}`);
    if (output !== native.stdout.toString('latin1')) fail(`${c.name}, ${where}: standard output differs: ${JSON.stringify(output.slice(-80))}`);
    const frames = made ?? module.HEAP16.subarray(module._quavex_sound() / 2, module._quavex_sound() / 2 + module._quavex_sound_frames());
    const expected = wavFrames(wav);
    let firstDifference = -1;
    for (let i = 0; i < Math.max(frames.length, expected.length) && firstDifference < 0; i++)
      if (frames[i] !== expected[i]) firstDifference = i;
    if (frames.length !== expected.length) fail(`${c.name}, ${where}: ${frames.length} frames, quavex-sim's WAV ${expected.length}`);
    else if (firstDifference >= 0) fail(`${c.name}, ${where}: the sound differs from frame ${firstDifference}: ${frames[firstDifference]} against ${expected[firstDifference]}`);
    const deviceSeconds = module._quavex_device_time_ns() / 1e9;
    // A run that ends at once (no device: a few thousand accesses) has no speed worth a figure.
    const speed = deviceSeconds < SHORTEST_TIMED_RUN_S ? 'over at once, so no speed figure'
      : `${(deviceSeconds / seconds).toFixed(1)} times real time in node`;
    console.log(`${c.name}, ${where}: ${frames.length} frames, ${speed}`);
  }
}
await soundWorker.stop();
rmSync(work, { recursive: true, force: true });
if (failures > 0) process.exit(1);
console.log('the module gives quavex-sim\'s output, exit code and sound, run for run');
