// SPDX-License-Identifier: GPL-2.0-or-later
// The page: the faults chosen, a run in a worker, its console shown as the program wrote it.
'use strict';

const worker = new Worker('run_worker.js');
const consolePanel = document.getElementById('console');
const status = document.getElementById('status');
const runButton = document.getElementById('run');

function say(state, text) {
  status.dataset.state = state;
  status.textContent = text;
}

function faults() {
  const number = (id) => Number(document.getElementById(id).value) || 0;
  return {
    noDevice: document.getElementById('no-device').checked,
    unplugAfter: number('unplug-after'),
    busyStuckFrom: number('busy-stuck-from'),
    slow: Math.max(1, number('slow')),
    neverBlockReady: document.getElementById('never-block-ready').checked,
  };
}

worker.onmessage = (event) => {
  const run = event.data;
  if (run.ready) {
    window.readyAfterMs = performance.now();  // from the page's start: its load, for the tests
    runButton.disabled = false;
    say('ready', 'Press Run.');
    return;
  }
  window.lastRun = run;  // for the tests: the run as the module gave it
  // The terminal shows the messages and the digits in the order the program wrote them.
  consolePanel.textContent = run.panel.replace(/\r\n/g, '\n');
  say('ended', `Ended with exit code ${run.exitCode}: ${(run.deviceTimeNs / 1e9).toFixed(3)} s ` +
      `of device time, ${run.accesses} port accesses, ${run.violations} violations.`);
  runButton.disabled = false;
};

runButton.disabled = true;
runButton.addEventListener('click', () => {
  runButton.disabled = true;
  consolePanel.textContent = '';
  say('running', 'Running...');
  worker.postMessage(faults());
});
