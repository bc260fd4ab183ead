/*
 * Turns the text of a picture description into a Description. Each line is cut into tokens, the
 * first token picks the command, and the others are checked and converted before a drawing
 * operation is queued. State carries over from line to line: the size limits the coordinates read
 * after it, and a running counter gives indices to typed characters and pauses, so reordering
 * lines can change the result. A fault in the text is thrown as a DescriptionError with its line
 * number, and the half-built result is lost with the parser.
 */
#include "tools/picgen/description.h"

#include <charconv>

#include "tools/picgen/heavy_face.h"
#include "tools/picgen/small_font.h"

namespace demopack::picgen {
namespace {

struct Token {
  std::string text;
  // Keeps "12" in quotes apart from a bare 12: Number refuses the first and Text refuses the
  // second. An empty quoted string is still a token.
  bool quoted = false;
};

// Splits one line into words and quoted strings, dropping a trailing comment.
std::vector<Token> Tokenize(std::string_view line, int line_number) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    const char ch = line[i];
    if (ch == ' ' || ch == '\t' || ch == '\r') {
      ++i;
    } else if (ch == '#') {
      break;
    } else if (ch == '"') {
      // There are no escapes, so the next quote ends the text and a text cannot contain one. A '#'
      // in between is kept, because the whole string is taken in one step.
      const std::size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) {
        throw DescriptionError(line_number, "text has no closing quote");
      }
      tokens.push_back({std::string(line.substr(i + 1, close - i - 1)), true});
      i = close + 1;
    } else {
      std::size_t end = i;
      // A quote or '#' ends a word even without a space before it: 5"AB" gives the word 5 and the
      // quoted text AB.
      while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r' &&
             line[end] != '#' && line[end] != '"') {
        ++end;
      }
      tokens.push_back({std::string(line.substr(i, end - i)), false});
      i = end;
    }
  }
  return tokens;
}

// Reads the arguments of one command, with messages that name the command.
class Arguments {
 public:
  // Keeps a reference, so the token vector must outlive this object. It must also hold at least
  // the command, which ExpectCount reads for its message.
  Arguments(const std::vector<Token>& tokens, int line) : tokens_(tokens), line_(line) {}

  void ExpectCount(std::size_t count, std::string_view usage) const {
    // Token 0 is the command itself, so "size 320 200" has three tokens for a count of 2. Call
    // this before the other readers, which index the tokens without a bounds check.
    if (tokens_.size() != count + 1) {
      Fail("'" + tokens_[0].text + "' takes " + std::to_string(count) +
           (count == 1 ? " argument: " : " arguments: ") + std::string(usage));
    }
  }

  int Number(std::size_t at, int low, int high, std::string_view what) const {
    const Token& token = tokens_[at];
    int value = 0;
    const char* first = token.text.data();
    const char* last = first + token.text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    // from_chars stops at the first character that does not fit, so the end test is what refuses
    // "12x". A value too large for int sets the error and gets the same message.
    if (token.quoted || token.text.empty() || error != std::errc{} || end != last) {
      Fail(std::string(what) + " must be a whole number, not '" + token.text + "'");
    }
    if (value < low || value > high) {
      Fail(std::string(what) + " " + token.text + " is outside " + std::to_string(low) + "-" +
           std::to_string(high));
    }
    return value;
  }

  Index IndexAt(std::size_t at) const { return static_cast<Index>(Number(at, 0, 255, "index")); }

  const std::string& Text(std::size_t at) const {
    if (!tokens_[at].quoted) Fail("text must be in double quotes");
    return tokens_[at].text;
  }

  [[noreturn]] void Fail(const std::string& message) const {
    throw DescriptionError(line_, message);
  }

 private:
  const std::vector<Token>& tokens_;
  int line_;
};

class Parser {
 public:
  Description Parse(std::string_view text) {
    int line_number = 0;
    std::size_t pos = 0;
    // The <= lets the piece after a final newline, or an empty text, pass as an empty line. At the
    // last line end is text.size(), so pos becomes one more than the size and the loop stops.
    while (pos <= text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      ++line_number;
      ParseLine(text.substr(pos, end - pos), line_number);
      pos = end + 1;
    }
    // Moves the result out and resets nothing, so a Parser is good for one text; ParseDescription
    // makes a new one per call.
    return std::move(description_);
  }

