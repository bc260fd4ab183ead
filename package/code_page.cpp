#include "package/code_page.h"

#include <array>
#include <cstdio>
#include <optional>

namespace demopack::package {

namespace {

// The characters of bytes 80h to FFh, eight to a row.
constexpr std::array<char32_t, 128> kUpperHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// The byte of code page 437 for `c` above 7Fh, if it has one.
std::optional<std::uint8_t> UpperByteOf(char32_t c) {
  for (std::size_t i = 0; i < kUpperHalf.size(); ++i) {
    if (kUpperHalf[i] == c) return static_cast<std::uint8_t>(0x80 + i);
  }
  return std::nullopt;
}

// One UTF-8 sequence at the start of `text`: its character and length, or nothing
// when the bytes there are no UTF-8.
struct Decoded {
  char32_t c = 0;
  std::size_t length = 0;
};
std::optional<Decoded> DecodeOne(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length = 0;
  char32_t c = 0;
  char32_t least = 0;  // below it, the form is overlong
  if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;  // a continuation byte or no UTF-8 lead at all
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (next & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return Decoded{c, length};
}

std::string CodePoint(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t b) {
  return b < 0x80 ? b : kUpperHalf[b - 0x80];
}

Cp437Text Utf8ToCp437(std::string_view utf8) {
  Cp437Text out;
  out.bytes.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const auto decoded = DecodeOne(utf8.substr(at));
    if (!decoded) {
      out.problem = "is not UTF-8 text (byte " + std::to_string(at + 1) + ")";
      out.bytes.clear();
      return out;
    }
    if (decoded->c < 0x80) {
      out.bytes += static_cast<char>(decoded->c);
    } else if (const auto byte = UpperByteOf(decoded->c)) {
      out.bytes += static_cast<char>(*byte);
    } else {
      out.problem = "has \"" + std::string(utf8.substr(at, decoded->length)) + "\" (" +
                    CodePoint(decoded->c) + "), a character code page 437 does not have";
      out.bytes.clear();
      return out;
    }
    at += decoded->length;
  }
  return out;
}

std::string QuotableUtf8(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = DecodeOne(text.substr(at));
    if (decoded && decoded->c >= 0x20 && (decoded->c < 0x7F || decoded->c >= 0xA0)) {
      out.append(text.substr(at, decoded->length));
      at += decoded->length;
      continue;
    }
    // Control characters too (C1 ones included), which would steer a terminal.
    const std::size_t length = decoded ? decoded->length : 1;
    for (std::size_t i = 0; i < length; ++i) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[at + i]));
      out += escaped;
    }
    at += length;
  }
  return out;
}

}  // namespace demopack::package
