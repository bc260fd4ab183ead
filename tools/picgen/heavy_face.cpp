/*
 * Keeps the heavy capitals as compact text and turns them into polygons the first time a letter is
 * looked up. The resulting table is shared and never changed, and lookups and word layouts hand
 * out pointers into it. Laying out a word only places letters side by side in design units;
 * whether a spot is inked is answered point by point by the letter itself, so scaling is left to
 * the caller. A malformed entry in the table throws a logic_error.
 */
#include "tools/picgen/heavy_face.h"

#include <array>
#include <charconv>
#include <stdexcept>
#include <string>

namespace demopack::picgen {
namespace {

// Each letter: its width, then its parts separated by '|'; within a part, outlines
// separated by ';'; an outline is a list of x,y design points.
struct LetterSource {
  char ch;
  double width;
  // For example "0,0 4,0 4,18 0,18" is a bar 4 wide and 18 high. The last point joins back to the
  // first, so it is not repeated.
  std::string_view shape;
};

// y grows downwards, as the foot of L at 14-18 shows. Strokes that overlap, as in X and N, must be
// separate parts: as outlines of one part, the even-odd rule would cut a hole where they cross. A
// capital without an entry would stay at width 0 with no shape.
constexpr std::array kLetterSources{
    LetterSource{'A', 12, "2,0 10,0 12,2 12,18 8,18 8,11 4,11 4,18 0,18 0,2; 4,4 8,4 8,7 4,7"},
    LetterSource{'B', 12,
                 "0,0 10,0 12,2 12,7 11,9 12,11 12,16 10,18 0,18; 4,4 8,4 8,7 4,7;"
                 " 4,11 8,11 8,14 4,14"},
    LetterSource{'C', 12, "2,0 12,0 12,4 4,4 4,14 12,14 12,18 2,18 0,16 0,2"},
    LetterSource{'D', 12, "0,0 9,0 12,3 12,15 9,18 0,18; 4,4 8,4 8,14 4,14"},
    LetterSource{'E', 12, "0,0 12,0 12,4 4,4 4,7 10,7 10,11 4,11 4,14 12,14 12,18 0,18"},
    LetterSource{'F', 12, "0,0 12,0 12,4 4,4 4,7 10,7 10,11 4,11 4,18 0,18"},
    LetterSource{'G', 12,
                 "2,0 12,0 12,4 4,4 4,14 8,14 8,12 6,12 6,8 12,8 12,16 10,18 2,18 0,16 0,2"},
    LetterSource{'H', 12, "0,0 4,0 4,7 8,7 8,0 12,0 12,18 8,18 8,11 4,11 4,18 0,18"},
    LetterSource{'I', 4, "0,0 4,0 4,18 0,18"},
    LetterSource{'J', 12, "8,0 12,0 12,16 10,18 2,18 0,16 0,12 4,12 4,14 8,14"},
    LetterSource{'K', 12, "0,0 4,0 4,18 0,18 | 4,7 8,0 12,0 7,9 4,9 | 4,9 7,9 12,18 8,18 4,11"},
    LetterSource{'L', 10, "0,0 4,0 4,14 10,14 10,18 0,18"},
    LetterSource{'M', 14, "0,0 4,0 7,6 10,0 14,0 14,18 10,18 10,9 7,14 4,9 4,18 0,18"},
    LetterSource{'N', 12, "0,0 4,0 4,18 0,18 | 8,0 12,0 12,18 8,18 | 0,0 4,0 12,18 8,18"},
    LetterSource{'O', 12, "2,0 10,0 12,2 12,16 10,18 2,18 0,16 0,2; 4,4 8,4 8,14 4,14"},
    LetterSource{'P', 12, "0,0 10,0 12,2 12,9 10,11 4,11 4,18 0,18; 4,4 8,4 8,7 4,7"},
    LetterSource{'Q', 13,
                 "2,0 10,0 12,2 12,16 10,18 2,18 0,16 0,2; 4,4 8,4 8,14 4,14 |"
                 " 6,12 9,12 13,18 10,18"},
    LetterSource{'R', 12,
                 "0,0 10,0 12,2 12,9 10,11 4,11 4,18 0,18; 4,4 8,4 8,7 4,7 |"
                 " 5,11 9,11 12,16 12,18 8,18"},
    LetterSource{'S', 12,
                 "2,0 12,0 12,4 4,4 4,7 10,7 12,9 12,16 10,18 0,18 0,14 8,14 8,11 2,11 0,9 0,2"},
    LetterSource{'T', 12, "0,0 12,0 12,4 8,4 8,18 4,18 4,4 0,4"},
    LetterSource{'U', 12, "0,0 4,0 4,14 8,14 8,0 12,0 12,16 10,18 2,18 0,16"},
    LetterSource{'V', 12, "0,0 4,0 6,11 8,0 12,0 8,18 4,18"},
    LetterSource{'W', 14, "0,0 4,0 4,12 7,9 10,12 10,0 14,0 14,16 12,18 10,18 7,15 4,18 2,18 0,16"},
    LetterSource{'X', 12, "0,0 4,0 12,18 8,18 | 8,0 12,0 4,18 0,18"},
    LetterSource{'Y', 12, "0,0 4,0 6,5 8,0 12,0 8,10 8,18 4,18 4,10"},
    LetterSource{'Z', 12, "0,0 12,0 12,4 5,14 12,14 12,18 0,18 0,14 7,4 0,4"},
};

// Returns at least one piece, and neighbouring separators give empty ones. The pieces are views
// into the text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

double ReadNumber(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only whole numbers pass: "4.5" stops at the dot, and an empty text sets the error.
  if (error != std::errc{} || end != text.data() + text.size()) {
    throw std::logic_error("heavy face: bad number");
  }
  return value;
}

Outline ReadOutline(std::string_view text) {
  Outline outline;
  for (std::string_view point : Split(text, ' ')) {
    // Blanks next to ';' and '|' in the table produce empty pieces, which are not points.
    if (point.empty()) continue;
    const auto comma = point.find(',');
    if (comma == std::string_view::npos) throw std::logic_error("heavy face: bad point");
    outline.push_back({ReadNumber(point.substr(0, comma)), ReadNumber(point.substr(comma + 1))});
  }
  if (outline.size() < 3) throw std::logic_error("heavy face: outline too short");
  return outline;
}

struct Face {
  std::array<HeavyLetter, 26> letters;
};

Face BuildFace() {
  Face face;
  for (const LetterSource& source : kLetterSources) {
    // The slot comes from the letter, not from its place in the table, so C goes to slot 2
    // wherever it is listed.
    HeavyLetter& letter = face.letters[static_cast<std::size_t>(source.ch - 'A')];
    letter.width = source.width;
    for (std::string_view part_text : Split(source.shape, '|')) {
      HeavyPart part;
      for (std::string_view outline_text : Split(part_text, ';')) {
        part.outlines.push_back(ReadOutline(outline_text));
      }
      letter.parts.push_back(std::move(part));
    }
  }
  return face;
}

const Face& TheFace() {
  // Built on the first call, once even with several threads, and kept until the program ends. This
  // is what keeps the HeavyLetter pointers in a HeavyWord valid.
  static const Face face = BuildFace();
  return face;
}

// Even-odd test of one outline: counts the edges crossed by a ray to the right.
bool Inside(const Outline& outline, double x, double y) {
  bool inside = false;
  // j trails i by one and starts at the last point, so the closing edge is tested as well.
  for (std::size_t i = 0, j = outline.size() - 1; i < outline.size(); j = i++) {
    const DesignPoint& a = outline[i];
    const DesignPoint& b = outline[j];
    // Exactly one end must lie below y, so a corner at height y is not counted twice, and level
    // edges are skipped, which keeps the division below from dividing by zero.
    if ((a.y > y) != (b.y > y)) {
      const double cross_x = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
      if (x < cross_x) inside = !inside;
    }
  }
  return inside;
}

}  // namespace

bool HeavyLetter::Covers(double x, double y) const {
  for (const HeavyPart& part : parts) {
    bool inside = false;
    // Outlines toggle within a part, while parts add up. In O, the point (2,9) is inside the outer
    // outline alone and is inked; (6,9) is inside both, toggles twice and stays empty.
    for (const Outline& outline : part.outlines) inside ^= Inside(outline, x, y);
    if (inside) return true;
  }
  return false;
}

const HeavyLetter* FindHeavyLetter(char ch) {
  if (ch < 'A' || ch > 'Z') return nullptr;
  return &TheFace().letters[static_cast<std::size_t>(ch - 'A')];
}

std::optional<HeavyWord> LayOutHeavyWord(std::string_view text) {
  HeavyWord word;
  double pen = 0;
  for (char ch : text) {
    if (ch == ' ') {
      // The pen already stands one gap past the last letter, so adding 4 makes the space 6 wide in
      // all. "I I" puts the second letter at 10, for a width of 14. Leading spaces are ignored.
      if (!word.letters.empty()) pen += 6.0 - kHeavyGap;
      continue;
    }
    const HeavyLetter* letter = FindHeavyLetter(ch);
    if (letter == nullptr) return std::nullopt;
    word.letters.push_back({letter, pen});
    // Set by letters alone, so trailing spaces do not widen the word. Without letters the result
    // is an empty word of width 0, not nullopt.
    word.width = pen + letter->width;
    pen += letter->width + kHeavyGap;
  }
  return word;
}

}  // namespace demopack::picgen
