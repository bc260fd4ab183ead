/*
 * Parses the drawn text of a small typeface into one bit mask per glyph row and answers lookups
 * from the result. Parsing happens once, on the first call of either public function, and both
 * then read the same static Face. A mistake in the drawing therefore shows up at that first call
 * as a std::logic_error, not at build time. The parser goes line by line: a header picks the glyph
 * and its starting row, and the pixel lines after it fill that glyph downwards.
 */
#include "tools/picgen/small_font.h"

#include <map>
#include <stdexcept>
#include <string>

namespace demopack::picgen {
namespace {

// The face, one glyph after the other. "= C" starts the glyph of character C, and
// "= C n" one whose first listed row is row n of the cell (rows above are empty).
// Each following line is one row of up to 7 pixels, '#' set and '.' clear.
constexpr std::string_view kFaceSource = R"(
= A
...#...
..#.#..
.#...#.
#.....#
#######
#.....#
#.....#
= B
#####.
#....#
#....#
#####.
#....#
#....#
#####.
= C
.####.
#....#
#.....
#.....
#.....
#....#
.####.
= D
####..
#...#.
#....#
#....#
#....#
#...#.
####..
= E
######
#.....
#.....
####..
#.....
#.....
######
= F
######
#.....
#.....
####..
#.....
#.....
#.....
= G
.####.
#....#
#.....
#..###
#....#
#....#
.####.
= H
#....#
#....#
#....#
######
#....#
#....#
#....#
= I
.#####.
...#...
...#...
...#...
...#...
...#...
.#####.
= J
....###
......#
......#
......#
#.....#
#.....#
.#####.
= K
#....#
#...#.
#..#..
###...
#..#..
#...#.
#....#
= L
#.....
#.....
#.....
#.....
#.....
#.....
######
= M
#.....#
##...##
#.#.#.#
#..#..#
#.....#
#.....#
#.....#
= N
#.....#
##....#
#.#...#
#..#..#
#...#.#
#....##
#.....#
= O
.#####.
#.....#
#.....#
#.....#
#.....#
#.....#
.#####.
= P
#####.
#....#
#....#
#####.
#.....
#.....
#.....
= Q
.#####.
#.....#
#.....#
#.....#
#...#.#
#....#.
.####.#
= R
#####.
#....#
#....#
#####.
#..#..
#...#.
#....#
= S
.####.
#....#
#.....
.####.
.....#
#....#
.####.
= T
#######
...#...
...#...
...#...
...#...
...#...
...#...
= U
#.....#
#.....#
#.....#
#.....#
#.....#
#.....#
.#####.
= V
#.....#
#.....#
#.....#
.#...#.
.#...#.
..#.#..
...#...
= W
#.....#
#.....#
#.....#
#..#..#
#.#.#.#
##...##
#.....#
= X
#.....#
.#...#.
..#.#..
...#...
..#.#..
.#...#.
#.....#
= Y
#.....#
.#...#.
..#.#..
...#...
...#...
...#...
...#...
= Z
#######
.....#.
....#..
...#...
..#....
.#.....
#######
= a 2
.####.
.....#
.#####
#....#
.#####
= b
#.....
#.....
#####.
#....#
#....#
#....#
#####.
= c 2
.####.
#.....
#.....
#.....
.####.
= d
.....#
.....#
.#####
#....#
#....#
#....#
.#####
= e 2
.####.
#....#
######
#.....
.####.
= f
...##
..#..
#####
..#..
..#..
..#..
..#..
= g 2
.#####
#....#
#....#
#....#
.#####
.....#
.####.
= h
#.....
#.....
#####.
#....#
#....#
#....#
#....#
= i
..#
...
.##
..#
..#
..#
.###
= j
....#
.....
...##
....#
....#
....#
....#
#...#
.###.
= k
#.....
#.....
#...#.
#..#..
###...
#..#..
#...#.
= l
.##
..#
..#
..#
..#
..#
.###
= m 2
###.##.
#..#..#
#..#..#
#..#..#
#..#..#
= n 2
#####.
#....#
#....#
#....#
#....#
= o 2
.####.
#....#
#....#
#....#
.####.
= p 2
#####.
#....#
#....#
#....#
#####.
#.....
#.....
= q 2
.#####
#....#
#....#
#....#
.#####
.....#
.....#
= r 2
#.###.
##...#
#.....
#.....
#.....
= s 2
.#####
#.....
.####.
.....#
#####.
= t
.#...
.#...
####.
.#...
.#...
.#...
..##.
= u 2
#....#
#....#
#....#
#....#
.#####
= v 2
#.....#
#.....#
.#...#.
..#.#..
...#...
= w 2
#.....#
#..#..#
#..#..#
#..#..#
.##.##.
= x 2
#....#
.#..#.
..##..
.#..#.
#....#
= y 2
#....#
#....#
#....#
#....#
.#####
.....#
.####.
= z 2
######
....#.
..##..
.#....
######
= 0
.####.
#....#
#...##
#..#.#
#.#..#
##...#
.####.
= 1
...#..
..##..
.#.#..
...#..
...#..
...#..
.#####
= 2
.####.
#....#
.....#
...##.
..#...
.#....
######
= 3
.####.
#....#
.....#
..###.
.....#
#....#
.####.
= 4
....#.
...##.
..#.#.
.#..#.
######
....#.
....#.
= 5
######
#.....
#####.
.....#
.....#
#....#
.####.
= 6
..###.
.#....
#.....
#####.
#....#
#....#
.####.
= 7
######
.....#
....#.
...#..
..#...
..#...
..#...
= 8
.####.
#....#
#....#
.####.
#....#
#....#
.####.
= 9
.####.
#....#
#....#
.#####
.....#
....#.
.###..
= !
..#
..#
..#
..#
..#
...
..#
= ? 
.####.
#....#
.....#
...##.
..#...
......
..#...
= . 6
.#
= , 5
..#
..#
.#.
= ' 0
..#
..#
.#.
= " 0
.#.#
.#.#
= - 3
.####
= : 3
.#
..
..
.#
= ; 3
..#
...
...
..#
.#.
= ( 0
...#
..#.
.#..
.#..
.#..
..#.
...#
= ) 0
#...
.#..
..#.
..#.
..#.
.#..
#...
= / 0
.....#
....#.
...#..
..#...
.#....
#.....
= + 1
......
..#...
..#...
#####.
..#...
..#...
= * 1
#.#.#
.###.
#####
.###.
#.#.#
)";

// The string repeats the map's keys, so that the list of characters can be handed out as a view
// without building it anew.
struct Face {
  std::map<char, SmallGlyph> glyphs;
  std::string characters;
};

// Reads kFaceSource. A malformed face is a fault of this program, not of its input.
Face BuildFace() {
  Face face;
  // The space cannot be drawn in the source: trailing blanks are trimmed from a line, which would
  // leave its header as a lone '='. It is entered by hand with all rows clear.
  face.glyphs[' '] = SmallGlyph{};
  // Points into the map. Adding further glyphs does not move existing map nodes, so the pointer
  // stays valid; null means that no header has been seen yet.
  SmallGlyph* current = nullptr;
  int row = 0;
  std::size_t pos = 0;
  while (pos < kFaceSource.size()) {
    std::size_t end = kFaceSource.find('\n', pos);
    if (end == std::string_view::npos) end = kFaceSource.size();
    std::string_view line = kFaceSource.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.size() >= 3 && line[0] == '=' && line[1] == ' ') {
      const char ch = line[2];
      if (face.glyphs.count(ch) != 0) throw std::logic_error("small face: glyph twice");
      current = &face.glyphs[ch];
      // A single digit is read: "= a 2" has its digit at index 4 and starts at row 2, while "= A"
      // is too short and starts at row 0.
      row = line.size() > 4 ? line[4] - '0' : 0;
      if (row < 0 || row >= kCellRows) throw std::logic_error("small face: bad first row");
      continue;
    }
    // row may reach kCellRows after a full glyph such as 'j', which is fine until another pixel
    // line follows.
    if (current == nullptr || row >= kCellRows || line.size() > kMaxGlyphWidth) {
      throw std::logic_error("small face: bad glyph row");
    }
    std::uint8_t bits = 0;
    for (std::size_t column = 0; column < line.size(); ++column) {
      if (line[column] == '#') {
        // The leftmost column goes to bit 6 whatever the width of the line, so narrow glyphs stay
        // aligned to the left. "#....#" sets bits 6 and 1, giving 0x42.
        bits = static_cast<std::uint8_t>(bits | (1u << (kMaxGlyphWidth - 1 - column)));
      } else if (line[column] != '.') {
        throw std::logic_error("small face: bad pixel");
      }
    }
    current->rows[static_cast<std::size_t>(row)] = bits;
    ++row;
  }
  for (const auto& [ch, glyph] : face.glyphs) face.characters.push_back(ch);
  return face;
}

// The local static is built on first use, and just once even with several threads. If BuildFace
// throws, it stays unbuilt and the next call parses again.
const Face& TheFace() {
  static const Face face = BuildFace();
  return face;
}

}  // namespace

// Gives a copy. An empty optional means an unknown character; for the space the optional holds a
// glyph with clear rows.
std::optional<SmallGlyph> FindSmallGlyph(char ch) {
  const auto& glyphs = TheFace().glyphs;
  const auto it = glyphs.find(ch);
  if (it == glyphs.end()) return std::nullopt;
  return it->second;
}

// The view points into the static Face and so stays valid until static objects are destroyed at
// exit.
std::string_view SmallFontCharacters() {
  return TheFace().characters;
}

}  // namespace demopack::picgen
