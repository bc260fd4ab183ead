/*
 * Turns a song held in memory into the bytes of a MOD file. The whole song is validated first, and
 * the packing code relies on that: it narrows, shifts and copies without checking ranges again.
 * Header and patterns are then written by offset into a zero-filled buffer of their exact size,
 * and sample data is appended behind them. A song that breaks a limit raises an exception before
 * output is allocated.
 */
#include "tools/tunegen/mod_writer.h"

#include <algorithm>
#include <stdexcept>

namespace demopack::tune {
namespace {

// Indexed by note number, twelve to a row: note 12 (C-2) gives 428, half the 856 of note 0, as one
// octave up doubles the pitch.
constexpr std::array<std::uint16_t, kModNoteCount> kPeriods = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,  // C-1 .. B-1
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,  // C-2 .. B-2
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,  // C-3 .. B-3
};

constexpr std::size_t kSampleHeaderBytes = 30;
constexpr std::size_t kSampleHeadersOffset = kModTitleBytes;
constexpr std::size_t kSongLengthOffset =
    kSampleHeadersOffset + kModMaxSamples * kSampleHeaderBytes;
constexpr std::size_t kRestartOffset = kSongLengthOffset + 1;
constexpr std::size_t kOrderTableOffset = kRestartOffset + 1;

// These tie the offsets summed field by field to the fixed ones in the header, so a wrong field
// size stops the build.
static_assert(kOrderTableOffset + kModMaxOrders == kModSignatureOffset);
static_assert(kModSignatureOffset + 4 == kModHeaderBytes);

void Fail(const std::string& what) {
  throw std::invalid_argument("MOD writer: " + what);
}

// Writes no terminator or padding: a shorter text relies on the buffer already being zero, and a
// longer one is cut at the width.
void PutText(std::vector<std::uint8_t>& out, std::size_t offset, const std::string& text,
             std::size_t width) {
  std::copy_n(text.begin(), std::min(text.size(), width), out.begin() + offset);
}

void PutWord(std::vector<std::uint8_t>& out, std::size_t offset, std::size_t words) {
  out[offset] = static_cast<std::uint8_t>(words >> 8);
  out[offset + 1] = static_cast<std::uint8_t>(words & 0xFF);
}

// Rounds up to an even byte count, since lengths are stored in words: 5 becomes 6, 4 stays 4.
std::size_t PaddedLength(const ModSample& sample) {
  return (sample.data.size() + 1) & ~std::size_t{1};
}

void CheckSample(const ModSample& sample, std::size_t number) {
  const std::string which = "sample " + std::to_string(number) + ": ";
  if (sample.name.size() > kModSampleNameBytes) Fail(which + "name longer than 22 characters");
  if (PaddedLength(sample) > kModMaxSampleBytes) Fail(which + "longer than 65535 words");
  if (sample.finetune > 15) Fail(which + "finetune above 15");
  if (sample.volume > kModMaxVolume) Fail(which + "volume above 64");
  if (sample.loopStart % 2 != 0 || sample.loopLength % 2 != 0) Fail(which + "odd loop bounds");
  // The start is tested first because the subtraction is unsigned and would wrap for a start
  // beyond the end. A loop may finish exactly at the padded end, as with start 2496 and length 64
  // in 2560 bytes.
  if (sample.loopLength != 0 && (sample.loopStart > PaddedLength(sample) ||
                                 sample.loopLength > PaddedLength(sample) - sample.loopStart)) {
    Fail(which + "loop reaches past the end");
  }
  if (sample.loopLength == 0 && sample.loopStart != 0) Fail(which + "loop start without a loop");
}

void CheckCell(const Cell& cell, std::size_t samples) {
  if (cell.sample > samples) Fail("cell names a sample that does not exist");
  if (cell.period > 0xFFF) Fail("period wider than 12 bits");
  if (cell.effect > 0xF) Fail("effect wider than 4 bits");
}

void CheckSong(const ModSong& song) {
  if (song.title.size() > kModTitleBytes) Fail("title longer than 20 characters");
  if (song.samples.size() > kModMaxSamples) Fail("more than 31 samples");
  for (std::size_t i = 0; i < song.samples.size(); ++i) CheckSample(song.samples[i], i + 1);
  if (song.orders.empty() || song.orders.size() > kModMaxOrders) Fail("needs 1 to 128 orders");
  // Dereferencing is valid because an empty order list has already thrown above.
  const std::size_t highest = *std::max_element(song.orders.begin(), song.orders.end());
  if (highest >= kModMaxPatterns) Fail("order names a pattern above 63");
  // The file has no pattern count field; readers derive it from the highest order, and with it the
  // place where sample data begins.
  if (song.patterns.size() != highest + 1) {
    Fail("pattern count must be the highest order plus one");
  }
  for (const Pattern& pattern : song.patterns) {
    for (std::size_t row = 0; row < kModRows; ++row) {
      for (std::size_t channel = 0; channel < kModChannels; ++channel) {
        CheckCell(pattern.At(row, channel), song.samples.size());
      }
    }
  }
}

}  // namespace

