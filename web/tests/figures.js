// The page's figures (docs/web.md), measured in headless Chromium on this machine:
//   - the whole package on virtual time, in the page and as the native headless run,
//     in the same run of this script, as speed over real time and their ratio;
//   - HYPZOOM on real time with sound: Chromium's CPU time (all its processes, from
//     /proc) over the program's 10 s, and how far animation frame periods stray;
//   - the page's files, plain and gzip-compressed, and the first frame after the click;
//   - seeking on real time: over a table of frames across the package's four shows,
//     how long from the seek until the run is at the frame and until the canvas shows
//     it (median and worst), for seeks that start the run again (the table from its
//     end backwards) and seeks ahead in the same run (the table forwards), and how long
//     the quick run that learns the chapters takes; the kept checkpoints: how long
//     they take to build, the heap they hold, and Chromium's CPU while the package
//     plays once they are built against a page that builds none.
// Each figure is the median of REPETITIONS runs (default 5).
//
//   NODE_PATH=build/web-node/node_modules node web/tests/figures.js
//   FIGURES=seek NODE_PATH=... node web/tests/figures.js    (the seek figures alone)
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const h = require('./harness.js');

const repetitions = Number(process.env.REPETITIONS || 5);


// The kind of a Chromium process (browser, renderer, gpu-process, utility, ...).
function processKind(pid) {
  try {
    const line = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    const kind = /--type=([a-z-]+)/.exec(line);
    return kind ? kind[1] : 'browser';
  } catch {
    return 'gone';
  }
}

// CPU seconds used so far by `pid` and all its descendants, in all and by kind.
function cpuByKind(pid) {
  const byKind = {};
  for (const [child, seconds] of h.treeCpu(pid)) {
    const kind = processKind(child);
    byKind[kind] = (byKind[kind] || 0) + seconds;
  }
  return byKind;
}

function treeCpuSeconds(pid) {
  let total = 0;
  for (const [, seconds] of h.treeCpu(pid)) total += seconds;
  return total;
}

// Frames across the package's four shows, from the first to the last.
const kSeekFrames = [1, 300, 461, 462, 2000, 3497, 3498, 3900, 4197, 4198, 4400, 4476];

