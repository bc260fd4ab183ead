// Moments of a run on the page: the timeline's chapters, seeking on virtual and real
// time, ?at=FRAME, the link to the moment shown and its picture as a PNG file, all
// against the native demopack command (its capture, its WAV file, its PNG).
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness.js');
const { readPng } = require('./png.js');
const { oneNoteTune } = require('./tunes.js');

const kFrameBytes = 768 + 64000;
const kSampleRate = 48000;
const kTicksPerSecond = 25175000;
const kSoundFrames = 24000;  // half a second of sound after each seek
let server;
let browser;
let scratch;
// The whole package, natively: every frame it shows and all its sound.
let capture;
let wav;

before(async () => {
  server = await h.serve();
  browser = await h.launch();
  scratch = h.scratchFolder();
  const capturePath = path.join(scratch, 'package.cap');
  const wavPath = path.join(scratch, 'package.wav');
  h.native(['run', '--headless', '--capture', capturePath, '--wav', wavPath]);
  capture = fs.openSync(capturePath, 'r');
  wav = h.wavSamples(wavPath);
});

after(async () => {
  if (capture !== undefined) fs.closeSync(capture);
  if (browser) await browser.close();
  if (server) await server.close();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

function captureFrames() {
  return fs.fstatSync(capture).size / kFrameBytes;
}
function captureFrame(number) {
  const bytes = Buffer.alloc(kFrameBytes);
  fs.readSync(capture, bytes, 0, kFrameBytes, (number - 1) * kFrameBytes);
  return bytes;
}

async function open(query) {
  const opened = await h.openPage(browser, server.url, query);
  await opened.page.evaluate(() => window.demopackTimeline.ready);
  return opened;
}

// The sound a run seen from a frame recorded, against the native WAV from the sample
// frame the run's sound starts with.
async function assertSoundFrom(page, label, reference = wav) {
  const { origin, ticks, recorded } = await page.evaluate(() => ({
    origin: window.demopackTimeline.originSample(),
    ticks: window.Module._dp_origin_ticks(),
    recorded: window.demopack.recordedSound(),
  }));
  assert.equal(origin, Math.floor(ticks * kSampleRate / kTicksPerSecond), `${label}: origin`);
  const samples = new Int16Array(Uint8Array.from(Buffer.from(recorded, 'base64')).buffer);
  const expected = reference.subarray(2 * origin, 2 * (origin + kSoundFrames));
  assert.equal(samples.length, expected.length, `${label}: samples recorded`);
  let first = -1;
  for (let i = 0; i < samples.length && first < 0; i++) if (samples[i] !== expected[i]) first = i;
  assert.equal(first, -1, `${label}: first differing sample`);
}

// Frames across the four shows of the package: the first, one inside and the last of
// each (the last frame of all is LOGOSHOW's logo as HOLD leaves it).
const kMoments = [1, 2, 300, 461, 462, 2000, 3497, 3498, 3900, 4197, 4198, 4400];

describe('chapters', () => {
  const table = [
    { run: '', chapters: [['RECFILL', 1], ['GLOWTYPE', 462], ['HYPZOOM', 3498], ['LOGOSHOW', 4198]] },
    { run: 'HYPZOOM,HYPZOOM', chapters: [['HYPZOOM', 1], ['HYPZOOM', 701]], frames: 1400 },
    { run: 'RECFILL,LOGOSHOW', chapters: [['RECFILL', 1], ['LOGOSHOW', 462]], frames: 462 },
    { run: 'LOGOSHOW', chapters: [['LOGOSHOW', 1]], frames: 1 },
  ];
  for (const row of table) {
    test(`run=${row.run || '(the package)'}: its programs as they start`, async () => {
      const { page, problems } = await open(row.run ? `?run=${row.run}` : '');
      const survey = await page.evaluate(() => window.demopackTimeline.survey());
      assert.deepEqual(survey.chapters.map((c) => [c.name, c.frame]), row.chapters);
      assert.equal(survey.frames, row.frames || captureFrames());
      const labels = await page.$$eval('#timeline .tl-name', (nodes) => nodes.map((n) => n.textContent));
      assert.deepEqual(labels, row.chapters.map(([name]) => name));
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

describe('seeking on virtual time', () => {
  test('each frame of the table is shown as the native capture has it, and the sound goes on as its WAV', async () => {
    const { page, problems } = await open('?clock=virtual');
    await page.evaluate(() => window.demopack.start());
    await page.evaluate(() => window.demopack.finished());
    for (const frame of kMoments) {
      const shown = await page.evaluate(async (number, soundFrames) => {
        window.demopack.holdAt(number);
        window.demopack.recordSound(soundFrames);
        const held = window.demopack.held();
        window.demopackTimeline.seek(number);
        await held;
        return { frame: window.demopackTimeline.shownFrame(),
          bytes: window.demopackTimeline.shownCapture(),
          position: window.demopackTimeline.position() };
      }, frame, kSoundFrames);
      assert.equal(shown.frame, frame);
      assert.ok(Buffer.from(shown.bytes, 'base64').equals(captureFrame(frame)), `frame ${frame}`);
      assert.match(shown.position, new RegExp(`^frame ${frame} · \\d\\d:\\d\\d\\.\\d$`));
      await page.evaluate(() => { window.demopack.release(); return window.demopack.finished(); });
      await assertSoundFrom(page, `from frame ${frame}`);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// Kept checkpoints: once the page has built them, a seek that starts the run again goes
// on from the nearest one at or before its frame.
async function checkpointsBuilt(page) {
  await page.waitForFunction(() => {
    const list = window.demopackTimeline.checkpoints();
    return list.length > 0 && list.every((c) => c.at === c.frame);
  }, { timeout: 60000 });
  return page.evaluate(() => window.demopackTimeline.checkpoints().map((c) => c.frame));
}

// A seek held at its frame: the frame shown, and the checkpoint it went on from.
async function heldSeek(page, frame) {
  return page.evaluate(async (number, soundFrames) => {
    window.demopack.holdAt(number);
    window.demopack.recordSound(soundFrames);
    const held = window.demopack.held();
    window.demopackTimeline.seek(number);
    await held;
    return { frame: window.demopackTimeline.shownFrame(),
      bytes: window.demopackTimeline.shownCapture(),
      servedFrom: window.Module._dp_served_from() };
  }, frame, kSoundFrames);
}

describe('seeking from kept checkpoints', () => {
  // Frames of all four programs, each behind the run and past a checkpoint (RECFILL
  // is over before the package's first one, so it comes thrice in a run of its own).
  const table = [
    { run: '', frames: [1000, 2500, 3498, 4197, 4400] },
    { run: 'RECFILL,RECFILL,RECFILL', frames: [1200, 1000] },
  ];
  for (const row of table) {
    test(`run=${row.run || '(the package)'}: the frame as the capture has it and the sound as the WAV from there`, async () => {
      let frameOf = captureFrame;
      let reference = wav;
      if (row.run) {
        const capturePath = path.join(scratch, 'checkpoints.cap');
        const wavPath = path.join(scratch, 'checkpoints.wav');
        h.native(['run', '--headless', '--capture', capturePath, '--wav', wavPath, ...row.run.split(',')]);
        const bytes = fs.readFileSync(capturePath);
        frameOf = (number) => bytes.subarray((number - 1) * kFrameBytes, number * kFrameBytes);
        reference = h.wavSamples(wavPath);
      }
      const { page, problems } = await open(`?clock=virtual${row.run ? `&run=${row.run}` : ''}`);
      await page.evaluate(() => window.demopack.start());
      await page.evaluate(() => window.demopack.finished());
      for (const frame of row.frames) {
        const kept = await checkpointsBuilt(page);
        const shown = await heldSeek(page, frame);
        const from = Math.max(...kept.filter((k) => k <= frame));
        assert.equal(shown.servedFrom, from, `frame ${frame}: the checkpoint it went on from`);
        assert.equal(shown.frame, frame);
        assert.ok(Buffer.from(shown.bytes, 'base64').equals(frameOf(frame)), `frame ${frame}`);
        await page.evaluate(() => { window.demopack.release(); return window.demopack.finished(); });
        await assertSoundFrom(page, `from frame ${frame}`, reference);
      }
      assert.deepEqual(problems, []);
      await page.close();
    });
  }

  test('one still being built serves a seek from the frame it got to', async () => {
    const { page, problems } = await open('?clock=virtual');
    await page.evaluate(() => window.demopack.start());
    await page.evaluate(() => window.demopack.finished());
    await page.waitForFunction(() => window.demopackTimeline.checkpoints().some((c) => c.at > 0 && c.at < c.frame - 100));
    // In one turn of the page, so the checkpoint stands where it was looked at.
    const shown = await page.evaluate(async (soundFrames) => {
      const building = window.demopackTimeline.checkpoints().find((c) => c.at > 0 && c.at < c.frame - 100);
      const frame = building.at + 50;
      window.demopack.holdAt(frame);
      window.demopack.recordSound(soundFrames);
      const held = window.demopack.held();
      window.demopackTimeline.seek(frame);
      await held;
      return { at: building.at, frame, shown: window.demopackTimeline.shownFrame(),
        bytes: window.demopackTimeline.shownCapture(), servedFrom: window.Module._dp_served_from() };
    }, kSoundFrames);
    assert.equal(shown.servedFrom, shown.at);
    assert.equal(shown.shown, shown.frame);
    assert.ok(Buffer.from(shown.bytes, 'base64').equals(captureFrame(shown.frame)), `frame ${shown.frame}`);
    await page.evaluate(() => { window.demopack.release(); return window.demopack.finished(); });
    await assertSoundFrom(page, `from frame ${shown.frame}`);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('on real time, a seek back is served from a checkpoint and plays on with the sound', async () => {
    const { page, problems } = await open('');
    await page.click('#display');
    await page.waitForFunction(() => window.demopack.state === 'running' &&
      window.demopackTimeline.shownFrame() > 0);
    await checkpointsBuilt(page);
    // Ahead to 4300 in the same run, then back to 3900: the run starts again.
    await page.evaluate(() => window.demopackTimeline.seek(4300));
    await page.waitForFunction(() => window.Module._dp_arrived() === 1 &&
      window.demopackTimeline.shownFrame() >= 4300);
    await page.evaluate((soundFrames) => {
      window.demopack.recordSound(soundFrames);
      window.demopackTimeline.seek(3900);
    }, kSoundFrames);
    await page.waitForFunction(() => {
      const last = window.demopackTimeline.lastSeek();
      return last && last.frame === 3900 && last.shownMs !== null && !window.demopackTimeline.seeking();
    });
    const last = await page.evaluate(() => window.demopackTimeline.lastSeek());
    assert.equal(last.ahead, false);
    assert.equal(last.checkpoint, 3000);
    assert.ok(Buffer.from(last.capture, 'base64').equals(captureFrame(3900)));
    await page.waitForFunction((count) => window.Module._dp_recorded_samples() >= count, {}, 2 * kSoundFrames);
    await assertSoundFrom(page, 'from frame 3900');
    assert.equal(await page.evaluate(() => window.demopack.state), 'running');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a tune change drops them: a seek then plays the frame and the new tune as --tune does', async () => {
    const tunePath = path.join(scratch, 'two notes.mod');
    fs.writeFileSync(tunePath, oneNoteTune(2));
    const capturePath = path.join(scratch, 'tune2.cap');
    const wavPath = path.join(scratch, 'tune2.wav');
    h.native(['run', '--headless', '--tune', tunePath, '--capture', capturePath, '--wav', wavPath,
      'HYPZOOM', 'HYPZOOM']);
    const tuneCapture = fs.readFileSync(capturePath);
    const { page, problems } = await open('?clock=virtual&run=HYPZOOM,HYPZOOM');
    await page.evaluate(() => window.demopack.start());
    assert.deepEqual(await checkpointsBuilt(page), [1000]);
    const drops = await page.evaluate(() => window.demopackTimeline.checkpointDrops());
    const serial = await page.evaluate(() => window.demopackTimeline.survey().serial);
    assert.equal(await page.evaluate((bytes) => window.demopack.takeTune('two notes.mod', bytes),
      [...fs.readFileSync(tunePath)]), '');
    await page.waitForFunction((before) => window.demopackTimeline.survey().serial > before, {}, serial);
    assert.equal(await page.evaluate(() => window.demopackTimeline.checkpointDrops()), drops + 1);
    await page.evaluate(() => window.demopack.finished());
    assert.deepEqual(await checkpointsBuilt(page), [1000]);
    const shown = await heldSeek(page, 1200);
    assert.equal(shown.servedFrom, 1000);
    assert.ok(Buffer.from(shown.bytes, 'base64').equals(tuneCapture.subarray(1199 * kFrameBytes, 1200 * kFrameBytes)));
    await page.evaluate(() => { window.demopack.release(); return window.demopack.finished(); });
    await assertSoundFrom(page, 'the new tune from frame 1200', h.wavSamples(wavPath));
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('a start past the run\'s end', () => {
  test('is seen from the run\'s end, its last frame on the canvas', async () => {
    const { page, problems } = await open('?clock=virtual&run=HYPZOOM');
    const info = await page.evaluate(async () => {
      window.Module._dp_start_at(5000);
      await window.demopack.start();
      return window.demopack.finished();
    });
    assert.equal(info.code, 0);
    assert.equal(await page.evaluate(() => window.demopackTimeline.shownFrame()), 700);
    assert.equal(await page.evaluate(() => window.Module._dp_arrived()), 1);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('seeking on real time', () => {
  test('a click on a chapter name, and a drag on the track, play on from the frame with its sound', async () => {
    const { page, problems } = await open('');
    await page.click('#display');
    await page.waitForFunction(() => window.demopack.state === 'running' &&
      window.demopackTimeline.shownFrame() > 0);
    const seekAndCheck = async (go, label) => {
      await page.evaluate((soundFrames) => window.demopack.recordSound(soundFrames), kSoundFrames);
      const frame = await go();
      await page.waitForFunction((number) => {
        const last = window.demopackTimeline.lastSeek();
        return last && last.frame === number && last.shownMs !== null && !window.demopackTimeline.seeking();
      }, {}, frame);
      const last = await page.evaluate(() => window.demopackTimeline.lastSeek());
      assert.ok(Buffer.from(last.capture, 'base64').equals(captureFrame(frame)), `${label}: frame ${frame}`);
      await page.waitForFunction((count) => window.Module._dp_recorded_samples() >= count, {}, 2 * kSoundFrames);
      await assertSoundFrom(page, label);
      assert.equal(await page.evaluate(() => window.demopack.state), 'running');
      return frame;
    };
    for (const name of ['HYPZOOM', 'RECFILL', 'LOGOSHOW', 'GLOWTYPE']) {
      await seekAndCheck(async () => {
        const button = await page.$(`#timeline .tl-name[title^="${name} "]`);
        const frame = Number(await button.evaluate((node) => node.dataset.frame));
        await button.click();
        return frame;
      }, name);
    }
    // A drag from a quarter to 70 % of the track seeks once, where it ends.
    const box = await (await page.$('#timeline .tl-track')).boundingBox();
    const frames = captureFrames();
    const y = box.y + box.height / 2;
    const endX = box.x + box.width * 0.7;
    await seekAndCheck(async () => {
      await page.mouse.move(box.x + box.width * 0.25, y);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width * 0.5, y, { steps: 4 });
      const during = await page.evaluate(() => [window.demopackTimeline.seeking(), window.demopackTimeline.position()]);
      assert.equal(during[0], false, 'no seek while dragging');
      assert.match(during[1], /^frame \d+$/);
      await page.mouse.move(endX, y, { steps: 4 });
      await page.mouse.up();
      return Math.min(frames, Math.max(1, 1 + Math.floor((endX - box.x) / box.width * frames)));
    }, 'drag');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('seeks ahead go on in the same run, and after a skip the run starts again', async () => {
    const { page, problems } = await open('');
    await page.click('#display');
    await page.waitForFunction(() => window.demopack.state === 'running' &&
      window.demopackTimeline.shownFrame() > 0);
    const seekTo = async (frame) => {
      await page.evaluate((number, soundFrames) => {
        window.demopack.recordSound(soundFrames);
        window.demopackTimeline.seek(number);
      }, frame, kSoundFrames);
      await page.waitForFunction((number) => {
        const last = window.demopackTimeline.lastSeek();
        return last && last.frame === number && last.shownMs !== null && !window.demopackTimeline.seeking();
      }, {}, frame);
      const last = await page.evaluate(() => window.demopackTimeline.lastSeek());
      assert.ok(Buffer.from(last.capture, 'base64').equals(captureFrame(frame)), `frame ${frame}`);
      await page.waitForFunction((count) => window.Module._dp_recorded_samples() >= count, {}, 2 * kSoundFrames);
      await assertSoundFrom(page, `ahead to ${frame}`);
      return last.ahead;
    };
    for (const frame of [300, 462, 2000, 3498, 4198]) assert.equal(await seekTo(frame), true, `ahead to ${frame}`);
    await seekTo(2000);  // behind: the run starts again
    // A skip (taken at once, on the key) ends GLOWTYPE early: the run's frames are no
    // longer the package's.
    await page.keyboard.press('PageDown');
    assert.equal(await seekTo(4000), false, 'after a skip');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('with the track focused, the arrow keys and Home and End seek, and the machine gets none of them', async () => {
    const { page, problems } = await open('?run=HYPZOOM');
    await page.click('#display');
    await page.waitForFunction(() => window.demopack.state === 'running' &&
      window.demopackTimeline.shownFrame() > 0);
    await page.focus('#timeline .tl-track');
    // Paused before each key, so the frame it starts from stands still (a seek plays on).
    const pressAndLand = async (key) => {
      // Paused, the picture stands once the page's animation frame that was already
      // on its way has drawn (a busy machine may make it late): two frames on.
      const from = await page.evaluate(async () => {
        if (window.demopack.state === 'running') window.demopack.togglePause();
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        return window.demopackTimeline.shownFrame();
      });
      await page.keyboard.press(key);
      await page.waitForFunction(() => !window.demopackTimeline.seeking());
      const last = await page.evaluate(() => window.demopackTimeline.lastSeek());
      return { from, to: last.frame };
    };
    assert.equal((await pressAndLand('End')).to, 700);
    assert.equal((await pressAndLand('Home')).to, 1);
    const ahead = await pressAndLand('ArrowRight');
    assert.equal(ahead.to, ahead.from + 350);
    const back = await pressAndLand('ArrowLeft');
    assert.equal(back.to, Math.max(1, back.from - 350));
    assert.deepEqual(await page.evaluate(() => window.demopack.takeKeys()), []);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a seek while paused plays on from the frame', async () => {
    const { page, problems } = await open('?run=HYPZOOM');
    await page.click('#display');
    await page.waitForFunction(() => window.demopack.state === 'running');
    await page.evaluate(() => window.demopack.togglePause());
    await page.evaluate(() => window.demopackTimeline.seek(350));
    await page.waitForFunction(() => {
      const last = window.demopackTimeline.lastSeek();
      return last && last.frame === 350 && last.shownMs !== null;
    });
    assert.equal(await page.evaluate(() => window.demopack.state), 'running');
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('seeking with the visitor\'s tune', () => {
  test('a tune taken while the package runs makes the chapters anew, and a seek plays the frame and the tune as --tune does', async () => {
    const tunePath = path.join(scratch, 'one note.mod');
    fs.writeFileSync(tunePath, oneNoteTune(1));
    const capturePath = path.join(scratch, 'tune.cap');
    const wavPath = path.join(scratch, 'tune.wav');
    h.native(['run', '--headless', '--tune', tunePath, '--capture', capturePath, '--wav', wavPath, 'HYPZOOM']);
    const tuneCapture = fs.readFileSync(capturePath);
    const { page, problems } = await open('?clock=virtual&run=HYPZOOM');
    const first = await page.evaluate(() => window.demopackTimeline.survey().serial);
    await page.evaluate(() => window.demopack.start());
    await page.waitForFunction(() => window.demopackTimeline.shownFrame() > 0);
    // The run starts again with the tune; its chapters are learnt while it runs.
    assert.equal(await page.evaluate((bytes) => window.demopack.takeTune('one note.mod', bytes),
      [...fs.readFileSync(tunePath)]), '');
    await page.waitForFunction((serial) => window.demopackTimeline.survey().serial > serial, {}, first);
    const info = await page.evaluate(() => window.demopack.finished());
    assert.equal(info.frames, tuneCapture.length / kFrameBytes, 'the run with the tune went on to its end');
    const survey = await page.evaluate(() => window.demopackTimeline.survey());
    assert.deepEqual(survey.chapters.map((c) => [c.name, c.frame]), [['HYPZOOM', 1]]);
    assert.equal(survey.frames, tuneCapture.length / kFrameBytes);
    const shown = await page.evaluate(async (soundFrames) => {
      window.demopack.holdAt(350);
      window.demopack.recordSound(soundFrames);
      const held = window.demopack.held();
      window.demopackTimeline.seek(350);
      await held;
      return window.demopackTimeline.shownCapture();
    }, kSoundFrames);
    assert.ok(Buffer.from(shown, 'base64').equals(tuneCapture.subarray(349 * kFrameBytes, 350 * kFrameBytes)));
    await page.evaluate(() => { window.demopack.release(); return window.demopack.finished(); });
    await assertSoundFrom(page, 'the tune from frame 350', h.wavSamples(wavPath));
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('moments by link', () => {
  test('?at=FRAME opens paused on that frame, and the first click plays on from it', async () => {
    const { page, problems } = await open('?at=3900');
    const before = await page.evaluate(() => ({ state: window.demopack.state,
      notice: window.demopack.notice, frame: window.demopackTimeline.shownFrame(),
      bytes: window.demopackTimeline.shownCapture() }));
    assert.equal(before.state, 'waiting');
    assert.match(before.notice, /^Frame 3900 \(00:55\.\d\)\.\nClick or press a key to play from here\.$/);
    assert.equal(before.frame, 3900);
    assert.ok(Buffer.from(before.bytes, 'base64').equals(captureFrame(3900)));
    await page.evaluate((soundFrames) => window.demopack.recordSound(soundFrames), kSoundFrames);
    await page.click('#display');
    await page.waitForFunction((count) => window.Module._dp_recorded_samples() >= count, {}, 2 * kSoundFrames);
    assert.equal(await page.evaluate(() => window.Module._dp_arrived()), 1);
    await assertSoundFrom(page, 'from ?at=3900');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('the link to the moment shown opens on the same picture', async () => {
    const { page } = await open('?clock=virtual&run=RECFILL,LOGOSHOW');
    await page.evaluate(() => window.demopackTimeline.seek(300));
    const link = await page.evaluate(() => window.demopackTimeline.link());
    assert.equal(link, `${server.url}?clock=virtual&run=RECFILL%2CLOGOSHOW&at=300`);
    await page.click('#timeline .tl-link');
    await page.waitForFunction(() => /300/.test(window.demopack.status));
    const again = await h.openPage(browser, link, '');
    await again.page.evaluate(() => window.demopackTimeline.ready);
    const shown = await again.page.evaluate(() => [window.demopackTimeline.shownFrame(),
      window.demopackTimeline.shownCapture(), window.demopackTimeline.link()]);
    assert.equal(shown[0], 300);
    assert.ok(Buffer.from(shown[1], 'base64').equals(captureFrame(300)));
    assert.equal(shown[2], link);
    assert.deepEqual(again.problems, []);
    await again.page.close();
    await page.close();
  });

  const refused = [
    ['0', /at=0 is no frame number/], ['-5', /at=-5 is no frame number/],
    ['12.5', /at=12\.5 is no frame number/], ['later', /at=later is no frame number/],
    ['', /at= is no frame number/],
  ];
  for (const [value, message] of refused) {
    test(`?at=${value} is said on the status line and the run starts from its beginning`, async () => {
      const { page, problems } = await open(`?run=HYPZOOM&at=${value}`);
      const state = await page.evaluate(() => [window.demopack.status, window.demopackTimeline.shownFrame()]);
      assert.match(state[0], message);
      assert.equal(state[1], 0);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }

  test('?at= past the end opens on the last frame', async () => {
    const { page } = await open('?run=HYPZOOM&at=999999999');
    assert.equal(await page.evaluate(() => window.demopackTimeline.shownFrame()), 700);
    await page.close();
  });
});

describe('save picture', () => {
  const table = [
    { run: 'HYPZOOM', frame: 350, size: [320, 200] },
    { run: 'GLOWTYPE', frame: 1517, size: [320, 200] },
    { run: 'MEM', frame: 1, size: [640, 400] },  // a text screen
  ];
  for (const row of table) {
    test(`${row.run} frame ${row.frame}: the PNG holds the indices and palette of demopack record --frame`, async () => {
      const pngPath = path.join(scratch, `${row.run}-${row.frame}.png`);
      h.native(['record', pngPath, '--frame', String(row.frame), row.run]);
      const expected = readPng(fs.readFileSync(pngPath));
      const { page, problems } = await open(`?run=${row.run}&at=${row.frame}`);
      const png = await page.evaluate(() => window.demopackTimeline.picturePng());
      const got = readPng(Buffer.from(png, 'base64'));
      assert.deepEqual([got.width, got.height], row.size);
      assert.deepEqual([expected.width, expected.height], row.size);
      assert.ok(got.indices.equals(expected.indices), 'indices');
      assert.ok(got.palette.equals(expected.palette), 'palette');
      // The button downloads it under the frame's number.
      const saved = await page.evaluate(() => window.demopackTimeline.savePicture());
      assert.equal(saved, `demopack-frame-${String(row.frame).padStart(5, '0')}.png`);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

// ?at= then Play: the run plays on from the frame shown, by the Play button or a click
// on the picture; the first frame after the start is the frame, its sound the WAV's
// from that frame's sample on.
describe('playing from ?at=', () => {
  for (const [how, control] of [['the Play button', '#play'], ['a click on the picture', '#display']]) {
    test(`${how} plays from frame 3900, not from the start`, async () => {
      const { page, problems } = await open('?at=3900');
      const still = await page.evaluate(() => window.Module._dp_shown_at());
      assert.ok(still > 0);
      await page.evaluate((soundFrames) => window.demopack.recordSound(soundFrames), kSoundFrames);
      await page.click(control);
      await page.waitForFunction(() => window.demopack.state === 'running' && window.Module._dp_arrived() === 1 &&
        window.demopackTimeline.shownFrame() > 0);
      assert.equal(await page.evaluate(() => window.Module._dp_origin_ticks()), still);
      const first = await page.evaluate(() => [window.demopackTimeline.shownFrame(),
        window.demopackTimeline.shownCapture()]);
      assert.ok(first[0] >= 3900, `the first frame after the start: ${first[0]}`);
      await page.waitForFunction((count) => window.Module._dp_recorded_samples() >= count, {}, 2 * kSoundFrames);
      await assertSoundFrom(page, `${how} from ?at=3900`);
      assert.equal(await page.evaluate(() => window.demopackTimeline.originSample()),
        Math.floor(still * kSampleRate / kTicksPerSecond));
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

// After the skip key the run's frames are not the timeline's: the page says the run has
// left the timeline, offers no link and names a saved picture by no frame number; a
// seek brings it back.
test('after a skip the page says the run has left the timeline, and a seek comes back to it', async () => {
  const { page, problems } = await open('');
  await page.click('#display');
  await page.waitForFunction(() => window.demopack.state === 'running' &&
    window.demopackTimeline.shownFrame() > 0);
  await page.keyboard.press('PageDown');
  await page.waitForFunction(() => window.demopackTimeline.position() === 'off the timeline');
  assert.match(await page.evaluate(() => window.demopack.status), /left the timeline/);
  assert.equal(await page.$eval('#timeline .tl-link', (button) => button.disabled), true);
  assert.equal(await page.evaluate(() => window.demopackTimeline.link()), '');
  assert.equal(await page.$eval('#timeline .tl-head', (head) => head.hidden), true);
  assert.match(await page.evaluate(() => window.demopackTimeline.savePicture()), /^demopack-picture-\d{4}\.png$/);
  await page.evaluate(() => window.demopackTimeline.seek(2000));
  await page.waitForFunction(() => {
    const last = window.demopackTimeline.lastSeek();
    return last && last.frame === 2000 && last.shownMs !== null;
  });
  assert.match(await page.evaluate(() => window.demopackTimeline.position()), /^frame \d+ · /);
  assert.equal(await page.$eval('#timeline .tl-link', (button) => button.disabled), false);
  assert.match(await page.evaluate(() => window.demopackTimeline.savePicture()), /^demopack-frame-\d{5}\.png$/);
  assert.deepEqual(problems, []);
  await page.close();
});

// The position before the start, in the page's words.
describe('the length of a run before its start', () => {
  const table = [
    { run: 'LOGOSHOW', said: /^1 frame · 00:00\.0$/ },
    { run: 'HYPZOOM', said: /^700 frames · 00:09\.\d$/ },
    { run: '', said: /^4,476 frames · 01:03\.\d$/ },
  ];
  for (const row of table) {
    test(`run=${row.run || '(the package)'}: ${row.said.source}`, async () => {
      const { page, problems } = await open(row.run ? `?run=${row.run}` : '');
      assert.match(await page.evaluate(() => window.demopackTimeline.position()), row.said);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

// Two tunes of different lengths taken in turn: after the second, the timeline and the
// kept checkpoints are the second tune's run, and a seek gives its frame and its sound
// as `demopack run --tune` does.
test('after a second tune the timeline is the new run: a seek plays its frame and its tune', async () => {
  const tunes = [['short.mod', oneNoteTune(3)],
    ['long.mod', fs.readFileSync(path.join(h.root, 'build', 'release', 'generated', 'content', 'DEMO.MOD'))]];
  assert.notEqual(tunes[0][1].length, tunes[1][1].length);
  const lastTune = path.join(scratch, tunes[1][0]);
  fs.writeFileSync(lastTune, tunes[1][1]);
  const capturePath = path.join(scratch, 'second.cap');
  const wavPath = path.join(scratch, 'second.wav');
  h.native(['run', '--headless', '--tune', lastTune, '--capture', capturePath, '--wav', wavPath,
    'HYPZOOM', 'HYPZOOM']);
  const tuneCapture = fs.readFileSync(capturePath);
  const { page, problems } = await open('?clock=virtual&run=HYPZOOM,HYPZOOM');
  await page.evaluate(() => window.demopack.start());
  await checkpointsBuilt(page);
  for (const [name, bytes] of tunes) {
    const serial = await page.evaluate(() => window.demopackTimeline.survey().serial);
    assert.equal(await page.evaluate((n, b) => window.demopack.takeTune(n, b), name, [...bytes]), '');
    await page.waitForFunction((before) => window.demopackTimeline.survey().serial > before, {}, serial);
    await page.evaluate(() => window.demopack.finished());
  }
  const survey = await page.evaluate(() => window.demopackTimeline.survey());
  assert.equal(survey.frames, tuneCapture.length / kFrameBytes);
  assert.deepEqual(survey.chapters.map((c) => [c.name, c.frame]), [['HYPZOOM', 1], ['HYPZOOM', 701]]);
  assert.deepEqual(await checkpointsBuilt(page), [1000]);
  const shown = await heldSeek(page, 1200);
  assert.equal(shown.servedFrom, 1000);
  assert.ok(Buffer.from(shown.bytes, 'base64').equals(tuneCapture.subarray(1199 * kFrameBytes, 1200 * kFrameBytes)));
  await page.evaluate(() => { window.demopack.release(); return window.demopack.finished(); });
  await assertSoundFrom(page, 'the second tune from frame 1200', h.wavSamples(wavPath));
  assert.deepEqual(problems, []);
  await page.close();
});