std::uint16_t NotePeriod(int note) {
  if (note < 0 || note >= kModNoteCount) throw std::out_of_range("note outside C-1..B-3");
  return kPeriods[static_cast<std::size_t>(note)];
}

Cell& Pattern::At(std::size_t row, std::size_t channel) {
  return cells_.at(row).at(channel);
}

const Cell& Pattern::At(std::size_t row, std::size_t channel) const {
  return cells_.at(row).at(channel);
}

std::vector<std::uint8_t> WriteMod(const ModSong& song) {
  CheckSong(song);

  std::vector<std::uint8_t> out(kModHeaderBytes + song.patterns.size() * kModPatternBytes, 0);
  PutText(out, 0, song.title, kModTitleBytes);

  for (std::size_t i = 0; i < kModMaxSamples; ++i) {
    const std::size_t at = kSampleHeadersOffset + i * kSampleHeaderBytes;
    if (i >= song.samples.size()) {
      // The data length stays 0 from the zero fill.
      PutWord(out, at + 28, 1);  // an unused slot still has a one-word repeat
      continue;
    }
    const ModSample& sample = song.samples[i];
    PutText(out, at, sample.name, kModSampleNameBytes);
    PutWord(out, at + 22, PaddedLength(sample) / 2);
    out[at + 24] = sample.finetune;
    out[at + 25] = sample.volume;
    // Bytes become words without loss because odd loop bounds were rejected: 2496 is stored as
    // 1248.
    PutWord(out, at + 26, sample.loopStart / 2);
    PutWord(out, at + 28, sample.loopLength == 0 ? 1 : sample.loopLength / 2);
  }

  out[kSongLengthOffset] = static_cast<std::uint8_t>(song.orders.size());
  out[kRestartOffset] = kModRestartByte;
  std::copy(song.orders.begin(), song.orders.end(), out.begin() + kOrderTableOffset);
  PutText(out, kModSignatureOffset, "M.K.", 4);

  std::size_t at = kModHeaderBytes;
  for (const Pattern& pattern : song.patterns) {
    for (std::size_t row = 0; row < kModRows; ++row) {
      for (std::size_t channel = 0; channel < kModChannels; ++channel) {
        const Cell& cell = pattern.At(row, channel);
        // Sample 17 with period 856 (0x358), effect 0xC and parameter 0x20 packs to 13 58 1C 20 in
        // hex.
        out[at++] = static_cast<std::uint8_t>((cell.sample & 0xF0) | (cell.period >> 8));
        out[at++] = static_cast<std::uint8_t>(cell.period & 0xFF);
        out[at++] = static_cast<std::uint8_t>(((cell.sample & 0x0F) << 4) | cell.effect);
        out[at++] = cell.param;
      }
    }
  }

  // The pattern loop has filled the buffer to its end, so appending starts right after the last
  // pattern. The pad byte keeps each sample as long as its header says; without it, later samples
  // would be read one byte off.
  for (const ModSample& sample : song.samples) {
    for (std::int8_t value : sample.data) out.push_back(static_cast<std::uint8_t>(value));
    if (sample.data.size() % 2 != 0) out.push_back(0);
  }
  return out;
}

}  // namespace demopack::tune
