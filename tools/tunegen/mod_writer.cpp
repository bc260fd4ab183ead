/*
 * Serialises a ModSong into the bytes of a MOD file. WriteMod first runs CheckSong, which throws
 * std::invalid_argument on the first broken rule, so the packing code after it can narrow values
 * and halve lengths without checking again. It then fills a zeroed buffer that holds the header
 * and patterns, and finally appends the sample data. Header fields go to fixed offsets, while
 * pattern cells and samples follow one another in order.
 */
#include "tools/tunegen/mod_writer.h"

#include <algorithm>
#include <stdexcept>

namespace demopack::tune {
namespace {

constexpr std::size_t kSampleHeaderBytes = 30;
constexpr std::size_t kSampleHeadersOffset = kModTitleBytes;
// With a 20-byte title and 31 headers of 30 bytes, this is 20 + 930 = 950. The restart byte is
// then at 951 and the order table at 952.
constexpr std::size_t kSongLengthOffset =
    kSampleHeadersOffset + kModMaxSamples * kSampleHeaderBytes;
constexpr std::size_t kRestartOffset = kSongLengthOffset + 1;
constexpr std::size_t kOrderTableOffset = kRestartOffset + 1;

static_assert(kOrderTableOffset + kModMaxOrders == kModSignatureOffset);
static_assert(kModSignatureOffset + 4 == kModHeaderBytes);

// Does not return: later checks rely on the earlier ones having passed.
void Fail(const std::string& what) {
  throw std::invalid_argument("MOD writer: " + what);
}

void PutText(std::vector<std::uint8_t>& out, std::size_t offset, const std::string& text,
             std::size_t width) {
  // Cuts text at the field width and writes no terminator; a shorter text keeps the zeros already
  // in the buffer.
  std::copy_n(text.begin(), std::min(text.size(), width), out.begin() + offset);
}

void PutWord(std::vector<std::uint8_t>& out, std::size_t offset, std::size_t words) {
  // High byte first, the order MOD files use. Only 16 bits are stored, hence the 65535-word limit
  // in CheckSample.
  out[offset] = static_cast<std::uint8_t>(words >> 8);
  out[offset + 1] = static_cast<std::uint8_t>(words & 0xFF);
}

std::size_t PaddedLength(const ModSample& sample) {
  // Rounds up to an even count, since the header gives lengths in words: 5 bytes become 6, and 6
  // stay 6.
  return (sample.data.size() + 1) & ~std::size_t{1};
}

void CheckSample(const ModSample& sample, std::size_t number) {
  const std::string which = "sample " + std::to_string(number) + ": ";
  if (sample.name.size() > kModSampleNameBytes) Fail(which + "name longer than 22 characters");
  if (PaddedLength(sample) > kModMaxSampleBytes) Fail(which + "longer than 65535 words");
  if (sample.finetune > 15) Fail(which + "finetune above 15");
  if (sample.volume > kModMaxVolume) Fail(which + "volume above 64");
  if (sample.loopStart % 2 != 0 || sample.loopLength % 2 != 0) Fail(which + "odd loop bounds");
  // The start is compared first so that the unsigned subtraction cannot wrap. A loop may take in
  // the padding byte of an odd-length sample.
  if (sample.loopLength != 0 && (sample.loopStart > PaddedLength(sample) ||
                                 sample.loopLength > PaddedLength(sample) - sample.loopStart)) {
    Fail(which + "loop reaches past the end");
  }
  if (sample.loopLength == 0 && sample.loopStart != 0) Fail(which + "loop start without a loop");
}

void CheckCell(const Cell& cell, std::size_t samples) {
  // Number 0 passes, so a cell need not name a sample.
  if (cell.sample > samples) Fail("cell names a sample that does not exist");
  if (cell.period > 0xFFF) Fail("period wider than 12 bits");
  if (cell.effect > 0xF) Fail("effect wider than 4 bits");
}

void CheckSong(const ModSong& song) {
  if (song.title.size() > kModTitleBytes) Fail("title longer than 20 characters");
  if (song.samples.size() > kModMaxSamples) Fail("more than 31 samples");
  for (std::size_t i = 0; i < song.samples.size(); ++i) CheckSample(song.samples[i], i + 1);
  if (song.orders.empty() || song.orders.size() > kModMaxOrders) Fail("needs 1 to 128 orders");
  // Needs the empty-orders check above, because max_element would otherwise return end().
  const std::size_t highest = *std::max_element(song.orders.begin(), song.orders.end());
  if (highest >= kModMaxPatterns) Fail("order names a pattern above 63");
  // Patterns that no order plays are allowed below the highest one, but none above it. This also
  // guarantees a first pattern for front() below.
  if (song.patterns.size() != highest + 1) {
    Fail("pattern count must be the highest order plus one");
  }
  const std::size_t channels = song.patterns.front().channels();
  if (channels == 0 || channels > kModMaxChannels) Fail("needs 1 to 32 channels");
  for (const Pattern& pattern : song.patterns) {
    if (pattern.channels() != channels) Fail("patterns of different numbers of channels");
    for (std::size_t row = 0; row < kModRows; ++row) {
      for (std::size_t channel = 0; channel < channels; ++channel) {
        CheckCell(pattern.At(row, channel), song.samples.size());
      }
    }
  }
}

// The signature of a module of `channels` channels (1 to 32).
std::string Signature(std::size_t channels) {
  if (channels == kModChannels) return "M.K.";
  const std::string count = std::to_string(channels);
  // Keeps the signature at four characters: 8 gives "8CHN", 12 gives "12CH".
  return count + (channels < 10 ? "CHN" : "CH");
}

}  // namespace

// Cells are stored row by row, so a row's channels lie side by side.
Pattern::Pattern(std::size_t channels) : channels_(channels), cells_(kModRows * channels) {}

Cell& Pattern::At(std::size_t row, std::size_t channel) {
  if (row >= kModRows || channel >= channels_) throw std::out_of_range("cell outside the pattern");
  return cells_[row * channels_ + channel];
}

const Cell& Pattern::At(std::size_t row, std::size_t channel) const {
  if (row >= kModRows || channel >= channels_) throw std::out_of_range("cell outside the pattern");
  return cells_[row * channels_ + channel];
}

std::vector<std::uint8_t> WriteMod(const ModSong& song) {
  CheckSong(song);
  const std::size_t channels = song.patterns.front().channels();

  std::vector<std::uint8_t> out(kModHeaderBytes + song.patterns.size() * kModRows * channels * 4, 0);
  PutText(out, 0, song.title, kModTitleBytes);

  for (std::size_t i = 0; i < kModMaxSamples; ++i) {
    const std::size_t at = kSampleHeadersOffset + i * kSampleHeaderBytes;
    if (i >= song.samples.size()) {
      PutWord(out, at + 28, 1);  // an unused slot still has a one-word repeat
      continue;
    }
    const ModSample& sample = song.samples[i];
    PutText(out, at, sample.name, kModSampleNameBytes);
    PutWord(out, at + 22, PaddedLength(sample) / 2);
    out[at + 24] = sample.finetune;
    out[at + 25] = sample.volume;
    PutWord(out, at + 26, sample.loopStart / 2);
    // Zero loopLength means no loop here, which the file expresses as a repeat of one word.
    PutWord(out, at + 28, sample.loopLength == 0 ? 1 : sample.loopLength / 2);
  }

  out[kSongLengthOffset] = static_cast<std::uint8_t>(song.orders.size());
  out[kRestartOffset] = song.restart;
  std::copy(song.orders.begin(), song.orders.end(), out.begin() + kOrderTableOffset);
  PutText(out, kModSignatureOffset, Signature(channels), 4);

  std::size_t at = kModHeaderBytes;
  for (const Pattern& pattern : song.patterns) {
    for (std::size_t row = 0; row < kModRows; ++row) {
      for (std::size_t channel = 0; channel < channels; ++channel) {
        const Cell& cell = pattern.At(row, channel);
        // The sample number is split around the 12-bit period. Sample 0x12, period 0x1AC and
        // effect 0xC give the bytes 11 AC 2C, then the parameter.
        out[at++] = static_cast<std::uint8_t>((cell.sample & 0xF0) | (cell.period >> 8));
        out[at++] = static_cast<std::uint8_t>(cell.period & 0xFF);
        out[at++] = static_cast<std::uint8_t>(((cell.sample & 0x0F) << 4) | cell.effect);
        out[at++] = cell.param;
      }
    }
  }

  for (const ModSample& sample : song.samples) {
    for (std::int8_t value : sample.data) out.push_back(static_cast<std::uint8_t>(value));
    // The zero byte brings the data up to the padded length in the header; without it, every later
    // sample would start one byte early.
    if (sample.data.size() % 2 != 0) out.push_back(0);
  }
  return out;
}

}  // namespace demopack::tune
