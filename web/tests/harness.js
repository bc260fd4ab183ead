// What the browser tests share: a static file server for the page's folder that notes
// every request, headless Chromium driven through puppeteer-core, and the native
// demopack command for reference outputs.
'use strict';

const childProcess = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const root = path.resolve(__dirname, '..', '..');
const pageFolder = process.env.DEMOPACK_WEB_DIR || path.join(root, 'build', 'web');
const nativeCommand = process.env.DEMOPACK_NATIVE || path.join(root, 'build', 'release', 'app', 'demopack');
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.png': 'image/png' };

// Serves `folder` on 127.0.0.1 (a free port), a folder's address by its index.html, as
// static hosts do; `requests` lists [status, path].
function serve(folder = pageFolder) {
  const requests = [];
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = path.join(folder, name.endsWith('/') ? name + 'index.html' : name);
    if (!file.startsWith(folder) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      requests.push([404, name]);
      response.writeHead(404).end();
      return;
    }
    requests.push([200, name]);
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ url: `http://127.0.0.1:${server.address().port}/`, requests,
        close: () => new Promise((done) => server.close(done)) });
    });
  });
}

function launch(extraArgs = []) {
  return puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', ...extraArgs],
  });
}

// Opens the page with `query`; collects console errors, page errors and failed requests.
async function openPage(browser, url, query = '', viewport = { width: 1024, height: 816 }) {
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push('console: ' + message.text());
  });
  page.on('pageerror', (error) => problems.push('page error: ' + error.message));
  page.on('requestfailed', (request) => problems.push('failed: ' + request.url()));
  page.on('response', (response) => {
    if (response.status() >= 400) problems.push(`HTTP ${response.status()}: ${response.url()}`);
  });
  await page.setViewport(viewport);
  await page.goto(url + query, { waitUntil: 'load' });
  await page.evaluate(() => window.demopack.ready);
  return { page, problems };
}

function scratchFolder() {
  return fs.mkdtempSync(path.join(os.tmpdir(), `demopack-web-test-${process.pid}-`));
}

// Runs the native command; returns its standard output.
function native(args) {
  return childProcess.execFileSync(nativeCommand, args, { encoding: 'utf8', maxBuffer: 64 << 20 });
}

// The samples of a 16-bit PCM WAV file (the data chunk).
function wavSamples(file) {
  const bytes = fs.readFileSync(file);
  let at = 12;
  while (at + 8 <= bytes.length) {
    const id = bytes.toString('ascii', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'data') return new Int16Array(bytes.buffer.slice(bytes.byteOffset + at + 8, bytes.byteOffset + at + 8 + size));
    at += 8 + size + (size & 1);
  }
  throw new Error(`${file} has no data chunk`);
}

// For the figures: the median of some numbers, and the CPU seconds used so far by `pid`
// and each of its descendants, by process (a Map of pid to seconds).
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
let clockTicks = 0;
function treeCpu(pid) {
  if (!clockTicks) clockTicks = Number(childProcess.execSync('getconf CLK_TCK').toString().trim());
  const children = new Map();
  const times = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try { stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8'); } catch { continue; }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const parent = Number(fields[1]);
    times.set(Number(entry), (Number(fields[11]) + Number(fields[12])) / clockTicks);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(entry));
  }
  const found = new Map();
  const pending = [pid];
  while (pending.length) {
    const next = pending.pop();
    found.set(next, times.get(next) || 0);
    pending.push(...(children.get(next) || []));
  }
  return found;
}

// For the CPU figures: a bare page that only puts a 320 x 200 picture on a canvas
// shown at 1024 x 768 at every animation frame, and nothing else.
const barePage = `<!doctype html><title>bare</title>
<style>body { margin: 0; background: #000; }</style>
<canvas width="320" height="200" style="width:1024px;height:768px;image-rendering:pixelated"></canvas>
<script>
const context = document.querySelector('canvas').getContext('2d');
const picture = new ImageData(320, 200);
let frame = 0;
window.demopack = { ready: Promise.resolve() };
function draw() {
  frame++;
  for (let i = 0; i < picture.data.length; i += 4) { picture.data[i] = (i + frame) & 255; picture.data[i + 3] = 255; }
  context.putImageData(picture, 0, 0);
  requestAnimationFrame(draw);
}
requestAnimationFrame(draw);
</script>`;

module.exports = { root, barePage, median, treeCpu, pageFolder, nativeCommand, serve, launch, openPage, scratchFolder,
  native, wavSamples };
