// The page for visitors who use the keyboard alone or assistive technology: axe-core's
// WCAG 2 A and AA rules in each of the page's states (loading, playing, paused, ended,
// on a phone), and a visit made with keys only: start, pause, play, seek on the
// timeline, pick a chapter and restart, every control reached with Tab and showing
// where the focus is.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness.js');

const axeSource = require.resolve('axe-core/axe.min.js');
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

// The WCAG 2 A and AA violations axe-core finds on the page as it is now.
async function violations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ path: axeSource });
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa'] } });
    return result.violations.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`);
  });
  return found;
}

describe('no WCAG 2 A or AA violations', () => {
  const states = {
    async loading() {
      const page = await browser.newPage();
      await page.setRequestInterception(true);
      page.on('request', (request) => {
        if (!request.url().endsWith('/demopack.wasm')) request.continue();  // held: the page loads on
      });
      await page.goto(server.url, { waitUntil: 'domcontentloaded' });
      assert.equal(await page.evaluate(() => window.demopack.state), 'loading');
      return page;
    },
    async waiting() {
      const { page } = await h.openPage(browser, server.url, '');
      await page.evaluate(() => window.demopackTimeline.ready);
      return page;
    },
    async playing() {
      const { page } = await h.openPage(browser, server.url, '');
      await page.click('#display');
      await page.waitForFunction(() => window.demopack.state === 'running' && window.demopackTimeline.shownFrame() > 0);
      return page;
    },
    async paused() {
      const page = await states.playing();
      await page.evaluate(() => window.demopack.togglePause());
      return page;
    },
    async ended() {
      const { page } = await h.openPage(browser, server.url, '?clock=virtual&run=RECFILL,LOGOSHOW');
      await page.evaluate(() => window.demopack.start());
      await page.evaluate(() => window.demopack.finished());
      return page;
    },
    async 'on a phone'() {
      const { page } = await h.openPage(browser, server.url, '', { width: 390, height: 844 });
      await page.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true });
      await page.evaluate(() => window.demopackTimeline.ready);
      await page.tap('#display');
      await page.waitForFunction(() => window.demopack.state === 'running' && window.demopackTimeline.shownFrame() > 0);
      return page;
    },
    async 'refused'() {
      const { page } = await h.openPage(browser, server.url, '?run=NOSUCH');
      await page.evaluate(() => window.demopackTimeline.ready);
      return page;
    },
  };
  for (const [name, open] of Object.entries(states)) {
    test(name, async () => {
      const page = await open();
      assert.deepEqual(await violations(page), []);
      await page.close();
    });
  }
});

// Presses Tab (Shift+Tab with `back`) until the focused element matches `selector`
// (at most once round the page); returns what was focused on the way, each with
// whether its focus is visible (a ring of 2 px or more; the tune picker's is its label's).
async function tabTo(page, selector, back = false) {
  const seen = [];
  for (let i = 0; i < 40; i++) {
    if (back) await page.keyboard.down('Shift');
    await page.keyboard.press('Tab');
    if (back) await page.keyboard.up('Shift');
    const focused = await page.evaluate((wanted) => {
      const element = document.activeElement;
      if (!element || element === document.body) return null;
      const style = getComputedStyle(element.matches('#controls .file input') ? element.parentElement : element);
      const ring = style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2;
      return { what: element.id || element.className || element.tagName, ring, hit: element.matches(wanted),
        visible: element.matches(':focus-visible'), frame: Number(element.dataset.frame || 0) };
    }, selector);
    if (focused) seen.push(focused);
    if (focused && focused.hit) return seen;
  }
  throw new Error(`no control matched ${selector} by Tab; seen: ${JSON.stringify(seen)}`);
}

test('with keys alone: start, pause, play, seek, pick a chapter and restart', async () => {
  const { page, problems } = await h.openPage(browser, server.url, '?run=RECFILL,HYPZOOM');
  await page.evaluate(() => window.demopackTimeline.ready);
  const state = () => page.evaluate(() => window.demopack.state);

  // Tab reaches the Play button; Enter on it starts the run.
  const seen = await tabTo(page, '#play');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.demopack.state === 'running' && window.demopackTimeline.shownFrame() > 0);
  // Space on it pauses, Enter plays on.
  await page.keyboard.press('Space');
  assert.equal(await state(), 'paused');
  await page.keyboard.press('Enter');
  assert.equal(await state(), 'running');

  // On to the end of the page and round again to the track: End and Home seek.
  seen.push(...await tabTo(page, '#timeline .tl-track'));
  await page.keyboard.press('End');
  await page.waitForFunction(() => {
    const last = window.demopackTimeline.lastSeek();
    return last && last.frame === window.demopackTimeline.survey().frames && last.shownMs !== null;
  });
  await page.keyboard.press('Home');
  await page.waitForFunction(() => {
    const last = window.demopackTimeline.lastSeek();
    return last && last.frame === 1 && last.shownMs !== null;
  });
  // Ctrl with an arrow: the next program's first frame, then back to the one before.
  await page.keyboard.down('Control');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.up('Control');
  await page.waitForFunction(() => {
    const last = window.demopackTimeline.lastSeek();
    return last && last.frame === 462 && last.shownMs !== null;
  });
  await page.keyboard.down('Control');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.up('Control');
  await page.waitForFunction(() => {
    const last = window.demopackTimeline.lastSeek();
    return last && last.frame === 1 && last.shownMs !== null;
  });

  // A chapter's name: Shift+Tab goes back to it, Enter seeks to its first frame.
  const toChapter = await tabTo(page, '#timeline .tl-name[data-name="HYPZOOM"]', true);
  seen.push(...toChapter);
  assert.equal(toChapter.at(-1).frame, 462);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => {
    const last = window.demopackTimeline.lastSeek();
    return last && last.frame === 462 && last.shownMs !== null;
  });
  assert.equal(await state(), 'running');

  // Restart: the run starts again from its first frame.
  const runs = await page.evaluate(() => window.demopack.runsStarted);
  seen.push(...await tabTo(page, '#restart'));
  await page.keyboard.press('Enter');
  await page.waitForFunction((before) => window.demopack.runsStarted === before + 1 &&
    window.demopack.state === 'running' && window.Module._dp_origin_ticks() === 0, {}, runs);

  // Every control was reached, and each showed where the focus was.
  seen.push(...await tabTo(page, '#fullscreen'));
  const reached = new Set(seen.map((s) => s.what));
  for (const control of ['play', 'restart', 'key', 'mute', 'volume', 'tune', 'fullscreen', 'tl-track', 'tl-link',
    'tl-save', 'tl-inputs', 'tl-name']) {
    assert.ok(reached.has(control), `${control} reached; reached: ${[...reached]}`);
  }
  for (const s of seen) assert.ok(s.ring && s.visible, `the focus on ${s.what} is visible: ${JSON.stringify(s)}`);
  // Enter on Save inputs saves the run's input log.
  await page.focus('#timeline .tl-inputs');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => /^Saved demopack-inputs-\d{4}\.txt/.test(window.demopack.status));
  // None of these keys reached the machine.
  assert.deepEqual(await page.evaluate(() => window.demopack.takeKeys()), []);
  assert.deepEqual(problems, []);
  await page.close();
});

test('with the display focused every key is the machine\'s; Shift+Escape gives the keyboard back', async () => {
  const { page, problems } = await h.openPage(browser, server.url, '?run=' + encodeURIComponent('HOLD 60'));
  await page.click('#display');
  await page.waitForFunction(() => window.demopack.state === 'running' && window.demopack.stats().machineSeconds > 0.2);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'display');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'display');
  assert.deepEqual(await page.evaluate(() => window.demopack.takeKeys()), [0x0F09]);
  await page.keyboard.down('Shift');
  await page.keyboard.press('Escape');
  await page.keyboard.up('Shift');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'play');
  assert.deepEqual(await page.evaluate(() => window.demopack.takeKeys()), []);
  await page.keyboard.press('Space');
  assert.equal(await page.evaluate(() => window.demopack.state), 'paused');
  assert.deepEqual(problems, []);
  await page.close();
});