async function measureSeeks(browser, server) {
  const opened = await h.openPage(browser, server.url, '');
  const { page } = opened;
  await page.evaluate(() => window.demopackTimeline.ready);
  const survey = [];
  for (let i = 0; i < repetitions; i++) {
    survey.push(await page.evaluate(() => {
      const began = performance.now();
      window.Module.ccall('dp_survey', 'number', ['string', 'string'], ['', '']);
      return performance.now() - began;
    }));
  }
  await page.click('#display');
  await page.waitForFunction(() => window.demopack.state === 'running' &&
    window.demopackTimeline.shownFrame() > 0);
  // The kept checkpoints: how long the page takes to build them while the package
  // plays (from its first frame), and what they hold: the heap in use then, against a
  // page that builds none at the same point of the run.
  const built = () => window.demopackTimeline.checkpoints().every((c) => c.at === c.frame) &&
    window.demopackTimeline.checkpoints().length > 0;
  const buildBegan = Date.now();
  await page.waitForFunction(built, { polling: 20, timeout: 60000 });
  const checkpointBuildMs = Date.now() - buildBegan;
  const checkpointFrames = await page.evaluate(() => window.demopackTimeline.checkpoints().map((c) => c.frame));
  const heapAt = async (target) => {
    await target.waitForFunction(() => window.demopackTimeline.shownFrame() >= 300, { timeout: 60000 });
    return target.evaluate(() => window.Module._dp_heap_in_use());
  };
  const heapWith = await heapAt(page);
  const without = await h.openPage(browser, server.url, '?checkpoints=off');
  await without.page.evaluate(() => window.demopackTimeline.ready);
  await without.page.click('#display');
  const heapWithout = await heapAt(without.page);
  await without.page.close();
  const stackBytes = await page.evaluate(() => window.Module._dp_checkpoint_stack_bytes());
  const stackUsed = await page.evaluate(() => window.Module._dp_checkpoint_stack_used());
  const kinds = { restart: { arrived: [], shown: [] }, ahead: { arrived: [], shown: [] } };
  const byFrame = {};
  const servedFrom = {};  // the checkpoint each seek that started again went on from
  const seekTo = async (frame) => {
    await page.evaluate((number) => window.demopackTimeline.seek(number), frame);
    await page.waitForFunction((number) => {
      const last = window.demopackTimeline.lastSeek();
      return last && last.frame === number && last.shownMs !== null && !window.demopackTimeline.seeking();
    }, {}, frame).catch(async (error) => {
      const state = await page.evaluate(() => [window.demopack.state, window.demopackTimeline.shownFrame(),
        window.demopackTimeline.seeking(), window.Module._dp_arrived()]);
      throw new Error(`the seek to frame ${frame} did not show it (${JSON.stringify(state)}): ${error.message}`);
    });
    const last = await page.evaluate(() => window.demopackTimeline.lastSeek());
    await new Promise((resolve) => setTimeout(resolve, 300));
    return last;
  };
  await seekTo(2000);  // the page's first seek compiles what the later ones use
  for (let i = 0; i < repetitions; i++) {
    for (const frame of [...[...kSeekFrames].reverse(), ...kSeekFrames]) {
      const last = await seekTo(frame);
      const kind = kinds[last.ahead ? 'ahead' : 'restart'];
      kind.arrived.push(last.arrivedMs);
      kind.shown.push(last.shownMs);
      if (!last.ahead) (byFrame[frame] = byFrame[frame] || []).push(last.shownMs);
      if (!last.ahead) (servedFrom[frame] = servedFrom[frame] || []).push(last.checkpoint);
    }
  }
  await page.close();
  const figures = (values) => ({ count: values.length, median: h.median(values), worst: Math.max(...values) });
  return {
    frames: kSeekFrames,
    surveyMs: h.median(survey),
    restart: { atFrameMs: figures(kinds.restart.arrived), shownMs: figures(kinds.restart.shown) },
    ahead: { atFrameMs: figures(kinds.ahead.arrived), shownMs: figures(kinds.ahead.shown) },
    all: { shownMs: figures([...kinds.restart.shown, ...kinds.ahead.shown]) },
    restartShownMsByFrame: Object.fromEntries(Object.entries(byFrame).map(([k, v]) => [k, h.median(v)])),
    restartServedFrom: servedFrom,
    checkpoints: {
      frames: checkpointFrames,
      buildMs: checkpointBuildMs,
      heapBytesWith: heapWith,
      heapBytesWithout: heapWithout,
      bytesEach: (heapWith - heapWithout) / checkpointFrames.length,
      stackBytesEach: stackBytes,
      stackUsedDeepest: stackUsed,
    },
  };
}

// Chromium's CPU (all its processes) while the package plays on real time, over 8 s
// from frame 200 on: with its checkpoints built by then, and with none (the same span).
async function playingCpu(server, query) {
  const browser = await h.launch();
  const { page } = await h.openPage(browser, server.url, query);
  await page.evaluate(() => window.demopackTimeline.ready);
  await page.click('#display');
  await page.waitForFunction(() => window.demopackTimeline.shownFrame() >= 200, { timeout: 60000 });
  const built = await page.evaluate(() => window.demopackTimeline.checkpoints().length > 0 &&
    window.demopackTimeline.checkpoints().every((c) => c.at === c.frame));
  const pid = browser.process().pid;
  const before = treeCpuSeconds(pid);
  const began = Date.now();
  await new Promise((resolve) => setTimeout(resolve, 8000));
  const share = (treeCpuSeconds(pid) - before) / ((Date.now() - began) / 1000);
  await browser.close();
  return { share, built };
}

async function measureCheckpointCpu(server) {
  const withThem = [];
  const without = [];
  for (let i = 0; i < repetitions; i++) {
    const on = await playingCpu(server, '');
    if (!on.built) throw new Error('the checkpoints were not built by frame 200');
    withThem.push(on.share);
    without.push((await playingCpu(server, '?checkpoints=off')).share);
  }
  return { cpuShareBuilt: h.median(withThem), cpuShareWithout: h.median(without) };
}

