// SPDX-License-Identifier: GPL-2.0-or-later
// Makes the sound of a run at once while the run goes on in the run's worker (run_worker.js),
// as quavex-sim makes it on threads of its own: a module of its own (the run's, loaded from the
// bytes the run's worker hands over) replays the records of what the device told the sound, in
// the batches the run hands them over, and gives back the run's sound once its last batch has
// come. Messages come in order, so a run's batches follow the one before.
'use strict';

let module = null;

onmessage = async (event) => {
  const message = event.data;
  if (message.code !== undefined) {
    try {
      importScripts('quavex.js');
      module = await QuavexModule({ wasmBinary: message.code });
      postMessage({ ready: true });
    } catch (error) {
      postMessage({ ready: false, error: error.message });
    }
    return;
  }
  if (message.records === undefined) return;
  const records = message.records;
  const staging = module._quavex_sound_records_staging(records.length);  // may grow the memory
  module.HEAPU8.set(records, staging);
  if (module._quavex_sound_records(records.length) === 0) return;
  const at = module._quavex_sound() >> 1;
  const sound = module.HEAP16.slice(at, at + module._quavex_sound_frames());
  postMessage({ sound }, [sound.buffer]);
};
