#pragma once
// The VGA card as far as mode 13h needs it.
//
// Models: the 64,000-byte frame buffer at A000:0000 (it lives in the machine's
// memory), the palette DAC behind ports 3C7h/3C8h/3C9h, input status register 1 at
// 3DAh computed from the machine clock, and the mode number last set by the BIOS.
// Does not model: planar modes, the sequencer, the CRTC registers, the attribute
// controller or the DAC's pixel mask.
//
// DAC (per the card): writing 3C8h sets the write index and resets the colour phase;
// each write to 3C9h stores the next of red, green, blue (masked to 6 bits) and the
// index moves on after the third. Writing 3C7h sets the read index; each read of 3C9h
// returns the next component and the index moves on after the third.
//
// Status (3DAh): bit 3 is 1 during vertical retrace (lines 412-413); bit 0 is 1
// whenever the beam is outside the active display (lines 400-448, and character
// clocks 80-99 of every line).

#include <array>
#include <cstdint>

#include "machine/clock.h"

namespace demopack {

struct DacEntry {
  std::uint8_t red = 0, green = 0, blue = 0;  // 6-bit intensities
  friend constexpr bool operator==(DacEntry, DacEntry) = default;
};

using Dac = std::array<DacEntry, 256>;

// The VGA BIOS default 256-colour palette (mode 13h), 6-bit values.
const Dac& DefaultPalette();

// The 768 bytes of a palette in the order the DAC's data port takes them: red, green
// and blue of entry 0, then of entry 1, and so on.
std::array<std::uint8_t, 768> DacBytes(const Dac& dac);

namespace vga {
// The BIOS mode number of this 320x200, 256-colour mode (int 10h, AH=00h).
inline constexpr std::uint8_t kVideoMode = 0x13;
inline constexpr std::uint16_t kFrameSegment = 0xA000;
inline constexpr std::uint32_t kFrameBase = 0xA0000;
inline constexpr int kWidth = 320;
inline constexpr int kHeight = 200;
inline constexpr std::uint32_t kFrameBytes = 64'000;

inline constexpr std::uint16_t kDacReadIndexPort = 0x3C7;
inline constexpr std::uint16_t kDacWriteIndexPort = 0x3C8;
inline constexpr std::uint16_t kDacDataPort = 0x3C9;
inline constexpr std::uint16_t kInputStatus1Port = 0x3DA;

inline constexpr std::uint8_t kStatusDisplayInactive = 0x01;
inline constexpr std::uint8_t kStatusVerticalRetrace = 0x08;

// Status register value at a tick.
std::uint8_t StatusAt(Ticks t);
// First tick after `t` at which any bit in `mask` of the status changes.
Ticks NextStatusChange(Ticks t, std::uint8_t mask);
// First tick >= t at which a vertical retrace starts.
Ticks NextRetraceStart(Ticks t);
}  // namespace vga

class PaletteDac {
 public:
  void WriteIndex(std::uint8_t index);
  void ReadIndex(std::uint8_t index);
  void WriteData(std::uint8_t value);
  std::uint8_t ReadData();
  // Loads all 256 entries and resets the index state (what the BIOS mode set does).
  void Load(const Dac& entries);

  const Dac& entries() const { return entries_; }
  DacEntry& entry(std::uint8_t i) { return entries_[i]; }

 private:
  Dac entries_{};
  std::uint8_t write_index_ = 0;
  std::uint8_t read_index_ = 0;
  int write_phase_ = 0;
  int read_phase_ = 0;
};

}  // namespace demopack
