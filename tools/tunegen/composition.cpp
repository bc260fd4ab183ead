/*
 * Composes a looping module tune from text tables. One pattern is built per section: bass, chords
 * and drums are written bar by bar, and the lead runs across the whole pattern. Each writer stays
 * in its own voice, and all share helpers that refuse a second effect in a cell. The order list
 * then sets the sequence in which the patterns are played, some of them twice. Speed and tempo are
 * added last, in cells of the opening pattern that must still be without an effect. Malformed
 * table text throws when the tune is composed.
 */
#include "tools/tunegen/composition.h"

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tools/tunegen/instruments.h"

namespace demopack::tune {
namespace {

constexpr std::size_t kBarRows = 16;
constexpr std::size_t kBarsPerPattern = kModRows / kBarRows;
constexpr int kDrumNote = 24;  // C-3, the note the drums were rendered for
constexpr std::uint8_t kGhostSnareVolume = 22;
constexpr std::uint8_t kLeadVolume = 36;
constexpr std::uint8_t kQuietLeadVolume = 28;
constexpr std::uint8_t kLeadVibrato = 0x43;  // speed 4, depth 3
// Must stay above 0: the first row of a note carries its volume, and a cell takes one effect.
constexpr std::size_t kVibratoDelayRows = 3;
constexpr std::size_t kVibratoMinRows = 6;

// Bass and chord roots are numbered alike, from 0 for C-1, but the bass cycle is twice as long and
// sounds an octave lower for the same number. That is why kBb can use 10 for both and still keep
// the two roots an octave apart.
struct Chord {
  int bassRoot;           // bass note, 64-byte cycle: C-1 sounds two octaves below middle C
  int chordRoot;          // chord note, 32-byte cycle: C-2 sounds as middle C
  std::uint8_t arpeggio;  // 0xy: the two upper chord tones in semitones
};

// 0x37 is a minor and 0x47 a major triad. kDm has its chord root at 14 (D-2), so the arpeggio runs
// through 14, 17 and 21, that is D, F and A.
constexpr Chord kDm{2, 14, 0x37};
constexpr Chord kBb{10, 10, 0x47};
constexpr Chord kF{5, 17, 0x47};
constexpr Chord kC{0, 12, 0x47};
constexpr Chord kGm{7, 7, 0x37};
constexpr Chord kA{9, 9, 0x47};

// One bar of accompaniment: 16 steps per line.
//   bass:   R root, O octave up, 5 fifth, - hold, . silence
//   chords: X strike the chord, - hold, . silence
//   drums:  K kick, S snare, s ghost snare, h closed hat, o open hat, . nothing
struct Bar {
  Chord chord;
  std::string_view bass;
  std::string_view chords;
  std::string_view drums;
};

// The material of one pattern. The melody is a single line for all bars, so its notes may cross
// bar lines.
struct Section {
  std::array<Bar, kBarsPerPattern> bars;
  // Lead line: "note:rows" tokens, "---:rows" a rest; must fill 64 rows.
  std::string_view melody;
  std::uint8_t leadVolume;
};

// Bass figures.
constexpr std::string_view kBassIntro = "R-----R-----O-R-";
constexpr std::string_view kBassDrive = "R-.RO-R-R-.RO-R-";
constexpr std::string_view kBassSwing = "R--R--O-R--R--5-";
constexpr std::string_view kBassLong = "R-------------5-";

// Chord rhythms.
constexpr std::string_view kPad = "X---------------";
// Strikes fall on steps 0, 3, 6, 8, 11 and 14: groups of 3, 3 and 2, twice in a bar.
constexpr std::string_view kStab = "X-.X-.X-X-.X-.X-";
constexpr std::string_view kPulse = "X-------X---X---";
constexpr std::string_view kHalf = "X-------X-------";

// Drum bars.
constexpr std::string_view kBeat = "K.h.S.h.K.hKS.h.";
// All drums share one voice, so a step holds one of them and a kick step has no hat.
constexpr std::string_view kBeatOpen = "K.h.S.h.K.hKS.ho";
constexpr std::string_view kBeatRoll = "K.h.S.h.K.s.SsSS";
constexpr std::string_view kShuffle = "K.hKS.h.K.hKS.hh";
constexpr std::string_view kShuffleOpen = "K.hKS.h.K.hKS.ho";
constexpr std::string_view kShuffleFill = "K.hKS.h.SsSsSSSS";
constexpr std::string_view kBusy = "K.hhS.hhK.hKS.hh";
constexpr std::string_view kBusyOpen = "K.hhS.hhK.hKS.ho";
constexpr std::string_view kFill = "S.s.S.s.SsSsSSSS";
constexpr std::string_view kSparse = "K.......K.......";
constexpr std::string_view kBuild = "K.......S.S.SSSS";

// The position in this array is the pattern number that kOrders refers to, so a section put in the
// middle renumbers those behind it.
const std::array<Section, 8> kSections = {{
    // 0: intro. Hats and a landing kick, bass and pad; the lead picks up into A.
    {{{{kDm, kBassIntro, kPad, "K...h...h...h.h."},
       {kBb, kBassIntro, kPad, "h.h.h.h.h.h.h.hh"},
       {kF, kBassIntro, kPad, "K.h.K.h.K.h.K.h."},
       {kC, kBassIntro, kPad, "K.h.K.h.K.s.SsSS"}}},
     "---:58 D-2:2 E-2:2 G-2:2",
     kLeadVolume},
    // 1: A, the main theme.
    {{{{kDm, kBassDrive, kStab, kBeat},
       {kBb, kBassDrive, kStab, kBeat},
       {kF, kBassDrive, kStab, kBeat},
       {kC, kBassDrive, kStab, kBeatOpen}}},
     "A-2:4 G-2:2 A-2:2 D-3:6 C-3:2 "
     "A#2:4 A-2:2 G-2:2 F-2:6 G-2:2 "
     "A-2:4 C-3:4 F-3:4 E-3:2 C-3:2 "
     "G-2:6 E-2:2 G-2:4 ---:4",
     kLeadVolume},
    // 2: A', the answer, rolling into B.
    {{{{kDm, kBassDrive, kStab, kBeat},
       {kBb, kBassDrive, kStab, kBeat},
       {kF, kBassDrive, kStab, kBeat},
       {kC, kBassDrive, kStab, kBeatRoll}}},
     "F-2:2 A-2:2 D-3:4 E-3:2 F-3:4 E-3:2 "
     "D-3:6 A#2:2 D-3:2 C-3:2 A#2:4 "
     "C-3:4 A-2:2 C-3:2 F-3:6 E-3:2 "
     "E-3:8 D-3:2 C-3:2 D-3:4",
     kLeadVolume},
    // 3: B, over the subdominant, ending on the dominant.
    {{{{kGm, kBassSwing, kPulse, kShuffle},
       {kDm, kBassSwing, kPulse, kShuffle},
       {kBb, kBassSwing, kPulse, kShuffle},
       {kA, kBassSwing, kPulse, kShuffleOpen}}},
     "A#2:4 D-3:4 G-3:6 F-3:2 "
     "F-3:4 E-3:2 D-3:2 A-2:8 "
     "A#2:4 C-3:2 D-3:2 F-3:4 D-3:4 "
     "E-3:4 C#3:4 A-2:6 ---:2",
     kLeadVolume},
    // 4: B', climbing higher, with a fill into the break.
    {{{{kGm, kBassSwing, kPulse, kShuffle},
       {kDm, kBassSwing, kPulse, kShuffle},
       {kBb, kBassSwing, kPulse, kShuffle},
       {kA, kBassSwing, kPulse, kShuffleFill}}},
     "G-3:4 F-3:2 D-3:2 A#2:4 D-3:4 "
     "A-3:6 G-3:2 F-3:4 E-3:2 D-3:2 "
     "D-3:2 F-3:2 A#3:4 A-3:4 F-3:4 "
     "E-3:8 C#3:2 E-3:2 A-3:4",
     kLeadVolume},
    // 5: break. Half-time chords, long bass notes, a quieter lead; snare build at the end.
    {{{{kDm, kBassLong, kHalf, kSparse},
       {kBb, kBassLong, kHalf, kSparse},
       {kF, kBassLong, kHalf, kSparse},
       {kC, kBassLong, kHalf, kBuild}}},
     "F-3:12 E-3:4 "
     "D-3:12 F-3:4 "
     "C-3:8 A-2:8 "
     "G-2:12 A-2:4",
     kQuietLeadVolume},
    // 6: A'', the theme ornamented over a busier beat.
    {{{{kDm, kBassDrive, kStab, kBusy},
       {kBb, kBassDrive, kStab, kBusy},
       {kF, kBassDrive, kStab, kBusy},
       {kC, kBassDrive, kStab, kBusyOpen}}},
     "A-2:2 D-3:2 A-2:2 G-2:1 A-2:1 D-3:4 E-3:2 F-3:2 "
     "F-3:2 D-3:2 A#2:2 A-2:2 A#2:2 D-3:2 F-3:4 "
     "A-3:4 G-3:2 F-3:2 C-3:2 F-3:2 A-3:2 G-3:2 "
     "G-3:6 E-3:2 C-3:2 E-3:2 G-3:2 E-3:2",
     kLeadVolume},
    // 7: turnaround. iv - VI - VII - V, a drum fill, and back to the intro's D minor.
    {{{{kGm, kBassDrive, kPulse, kBeat},
       {kBb, kBassDrive, kPulse, kBeat},
       {kC, kBassDrive, kPulse, kBeat},
       {kA, kBassDrive, kPulse, kFill}}},
     "D-3:4 A#2:2 G-2:2 A#2:4 D-3:4 "
     "F-3:6 D-3:2 A#2:4 D-3:4 "
     "E-3:4 G-3:4 E-3:2 C-3:2 G-2:4 "
     "C#3:4 E-3:4 A-3:4 ---:4",
     kLeadVolume},
}};

// Ten positions of 64 rows make 640 rows. At speed 6 and 125 BPM a tick lasts 20 ms and a row 120
// ms, so one pass takes 76.8 seconds. Patterns 1 and 3 appear twice, and a change to either is
// heard in both places.
constexpr std::array<std::uint8_t, 10> kOrders = {0, 1, 2, 3, 4, 5, 1, 6, 3, 7};

std::uint8_t SampleNumber(Instrument instrument) {
  return static_cast<std::uint8_t>(instrument);
}

Cell& CellAt(Pattern& pattern, std::size_t row, Voice voice) {
  return pattern.At(row, static_cast<std::size_t>(voice));
}

void PutNote(Cell& cell, Instrument instrument, int note) {
  cell.sample = SampleNumber(instrument);
  cell.period = NotePeriod(note);
}

void PutEffect(Cell& cell, Effect effect, std::uint8_t param) {
  // Arpeggio is effect 0 in the MOD format, and an empty cell is zero too. Looking at param as
  // well is what makes an arpeggio count as taken.
  if (cell.effect != 0 || cell.param != 0) {
    throw std::logic_error("two effects in one cell");
  }
  cell.effect = static_cast<std::uint8_t>(effect);
  cell.param = param;
}

// Sets the volume to 0 and leaves the sample running unheard. The next note brings the sound back,
// since its sample number also restores the sample's own volume.
void Silence(Pattern& pattern, std::size_t row, Voice voice) {
  PutEffect(CellAt(pattern, row, voice), Effect::kSetVolume, 0);
}

// The writers index the line by step without a bounds check, so this has to run before their
// loops.
void CheckBarLine(std::string_view line) {
  if (line.size() != kBarRows) throw std::invalid_argument("bar line is not 16 steps");
}

void WriteBass(Pattern& pattern, std::size_t firstRow, const Bar& bar) {
  CheckBarLine(bar.bass);
  for (std::size_t step = 0; step < kBarRows; ++step) {
    const std::size_t row = firstRow + step;
    switch (bar.bass[step]) {
      case 'R':
        PutNote(CellAt(pattern, row, Voice::kBass), Instrument::kBass, bar.chord.bassRoot);
        break;
      case 'O':
        // For kDm the octave is 2 + 12 = 14 and the fifth 2 + 7 = 9, which is D-2 and A-1.
        PutNote(CellAt(pattern, row, Voice::kBass), Instrument::kBass, bar.chord.bassRoot + 12);
        break;
      case '5':
        PutNote(CellAt(pattern, row, Voice::kBass), Instrument::kBass, bar.chord.bassRoot + 7);
        break;
      case '.':
        Silence(pattern, row, Voice::kBass);
        break;
      // Nothing is written, so the last note rings on, or the silence lasts.
      case '-':
        break;
      default:
        throw std::invalid_argument("unknown bass step");
    }
  }
}

void WriteChords(Pattern& pattern, std::size_t firstRow, const Bar& bar) {
  CheckBarLine(bar.chords);
  for (std::size_t step = 0; step < kBarRows; ++step) {
    const std::size_t row = firstRow + step;
    Cell& cell = CellAt(pattern, row, Voice::kChords);
    switch (bar.chords[step]) {
      case 'X':
        PutNote(cell, Instrument::kChord, bar.chord.chordRoot);
        PutEffect(cell, Effect::kArpeggio, bar.chord.arpeggio);
        break;
      case '-':
        // An arpeggio acts just on the row that carries it. Without it on the held rows, the chord
        // would fall back to its bare root.
        PutEffect(cell, Effect::kArpeggio, bar.chord.arpeggio);
        break;
      case '.':
        Silence(pattern, row, Voice::kChords);
        break;
      default:
        throw std::invalid_argument("unknown chord step");
    }
  }
}

void WriteDrums(Pattern& pattern, std::size_t firstRow, const Bar& bar) {
  CheckBarLine(bar.drums);
  for (std::size_t step = 0; step < kBarRows; ++step) {
    Cell& cell = CellAt(pattern, firstRow + step, Voice::kDrums);
    switch (bar.drums[step]) {
      case 'K':
        PutNote(cell, Instrument::kKick, kDrumNote);
        break;
      case 'S':
        PutNote(cell, Instrument::kSnare, kDrumNote);
        break;
      case 's':
        PutNote(cell, Instrument::kSnare, kDrumNote);
        PutEffect(cell, Effect::kSetVolume, kGhostSnareVolume);
        break;
      case 'h':
        PutNote(cell, Instrument::kClosedHat, kDrumNote);
        break;
      case 'o':
        PutNote(cell, Instrument::kOpenHat, kDrumNote);
        break;
      // Unlike in the bass and chord lines, '.' does not silence here: a drum sounds on until it
      // ends or the next hit takes the voice.
      case '.':
        break;
      default:
        throw std::invalid_argument("unknown drum step");
    }
  }
}

// Notes of 6 rows or more get a gentle vibrato after their first rows.
void WriteMelody(Pattern& pattern, std::string_view melody, std::uint8_t volume) {
  std::size_t row = 0;
  std::size_t at = 0;
  while (at < melody.size()) {
    if (melody[at] == ' ') {
      ++at;
      continue;
    }
    const std::size_t colon = melody.find(':', at);
    if (colon == std::string_view::npos || colon != at + 3) {
      throw std::invalid_argument("melody token is not NOTE:ROWS");
    }
    std::size_t end = colon + 1;
    std::size_t rows = 0;
    while (end < melody.size() && melody[end] >= '0' && melody[end] <= '9') {
      rows = rows * 10 + static_cast<std::size_t>(melody[end] - '0');
      ++end;
    }
    // A missing number leaves rows at 0 and is refused here too. Checking before anything is
    // written keeps the vibrato loop inside the pattern.
    if (rows == 0 || row + rows > kModRows) throw std::invalid_argument("melody overflows pattern");
    const std::string_view name = melody.substr(at, 3);
    if (name == "---") {
      // One cell is enough for a rest of any length, as the volume stays 0 until the next note.
      Silence(pattern, row, Voice::kLead);
    } else {
      Cell& cell = CellAt(pattern, row, Voice::kLead);
      PutNote(cell, Instrument::kLead, ParseNote(name.data(), name.size()));
      PutEffect(cell, Effect::kSetVolume, volume);
      if (rows >= kVibratoMinRows) {
        // In section 1, "D-3:6" starts on row 8: that row holds the volume, rows 9 and 10 stay
        // plain, and rows 11 to 13 get the vibrato.
        for (std::size_t r = row + kVibratoDelayRows; r < row + rows; ++r) {
          PutEffect(CellAt(pattern, r, Voice::kLead), Effect::kVibrato, kLeadVibrato);
        }
      }
    }
    row += rows;
    at = end;
  }
  // Too long a melody was caught in the loop, so what remains here is one that ends early.
  if (row != kModRows) throw std::invalid_argument("melody does not fill the pattern");
}

// The writers use separate voices, so their order does not matter, but PutEffect needs them to
// start from an empty pattern.
Pattern BuildPattern(const Section& section) {
  Pattern pattern;
  for (std::size_t bar = 0; bar < kBarsPerPattern; ++bar) {
    const std::size_t firstRow = bar * kBarRows;
    WriteBass(pattern, firstRow, section.bars[bar]);
    WriteChords(pattern, firstRow, section.bars[bar]);
    WriteDrums(pattern, firstRow, section.bars[bar]);
  }
  WriteMelody(pattern, section.melody, section.leadVolume);
  return pattern;
}

}  // namespace

// Gives the semitones above C-1, from 0 up to 35 for B-3. "D-3" is name 2 in octave 3: 2 + 24 =
// 26. Flats are unknown, so B flat is written A#. The text needs no terminating zero, as its
// length is passed in.
int ParseNote(const char* text, std::size_t length) {
  static constexpr std::string_view kNames = "C-C#D-D#E-F-F#G-G#A-A#B-";
  if (text == nullptr || length != 3) throw std::invalid_argument("note name is not 3 characters");
  const std::string_view pitch(text, 2);
  std::size_t index = std::string_view::npos;
  for (std::size_t i = 0; i < kNames.size(); i += 2) {
    if (kNames.substr(i, 2) == pitch) index = i / 2;
  }
  const char octave = text[2];
  if (index == std::string_view::npos || octave < '1' || octave > '3') {
    throw std::invalid_argument("unknown note name");
  }
  return static_cast<int>(index) + 12 * (octave - '1');
}

ModSong ComposeDefaultTune() {
  ModSong song;
  song.title = "brio loop";
  song.samples = MakeInstruments();
  for (const Section& section : kSections) song.patterns.push_back(BuildPattern(section));
  song.orders.assign(kOrders.begin(), kOrders.end());

  // Speed 6 and 125 BPM stated on the first row, so a loop always restarts in time.
  Pattern& first = song.patterns.at(song.orders.front());
  // Both lines use the same effect: values below 32 set the ticks per row, higher ones the BPM.
  // The drum and bass cells are free because section 0 opens with 'K' and 'R'; its chord and lead
  // cells already hold an arpeggio and a volume, and PutEffect would throw there.
  PutEffect(CellAt(first, 0, Voice::kDrums), Effect::kSetSpeed, 6);
  PutEffect(CellAt(first, 0, Voice::kBass), Effect::kSetSpeed, 125);
  return song;
}

}  // namespace demopack::tune
