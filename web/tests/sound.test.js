// The page's sound on real time in headless Chromium, as the loudspeaker gets it: no
// click at a start, a restart, a new tune or a pause. A tap on the audio graph (after
// the volume, at 100 %) notes the largest step between two samples that follow each
// other, from the output's first sample on; it must be no larger than the largest step
// of the package's own sound (the native --wav of the whole package, starting from
// silence as the output does). Gaps are judged by what the page's worklet reports it
// played: a start or a return must play the sound it had made ready (the run's lead,
// the sound queued at a pause) without a gap; a gap later on, where a busy machine kept
// the page from making the sound in time, is the machine's, and fades out and in
// without a click like everything else.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness.js');

let server;
let browser;
let scratch;
let ownStep;  // the package's own largest step, left and right, as the output has it
let ownCut;   // the package's loudest sample followed by exact silence, left and right
const kTune = path.join(h.root, 'build', 'release', 'generated', 'content', 'DEMO.MOD');

before(async () => {
  server = await h.serve();
  browser = await h.launch();
  scratch = h.scratchFolder();
  const wav = path.join(scratch, 'package.wav');
  h.native(['run', '--headless', '--wav', wav]);
  const samples = h.wavSamples(wav);
  ownStep = [0, 1].map((side) => {
    let largest = Math.abs(samples[side]);
    for (let i = side + 2; i < samples.length; i += 2) {
      largest = Math.max(largest, Math.abs(samples[i] - samples[i - 2]));
    }
    return largest / 32768;
  });
  ownCut = [0, 1].map((side) => {
    let loudest = 0;
    for (let i = side + 2; i < samples.length; i += 2) {
      if (samples[i] === 0 && samples[i - 2] !== 0) loudest = Math.max(loudest, Math.abs(samples[i - 2]));
    }
    return loudest / 32768;
  });
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

// Opens the page with the tap ready to join the audio graph as soon as it exists, and
// the volume at 100 %.
async function openTapped(query = '') {
  const opened = await h.openPage(browser, server.url, query);
  await opened.page.evaluate(() => {
    document.getElementById('volume').value = '100';
    window.demopackSoundHook = async (context, output) => {
      const code = `class Tap extends AudioWorkletProcessor {
        constructor() {
          super();
          this.last = [0, 0]; this.largest = [0, 0]; this.where = [0, 0]; this.frames = 0;
          this.cut = [0, 0];  // the loudest sample followed by exact silence
          this.port.onmessage = () => this.port.postMessage(
            { largest: this.largest, where: this.where, frames: this.frames, cut: this.cut });
        }
        process(inputs, outputs) {
          const input = inputs[0];
          const block = outputs[0][0].length;  // the output's block (128 or what the page chose)
          for (let side = 0; side < 2; side++) {
            const data = input.length ? input[side] || input[0] : null;
            for (let i = 0; i < block; i++) {
              const sample = data ? data[i] : 0;
              const step = Math.abs(sample - this.last[side]);
              if (sample === 0 && this.last[side] !== 0) {
                this.cut[side] = Math.max(this.cut[side], Math.abs(this.last[side]));
              }
              if (step > this.largest[side]) {
                this.largest[side] = step;
                this.where[side] = this.frames + i;
              }
              this.last[side] = sample;
            }
          }
          this.frames += block;
          return true;
        }
      }
      registerProcessor('step-tap', Tap);`;
      const url = URL.createObjectURL(new Blob([code], { type: 'text/javascript' }));
      await context.audioWorklet.addModule(url);
      const tap = new AudioWorkletNode(context, 'step-tap',
        { numberOfInputs: 1, numberOfOutputs: 1, channelCount: 2, channelCountMode: 'explicit' });
      const quiet = context.createGain();
      quiet.gain.value = 0;
      output.connect(tap).connect(quiet).connect(context.destination);
      window.stepTap = () => new Promise((resolve) => {
        tap.port.onmessage = (event) => resolve(event.data);
        tap.port.postMessage('report');
      });
    };
  });
  return opened;
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const kLead = 4800;  // the sound a run makes ready before its audio starts (0.1 s)

// No gap began before `from` sample frames of the run's sound were played.
function assertNoGapBefore(report, from, what) {
  const early = report.gaps.filter((at) => at < from);
  assert.deepEqual(early, [], `${what}: gaps began at ${early} (sample frames played), before ${from}`);
}

function assertNoClick(tapped, what) {
  for (const side of [0, 1]) {
    assert.ok(tapped.largest[side] <= ownStep[side] * 1.001 + 1e-6,
      `${what}: a step of ${tapped.largest[side].toFixed(4)} on side ${side} at sample frame ` +
      `${tapped.where[side]}, the package's own largest is ${ownStep[side].toFixed(4)}`);
  }
}

test('20 starts: the sound begins without a click and without a gap', async () => {
  const largest = [0, 0];
  let gaps = 0;
  for (let i = 0; i < 20; i++) {
    const { page, problems } = await openTapped();
    await page.click('#display');
    await page.waitForFunction(() => window.stepTap && window.demopack.soundReport().played > 24000);
    const tapped = await page.evaluate(() => window.stepTap());
    assertNoClick(tapped, `start ${i + 1}`);
    const report = await page.evaluate(() => window.demopack.soundReport());
    assertNoGapBefore(report, kLead, `start ${i + 1}`);
    gaps += report.gapCount;
    for (const side of [0, 1]) largest[side] = Math.max(largest[side], tapped.largest[side]);
    assert.deepEqual(problems, []);
    await page.close();
  }
  console.log(`starts: largest step ${largest.map((v) => v.toFixed(4))}, ` +
    `the package's own ${ownStep.map((v) => v.toFixed(4))}; gaps where the machine fell behind: ${gaps}`);
});

test('20 restarts, new tunes and pauses (some ended by a restart): no click at any of them', async () => {
  const { page, problems } = await openTapped();
  await page.click('#display');
  await page.waitForFunction(() => window.stepTap && window.demopack.soundReport().played > 12000);
  const tune = [...fs.readFileSync(kTune)];
  let random = 12345;
  const next = () => {
    random = (random * 1103515245 + 12345) % 2147483648;
    return random / 2147483648;
  };
  const done = { restart: 0, tune: 0, pause: 0 };
  for (let i = 0; i < 20; i++) {
    await pause(250 + 600 * next());
    await page.evaluate(() => window.demopack.restart());
    done.restart++;
    await pause(250 + 600 * next());
    if (i % 4 === 1) {
      assert.equal(await page.evaluate((bytes) => window.demopack.takeTune('MINE.MOD', bytes), tune), '');
      done.tune++;
    } else if (i % 4 === 3) {
      // A pause, and then Play, or (every other time) a restart straight from the pause.
      await page.evaluate(() => window.demopack.togglePause());
      await pause(150 + 300 * next());
      if (i % 8 === 3) await page.evaluate(() => window.demopack.togglePause());
      done.pause++;
    }
  }
  await pause(500);
  const tapped = await page.evaluate(() => window.stepTap());
  console.log(`${JSON.stringify(done)}: largest step ${tapped.largest.map((v) => v.toFixed(4))}, ` +
    `the package's own ${ownStep.map((v) => v.toFixed(4))}`);
  assertNoClick(tapped, 'restarts');
  assert.equal(await page.evaluate(() => window.demopack.state), 'running');
  assert.deepEqual(problems, []);
  await page.close();
});

test('out of sight the page pauses with a fade, and plays on without a gap or a click', async () => {
  const { page, problems } = await openTapped();
  await page.click('#display');
  await page.waitForFunction(() => window.stepTap && window.demopack.soundReport().played > 24000);
  const returns = [];
  for (let i = 0; i < 3; i++) {
    const other = await browser.newPage();
    await other.bringToFront();
    await page.waitForFunction(() => document.hidden);
    await page.waitForFunction(() => window.demopack.soundReport().held);
    assert.equal(await page.evaluate(() => window.demopack.state), 'paused');
    assert.match(await page.evaluate(() => window.demopack.status), /out of sight/);
    const { played: heldAt, queued } = await page.evaluate(() => window.demopack.soundReport());
    await pause(400);
    assert.equal((await page.evaluate(() => window.demopack.soundReport())).played, heldAt,
      'no sound played while out of sight');
    await page.bringToFront();
    await other.close();
    await page.waitForFunction(() => !document.hidden && window.demopack.state === 'running');
    await page.waitForFunction((from) => window.demopack.soundReport().played > from + 12000, {}, heldAt);
    assert.equal(await page.evaluate(() => window.demopack.status), '');
    returns.push([heldAt, queued]);
  }
  // Each return played the sound queued at the pause without a gap (a busy machine may
  // have queued less than the run's lead; a gap after it is the machine's).
  const report = await page.evaluate(() => window.demopack.soundReport());
  assertNoGapBefore(report, kLead, 'the start');
  for (const [heldAt, queued] of returns) {
    const atReturn = report.gaps.filter((at) => at >= heldAt && at < heldAt + queued);
    assert.deepEqual(atReturn, [], `a gap on the return at ${heldAt}, with ${queued} sample frames queued`);
  }
  assertNoClick(await page.evaluate(() => window.stepTap()), 'hiding and showing');
  assert.deepEqual(problems, []);
  await page.close();
});

// A page held up past its lead (the main thread busy, as on a loaded machine) leaves a
// gap in the sound: the worklet says where it began, and it fades out and back in
// without a click.
test('a stalled page leaves a gap that fades out and in, without a click', async () => {
  const { page, problems } = await openTapped();
  await page.click('#display');
  await page.waitForFunction(() => window.stepTap && window.demopack.soundReport().played > 24000);
  for (let tries = 0; tries < 5; tries++) {
    if ((await page.evaluate(() => window.demopack.soundReport())).gapCount > 0) break;
    await page.evaluate(() => {
      const until = performance.now() + 500;  // the stall: five times the lead
      while (performance.now() < until) { /* busy */ }
    });
    await page.waitForFunction(() => {
      const report = window.demopack.soundReport();
      return report.gapCount > 0 || report.played > 0;
    });
  }
  const report = await page.evaluate(() => window.demopack.soundReport());
  assert.ok(report.gapCount > 0, 'a gap');
  await page.waitForFunction((from) => window.demopack.soundReport().played > from + 12000, {},
    report.gaps.at(-1));
  const tapped = await page.evaluate(() => window.stepTap());
  assertNoClick(tapped, 'a gap');
  for (const side of [0, 1]) {
    assert.ok(tapped.cut[side] <= Math.max(ownCut[side], 0.002),
      `side ${side}: the sound dropped to silence from ${tapped.cut[side].toFixed(4)}, ` +
      `the package's own ${ownCut[side].toFixed(4)}`);
  }
  assert.equal(await page.evaluate(() => window.demopack.state), 'running');
  assert.deepEqual(problems, []);
  await page.close();
});
