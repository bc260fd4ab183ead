// The command tail a program is given and the tune name BRIO takes from it.
//
// Properties: the PSP holds the tail cut to its 126 characters and ended by CR,
// whatever the line; the tune name is the tail's text from its second character up to
// the end of the scan (80 characters, or a CR), with ".MOD" added exactly when no full
// stop was scanned, and it always fits BRIO's name field with its NUL.

#include <algorithm>
#include <cstdint>
#include <string>

#include "brio/image.h"
#include "brio/settings.h"
#include "dos/psp.h"
#include "fuzz/fuzz_support.h"
#include "machine/memory.h"

using namespace demopack;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Memory memory;
  constexpr std::uint16_t kPsp = 0x1000;
  const auto input = fuzz::Text(fuzz::Bytes(data, size));

  PspView psp(memory, kPsp);
  psp.Build(PspFields{0x9FFF, 0, 0, input, {}});
  const auto cut = std::min(input.size(), psp::kMaxTail);
  fuzz::Require(psp.tail_length() == cut, "the length byte counts the tail as cut");
  fuzz::Require(psp.tail() == input.substr(0, cut), "the tail is the line's first 126 characters");
  fuzz::Require(memory.Read8(FarPtr{static_cast<std::uint16_t>(psp::kTailText + cut), kPsp}) ==
                    psp::kTailEnd,
                "a CR ends the tail");

  // BRIO reads the tail back from its PSP.
  const std::string tail = psp.tail();
  const std::span<const std::uint8_t> tail_bytes(reinterpret_cast<const std::uint8_t*>(tail.data()),
                                                 tail.size());
  const auto name = brio::ParseTuneName(tail_bytes);
  const auto first = tail.find_first_not_of(' ');
  if (first == std::string::npos) {
    fuzz::Require(!name, "a tail of blanks names no tune");
    return 0;
  }
  fuzz::Require(name.has_value(), "a tail with a character names a tune");
  std::size_t end = first;
  while (end < tail.size() && end - first < 80 && tail[end] != '\r') ++end;
  const bool full_stop = tail.substr(first, end - first).find('.') != std::string::npos;
  const std::string expected = (end > 1 ? tail.substr(1, end - 1) : "") + (full_stop ? "" : ".MOD");
  fuzz::Require(*name == expected, "the name is the scanned text, with .MOD when it has no dot");
  fuzz::Require(name->find('\r') == std::string::npos, "no CR inside the name");
  fuzz::Require(name->size() + 1 <= brio::image::kTuneNameBytes,
                "the name and its NUL fit BRIO's name field uncut");
  return 0;
}
