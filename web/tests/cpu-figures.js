// What the page costs the processor on real time, against a bare page, all in one run of
// this script and one headless Chromium: Chromium's CPU time (every one of its
// processes, from /proc) as a share of one core, over WINDOW_SECONDS (default 4) of
//   - a bare page that puts a 320 x 200 picture on a canvas shown at 1024 x 768 at
//     every animation frame, and nothing else;
//   - HYPZOOM running with the default tune and its sound;
//   - the same run paused;
//   - the same run with its tab out of sight.
// With COMPARE_WITH=FOLDER, another build of the page (an earlier one, say) is measured
// the same way, in turn with the others, as `compared`.
// They are taken in turn, REPETITIONS times (default 5); each figure is the median.
//
//   NODE_PATH=build/web-node/node_modules node web/tests/cpu-figures.js
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness.js');

const repetitions = Number(process.env.REPETITIONS || 5);
const windowSeconds = Number(process.env.WINDOW_SECONDS || 4);

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The share of one core Chromium used over the next window: the processes there at its
// end, each from the start of the window or from its own start (a process that ended
// meanwhile, the renderer of a page just closed, is left out rather than subtracted).
async function share(browserPid) {
  const before = h.treeCpu(browserPid);
  const began = Date.now();
  await pause(windowSeconds * 1000);
  const after = h.treeCpu(browserPid);
  let used = 0;
  for (const [pid, seconds] of after) used += Math.max(0, seconds - (before.get(pid) || 0));
  return used / ((Date.now() - began) / 1000);
}


async function main() {
  const server = await h.serve();
  const bare = h.scratchFolder();
  fs.writeFileSync(path.join(bare, 'index.html'), h.barePage);
  const bareServer = await h.serve(bare);
  const browser = await h.launch();
  const browserPid = browser.process().pid;
  const tune = [...fs.readFileSync(path.join(h.root, 'build', 'release', 'generated', 'content', 'DEMO.MOD'))];
  const viewport = { width: 1024, height: 876 };
  const figures = { bare: [], running: [], paused: [], hidden: [] };
  const compared = { running: [], paused: [], hidden: [] };
  const otherServer = process.env.COMPARE_WITH ? await h.serve(path.resolve(process.env.COMPARE_WITH)) : null;
  for (let i = 0; i < repetitions; i++) {
    const barePage = await h.openPage(browser, bareServer.url, '', viewport);
    await pause(500);
    figures.bare.push(await share(browserPid));
    await barePage.page.close();
    await measurePage(server, figures);
    if (otherServer) await measurePage(otherServer, compared);
  }
  const result = {};
  for (const [name, values] of Object.entries(figures)) {
    if (values.length) result[name] = Number(h.median(values).toFixed(3));
  }
  result.runningOverBare = Number((h.median(figures.running) / h.median(figures.bare)).toFixed(2));
  if (otherServer) {
    result.compared = {};
    for (const [name, values] of Object.entries(compared)) {
      if (values.length) result.compared[name] = Number(h.median(values).toFixed(3));
    }
    await otherServer.close();
  }
  result.repetitions = repetitions;
  result.windowSeconds = windowSeconds;
  console.log(JSON.stringify(result, null, 2));
  await browser.close();
  await server.close();
  await bareServer.close();
  fs.rmSync(bare, { recursive: true, force: true });

  // HYPZOOM with the default tune: running, paused, out of sight.
  async function measurePage(pageServer, into) {
    const { page } = await h.openPage(browser, pageServer.url, '?run=HYPZOOM', viewport);
    await page.click('#display');
    await page.waitForFunction(() => window.demopack.stats().firstFrameMs !== null);
    await page.evaluate((bytes) => window.demopack.takeTune('DEMO.MOD', bytes), tune);
    await pause(500);
    into.running.push(await share(browserPid));
    await page.evaluate(() => window.demopack.togglePause());
    await pause(300);
    into.paused.push(await share(browserPid));
    await page.evaluate(() => window.demopack.togglePause());
    // Out of sight: another tab in front, as a visitor who switches tabs.
    const other = await browser.newPage();
    await other.bringToFront();
    await page.waitForFunction(() => document.hidden, { timeout: 5000 }).catch(() => {});
    const hidden = await page.evaluate(() => document.hidden);
    await pause(300);
    if (hidden) into.hidden.push(await share(browserPid));
    await other.close();
    await page.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
