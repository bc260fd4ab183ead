// The default tune's instruments, synthesised from scratch.
//
// Pitched instruments are built one waveform cycle at a time, so every cycle is exactly
// periodic and a loop over whole cycles joins without a click. Their cycle lengths fix
// their pitch: a 32-byte cycle played at period 428 (C-2) sounds as middle C, a 64-byte
// cycle an octave lower. The drums are one-shots recorded at the rate they play at on C-3.
#pragma once

#include <vector>

#include "tools/tunegen/mod_writer.h"

namespace demopack::tune {

// Sample numbers as the patterns use them (1-based, as in the file).
enum class Instrument : std::uint8_t {
  kBass = 1,
  kLead = 2,
  kChord = 3,
  kKick = 4,
  kSnare = 5,
  kClosedHat = 6,
  kOpenHat = 7,
};

inline constexpr int kInstrumentCount = 7;

// The Amiga PAL clock that MOD periods count in, and the playback rate of a period.
inline constexpr double kPalClockHz = 7093789.2;
double PlaybackRateHz(std::uint16_t period);

// All instruments in sample-number order.
std::vector<ModSample> MakeInstruments();

// Single instruments, for inspection.
ModSample MakeBass();
ModSample MakeLead();
ModSample MakeChord();
ModSample MakeKick();
ModSample MakeSnare();
ModSample MakeClosedHat();
ModSample MakeOpenHat();

}  // namespace demopack::tune
