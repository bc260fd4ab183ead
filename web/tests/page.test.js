// The page in headless Chromium, against the native demopack command: the same frames,
// the same picture on the canvas, the same sound, the visitor's own tune, and a clean
// load from the page's own folder.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness.js');
const { readPng } = require('./png.js');
const { oneNoteTune } = require('./tunes.js');

const kFrameBytes = 768 + 64000;
let server;
let browser;
let scratch;

before(async () => {
  server = await h.serve();
  browser = await h.launch();
  scratch = h.scratchFolder();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

// Everything the page asked for came from its own folder, and nothing went wrong.
function assertCleanLoad(problems) {
  assert.deepEqual(problems, []);
  assert.ok(server.requests.length > 0);
  for (const [status, name] of server.requests) assert.equal(status, 200, name);
}

async function open(query, viewport) {
  server.requests.length = 0;
  const opened = await h.openPage(browser, server.url, query, viewport);
  opened.page.on('request', (request) => {
    if (!request.url().startsWith(server.url) && !request.url().startsWith('data:')) {
      opened.problems.push('outside request: ' + request.url());
    }
  });
  return opened;
}

// Runs the page on virtual time to the end; `setup` runs in the page before the start.
async function runVirtual(query, setup = () => {}, argument = null) {
  const opened = await open(query);
  await opened.page.evaluate(setup, argument);
  await opened.page.evaluate(() => window.demopack.start());
  const info = await opened.page.evaluate(() => window.demopack.finished());
  return { ...opened, info };
}

describe('frames on virtual time', () => {
  // The last number of each row is the program's last frame in a capture.
  const table = {
    RECFILL: [1, 2, 16, 57, 262, 461],
    GLOWTYPE: [1, 2, 300, 1517, 3036],
    HYPZOOM: [1, 350, 700],
    LOGOSHOW: [1],
  };
  for (const [program, numbers] of Object.entries(table)) {
    test(`${program} shows byte for byte what the native capture holds`, async () => {
      const capturePath = path.join(scratch, `${program}.cap`);
      h.native(['run', '--headless', '--capture', capturePath, program]);
      const capture = fs.readFileSync(capturePath);
      assert.equal(capture.length / kFrameBytes, numbers.at(-1), 'frames in the native capture');

      const { page, problems, info } = await runVirtual(`?clock=virtual&run=${program}`,
        (wanted) => window.demopack.pickFrames(wanted), numbers);
      assert.equal(info.code, 0);
      const picked = await page.evaluate(() => window.demopack.pickedFrames());
      assert.deepEqual(picked.map((frame) => frame.number), numbers);
      for (const frame of picked) {
        const expected = capture.subarray((frame.number - 1) * kFrameBytes, frame.number * kFrameBytes);
        assert.ok(Buffer.from(frame.bytes, 'base64').equals(expected), `${program} frame ${frame.number}`);
      }
      assertCleanLoad(problems);
      await page.close();
    });
  }
});

test('the canvas shows the frame as the native PNG, scaled 5 x 6 with sharp pixels', async () => {
  const pngPath = path.join(scratch, 'zoom.png');
  h.native(['record', pngPath, '--frame', '350', 'HYPZOOM']);
  const expected = readPng(fs.readFileSync(pngPath));
  assert.deepEqual([expected.width, expected.height], [320, 200]);

  // A window that leaves exactly 1600 x 1200 above the controls (as tall as they are at
  // that width).
  const { page, problems } = await open('?clock=virtual&run=HYPZOOM', { width: 1600, height: 1300 });
  const bar = await page.$eval('#controls', (controls) => controls.getBoundingClientRect().height);
  await page.setViewport({ width: 1600, height: 1200 + Math.ceil(bar) });
  await page.evaluate(() => window.demopack.holdAt(350));
  const held = page.evaluate(() => window.demopack.held());
  await page.evaluate(() => window.demopack.start());
  assert.equal(await held, 350);
  const box = await (await page.$('#display')).boundingBox();
  assert.deepEqual([box.x, box.y, box.width, box.height], [0, 0, 1600, 1200]);
  const shot = readPng(await page.screenshot({ clip: box, type: 'png' }));
  assert.deepEqual([shot.width, shot.height], [1600, 1200]);
  let wrong = 0;
  for (let y = 0; y < 1200 && wrong === 0; y++) {
    for (let x = 0; x < 1600; x++) {
      const source = 3 * (Math.floor(y / 6) * 320 + Math.floor(x / 5));
      const shown = 3 * (y * 1600 + x);
      if (!shot.rgb.subarray(shown, shown + 3).equals(expected.rgb.subarray(source, source + 3))) {
        wrong++;
        break;
      }
    }
  }
  assert.equal(wrong, 0, 'pixels that differ from the native PNG');
  await page.evaluate(() => window.demopack.release());
  await page.evaluate(() => window.demopack.finished());
  assertCleanLoad(problems);
  await page.close();
});

test('the first 10 s of the package sound as the native --wav, sample for sample', async () => {
  const wavPath = path.join(scratch, 'package.wav');
  h.native(['run', '--headless', '--wav', wavPath]);
  const expected = h.wavSamples(wavPath).subarray(0, 2 * 480000);
  const { page, problems, info } = await runVirtual('?clock=virtual',
    () => window.demopack.recordSound(480000));
  assert.equal(info.code, 0);
  const bytes = Buffer.from(await page.evaluate(() => window.demopack.recordedSound()), 'base64');
  const samples = new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2);
  assert.equal(samples.length, expected.length);
  let first = -1;
  for (let i = 0; i < samples.length && first < 0; i++) if (samples[i] !== expected[i]) first = i;
  assert.equal(first, -1, 'first sample that differs');
  assertCleanLoad(problems);
  await page.close();
});

describe('on real time', () => {
  async function levelsAfter(page, ms) {
    await new Promise((resolve) => setTimeout(resolve, ms));
    let best = { left: 0, right: 0 };
    for (let i = 0; i < 8; i++) {
      const now = await page.evaluate(() => window.demopack.soundLevels());
      if (now.left + now.right > best.left + best.right) best = now;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    return best;
  }

  test('the package plays with sound and shows the machine', async () => {
    const { page, problems } = await open('');
    assert.match(await page.evaluate(() => window.demopack.notice), /sound only after a click/);
    await page.click('#display');
    const levels = await levelsAfter(page, 1500);
    assert.ok(levels.left > 0.01 && levels.right > 0.01, JSON.stringify(levels));
    const stats = await page.evaluate(() => window.demopack.stats());
    assert.equal(await page.evaluate(() => window.demopack.state), 'running');
    assert.ok(stats.firstFrameMs !== null, 'a frame was shown');
    assert.ok(stats.machineSeconds > 1, `machine time ${stats.machineSeconds} s`);
    // The machine keeps no more than its lead ahead of what has been heard.
    assert.ok(stats.machineSeconds - stats.heardSeconds < 0.5, JSON.stringify(stats));
    assertCleanLoad(problems);
    await page.close();
  });

  test('channel 0 of a tune comes out on the left, channel 1 on the right', async () => {
    const { page, problems } = await open('');
    await page.evaluate(() => window.demopack.start());
    const louder = {};
    for (const channel of [0, 1]) {
      const refusal = await page.evaluate((bytes) => window.demopack.takeTune('ONE.MOD', bytes),
        [...oneNoteTune(channel)]);
      assert.equal(refusal, '');
      louder[channel] = await levelsAfter(page, 1000);
    }
    assert.ok(louder[0].left > 2 * louder[0].right, JSON.stringify(louder));
    assert.ok(louder[1].right > 2 * louder[1].left, JSON.stringify(louder));
    assertCleanLoad(problems);
    await page.close();
  });

  test("BRIO's key wait lasts until the visitor presses a key, and time goes on meanwhile", async () => {
    // Without ORPHEA, BRIO finds no driver, says so and waits for a key before it exits with 1.
    const { page, problems } = await open('?run=BRIO');
    await page.keyboard.press('Enter');  // the first key only starts the page
    await page.waitForFunction(() => window.demopack.stats().machineSeconds > 1);
    assert.equal(await page.evaluate(() => window.demopack.state), 'running');
    const finished = page.evaluate(() => window.demopack.finished());
    await page.keyboard.press('x');
    assert.equal((await finished).code, 1);
    assertCleanLoad(problems);
    await page.close();
  });

  test("the window's command keys work in the page, and Escape goes to the machine", async () => {
    const { page, problems } = await open('?run=BRIO');
    await page.keyboard.press('Enter');  // the first key only starts the page
    await page.waitForFunction(() => window.demopack.stats().machineSeconds > 0.5);
    const state = () => page.evaluate(() => window.demopack.state);
    const volume = () => page.$eval('#volume', (slider) => Number(slider.value));
    const muted = () => page.$eval('#mute', (button) => button.getAttribute('aria-pressed'));
    const steps = [
      ['KeyP', state, 'paused'], ['Pause', state, 'running'],
      ['Equal', volume, 90], ['NumpadSubtract', volume, 80], ['Minus', volume, 70],
      ['KeyM', muted, 'true'], ['NumpadAdd', muted, 'false'], ['NumpadAdd', volume, 90],
    ];
    for (const [key, read, expected] of steps) {
      await page.keyboard.press(key);
      assert.equal(await read(), expected, key);
    }
    // BRIO, without ORPHEA, waits for a key and exits with 1: Escape is the machine's.
    const finished = page.evaluate(() => window.demopack.finished());
    await page.keyboard.press('Escape');
    assert.equal((await finished).code, 1);
    assertCleanLoad(problems);
    await page.close();
  });

  // At each moment of the table, in the animation frame the page has just drawn: the
  // canvas shows the newest kept frame whose time the listener has reached (what the
  // worklet says it has played, less the output's latency), the machine's sound is
  // 0.1 s ahead of what the worklet has played (never less; it looks at its lead at each
  // frame event, so up to a few frames' sound more), and the worklet played the run's
  // first 0.1 s without a gap. All of it over a run and after a restart.
  test('the canvas shows the frame due for the sound played, 0.1 s of sound ahead, no gap', async () => {
    const kSampleRate = 48000;
    const kTicksPerSecond = 25175000;
    const kLead = 4800;                         // 0.1 s
    const kOvershoot = 3 * kSampleRate / 70.086;  // the sound of three machine frames
    const moments = [0.5, 1, 1.5, 2.5];         // seconds played, in each run
    const { page, problems } = await open('?run=HYPZOOM');
    await page.evaluate(() => window.demopack.start());

    // The clock right after the page's own animation frame callback has run.
    const clockAfterDrawing = () => page.evaluate(() => new Promise((resolve) => {
      requestAnimationFrame(() => resolve(window.demopack.clock()));
    }));
    const check = (clock, where) => {
      const text = `${where}: ${JSON.stringify({ ...clock, kept: clock.kept.length })}`;
      const { report, atShow } = clock;
      assert.ok(atShow !== null, `${text}: no audio output`);
      // Whatever the worklet has played or holds came from this run.
      assert.ok(report.played + report.queued <= clock.sent, `${text}: more than was sent`);
      // No gap at the start: the run's lead was ready before its audio began (a gap
      // later, where a busy machine kept the page from making the sound in time, is the
      // machine's, and the worklet reports where it began).
      assert.deepEqual(report.gaps.filter((at) => at < kLead), [], `${text}: a gap at the start`);
      // The output's clock may step on while the page reads it: the page's own reading
      // lies between the two it reports.
      const played = [atShow.audioFrame, atShow.audioFrameAfter]
        .map((frame) => report.played + Math.max(0, frame - report.at));
      const lead = [clock.sent - played[1], clock.sent - played[0]];
      assert.ok(lead[0] >= kLead - 1 && lead[1] <= kLead + kOvershoot, `${text}: lead ${lead}`);
      const due = played.map((frames) => {
        const ticks = Math.floor(Math.max(0, frames - atShow.latencyFrames) *
          kTicksPerSecond / kSampleRate);
        return clock.kept.filter((at) => at <= ticks).at(-1);
      });
      assert.ok(due[0] !== undefined, `${text}: no kept frame due`);
      assert.ok(clock.shownAt >= due[0] && clock.shownAt <= due[1],
        `${text}: the frame on the canvas, due: ${due}`);
    };
    for (const run of ['first run', 'after a restart']) {
      for (const seconds of moments) {
        await page.waitForFunction((frames) => window.demopack.clock().report.played >= frames,
          {}, seconds * kSampleRate);
        for (let i = 0; i < 3; i++) check(await clockAfterDrawing(), `${run} at ${seconds} s`);
      }
      if (run === 'first run') await page.evaluate(() => window.demopack.restart());
    }
    assert.equal(await page.evaluate(() => window.demopack.state), 'running');
    assertCleanLoad(problems);
    await page.close();
  });

  // The keys as a PC keyboard's BIOS gives them (scan code << 8 | character).
  test('keys reach the machine as the BIOS words of a US keyboard', async () => {
    const table = [
      ['Digit1', 0x0231], ['Digit2', 0x0332], ['Digit3', 0x0433], ['Digit4', 0x0534],
      ['Digit5', 0x0635], ['Digit6', 0x0736], ['Digit7', 0x0837], ['Digit8', 0x0938],
      ['Digit9', 0x0A39], ['Digit0', 0x0B30], ['Shift+Digit1', 0x0221], ['Shift+Digit0', 0x0B29],
      ['KeyA', 0x1E61], ['KeyQ', 0x1071], ['Shift+KeyZ', 0x2C5A], ['Enter', 0x1C0D],
      ['Escape', 0x011B], ['Backspace', 0x0E08], ['Tab', 0x0F09], ['Shift+Tab', 0x0F00],
      ['Space', 0x3920], ['BracketLeft', 0x1A5B], ['Backslash', 0x2B5C], ['Semicolon', 0x273B],
      ['Shift+Quote', 0x2822], ['Backquote', 0x2960], ['Comma', 0x332C], ['Period', 0x342E],
      ['Slash', 0x352F], ['F1', 0x3B00], ['F10', 0x4400], ['ArrowUp', 0x4800],
      ['ArrowLeft', 0x4B00], ['Numpad5', 0x4C35], ['Numpad0', 0x5230], ['NumpadMultiply', 0x372A],
    ];
    const { page, problems } = await open('?run=' + encodeURIComponent('HOLD 60'));
    await page.keyboard.press('Enter');  // the first key only starts the page
    await page.waitForFunction(() => window.demopack.stats().machineSeconds > 0.2);
    assert.deepEqual(await page.evaluate(() => window.demopack.takeKeys()), []);
    // With the display focused every key is the machine's, Tab too.
    await page.focus('#display');
    const hex = (word) => word.toString(16).toUpperCase().padStart(4, '0') + 'h';
    for (const [key, word] of table) {
      const [code, shift] = key.split('+').reverse();
      if (shift) await page.keyboard.down('Shift');
      await page.keyboard.press(code);
      if (shift) await page.keyboard.up('Shift');
      assert.deepEqual((await page.evaluate(() => window.demopack.takeKeys())).map(hex),
        [hex(word)], key);
    }
    assert.equal(await page.evaluate(() => window.demopack.state), 'running');
    assertCleanLoad(problems);
    await page.close();
  });

  test('a tune through the file input plays; a text file is refused and the run goes on', async () => {
    const tune = path.join(scratch, 'my tune+1.mod');
    fs.copyFileSync(path.join(h.root, 'build', 'release', 'generated', 'content', 'DEMO.MOD'), tune);
    const text = path.join(scratch, 'notes.txt');
    fs.writeFileSync(text, 'This is no tune at all, only a few words.\n');

    const { page, problems } = await open('');
    await page.evaluate(() => window.demopack.start());
    const input = await page.$('#tune');
    await input.uploadFile(text);
    await page.waitForFunction(() => window.demopack.status !== '');
    assert.equal(await page.evaluate(() => window.demopack.status), 'notes.txt is not a tracker module');
    assert.equal(await page.evaluate(() => window.demopack.state), 'running');

    await input.uploadFile(tune);
    await page.waitForFunction(() => window.demopack.status.startsWith('Playing with'));
    assert.equal(await page.evaluate(() => window.demopack.status), 'Playing with my tune+1.mod');
    const levels = await levelsAfter(page, 1500);
    assert.ok(levels.left > 0.01 && levels.right > 0.01, JSON.stringify(levels));
    assertCleanLoad(problems);
    await page.close();
  });
});

// Before the first click: a file that is no tune gets the same refusal as later, and a
// tune plays from that click (a one-note tune on channel 0: the left side is louder).
test('a tune chosen before the first click plays from that click; a text file is refused as later', async () => {
  const text = path.join(scratch, 'early notes.txt');
  fs.writeFileSync(text, 'Still no tune.\n');
  const tune = path.join(scratch, 'left.mod');
  fs.writeFileSync(tune, oneNoteTune(0));
  const { page, problems } = await open('');
  const input = await page.$('#tune');
  await input.uploadFile(text);
  await page.waitForFunction(() => window.demopack.status !== '');
  assert.equal(await page.evaluate(() => window.demopack.status), 'early notes.txt is not a tracker module');
  assert.equal(await page.evaluate(() => window.demopack.state), 'waiting');
  await input.uploadFile(tune);
  await page.waitForFunction(() => window.demopack.status === 'left.mod is ready');
  assert.match(await page.evaluate(() => window.demopack.notice), /start with left\.mod/);
  await page.click('#display');
  await page.waitForFunction(() => window.demopack.state === 'running');
  assert.equal(await page.evaluate(() => window.demopack.status), 'Playing with left.mod');
  await new Promise((resolve) => setTimeout(resolve, 1200));
  let best = { left: 0, right: 0 };
  for (let i = 0; i < 8; i++) {
    const now = await page.evaluate(() => window.demopack.soundLevels());
    if (now.left + now.right > best.left + best.right) best = now;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.ok(best.left > 0.01 && best.left > 2 * best.right, JSON.stringify(best));
  assertCleanLoad(problems);
  await page.close();
});

// A file chosen while the machine still loads is judged once it has loaded, with the
// same words (the machine's .wasm is held back for a moment to make the loading last).
test('a file chosen while the machine loads is judged once it has loaded', async () => {
  const text = path.join(scratch, 'while loading.txt');
  fs.writeFileSync(text, 'Not a tune either.\n');
  const page = await browser.newPage();
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    if (request.url().endsWith('/demopack.wasm')) {
      setTimeout(() => request.continue(), 1500);
    } else {
      request.continue();
    }
  });
  await page.goto(server.url, { waitUntil: 'domcontentloaded' });
  assert.equal(await page.evaluate(() => window.demopack.state), 'loading');
  await (await page.$('#tune')).uploadFile(text);
  await page.waitForFunction(() => window.demopack.status !== '');
  assert.equal(await page.evaluate(() => window.demopack.status),
    'while loading.txt is taken once the machine has loaded.');
  await page.evaluate(() => window.demopack.ready);
  await page.waitForFunction(() => window.demopack.status.includes('not a tracker'));
  assert.equal(await page.evaluate(() => window.demopack.status), 'while loading.txt is not a tracker module');
  assert.equal(await page.evaluate(() => window.demopack.state), 'waiting');
  await page.close();
});

// A dropped or chosen file is judged by its size before it is read: one over 16 MiB is
// refused with the native command's message and never read; a file that cannot be read,
// or too large for the page's memory, is said on the status line.
test('the file input checks the size first and says every failure', async () => {
  const { page, problems } = await open('');
  await page.evaluate(() => window.demopack.start());
  // Every way of reading a file counts, and each case chooses how a read ends.
  await page.evaluate(() => {
    window.tuneReads = 0;
    window.tuneReadFails = null;
    const real = Blob.prototype.arrayBuffer;
    Blob.prototype.arrayBuffer = function arrayBuffer() {
      window.tuneReads++;
      if (window.tuneReadFails === 'unreadable') {
        return Promise.reject(new DOMException('The file could not be read.', 'NotReadableError'));
      }
      if (window.tuneReadFails === 'memory') {
        return Promise.reject(new RangeError('Array buffer allocation failed'));
      }
      return real.call(this);
    };
    for (const name of ['text', 'stream', 'slice']) {
      const method = Blob.prototype[name];
      Blob.prototype[name] = function counted(...args) { window.tuneReads++; return method.apply(this, args); };
    }
    for (const name of ['readAsArrayBuffer', 'readAsText', 'readAsDataURL', 'readAsBinaryString']) {
      const method = FileReader.prototype[name];
      FileReader.prototype[name] = function counted(...args) { window.tuneReads++; return method.apply(this, args); };
    }
  });
  const limit = 16 * 1024 * 1024;
  const cases = [
    { name: 'just over.mod', size: limit + 1, fails: null, reads: 0,
      status: 'just over.mod is too large (at most 16 MiB)' },
    { name: 'far over.xm', size: 3 * 1024 * 1024 * 1024, fails: null, reads: 0,
      status: 'far over.xm is too large (at most 16 MiB)' },
    { name: 'at the limit.mod', size: limit, fails: null, reads: 1,
      status: 'at the limit.mod is not a tracker module' },
    { name: 'gone.mod', size: 4096, fails: 'unreadable', reads: 1, status: 'cannot read gone.mod' },
    { name: 'vast.mod', size: 4096, fails: 'memory', reads: 1,
      status: 'out of memory reading vast.mod' },
  ];
  const input = await page.$('#tune');
  for (const c of cases) {
    const file = path.join(scratch, c.name);
    fs.closeSync(fs.openSync(file, 'w'));
    fs.truncateSync(file, c.size);  // sparse: no disk space taken
    await page.evaluate((fails) => { window.tuneReads = 0; window.tuneReadFails = fails; }, c.fails);
    await page.evaluate(() => { document.getElementById('status').textContent = ''; });
    await input.uploadFile(file);
    await page.waitForFunction(() => window.demopack.status !== '');
    assert.equal(await page.evaluate(() => window.demopack.status), c.status, c.name);
    assert.equal(await page.evaluate(() => window.tuneReads), c.reads, c.name);
    assert.equal(await page.evaluate(() => window.demopack.state), 'running', c.name);
    fs.rmSync(file);
  }
  assertCleanLoad(problems);
  await page.close();
});

test('a browser without WebAssembly gets a message, not a blank canvas', async () => {
  const bare = await h.launch();
  try {
    const page = await bare.newPage();
    await page.evaluateOnNewDocument(() => { delete window.WebAssembly; });
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(server.url, { waitUntil: 'load' });
    const notice = await page.$eval('#notice', (element) => element.textContent);
    assert.match(notice, /cannot run WebAssembly/);
    assert.deepEqual(errors, []);
  } finally {
    await bare.close();
  }
});

test('a picture of the page for the README', async () => {
  const { page, problems } = await open('?clock=virtual&run=HYPZOOM', { width: 800, height: 648 });
  await page.evaluate(() => window.demopack.holdAt(350));
  const held = page.evaluate(() => window.demopack.held());
  await page.evaluate(() => window.demopack.start());
  await held;
  const out = path.join(h.root, 'build', 'web-test');
  fs.mkdirSync(out, { recursive: true });
  await page.screenshot({ path: path.join(out, 'page.png') });
  await page.evaluate(() => window.demopack.release());
  await page.evaluate(() => window.demopack.finished());
  assertCleanLoad(problems);
  await page.close();
});

// A run ends on its closing frame, as the native command's last frame: the logo that
// LOGOSHOW leaves, the text MEM and ECHO print (in code page 437 from ?run='s UTF-8,
// as from the command's).
test('the canvas ends on the picture the native PNG of the run ends on', async () => {
  const runs = [['LOGOSHOW'], ['RECFILL', 'LOGOSHOW'], ['MEM'], ['ECHO hello'], ['ECHO café ½ ░▒▓']];
  for (const [i, commands] of runs.entries()) {
    const pngPath = path.join(scratch, `last-${i}.png`);
    h.native(['record', pngPath, ...commands]);
    const expected = readPng(fs.readFileSync(pngPath));
    const query = '?clock=virtual&run=' + encodeURIComponent(commands.join(','));
    const { page, problems, info } = await runVirtual(query);
    assert.equal(info.code, 0, commands.join(','));
    const shown = await page.evaluate(() => {
      const canvas = document.getElementById('display');
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let text = '';
      for (let i = 0; i < data.length; i += 4) text += String.fromCharCode(data[i], data[i + 1], data[i + 2]);
      return { width: canvas.width, height: canvas.height, rgb: btoa(text) };
    });
    assert.deepEqual([shown.width, shown.height], [expected.width, expected.height], commands.join(','));
    assert.ok(Buffer.from(shown.rgb, 'base64').equals(expected.rgb), `${commands.join(',')}: the last picture`);
    assertCleanLoad(problems);
    await page.close();
  }
});

// ?run= lines reach the machine in code page 437, as the command's do: one with a
// character the code page lacks is refused before anything runs, in the command's words.
test('a ?run= line the code page cannot hold is refused on the status line', async () => {
  const { page } = await open('?clock=virtual&run=' + encodeURIComponent('MEM,ECHO 日本'));
  await page.evaluate(() => window.demopack.start());
  await page.waitForFunction(() => window.demopack.status !== '');
  assert.equal(await page.evaluate(() => window.demopack.status),
    'the command line "ECHO 日本" has "日" (U+65E5), a character code page 437 does not have');
  await page.close();
});

// The machine's .wasm held back for a moment, so that the page is still loading.
async function openLoading(query = '') {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push('page error: ' + error.message));
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    if (request.url().endsWith('/demopack.wasm')) {
      held.then(() => request.continue());
    } else {
      request.continue();
    }
  });
  await page.goto(server.url + query, { waitUntil: 'domcontentloaded' });
  assert.equal(await page.evaluate(() => window.demopack.state), 'loading');
  return { page, problems, release };
}

