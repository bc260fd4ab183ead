// The one writer of MOD files: the default tune's 4-channel ProTracker "M.K." module,
// and the small tunes of the tests and benchmarks (testing/mod_builder.h), which may
// have another number of channels ("6CHN", "12CH").
//
// File layout (all multi-byte values big-endian, lengths in 16-bit words):
//   0      20 bytes  song title, NUL padded
//   20     31 x 30   sample headers: 22-byte name, length, finetune (low nibble),
//                    default volume (0..64), repeat start, repeat length
//   950    1 byte    song length (number of orders played)
//   951    1 byte    restart byte (127 unless the song says otherwise)
//   952    128 bytes order table (pattern numbers)
//   1080   "M.K." (4 channels), "xCHN" (1 to 9), "xxCH" (10 to 32)
//   1084   patterns: 64 rows x channels x 4 bytes
//   then   8-bit signed sample data, one sample after another
//
// A cell is packed as
//   byte 0: sample high nibble | period bits 11..8
//   byte 1: period bits 7..0
//   byte 2: sample low nibble << 4 | effect
//   byte 3: effect parameter
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace demopack::tune {

inline constexpr std::size_t kModChannels = 4;  // ProTracker's, the default tune's
inline constexpr std::size_t kModMaxChannels = 32;
inline constexpr std::size_t kModRows = 64;
inline constexpr std::size_t kModMaxSamples = 31;
inline constexpr std::size_t kModMaxOrders = 128;
inline constexpr std::size_t kModMaxPatterns = 64;
inline constexpr std::size_t kModMaxSampleBytes = 2 * 0xFFFF;
inline constexpr std::size_t kModTitleBytes = 20;
inline constexpr std::size_t kModSampleNameBytes = 22;
inline constexpr std::size_t kModHeaderBytes = 1084;
inline constexpr std::size_t kModPatternBytes = kModRows * kModChannels * 4;  // 4 channels
inline constexpr std::size_t kModSignatureOffset = 1080;
inline constexpr std::uint8_t kModRestartByte = 127;
inline constexpr std::uint8_t kModMaxVolume = 64;

// ProTracker's three octaves, C-1 (0) to B-3 (35).
inline constexpr int kModNoteCount = 36;

inline constexpr std::array<std::uint16_t, kModNoteCount> kNotePeriods = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,  // C-1 .. B-1
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,  // C-2 .. B-2
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,  // C-3 .. B-3
};

// The finetune-0 period of a note, 0 = C-1 .. 35 = B-3; throws std::out_of_range outside.
constexpr std::uint16_t NotePeriod(int note) {
  if (note < 0 || note >= kModNoteCount) throw std::out_of_range("note outside C-1..B-3");
  return kNotePeriods[static_cast<std::size_t>(note)];
}

// Effect numbers used by the composer and the tests.
enum class Effect : std::uint8_t {
  kArpeggio = 0x0,
  kSlideUp = 0x1,
  kSlideDown = 0x2,
  kPortamento = 0x3,
  kVibrato = 0x4,
  kSetPan = 0x8,
  kVolumeSlide = 0xA,
  kSetVolume = 0xC,
  kPatternBreak = 0xD,
  kExtended = 0xE,
  kSetSpeed = 0xF,
};

struct Cell {
  std::uint8_t sample = 0;   // 0 = none, 1..31
  std::uint16_t period = 0;  // 0 = no note, else 12 bits
  std::uint8_t effect = 0;   // 0..15
  std::uint8_t param = 0;

  bool operator==(const Cell&) const = default;
};

// 64 rows of `channels` cells, all empty at first.
class Pattern {
 public:
  explicit Pattern(std::size_t channels = kModChannels);
  std::size_t channels() const { return channels_; }
  // Bounds-checked access; throws std::out_of_range.
  Cell& At(std::size_t row, std::size_t channel);
  const Cell& At(std::size_t row, std::size_t channel) const;

 private:
  std::size_t channels_;
  std::vector<Cell> cells_;  // row by row
};

struct ModSample {
  std::string name;               // up to 22 characters
  std::vector<std::int8_t> data;  // an odd length is padded with one zero byte
  std::uint8_t finetune = 0;      // 0..15 (signed nibble)
  std::uint8_t volume = kModMaxVolume;
  std::size_t loopStart = 0;   // bytes, even
  std::size_t loopLength = 0;  // bytes, even; 0 = no loop
};

struct ModSong {
  std::string title;                 // up to 20 characters
  std::vector<ModSample> samples;    // up to 31; numbered from 1 in cells
  std::vector<std::uint8_t> orders;  // 1..128 entries
  std::vector<Pattern> patterns;     // exactly highest order + 1, at most 64, one width
  std::uint8_t restart = kModRestartByte;
};

// Serialises a song; throws std::invalid_argument when it does not fit the format.
std::vector<std::uint8_t> WriteMod(const ModSong& song);

}  // namespace demopack::tune
