// Reads the PNG files the tests compare: 8-bit greyscale, RGB, indexed or RGBA,
// not interlaced. Returns { width, height, rgb } with 3 bytes a pixel; an indexed file
// also gives its `indices` (one byte a pixel) and `palette` (3 bytes an entry).
'use strict';

const zlib = require('node:zlib');

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

function readPng(bytes) {
  if (bytes.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG file');
  let at = 8;
  let header = null;
  let palette = null;
  const data = [];
  while (at < bytes.length) {
    const size = bytes.readUInt32BE(at);
    const type = bytes.toString('ascii', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + size);
    if (type === 'IHDR') {
      header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8],
        colour: body[9], interlace: body[12] };
    } else if (type === 'PLTE') {
      palette = body;
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + size;
  }
  const channels = { 0: 1, 2: 3, 3: 1, 6: 4 }[header.colour];
  if (header.depth !== 8 || header.interlace !== 0 || channels === undefined) {
    throw new Error('unsupported PNG layout');
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = header.width * channels;
  const rows = Buffer.alloc(stride * header.height);
  for (let y = 0; y < header.height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const left = x >= channels ? rows[y * stride + x - channels] : 0;
      const up = y > 0 ? rows[(y - 1) * stride + x] : 0;
      const upLeft = x >= channels && y > 0 ? rows[(y - 1) * stride + x - channels] : 0;
      const predictor = [0, left, up, (left + up) >> 1, paeth(left, up, upLeft)][filter];
      rows[y * stride + x] = (line[x] + predictor) & 0xff;
    }
  }
  const rgb = Buffer.alloc(header.width * header.height * 3);
  for (let i = 0; i < header.width * header.height; i++) {
    if (header.colour === 3) {
      palette.copy(rgb, 3 * i, 3 * rows[i], 3 * rows[i] + 3);
    } else if (header.colour === 0) {
      rgb.fill(rows[i], 3 * i, 3 * i + 3);
    } else {
      rows.copy(rgb, 3 * i, channels * i, channels * i + 3);
    }
  }
  const image = { width: header.width, height: header.height, rgb };
  if (header.colour === 3) {
    image.indices = rows;
    image.palette = Buffer.from(palette);
  }
  return image;
}

module.exports = { readPng };
