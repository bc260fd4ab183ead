// The page's inputs: a run on the page's clock given keys, a skip and a pause, its input
// log saved with the Save inputs button, and `demopack run --headless --input` of that
// log shows the page's frames byte for byte.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness.js');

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

// Resolves once the machine has started `count` more frames than now.
async function framesOn(page, count) {
  const from = await page.evaluate(() => window.demopack.stats().framesStarted);
  await page.waitForFunction((until) => window.demopack.stats().framesStarted >= until, {}, from + count);
}

test('the saved input log of a run with a skip, keys and a pause replays as the page showed it', async () => {
  const programs = ['GLOWTYPE', 'PAUSE', 'RECFILL'];
  const { page, problems } = await h.openPage(browser, server.url, '?run=' + programs.join(','));
  const picked = [];
  for (let n = 1; n <= 1200; n += 9) picked.push(n);
  await page.evaluate((numbers) => window.demopack.pickFrames(numbers), picked);
  await page.click('#display');  // starts the run and gives the display the keyboard
  await page.waitForFunction(() => window.demopack.state === 'running');
  await framesOn(page, 60);
  await page.keyboard.press('PageDown');  // the skip key: GLOWTYPE ends, PAUSE waits
  await framesOn(page, 40);
  // A key while paused never reaches the machine; the wait goes on.
  await page.evaluate(() => window.demopack.togglePause());
  await page.keyboard.press('KeyA');
  await page.evaluate(() => window.demopack.togglePause());
  await framesOn(page, 40);
  await page.keyboard.press('KeyY');  // ends PAUSE; RECFILL runs to the end
  const info = await page.evaluate(() => window.demopack.finished());
  assert.equal(info.code, 0);

  const log = await page.evaluate(() => window.demopack.inputLog());
  assert.equal(log.split('\n')[1], '# replay: demopack run --input FILE ' + programs.join(' '));
  const lines = log.split('\n').filter((line) => line && !line.startsWith('#'));
  assert.deepEqual(lines.map((line) => line.split(' ').slice(1).join(' ')),
    ['skip', 'pause', 'resume', 'key 1579'], log);
  const frames = lines.map((line) => Number(line.split(' ')[0]));
  assert.ok(frames[0] > 60 && frames[3] - frames[0] >= 80, log);

  // The button saves that log as a file.
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: scratch, eventsEnabled: true });
  const saved = new Promise((resolve) => cdp.on('Browser.downloadProgress', (event) => {
    if (event.state === 'completed') resolve(event);
  }));
  await page.click('#timeline .tl-inputs');
  await saved;
  const logPath = path.join(scratch, 'demopack-inputs-0001.txt');
  assert.equal(fs.readFileSync(logPath, 'utf8'), log);
  assert.match(await page.evaluate(() => window.demopack.status), /demopack run --input demopack-inputs-0001\.txt/);

  const capturePath = path.join(scratch, 'replayed.cap');
  h.native(['run', '--headless', '--input', logPath, '--capture', capturePath, ...programs]);
  const capture = fs.readFileSync(capturePath);
  // The frames the page made, and the closing frame when the display changed after the last.
  const replayed = capture.length / kFrameBytes;
  assert.ok(replayed >= info.frames && replayed <= info.frames + 1, `${replayed} frames in the replay, ${info.frames} made`);
  const got = await page.evaluate(() => window.demopack.pickedFrames());
  assert.deepEqual(got.map((frame) => frame.number), picked.filter((n) => n <= info.frames));
  for (const frame of got) {
    const expected = capture.subarray((frame.number - 1) * kFrameBytes, frame.number * kFrameBytes);
    assert.ok(Buffer.from(frame.bytes, 'base64').equals(expected), `frame ${frame.number}`);
  }
  assert.deepEqual(problems, []);
  await page.close();
});
