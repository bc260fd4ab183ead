#pragma once
// The heavy capitals of the logos: block letters built from straight-edged shapes.
//
// Letters are designed on a grid 18 units tall; strokes are 4 units thick, most
// letters 12 units wide, and letters are set 2 units apart. A letter is a union of
// parts; each part is one or more closed outlines filled by the even-odd rule, so an
// outline inside another cuts a counter (the hole of O, the bowls of B).
// Drawing scales a word into any box, so the same letters serve every logo size.

#include <optional>
#include <string_view>
#include <vector>

namespace demopack::picgen {

inline constexpr double kHeavyHeight = 18.0;
inline constexpr double kHeavyGap = 2.0;

struct DesignPoint {
  double x = 0, y = 0;
};
using Outline = std::vector<DesignPoint>;
struct HeavyPart {
  std::vector<Outline> outlines;
};

struct HeavyLetter {
  double width = 0;
  std::vector<HeavyPart> parts;
  // Whether the design point (x, y) lies inside the letter.
  bool Covers(double x, double y) const;
};

// The letter for a capital A-Z, or nothing.
const HeavyLetter* FindHeavyLetter(char ch);

// A word laid out in design units: each letter with its left edge. Spaces are as wide
// as half a letter. Returns nothing when a character has no heavy letter.
struct PlacedLetter {
  const HeavyLetter* letter = nullptr;
  double left = 0;
};
struct HeavyWord {
  std::vector<PlacedLetter> letters;
  double width = 0;  // from the first letter's left edge to the last letter's right edge
};
std::optional<HeavyWord> LayOutHeavyWord(std::string_view text);

}  // namespace demopack::picgen
