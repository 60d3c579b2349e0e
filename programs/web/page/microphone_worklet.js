// SPDX-License-Identifier: GPL-2.0-or-later
// The microphone's side: what it hears, brought to the device's 8 kHz (the mean of each group
// of frames) as 8-bit unsigned samples, handed to the page in pieces.
'use strict';

const DEVICE_RATE_HZ = 8000;
const PIECE = 256;

class QuavexMicrophone extends AudioWorkletProcessor {
  constructor() {
    super();
    this.group = Math.round(sampleRate / DEVICE_RATE_HZ);
    this.sum = 0;
    this.summed = 0;
    this.piece = new Uint8Array(PIECE);
    this.filled = 0;
  }

  process(inputs) {
    const input = inputs[0][0];
    if (input === undefined) return true;
    for (let i = 0; i < input.length; i++) {
      this.sum += input[i];
      if (++this.summed < this.group) continue;
      const level = Math.round(128 + Math.max(-1, Math.min(1, this.sum / this.group)) * 127);
      this.piece[this.filled++] = Math.max(0, Math.min(255, level));
      this.sum = this.summed = 0;
      if (this.filled === PIECE) {
        this.port.postMessage(this.piece);
        this.piece = new Uint8Array(PIECE);
        this.filled = 0;
      }
    }
    return true;
  }
}

registerProcessor('quavex-microphone', QuavexMicrophone);
