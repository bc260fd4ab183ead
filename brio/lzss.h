#pragma once
// LZSS coding of the sound driver image inside "MUSIC.INF".
//
// The stream is a sequence of groups: one flag byte, then up to eight items. Flag bits
// are used from bit 0 upwards, one per item: 1 is a literal (one byte), 0 is a reference
// (two bytes b0, b1) to an absolute position of a 4,096-byte ring:
//
//   position = b0 | ((b1 & F0h) << 4)      12 bits, a ring position, not a distance
//   length   = (b1 & 0Fh) + 3              3 to 18 bytes
//
// The ring starts with 20h (space) at positions 0..FEDh and the write position at FEEh.
// Every byte that goes to the output is also stored at the write position, which then
// advances modulo 4,096. A reference is copied byte by byte, so a source that runs into
// the bytes just written repeats them.
//
// Ring positions FEEh..FFFh hold 00h until they are first written. A well-formed stream
// never reads one of them before that; the encoder below never produces such a read.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace demopack::brio {

inline constexpr std::size_t kRingSize = 4096;
inline constexpr std::size_t kRingMask = kRingSize - 1;
inline constexpr std::size_t kRingStart = 0xFEE;     // first write position
inline constexpr std::uint8_t kRingFill = 0x20;      // positions 0..kRingStart-1
inline constexpr std::uint8_t kRingTailFill = 0x00;  // positions kRingStart..FFFh
inline constexpr std::size_t kMinMatch = 3;
inline constexpr std::size_t kMaxMatch = 18;

// What a decode did. bytesWritten never exceeds the output's size; overflowed says the
// stream wanted to write at least one byte more than the output holds (decoding stops
// at that byte). Callers that treat the decoder as infallible may ignore both.
struct DecodeResult {
  std::size_t bytesWritten = 0;
  bool overflowed = false;

  friend bool operator==(const DecodeResult&, const DecodeResult&) = default;
};

// Decodes the whole of `input` into `output` from its offset 0.
//
// Stopping rules, which make every byte string a valid input:
// - a new flag byte is taken only while at least two input bytes remain, so a flag byte
//   that is the last byte of the stream is never used;
// - a literal with no byte left, or a reference with fewer than two bytes left, ends
//   decoding without output from it.
//
// Pure: uses a 4 KiB ring on the stack, allocates nothing, never writes past `output`.
DecodeResult DecodeModuleStream(std::span<const std::uint8_t> input,
                                std::span<std::uint8_t> output) noexcept;

// Encodes `data` into a stream that DecodeModuleStream turns back into exactly `data`.
// Matches are the longest found within the ring (hash chains, every ring position a
// candidate, including the initial space fill); the choice between literals and
// references is an optimal parse for the stream's bit costs (9 per literal, 17 per
// reference). Any length is accepted; the module file limits it (see module_file.h).
// An empty input gives an empty stream.
std::vector<std::uint8_t> EncodeModuleStream(std::span<const std::uint8_t> data);

}  // namespace demopack::brio