// The first gesture is the one the browser's sound needs: one made while the machine
// still loads is kept, and the run starts with sound once it is ready.
describe('a click or key while the page loads', () => {
  const gestures = {
    'a click on the picture': (page) => page.click('#display'),
    'a key': (page) => page.keyboard.press('KeyX'),
    'the Play button': (page) => page.click('#play'),
  };
  for (const [name, gesture] of Object.entries(gestures)) {
    test(`${name} starts the run once the machine is there`, async () => {
      const { page, problems, release } = await openLoading();
      await gesture(page);
      assert.match(await page.evaluate(() => window.demopack.notice), /as soon as the machine has loaded/);
      release();
      await page.waitForFunction(() => window.demopack.state === 'running' &&
        window.demopack.soundReport().played > 4800);
      assert.doesNotMatch(await page.evaluate(() => window.demopack.notice), /Click or press a key/);
      assert.doesNotMatch(await page.evaluate(() => window.demopack.status), /No sound/);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

// After the end the button reads "Play again" and plays the run again; the status
// line names what ended.
describe('the end of a run', () => {
  const table = [
    { run: '', said: /^The package has ended \(return code 0\)\. Play again runs it from the start\.$/ },
    { run: 'MEM', said: /^MEM has ended \(return code 0\)\. Play again runs it from the start\.$/ },
    { run: 'RECFILL,LOGOSHOW',
      said: /^RECFILL and LOGOSHOW have ended \(return code 0\)\. Play again runs them from the start\.$/ },
  ];
  for (const row of table) {
    test(`run=${row.run || '(the package)'}: the status says what ended and Play again plays it`, async () => {
      const { page, problems, info } = await runVirtual(`?clock=virtual${row.run ? `&run=${row.run}` : ''}`);
      assert.equal(info.code, 0);
      assert.equal(await page.$eval('#play', (button) => button.textContent), 'Play again');
      assert.match(await page.evaluate(() => window.demopack.status), row.said);
      const runs = await page.evaluate(() => window.demopack.runsStarted);
      await page.click('#play');
      await page.waitForFunction((before) => window.demopack.runsStarted === before + 1 &&
        window.demopack.state === 'ended', {}, runs);
      assert.equal((await page.evaluate(() => window.demopack.finished())).frames, info.frames);
      assertCleanLoad(problems);
      await page.close();
    });
  }
});

// A ?run= word that names no program is said as the page loads, before any click, in
// the page's words and with the programs it can run.
test('?run= naming no program says so at once, with the programs the page can run', async () => {
  const { page, problems } = await open('?run=RECFILL,NOSUCH');
  await page.evaluate(() => window.demopackTimeline.ready);
  const said = await page.evaluate(() => [window.demopack.state, window.demopack.notice, window.demopack.status]);
  assert.equal(said[0], 'failed');
  assert.equal(said[1], said[2]);
  assert.match(said[1], /^There is no program called "NOSUCH" on this machine\. The page can run /);
  const programs = h.native(['list']).trim().split('\n').map((line) => line.split(/\s+/)[0]);
  for (const program of programs) assert.ok(said[1].includes(program), `${program} in: ${said[1]}`);
  assert.doesNotMatch(said[1], /demopack list/);
  assert.equal(await page.$eval('#play', (button) => button.disabled), true);
  await page.click('#display');
  assert.equal(await page.evaluate(() => window.demopack.state), 'failed');
  assertCleanLoad(problems);
  await page.close();
});