async function main() {
  const server = await h.serve();
  const browser = await h.launch();
  const results = {};
  if (process.env.FIGURES === 'seek') {
    results.seek = await measureSeeks(browser, server);
    results.seek.checkpoints.playing = await measureCheckpointCpu(server);
    console.log(JSON.stringify(results, null, 2));
    await browser.close();
    await server.close();
    return;
  }

  // Virtual time: the whole package with its sound.
  const native = [];
  const page = [];
  let machineSeconds = 0;
  // The native run writes its sound to a file, so that its card renders it as the
  // page's does (a card that nobody listens to renders nothing).
  const soundFolder = h.scratchFolder();
  const soundFile = path.join(soundFolder, 'package.wav');
  for (let i = 0; i < repetitions; i++) {
    const began = process.hrtime.bigint();
    h.native(['run', '--headless', '--wav', soundFile, '--force']);
    native.push(Number(process.hrtime.bigint() - began) / 1e9);
    const opened = await h.openPage(browser, server.url, '?clock=virtual');
    await opened.page.evaluate(() => window.demopack.start());
    const info = await opened.page.evaluate(() => window.demopack.finished());
    page.push(info.wallSeconds);
    machineSeconds = info.machineSeconds;
    await opened.page.close();
  }
  fs.rmSync(soundFolder, { recursive: true, force: true });
  results.virtual = {
    machineSeconds,
    nativeSeconds: h.median(native),
    pageSeconds: h.median(page),
    nativeTimesRealTime: machineSeconds / h.median(native),
    pageTimesRealTime: machineSeconds / h.median(page),
    pageOverNative: h.median(page) / h.median(native),
  };

  // Real time: HYPZOOM with the default tune.
  const tune = fs.readFileSync(path.join(h.root, 'build', 'release', 'generated', 'content', 'DEMO.MOD'));
  const cpu = [];
  const cpuKinds = {};
  const worstPeriod = [];
  const firstFrame = [];
  const browserPid = browser.process().pid;
  for (let i = 0; i < repetitions; i++) {
    const opened = await h.openPage(browser, server.url, '?run=HYPZOOM');
    await opened.page.click('#display');
    await opened.page.waitForFunction(() => window.demopack.stats().firstFrameMs !== null);
    firstFrame.push(await opened.page.evaluate(() => window.demopack.stats().firstFrameMs));
    await opened.page.evaluate((bytes) => window.demopack.takeTune('DEMO.MOD', bytes), [...tune]);
    await new Promise((resolve) => setTimeout(resolve, 200));
    await opened.page.evaluate(() => window.demopack.clearStats());
    const before = cpuByKind(browserPid);
    const began = Date.now();
    await opened.page.evaluate(() => window.demopack.finished());
    const seconds = (Date.now() - began) / 1000;
    const after = cpuByKind(browserPid);
    let all = 0;
    for (const kind of Object.keys(after)) {
      const share = (after[kind] - (before[kind] || 0)) / seconds;
      all += share;
      (cpuKinds[kind] = cpuKinds[kind] || []).push(share);
    }
    cpu.push(all);
    const intervals = (await opened.page.evaluate(() => window.demopack.stats())).frameIntervals;
    const typical = h.median(intervals);
    worstPeriod.push(Math.max(...intervals.map((v) => Math.abs(v - typical))));
    await opened.page.close();
  }
  // For comparison: a bare page that only puts a 320 x 200 picture on a canvas of the
  // same size at every animation frame, in the same browser.
  const bare = h.scratchFolder();
  fs.writeFileSync(path.join(bare, 'index.html'), h.barePage);
  const bareServer = await h.serve(bare);
  const bareCpu = [];
  for (let i = 0; i < repetitions; i++) {
    const opened = await h.openPage(browser, bareServer.url);
    await new Promise((resolve) => setTimeout(resolve, 500));
    const before = treeCpuSeconds(browserPid);
    await new Promise((resolve) => setTimeout(resolve, 10000));
    bareCpu.push((treeCpuSeconds(browserPid) - before) / 10);
    await opened.page.close();
  }
  await bareServer.close();
  fs.rmSync(bare, { recursive: true, force: true });

  results.realTime = {
    cpuShareOfOneCore: h.median(cpu),
    cpuShareByProcess: Object.fromEntries(Object.entries(cpuKinds).map(([k, v]) => [k, h.median(v)])),
    bareCanvasCpuShareOfOneCore: h.median(bareCpu),
    worstFramePeriodOffMs: h.median(worstPeriod),
    firstFrameAfterClickMs: h.median(firstFrame),
  };

  // The page's files.
  let plain = 0;
  let gzip = 0;
  for (const name of fs.readdirSync(h.pageFolder)) {
    const bytes = fs.readFileSync(path.join(h.pageFolder, name));
    plain += bytes.length;
    gzip += zlib.gzipSync(bytes, { level: 9 }).length;
  }
  results.files = { bytes: plain, gzipBytes: gzip };
  results.seek = await measureSeeks(browser, server);
  results.seek.checkpoints.playing = await measureCheckpointCpu(server);

  console.log(JSON.stringify(results, null, 2));
  await browser.close();
  await server.close();
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
