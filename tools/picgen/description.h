#pragma once
// A picture description: the readable source of one embedded picture.
//
// The text is line based; '#' starts a comment that runs to the end of the line
// (outside quotes). Numbers are decimal integers; an index is 0-255. Coordinates are
// columns and rows from the top-left corner; boxes are inclusive.
//
//   size W H                    the picture's size in pixels (default 320 200); must
//                               come before anything is drawn
//   background I                the index of every pixel nothing is drawn on (default 0)
//   text X Y I "TEXT"           small face, every character in index I. X is the left
//                               edge of the first character's cell, Y the top row of the
//                               capitals (the baseline is Y + 6); each character
//                               advances 8 columns
//   next I                      the index that the next counted character takes
//                               (1 until set)
//   type X Y "TEXT"             small face, counted: every character other than a space
//                               takes the next index, upwards. Inside TEXT:
//                                 {...}   a group: its characters share one index
//                                 |       a pause: takes one index, draws nothing and
//                                         takes no room
//                                 [I:...] drawn in index I; takes no counted index
//   last I                      check: the last counted index handed out so far is I
//   logo X0 Y0 X1 Y1 I "WORD"   heavy capitals and spaces, scaled to fill the box
//   rect X0 Y0 X1 Y1 I          a filled rectangle
//   line X0 Y0 X1 Y1 I          a straight line one pixel wide
//   crack X0 Y0 X1 Y1 I SEED    a jagged line one pixel wide from one point to the
//                               other; SEED picks the jags. Pixels off the picture are
//                               dropped
//   preview I[-J] R G B         the colour (6-bit intensities) of indices I to J in the
//                               "look" preview; other indices show black
//
// Later commands draw over earlier ones. Any error names the line it was found on.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace demopack::picgen {

using Index = std::uint8_t;

class DescriptionError : public std::runtime_error {
 public:
  DescriptionError(int line, const std::string& message)
      : std::runtime_error("line " + std::to_string(line) + ": " + message),
        line_(line),
        message_(message) {}
  int line() const { return line_; }
  // The fault alone, without the line number.
  const std::string& message() const { return message_; }

 private:
  int line_;
  std::string message_;
};

struct Point {
  int x = 0, y = 0;
};
struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;  // inclusive
};

// One character of the small face at its cell (x = left edge, y = top of capitals).
struct GlyphStamp {
  char ch = ' ';
  Point at;
  Index index = 0;
};
struct TextOp {
  std::vector<GlyphStamp> glyphs;
};
struct LogoOp {
  Box box;
  Index index = 0;
  std::string word;
};
struct RectOp {
  Box box;
  Index index = 0;
};
struct LineOp {
  Point from, to;
  Index index = 0;
};
struct CrackOp {
  Point from, to;
  Index index = 0;
  std::uint32_t seed = 0;
};
using DrawOp = std::variant<TextOp, LogoOp, RectOp, LineOp, CrackOp>;

struct DrawCommand {
  int line = 0;  // where the command stands in the description, for error messages
  DrawOp op;
};

struct PreviewColour {
  std::uint8_t red = 0, green = 0, blue = 0;  // 6-bit intensities
};

struct Description {
  int width = 320;
  int height = 200;
  Index background = 0;
  std::vector<DrawCommand> commands;
  std::array<std::optional<PreviewColour>, 256> preview{};
  // Counted indices that were handed out as pauses, in order.
  std::vector<Index> pauses;
};

inline constexpr int kMaxPictureSide = 4096;

// Parses a whole description. Throws DescriptionError for the first fault.
Description ParseDescription(std::string_view text);

}  // namespace demopack::picgen
