#!/usr/bin/env python3
"""Writes fuzz_tune's small seeds of the formats besides MOD: one tiny tune each in
the Extended Module (XM), Scream Tracker 3 (S3M) and Impulse Tracker (IT) layouts,
with two channels, one pattern of a few notes and one short looped square-wave
sample, so every loader starts from a file it accepts. The MOD seeds come from the
tests' MOD builder.

  fuzz/make_tune_seeds.py [FOLDER]     default: fuzz/corpus/tune
"""

import os
import struct
import sys

SAMPLE_LENGTH = 32
SAMPLE = bytes(([0x40] * (SAMPLE_LENGTH // 2)) + ([0xC0] * (SAMPLE_LENGTH // 2)))  # 8-bit signed
NOTES = [(0, 0, 49), (0, 1, 53), (8, 0, 56), (16, 1, 61)]  # (row, channel, note 1 = C-0)


def padded(text, size):
    return text.encode("ascii")[:size].ljust(size, b"\0")


def xm():
    channels, rows = 2, 16
    # Pattern data: every cell packed (0x80 flag with what follows).
    cells = {(r, c): n for r, c, n in NOTES}
    data = bytearray()
    for row in range(rows):
        for ch in range(channels):
            note = cells.get((row, ch))
            if note is None:
                data.append(0x80)  # empty cell
            else:
                data += bytes([0x80 | 0x01 | 0x02, note, 1])  # note and instrument
    header = bytearray(b"Extended Module: ")
    header += padded("seed xm", 20) + b"\x1a" + padded("demopack seeds", 20)
    header += struct.pack("<H", 0x0104)
    header += struct.pack("<IHHHHHHHH", 276, 1, 0, channels, 1, 1, 1, 6, 125)
    header += bytes([0] + [0] * 255)  # order table: pattern 0
    pattern = struct.pack("<IBHH", 9, 0, rows, len(data)) + data
    # Instrument with one sample: header size 263 (29 + 234).
    instrument = bytearray(struct.pack("<I", 263) + padded("square", 22) + bytes([0]) + struct.pack("<H", 1))
    instrument += struct.pack("<I", 40) + bytes(96)  # sample header size, keymap
    instrument += bytes(48) + bytes(48)  # volume and panning envelopes
    instrument += bytes([0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]) + struct.pack("<H", 0)  # points..fadeout
    instrument += bytes(263 - len(instrument))
    sample = struct.pack("<III", SAMPLE_LENGTH, 0, SAMPLE_LENGTH) + bytes([64, 0, 1, 128, 0, 0])
    sample += padded("square", 22)
    # Delta-coded 8-bit sample data.
    deltas, last = bytearray(), 0
    for b in SAMPLE:
        value = b - 256 if b >= 128 else b
        deltas.append((value - last) & 0xFF)
        last = value
    return bytes(header + pattern + instrument + sample + deltas)


def s3m():
    channels = 2
    orders = bytes([0, 255])  # pattern 0, then the end mark
    header_size = 0x60
    instrument_at = header_size + len(orders) + 2 + 2  # one instrument, one pattern parapointer
    instrument_at = (instrument_at + 15) // 16 * 16
    pattern_at = instrument_at + 0x50
    sample_at = (pattern_at + 0x200 + 15) // 16 * 16
    cells = {(r, c): n for r, c, n in NOTES}
    packed = bytearray()
    for row in range(64):
        for ch in range(channels):
            note = cells.get((row, ch))
            if note is not None:
                octave, semitone = divmod(note - 1, 12)
                packed += bytes([0x20 | ch, (octave << 4) | semitone, 1])
        packed.append(0)
    pattern = struct.pack("<H", len(packed) + 2) + packed
    assert pattern_at + len(pattern) <= sample_at

    out = bytearray(sample_at + len(SAMPLE))
    head = padded("seed s3m", 28) + bytes([0x1A, 16, 0, 0])
    head += struct.pack("<HHHHHH", len(orders), 1, 1, 0, 0x1320, 2)
    head += b"SCRM" + bytes([64, 6, 125, 0xB0, 0, 0]) + bytes(8) + struct.pack("<H", 0)
    head += bytes([0, 8] + [255] * 30)  # channel 1 left, channel 2 right, the rest off
    assert len(head) == header_size
    out[0:header_size] = head
    at = header_size
    out[at:at + len(orders)] = orders
    at += len(orders)
    out[at:at + 4] = struct.pack("<HH", instrument_at // 16, pattern_at // 16)
    instrument = bytes([1]) + padded("square.raw", 12) + bytes([0]) + struct.pack("<H", sample_at // 16)
    instrument += struct.pack("<III", len(SAMPLE), 0, len(SAMPLE)) + bytes([64, 0, 0, 1])
    instrument += struct.pack("<I", 8363) + bytes(12) + padded("square", 28) + b"SCRS"
    assert len(instrument) == 0x50
    out[instrument_at:instrument_at + 0x50] = instrument
    out[pattern_at:pattern_at + len(pattern)] = pattern
    out[sample_at:] = bytes((b + 128) & 0xFF for b in SAMPLE)  # S3M samples are unsigned
    return bytes(out)


def it():
    channels = 2
    orders = bytes([0, 255])
    header_size = 0xC0
    sample_at = header_size + len(orders) + 4 + 4  # one sample, one pattern
    pattern_at = sample_at + 0x50
    cells = {(r, c): n for r, c, n in NOTES}
    packed = bytearray()
    for row in range(32):
        for ch in range(channels):
            note = cells.get((row, ch))
            if note is not None:
                packed += bytes([(ch + 1) | 0x80, 0x01 | 0x02, note + 11, 1])  # note 0 = C-0
        packed.append(0)
    pattern = struct.pack("<HH", len(packed), 32) + bytes(4) + packed
    data_at = pattern_at + len(pattern)

    head = b"IMPM" + padded("seed it", 26) + struct.pack("<H", 0x1004)
    head += struct.pack("<HHHHHHHH", len(orders), 0, 1, 1, 0x0214, 0x0214, 0x0009, 0)
    head += bytes([128, 48, 6, 125, 128, 0]) + struct.pack("<HII", 0, 0, 0)
    head += bytes([0, 64] + [32 | 128] * 62)  # panning: left, right, the rest off
    head += bytes([64] * 64)  # channel volumes
    assert len(head) == header_size
    table = orders + struct.pack("<I", sample_at) + struct.pack("<I", pattern_at)
    sample = b"IMPS" + padded("square.raw", 12) + bytes([0, 64, 0x01 | 0x10, 64])
    sample += padded("square", 26) + bytes([0x01, 32])
    sample += struct.pack("<IIIIIII", len(SAMPLE), 0, len(SAMPLE), 8363, 0, 0, data_at)
    sample += bytes([0, 0, 0, 0])
    assert len(sample) == 0x50
    return bytes(head + table + sample + pattern + SAMPLE)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "tune")
    os.makedirs(folder, exist_ok=True)
    for name, make in (("two_channels.xm", xm), ("two_channels.s3m", s3m), ("two_channels.it", it)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(make())


if __name__ == "__main__":
    main()
