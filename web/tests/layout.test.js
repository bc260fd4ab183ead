// The page at the sizes visitors have, from a phone held upright to a large screen:
// the picture at 4:3, everything inside the window, the longest status line whole, a
// tap that starts the machine and a Key control that gives it a key press. Screenshots
// at 390 x 844, 1024 x 768 and 1920 x 1080 go to build/web-test/ (docs/web.md shows them).
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness.js');

let server;
let browser;

before(async () => {
  server = await h.serve();
  browser = await h.launch();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

// The longest status line of a run; the longest of all, a refused ?run=, comes with
// the page's own refusal.
const kLongStatus = 'Skipped to the next program. The run has left the timeline: a seek or Restart goes back to it.';

// Where everything is, with `text` (if any) on the status line.
async function measure(page, text) {
  return page.evaluate((said) => {
    if (said !== null) window.demopackPage.status(said);
    const box = (element) => element.getBoundingClientRect();
    const outside = [...document.querySelectorAll('#stage, #controls, #controls *')]
      .filter((element) => element.getClientRects().length > 0)
      .filter((element) => {
        const b = box(element);
        return b.left < -0.5 || b.top < -0.5 || b.right > innerWidth + 0.5 || b.bottom > innerHeight + 0.5;
      })
      .map((element) => element.id || element.className || element.tagName);
    const status = document.getElementById('status');
    const display = box(document.getElementById('display'));
    const controls = box(document.getElementById('controls'));
    return { outside, display: { x: display.x, y: display.y, width: display.width, height: display.height },
      controlsTop: controls.top,
      statusCut: status.scrollWidth > status.clientWidth + 0.5 || status.scrollHeight > status.clientHeight + 0.5 };
  }, text);
}

test('from 360 px up, everything fits and the picture keeps 4:3', async () => {
  const sizes = [[360, 640], [390, 844], [600, 900], [768, 1024], [800, 600], [1000, 700],
    [1024, 768], [1280, 720], [1920, 1080], [2560, 1440]];
  for (const [query, text] of [['', kLongStatus], ['?run=NOSUCHPROGRAM', null]]) {
    const { page, problems } = await h.openPage(browser, server.url, query, { width: 360, height: 640 });
    await page.evaluate(() => window.demopackTimeline.ready);
    if (text === null) assert.match(await page.evaluate(() => window.demopack.status), /NOSUCHPROGRAM/);
    for (const [width, height] of sizes) {
      await page.setViewport({ width, height });
      const at = await measure(page, text);
      const where = `${query || 'the package'} at ${width} x ${height}: ${JSON.stringify(at)}`;
      assert.deepEqual(at.outside, [], where);
      assert.equal(at.statusCut, false, where);
      assert.ok(Math.abs(at.display.width * 3 - at.display.height * 4) <= 4, where);
      assert.ok(at.display.y + at.display.height <= at.controlsTop + 0.5, `${where}: the picture is under the controls`);
      if (height > width) {
        assert.equal(at.display.width, width, `${where}: upright, the picture fills the width`);
        assert.equal(at.display.y, 0, where);
      }
    }
    assert.deepEqual(problems, []);
    await page.close();
  }
});

test('on a phone a tap starts the machine and the Key control gives it a key', async () => {
  // BRIO without ORPHEA says it finds no driver and waits for a key, then exits with 1.
  const { page, problems } = await h.openPage(browser, server.url, '?run=BRIO', { width: 390, height: 844 });
  await page.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true });
  await page.tap('#display');
  await page.waitForFunction(() => window.demopack.state === 'running' &&
    window.demopack.stats().machineSeconds > 0.5);
  const finished = page.evaluate(() => window.demopack.finished());
  await page.tap('#key');
  assert.equal((await finished).code, 1);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the file picker offers every format the driver plays and its label says so', async () => {
  const { page, problems } = await h.openPage(browser, server.url, '');
  const accept = await page.$eval('#tune', (input) => input.accept.split(','));
  for (const extension of ['.mod', '.s3m', '.xm', '.it', '.mptm', '.669', '.med']) {
    assert.ok(accept.includes(extension), `${extension} in ${accept}`);
  }
  assert.match(await page.$eval('#tune-label', (label) => label.textContent), /MOD, S3M, XM, IT/);
  assert.deepEqual(problems, []);
  await page.close();
});

