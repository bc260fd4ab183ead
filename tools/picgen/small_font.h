#pragma once
// The small text face of the pictures.
//
// Every character sits in a cell 8 pixels wide and 9 rows tall. Row 0 is the top of
// the capitals and of the ascenders, row 6 is the baseline, rows 7 and 8 hold the
// descenders. Capitals and digits are 7 rows high (rows 0-6), lower-case letters 5
// (rows 2-6) with ascenders up to row 0 and descenders down to row 8. Glyphs are at
// most 7 pixels wide, so neighbouring characters never touch. Lines of text are set
// 9 rows apart. The space has no glyph and only advances.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace demopack::picgen {

inline constexpr int kCellWidth = 8;
inline constexpr int kCellRows = 9;
inline constexpr int kBaselineRow = 6;
inline constexpr int kLineSpacing = 9;
inline constexpr int kMaxGlyphWidth = 7;

// One glyph: bit (6 - column) of rows[row] is set where the glyph has a pixel, for
// columns 0-6 from the left.
struct SmallGlyph {
  std::array<std::uint8_t, kCellRows> rows{};
  bool Pixel(int column, int row) const {
    return column >= 0 && column < kMaxGlyphWidth && row >= 0 && row < kCellRows &&
           ((rows[static_cast<std::size_t>(row)] >> (kMaxGlyphWidth - 1 - column)) & 1) != 0;
  }
};

// The glyph of a printable character, or nothing for a character the face lacks.
// The space is reported as an empty glyph.
std::optional<SmallGlyph> FindSmallGlyph(char ch);

// Every character that has a glyph, space included, in ascending order.
std::string_view SmallFontCharacters();

}  // namespace demopack::picgen
