/*
 * Paints a parsed description onto a canvas that starts out filled with the background index.
 * Commands run in their stored order and overwrite pixels, so a later shape covers an earlier one.
 * Text copies glyph pixels, logos are sampled from the heavy letters, and lines and cracks share
 * one segment routine. Cracks are first broken into points by a seeded generator, so equal seeds
 * and end points give equal cracks.
 */
#include "tools/picgen/render.h"

#include <cmath>
#include <cstdlib>

#include "tools/picgen/heavy_face.h"
#include "tools/picgen/small_font.h"

namespace demopack::picgen {
namespace {

void DrawText(Canvas& canvas, const TextOp& op) {
  for (const GlyphStamp& stamp : op.glyphs) {
    const auto glyph = FindSmallGlyph(stamp.ch);
    if (!glyph) continue;  // the parser admits only characters with glyphs
    for (int row = 0; row < kCellRows; ++row) {
      for (int column = 0; column < kMaxGlyphWidth; ++column) {
        if (glyph->Pixel(column, row))
          canvas.Set(stamp.at.x + column, stamp.at.y + row, stamp.index);
      }
    }
  }
}

// Samples the word at every pixel centre of the box, so the word fills the box edge to edge.
void DrawLogo(Canvas& canvas, const LogoOp& op) {
  const auto word = LayOutHeavyWord(op.word);
  if (!word) return;
  const double box_width = op.box.right - op.box.left + 1;
  const double box_height = op.box.bottom - op.box.top + 1;
  for (int y = op.box.top; y <= op.box.bottom; ++y) {
    // The half picks the middle of a pixel. In a box 18 rows high, v runs from 0.5 to 17.5 and
    // never touches the outline's edges at 0 and 18.
    const double v = (y - op.box.top + 0.5) * kHeavyHeight / box_height;
    for (int x = op.box.left; x <= op.box.right; ++x) {
      const double u = (x - op.box.left + 0.5) * word->width / box_width;
      for (const PlacedLetter& placed : word->letters) {
        // Covers expects x measured from the letter's own left edge. Placed letters do not
        // overlap, so the search can stop at the first hit.
        if (u >= placed.left && u < placed.left + placed.letter->width &&
            placed.letter->Covers(u - placed.left, v)) {
          canvas.Set(x, y, op.index);
          break;
        }
      }
    }
  }
}

void DrawRect(Canvas& canvas, const RectOp& op) {
  for (int y = op.box.top; y <= op.box.bottom; ++y) {
    for (int x = op.box.left; x <= op.box.right; ++x) canvas.Set(x, y, op.index);
  }
}

// Bresenham: every step moves one pixel in x, y or both, so the line has no gaps.
void DrawSegment(Canvas& canvas, Point from, Point to, Index index) {
  const int dx = std::abs(to.x - from.x);
  const int dy = -std::abs(to.y - from.y);
  const int sx = from.x < to.x ? 1 : -1;
  const int sy = from.y < to.y ? 1 : -1;
  // dy is kept negative, so the error term balances both axes. From (0,0) to (3,1) it starts at 2,
  // and the pixels are (0,0), (1,0), (2,1) and (3,1).
  int error = dx + dy;
  Point p = from;
  while (true) {
    canvas.Set(p.x, p.y, index);
    if (p.x == to.x && p.y == to.y) break;
    // Taken once, before either test, because the first branch changes error and the second must
    // still see the old value.
    const int twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      p.x += sx;
    }
    if (twice <= dx) {
      error += dx;
      p.y += sy;
    }
  }
}

// A small deterministic generator, so a crack looks the same on every build.
class Jitter {
 public:
  explicit Jitter(std::uint32_t seed) : state_(seed * 2654435761u + 12345u) {}
  // A value in [-1, 1].
  double Next() {
    state_ = state_ * 1664525u + 1013904223u;
    // The shift leaves 24 bits; dividing by 2 to the 23rd gives 0 up to just under 2, so the
    // result reaches -1 but not quite 1.
    return static_cast<double>(state_ >> 8) / static_cast<double>(1u << 23) - 1.0;
  }

 private:
  std::uint32_t state_;
};

void Subdivide(std::vector<Point>& points, Point a, Point b, double spread, int depth,
               Jitter& jitter) {
  if (depth == 0) {
    // Only the end point is stored, so the caller must put the start in the list first.
    points.push_back(b);
    return;
  }
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double length = std::sqrt(dx * dx + dy * dy);
  // The order of the Next calls, here and through the recursion, fixes the crack's shape; swapping
  // two of them redraws existing cracks.
  const double offset = jitter.Next() * spread * length;
  const double along = 0.5 + 0.15 * jitter.Next();
  Point middle = a;
  // With both ends on one pixel there is no direction to divide by, so the middle stays there.
  // Otherwise it moves sideways along the perpendicular (-dy, dx).
  if (length > 0) {
    middle = {static_cast<int>(std::lround(a.x + dx * along - dy / length * offset)),
              static_cast<int>(std::lround(a.y + dy * along + dx / length * offset))};
  }
  Subdivide(points, a, middle, spread, depth - 1, jitter);
  Subdivide(points, middle, b, spread, depth - 1, jitter);
}

}  // namespace

std::vector<Point> CrackPoints(const CrackOp& crack) {
  Jitter jitter(crack.seed);
  std::vector<Point> points{crack.from};
  // Four halvings give 16 segments and 17 points, the last being exactly crack.to. With 0.22, a
  // crack 100 pixels long bends at most 22 sideways at its first split, and shorter pieces bend
  // less.
  Subdivide(points, crack.from, crack.to, 0.22, 4, jitter);
  return points;
}

Canvas Render(const Description& description) {
  Canvas canvas(description.width, description.height, description.background);
  for (const DrawCommand& command : description.commands) {
    if (const auto* text = std::get_if<TextOp>(&command.op)) {
      DrawText(canvas, *text);
    } else if (const auto* logo = std::get_if<LogoOp>(&command.op)) {
      DrawLogo(canvas, *logo);
    } else if (const auto* rect = std::get_if<RectOp>(&command.op)) {
      DrawRect(canvas, *rect);
    } else if (const auto* line = std::get_if<LineOp>(&command.op)) {
      DrawSegment(canvas, line->from, line->to, line->index);
    } else if (const auto* crack = std::get_if<CrackOp>(&command.op)) {
      const std::vector<Point> points = CrackPoints(*crack);
      for (std::size_t i = 1; i < points.size(); ++i) {
        DrawSegment(canvas, points[i - 1], points[i], crack->index);
      }
    }
  }
  return canvas;
}

}  // namespace demopack::picgen