 private:
  void ParseLine(std::string_view line, int line_number) {
    const std::vector<Token> tokens = Tokenize(line, line_number);
    if (tokens.empty()) return;
    const Arguments args(tokens, line_number);
    if (tokens[0].quoted) args.Fail("a line must start with a command");
    const std::string& command = tokens[0].text;
    if (command == "size") {
      args.ExpectCount(2, "W H");
      // Coordinates are checked against the size when they are read, so a later change could leave
      // queued operations outside the picture.
      if (drawn_ || sized_) args.Fail("'size' must come once, before anything is drawn");
      description_.width = args.Number(1, 1, kMaxPictureSide, "width");
      description_.height = args.Number(2, 1, kMaxPictureSide, "height");
      sized_ = true;
    } else if (command == "background") {
      args.ExpectCount(1, "I");
      description_.background = args.IndexAt(1);
    } else if (command == "text") {
      args.ExpectCount(4, "X Y I \"TEXT\"");
      const Point at = ReadPoint(args, 1);
      const Index index = args.IndexAt(3);
      TextOp op;
      int column = 0;
      for (char ch : args.Text(4)) Stamp(args, op, ch, at, column++, index);
      Add(line_number, std::move(op));
    } else if (command == "next") {
      args.ExpectCount(1, "I");
      counter_ = args.Number(1, 0, 255, "index");
    } else if (command == "type") {
      args.ExpectCount(3, "X Y \"TEXT\"");
      const Point at = ReadPoint(args, 1);
      Add(line_number, ParseTyped(args, at, args.Text(3)));
    } else if (command == "last") {
      args.ExpectCount(1, "I");
      const int expected = args.Number(1, 0, 255, "index");
      // The counter starts at 1, so counter_ - 1 is a plausible 0 before any index was taken; the
      // flag tells the two cases apart.
      if (!counted_any_) args.Fail("no counted index has been handed out yet");
      // The counter holds the next free index. After typing "abc" from 1 it is 4, so "last 3"
      // passes.
      if (counter_ - 1 != expected) {
        args.Fail("the last counted index is " + std::to_string(counter_ - 1) + ", not " +
                  std::to_string(expected));
      }
    } else if (command == "logo") {
      args.ExpectCount(6, "X0 Y0 X1 Y1 I \"WORD\"");
      // Braced initialisers are evaluated left to right, so a bad corner is reported before a bad
      // index.
      LogoOp op{ReadBox(args, 1), args.IndexAt(5), args.Text(6)};
      // This layout only validates the word; DrawLogo lays it out again from op.word. A word of
      // spaces gives a valid layout without letters, hence the second check.
      const auto word = LayOutHeavyWord(op.word);
      if (!word) args.Fail("heavy letters are only A-Z and the space");
      if (word->letters.empty()) args.Fail("the logo has no letters");
      Add(line_number, std::move(op));
    } else if (command == "rect") {
      args.ExpectCount(5, "X0 Y0 X1 Y1 I");
      Add(line_number, RectOp{ReadBox(args, 1), args.IndexAt(5)});
    } else if (command == "line") {
      args.ExpectCount(5, "X0 Y0 X1 Y1 I");
      Add(line_number, LineOp{ReadPoint(args, 1), ReadPoint(args, 3), args.IndexAt(5)});
    } else if (command == "crack") {
      args.ExpectCount(6, "X0 Y0 X1 Y1 I SEED");
      const Point from = ReadPoint(args, 1);
      const Point to = ReadPoint(args, 3);
      const Index index = args.IndexAt(5);
      const auto seed = static_cast<std::uint32_t>(args.Number(6, 0, 1'000'000, "seed"));
      Add(line_number, CrackOp{from, to, index, seed});
    } else if (command == "preview") {
      args.ExpectCount(4, "I[-J] R G B");
      ParsePreview(args, tokens[1].text);
    } else {
      args.Fail("unknown command '" + command + "'");
    }
  }

  Point ReadPoint(const Arguments& args, std::size_t at) const {
    // Uses the size known so far, 320 by 200 unless set: columns then run 0-319 and rows 0-199.
    return {args.Number(at, 0, description_.width - 1, "column"),
            args.Number(at + 1, 0, description_.height - 1, "row")};
  }

  Box ReadBox(const Arguments& args, std::size_t at) const {
    const Point a = ReadPoint(args, at);
    const Point b = ReadPoint(args, at + 2);
    // Equal corners pass and give a box one pixel wide or high, since both edges are inclusive.
    if (b.x < a.x || b.y < a.y)
      args.Fail("the box's second corner lies above or left of its first");
    return {a.x, a.y, b.x, b.y};
  }

  // Places one character of a run in its cell; the whole cell must lie on the picture.
  void Stamp(const Arguments& args, TextOp& op, char ch, Point at, int column, Index index) const {
    if (!FindSmallGlyph(ch)) {
      args.Fail(std::string("the small face has no glyph for '") + ch + "'");
    }
    const Point cell{at.x + column * kCellWidth, at.y};
    // Tests the same kMaxGlyphWidth by kCellRows area that DrawText loops over, so an accepted
    // stamp stays on the picture. Spaces are tested too, so a trailing space can run off the edge.
    if (cell.x + kMaxGlyphWidth > description_.width || cell.y + kCellRows > description_.height) {
      args.Fail("the text runs off the picture at column " + std::to_string(cell.x));
    }
    // A space leaves no stamp, but its cell stays empty because the callers advance the column for
    // it as well.
    if (ch != ' ') op.glyphs.push_back({ch, cell, index});
  }

