// SPDX-License-Identifier: GPL-2.0-or-later
// The page's sound worker (sound_worker.js, from the site) in a node worker thread, given what a
// browser's worker has (self, postMessage, onmessage, importScripts), and a module at once
// handing it each run's records as the page's run worker does.
//   const sound = await withSoundWorker(module, site); module._quavex_run(...);
//   const frames = await sound.next(); ... sound.stop();
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Worker } from 'node:worker_threads';

const SHIM = `
const { parentPort, workerData } = require('node:worker_threads');
const { join } = require('node:path');
globalThis.self = globalThis;
globalThis.onmessage = null;
globalThis.postMessage = (message, transfer) => parentPort.postMessage(message, transfer);
globalThis.importScripts = (...names) => {
  for (const name of names) {
    if (name !== 'quavex.js') throw new Error('the sound worker imports ' + name);
    globalThis.QuavexModule = require(join(workerData.site, name));
  }
};
parentPort.on('message', (data) => globalThis.onmessage({ data }));
require(join(workerData.site, 'sound_worker.js'));
`;

export async function withSoundWorker(module, site) {
  const worker = new Worker(SHIM, { eval: true, workerData: { site } });
  const waiting = [];  // for a sound
  const made = [];     // sounds not yet asked for
  const ready = new Promise((resolve, reject) => {
    worker.once('error', reject);
    worker.on('message', (message) => {
      if (message.ready) resolve();
      if (message.sound === undefined) return;
      if (waiting.length > 0) waiting.shift()(message.sound);
      else made.push(message.sound);
    });
  });
  worker.postMessage({ code: readFileSync(join(site, 'quavex.wasm')) });
  await ready;
  module.soundRecords = (records) => worker.postMessage({ records }, [records.buffer]);
  module._quavex_sound_elsewhere(1);
  return {
    // The sound of the run that is going or has just gone.
    next: () => new Promise((resolve) => {
      if (made.length > 0) resolve(made.shift());
      else waiting.push(resolve);
    }),
    stop: async () => {
      module._quavex_sound_elsewhere(0);
      await worker.terminate();
    },
  };
}
