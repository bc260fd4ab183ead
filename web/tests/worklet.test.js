// The page's sound worklet on its own, in Node (no browser): its processor fed a steady
// tone in blocks, then starved for a moment (the machine behind), then fed again, as a
// busy machine makes it. Whatever the length of the gap, from one sample to far past
// the card's fade, the sound fades out and back in: no step between two samples larger
// than the tone's own, and the gap reported where it began. A pause asked for in a gap
// holds (the page then stops its audio output) and plays on without a step.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const kBlock = 128;
const kFade = 240;

// The worklet's processor class, from its file, with the little of the worklet scope
// it uses.
function loadProcessor() {
  let registered = null;
  const scope = {
    AudioWorkletProcessor: class { constructor() { this.port = { postMessage: (m) => scope.reports.push(m) }; } },
    registerProcessor: (name, processor) => { registered = processor; },
    currentFrame: 0,
    reports: [],
    Math,
  };
  vm.runInNewContext(fs.readFileSync(path.join(__dirname, '..', 'page', 'sound-worklet.js'), 'utf8'), scope);
  return { Processor: registered, scope };
}

// A tone of `frames` sample frames from sample frame `from`, 16-bit stereo.
function tone(from, frames) {
  const samples = new Int16Array(2 * frames);
  for (let i = 0; i < frames; i++) {
    const value = Math.round(20000 * Math.sin(2 * Math.PI * 440 * (from + i) / 48000));
    samples[2 * i] = value;
    samples[2 * i + 1] = -value;
  }
  return samples;
}

const ownStep = 2 * Math.PI * 440 / 48000 * 20000 / 32768;  // the tone's own largest step

// A processor with a tone queued, and a way to play blocks of it into `out`.
function playing() {
  const { Processor, scope } = loadProcessor();
  const node = new Processor({ processorOptions: { fade: kFade, run: 1, samples: [tone(0, 4 * kBlock)] } });
  const out = [];
  const play = (blocks) => {
    for (let b = 0; b < blocks; b++) {
      const left = new Float32Array(kBlock);
      const right = new Float32Array(kBlock);
      node.process([], [[left, right]]);
      scope.currentFrame += kBlock;
      for (let i = 0; i < kBlock; i++) out.push([left[i], right[i]]);
    }
  };
  return { node, scope, out, play };
}

function largestStep(out) {
  let largest = 0;
  for (let i = 1; i < out.length; i++) {
    for (const side of [0, 1]) largest = Math.max(largest, Math.abs(out[i][side] - out[i - 1][side]));
  }
  return largest;
}

test('a gap of any length fades out and back in, and is reported where it began', () => {
  for (const gapBlocks of [1, 2, 3, 5, 20]) {
    const { node, scope, out, play } = playing();
    // Part of a block short, so the queue runs dry in the middle of one; then the gap,
    // then the tone again from where it stopped.
    node.take(tone(4 * kBlock, 50));
    play(4 + gapBlocks);
    const played = 4 * kBlock + 50;
    node.take(tone(played, 8 * kBlock));
    play(8);
    const largest = largestStep(out);
    assert.ok(largest <= ownStep * 1.05, `a gap of ${gapBlocks} blocks: a step of ${largest.toFixed(4)}, ` +
      `the tone's own ${ownStep.toFixed(4)}`);
    const report = scope.reports.at(-1);
    assert.deepEqual([report.gapCount, [...report.gaps]], [1, [played]], `a gap of ${gapBlocks} blocks`);
  }
});

test('a pause asked for in a gap holds, and plays on without a step', () => {
  for (const gapBlocks of [1, 5]) {
    const { node, scope, out, play } = playing();
    play(4 + gapBlocks);  // dry after the queued tone
    node.port.onmessage({ data: { pause: true } });
    play(4);
    assert.equal(scope.reports.at(-1).held, true, `a pause ${gapBlocks} blocks into a gap holds`);
    node.port.onmessage({ data: { resume: true } });
    node.take(tone(4 * kBlock, 8 * kBlock));
    play(8);
    assert.equal(scope.reports.at(-1).held, false);
    const largest = largestStep(out);
    assert.ok(largest <= ownStep * 1.05, `a pause in a gap: a step of ${largest.toFixed(4)}`);
  }
});