test('screenshots at 390 x 844, 1024 x 768 and 1920 x 1080', async () => {
  const out = path.join(h.root, 'build', 'web-test');
  fs.mkdirSync(out, { recursive: true });
  for (const [width, height] of [[390, 844], [1024, 768], [1920, 1080]]) {
    const { page, problems } = await h.openPage(browser, server.url, '?clock=virtual&run=HYPZOOM',
      { width, height });
    await page.evaluate(() => window.demopackTimeline.ready);
    await page.evaluate(() => window.demopack.holdAt(350));
    const held = page.evaluate(() => window.demopack.held());
    await page.evaluate(() => window.demopack.start());
    await held;
    await page.screenshot({ path: path.join(out, `web-${width}x${height}.png`) });
    await page.evaluate(() => window.demopack.release());
    await page.evaluate(() => window.demopack.finished());
    assert.deepEqual(problems, []);
    await page.close();
  }
});

// Every control a finger or a pointer aims at is at least 24 x 24 CSS px (the chapter
// names, the track, the buttons, the tune picker, the volume slider), no two overlap,
// and each chapter name is its program's whole name or its first letter, shown whole.
test('on a phone and up, every control is a 24 x 24 px target and the chapter names fit', async () => {
  const runs = [['', ['RECFILL', 'GLOWTYPE', 'HYPZOOM', 'LOGOSHOW']], ['RECFILL,LOGOSHOW', ['RECFILL', 'LOGOSHOW']]];
  for (const [run, programs] of runs) {
    const { page, problems } = await h.openPage(browser, server.url, run ? `?run=${run}` : '',
      { width: 390, height: 844 });
    await page.evaluate(() => window.demopackTimeline.ready);
    for (const [width, height] of [[360, 640], [390, 844], [1024, 768], [1920, 1080]]) {
      await page.setViewport({ width, height });
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      const at = await page.evaluate(() => {
        const targets = [...document.querySelectorAll('#controls button, #controls .file, #controls input[type=range], ' +
          '#timeline .tl-track')].filter((element) => element.getClientRects().length > 0);
        const boxes = targets.map((element) => {
          const b = element.getBoundingClientRect();
          return { what: element.id || element.className, left: b.left, top: b.top, right: b.right, bottom: b.bottom };
        });
        const names = [...document.querySelectorAll('#timeline .tl-name')].map((label) => ({
          text: label.textContent, name: label.getAttribute('aria-label'),
          cut: label.scrollWidth > label.clientWidth + 0.5 }));
        return { boxes, names };
      });
      const where = `${run || 'the package'} at ${width} x ${height}`;
      for (const b of at.boxes) {
        assert.ok(b.right - b.left >= 24 - 0.01 && b.bottom - b.top >= 24 - 0.01,
          `${where}: ${b.what} is ${(b.right - b.left).toFixed(1)} x ${(b.bottom - b.top).toFixed(1)} px`);
      }
      for (const [i, a] of at.boxes.entries()) {
        for (const b of at.boxes.slice(i + 1)) {
          const overlap = Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 &&
            Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
          assert.ok(!overlap, `${where}: ${a.what} and ${b.what} overlap`);
        }
      }
      assert.deepEqual(at.names.map((n) => n.name.split(' ')[0]), programs, where);
      for (const [i, n] of at.names.entries()) {
        assert.ok(n.text === programs[i] || n.text === programs[i][0], `${where}: "${n.text}" for ${programs[i]}`);
        assert.equal(n.cut, false, `${where}: "${n.text}" is cut`);
      }
      if (width >= 1024) assert.deepEqual(at.names.map((n) => n.text), programs, `${where}: the whole names`);
    }
    assert.deepEqual(problems, []);
    await page.close();
  }
});
