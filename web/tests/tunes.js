// Small MOD tunes made for the tests: one looping square-wave note on one channel of a
// four-channel ("M.K.") tune, so that where its sound comes out is known.
'use strict';

function oneNoteTune(channel) {
  const header = Buffer.alloc(20 + 31 * 30 + 2 + 128 + 4);
  header.write('one note', 0, 'ascii');
  const sample = 20;                       // sample 1's record
  header.write('square', sample, 'ascii');
  header.writeUInt16BE(32, sample + 22);   // length in words
  header[sample + 25] = 64;                // volume
  header.writeUInt16BE(0, sample + 26);    // loop start
  header.writeUInt16BE(32, sample + 28);   // loop length: the whole sample
  for (let s = 1; s < 31; s++) header.writeUInt16BE(1, 20 + s * 30 + 28);
  const song = 20 + 31 * 30;
  header[song] = 1;                        // one position
  header[song + 1] = 127;
  header.write('M.K.', song + 2 + 128, 'ascii');
  const pattern = Buffer.alloc(64 * 4 * 4);
  const period = 428;
  const cell = channel * 4;                // row 0
  pattern[cell] = (1 & 0xf0) | (period >> 8);
  pattern[cell + 1] = period & 0xff;
  pattern[cell + 2] = (1 & 0x0f) << 4;
  const wave = Buffer.alloc(64);
  for (let i = 0; i < 64; i++) wave[i] = i < 32 ? 0x60 : 0xa0;
  return Buffer.concat([header, pattern, wave]);
}

module.exports = { oneNoteTune };