  Index TakeCounted(const Arguments& args) {
    // The counter is an int so that it can rest at 256 after handing out 255; the fault appears
    // only when one more index is wanted.
    if (counter_ > 255) args.Fail("counted indices run past 255");
    counted_any_ = true;
    return static_cast<Index>(counter_++);
  }

  // Here i walks the source text and column walks the cells, and they drift apart because brackets
  // and pauses take no cell. From counter 1, "a {bc}|[0:d]" puts a in index 1 at column 0, b and c
  // in 2 at columns 2 and 3, records 3 as a pause, puts d in 0 at column 4, and leaves the counter
  // at 4.
  TextOp ParseTyped(const Arguments& args, Point at, const std::string& text) {
    TextOp op;
    int column = 0;
    std::size_t i = 0;
    while (i < text.size()) {
      const char ch = text[i];
      if (ch == '|') {
        description_.pauses.push_back(TakeCounted(args));
        ++i;
      } else if (ch == '{') {
        const std::size_t close = text.find('}', i);
        if (close == std::string::npos) args.Fail("group '{' has no closing '}'");
        const std::string_view group(text.data() + i + 1, close - i - 1);
        if (group.find_first_of("{[|]") != std::string_view::npos) {
          args.Fail("a group holds plain characters only");
        }
        // Tested before TakeCounted, so no index is spent on a group that would draw nothing. It
        // catches both {} and a group of spaces.
        if (group.find_first_not_of(' ') == std::string_view::npos) args.Fail("empty group");
        const Index index = TakeCounted(args);
        for (char member : group) Stamp(args, op, member, at, column++, index);
        i = close + 1;
      } else if (ch == '[') {
        const std::size_t close = text.find(']', i);
        const std::size_t colon = text.find(':', i);
        if (close == std::string::npos) args.Fail("'[' has no closing ']'");
        // A colon past the closing bracket belongs to later text, not to this one.
        if (colon == std::string::npos || colon > close) args.Fail("'[' needs the form [I:chars]");
        const std::string number = text.substr(i + 1, colon - i - 1);
        int value = -1;
        const auto [end, error] =
            std::from_chars(number.data(), number.data() + number.size(), value);
        if (number.empty() || error != std::errc{} || end != number.data() + number.size() ||
            value < 0 || value > 255) {
          args.Fail("'[" + number + ":' does not name an index 0-255");
        }
        const std::string_view word(text.data() + colon + 1, close - colon - 1);
        if (word.find_first_of("{[|") != std::string_view::npos) {
          args.Fail("'[I:...]' holds plain characters only");
        }
        for (char member : word) Stamp(args, op, member, at, column++, static_cast<Index>(value));
        i = close + 1;
      } else if (ch == '}' || ch == ']') {
        args.Fail(std::string("'") + ch + "' without its opening bracket");
      } else {
        // The 0 for a space is only a filler, as Stamp drops spaces; what matters is that the
        // counter does not move.
        const Index index = ch == ' ' ? Index{0} : TakeCounted(args);
        Stamp(args, op, ch, at, column++, index);
        ++i;
      }
    }
    return op;
  }

  void ParsePreview(const Arguments& args, const std::string& range) {
    const std::size_t dash = range.find('-');
    const auto read = [&](std::string_view digits) {
      int value = -1;
      const auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
          value < 0 || value > 255) {
        args.Fail("'" + range + "' is not an index or a range I-J of indices 0-255");
      }
      return value;
    };
    const std::string_view whole(range);
    const int first = read(whole.substr(0, dash));
    // "1-201" is read as 1 and 201, and "7" as 7 twice. "-5" fails on its empty first half, and
    // "1--5" because its second half is negative.
    const int last = dash == std::string::npos ? first : read(whole.substr(dash + 1));
    if (last < first) args.Fail("the range " + range + " runs backwards");
    const PreviewColour colour{static_cast<std::uint8_t>(args.Number(2, 0, 63, "red")),
                               static_cast<std::uint8_t>(args.Number(3, 0, 63, "green")),
                               static_cast<std::uint8_t>(args.Number(4, 0, 63, "blue"))};
    // An int is needed here: an 8-bit i could never exceed a last of 255. A later preview line
    // replaces the colours of indices it repeats.
    for (int i = first; i <= last; ++i) description_.preview[static_cast<std::size_t>(i)] = colour;
  }

  void Add(int line_number, DrawOp op) {
    // From here on 'size' is refused.
    drawn_ = true;
    description_.commands.push_back({line_number, std::move(op)});
  }

  Description description_;
  int counter_ = 1;
  bool counted_any_ = false;
  bool drawn_ = false;
  bool sized_ = false;
};

}  // namespace

Description ParseDescription(std::string_view text) {
  return Parser().Parse(text);
}

}  // namespace demopack::picgen
