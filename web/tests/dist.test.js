// make web-dist's archives as someone hosting the page gets them: unpacked into a
// folder whose path has a blank and a sub-folder, served from the folder above, the page
// runs a program from there. Opened from disk instead, it says at once how to serve it.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness.js');

let browser;
let scratch;
let unpacked;  // the tar.gz's folder, below "my site/sub folder/"
let name;      // demopack-web-VERSION

function run(command, args, options = {}) {
  return childProcess.execFileSync(command, args, { encoding: 'utf8', ...options });
}

function filesBelow(folder) {
  return fs.readdirSync(folder, { recursive: true }).map(String).sort();
}

before(async () => {
  scratch = h.scratchFolder();
  const out = path.join(scratch, 'archives');
  fs.mkdirSync(out);
  run(path.join(h.root, 'scripts', 'web-dist.sh'), [h.pageFolder, out]);
  const made = fs.readdirSync(out).sort();
  assert.equal(made.length, 2, made.join(' '));
  assert.match(made[0], /^demopack-web-[^/ ]+\.tar\.gz$/);
  name = made[0].replace(/\.tar\.gz$/, '');
  assert.deepEqual(made, [name + '.tar.gz', name + '.zip']);

  const site = path.join(scratch, 'my site', 'sub folder');
  fs.mkdirSync(site, { recursive: true });
  run('tar', ['-xzf', path.join(out, name + '.tar.gz'), '-C', site]);
  unpacked = path.join(site, name);
  const zipped = path.join(scratch, 'from zip');
  fs.mkdirSync(zipped);
  run('python3', ['-m', 'zipfile', '-e', path.join(out, name + '.zip'), zipped]);
  assert.deepEqual(filesBelow(zipped), [name, ...filesBelow(unpacked).map((f) => path.join(name, f))]);
  browser = await h.launch();
});

after(async () => {
  if (browser) await browser.close();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

test('the archives hold the page and a README on hosting it, nothing else', () => {
  assert.deepEqual(filesBelow(unpacked), ['README.txt', 'demopack.js', 'demopack.wasm',
    'index.html', 'page.css', 'page.js', 'sound-worklet.js', 'timeline.css', 'timeline.js']);
  for (const file of ['demopack.wasm', 'page.js']) {
    assert.ok(fs.readFileSync(path.join(unpacked, file)).equals(
      fs.readFileSync(path.join(h.pageFolder, file))), file);
  }
  const readme = fs.readFileSync(path.join(unpacked, 'README.txt'), 'utf8');
  assert.match(readme, /python3 -m http\.server/);
  assert.match(readme, /sub-folder/);
  assert.ok(readme.includes(name), 'the README names its own folder');
});

test('served from a sub-folder with a blank in its path, the page runs a program', async () => {
  const server = await h.serve(path.join(scratch, 'my site'));
  try {
    const address = `${server.url}sub%20folder/${name}/`;
    const { page, problems } = await h.openPage(browser, address, '?run=LOGOSHOW&clock=virtual');
    const version = name.replace(/^demopack-web-/, '');
    assert.equal(await page.$eval('#version', (e) => e.textContent), version);
    await page.evaluate(() => window.demopack.pickFrames([1]));
    await page.evaluate(() => window.demopack.start());
    const info = await page.evaluate(() => window.demopack.finished());
    assert.equal(info.code, 0);
    // The machine there shows what the native command's capture holds.
    const capturePath = path.join(scratch, 'LOGOSHOW.cap');
    h.native(['run', '--headless', '--capture', capturePath, 'LOGOSHOW']);
    const [frame] = await page.evaluate(() => window.demopack.pickedFrames());
    assert.equal(frame.number, 1);
    assert.ok(Buffer.from(frame.bytes, 'base64').equals(
      fs.readFileSync(capturePath).subarray(0, 768 + 64000)), 'LOGOSHOW frame 1');
    assert.deepEqual(problems, []);
    for (const [status, asked] of server.requests) assert.equal(status, 200, asked);
    assert.ok(server.requests.some(([, asked]) => asked.endsWith(`/${name}/demopack.wasm`)));
    await page.close();
  } finally {
    await server.close();
  }
});

test('opened from disk, the page says within a second that it must be served, and how', async () => {
  const page = await browser.newPage();
  await page.goto('file://' + path.join(unpacked, 'index.html'), { waitUntil: 'domcontentloaded' });
  await page.waitForFunction(
    () => document.getElementById('notice').textContent.includes('python3 -m http.server'),
    { timeout: 1000 });
  const notice = await page.$eval('#notice', (e) => e.textContent);
  assert.match(notice, /must be served/);
  assert.doesNotMatch(notice, /Loading/);
  await page.close();
});
