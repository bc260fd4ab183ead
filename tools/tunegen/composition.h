// The default tune: "Brio Loop", a 4-channel piece in D minor at speed 6 / 125 BPM.
//
// Channels: 0 bass, 1 drums, 2 arpeggio chords, 3 lead. Ten orders of 64 rows
// (intro, A, A', B, B', break, A, A'', B, turnaround) last 76.8 s; the turnaround ends
// on the dominant with a drum fill and resolves into the intro when the song loops.
#pragma once

#include <cstddef>

#include "tools/tunegen/mod_writer.h"

namespace demopack::tune {

enum class Voice : std::size_t { kBass = 0, kDrums = 1, kChords = 2, kLead = 3 };

// Parses a MOD note name such as "C-2" or "A#1" into 0 (C-1) .. 35 (B-3);
// throws std::invalid_argument for anything else.
int ParseNote(const char* text, std::size_t length);

ModSong ComposeDefaultTune();

}  // namespace demopack::tune
