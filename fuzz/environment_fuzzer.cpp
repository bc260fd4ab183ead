// The environment lookup and the ORPHEA settings.
//
// The input is an environment block, held in a buffer of exactly its size so the
// sanitizer sees any read past it. Properties: a value found is the text after
// "NAME=" of an entry that starts within the scan limit, at most the asked number of
// characters and without a NUL; TestSoundSettings accepts exactly the values whose
// first eight characters pass the position table, and every field it gives comes from
// the table (ports 2x0h, IRQs of the IRQ table, DMA channels 1 to 7).

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "brio/settings.h"
#include "fuzz/fuzz_support.h"

using namespace demopack;

namespace {

// An entry "NAME=value..." starting at `at` whose value starts with `value`.
bool IsEntryWithValue(const std::vector<std::uint8_t>& env, std::size_t at, std::string_view name,
                      std::string_view value) {
  const auto text = fuzz::Text(env);
  if (at + name.size() + 1 + value.size() > text.size()) return false;
  return text.substr(at, name.size()) == name && text[at + name.size()] == '=' &&
         text.substr(at + name.size() + 1, value.size()) == value;
}

// Where the entries of the block start, as far as the scan limit allows. The first
// entry starts at byte 0 even when it is empty; after it, an empty entry ends the list.
std::vector<std::size_t> EntryStarts(const std::vector<std::uint8_t>& env) {
  std::vector<std::size_t> starts;
  const auto limit = std::min(env.size(), brio::kEnvScanLimit);
  std::size_t at = 0;
  while (at < limit) {
    starts.push_back(at);
    while (at < limit && env[at] != 0) ++at;
    ++at;
    if (at >= limit || env[at] == 0) break;
  }
  return starts;
}

void CheckSettings(std::string_view value) {
  const auto test = brio::TestSoundSettings(value);
  struct Range {
    char low, high;
  };
  static constexpr Range kRanges[7] = {{'0', '7'}, {'0', '7'}, {'1', '7'}, {'1', '7'},
                                       {'1', '7'}, {'0', '1'}, {'0', '2'}};
  bool legal = value.size() >= 8 && value[7] == ',';
  for (std::size_t i = 0; legal && i < 7; ++i) {
    legal = value[i] >= kRanges[i].low && value[i] <= kRanges[i].high;
  }
  fuzz::Require(test.legal == legal, "accepted exactly when every position passes");
  fuzz::Require(test.positions_passed >= 0 && test.positions_passed <= 8,
                "positions passed stay within the table");
  const auto& s = test.settings;
  const auto in_irq_table = [](std::uint16_t irq) {
    return std::find(brio::kIrqTable.begin(), brio::kIrqTable.end(), irq) != brio::kIrqTable.end();
  };
  fuzz::Require(s.port == 0 || (s.port >= 0x210 && s.port <= 0x270 && s.port % 0x10 == 0),
                "the port is 0 or 210h to 270h");
  fuzz::Require(in_irq_table(s.irq) && in_irq_table(s.irq2), "IRQs come from the IRQ table");
  fuzz::Require(s.dma <= 7 && s.dma2 <= 7, "DMA channels are 0 to 7");
  if (legal) {
    fuzz::Require(s.irq == brio::kIrqTable[static_cast<std::size_t>(value[1] - '0')],
                  "the IRQ is the table entry of its digit");
    fuzz::Require(s.irq2 == brio::kIrqTable[static_cast<std::size_t>(value[2] - '0')],
                  "the second IRQ is the table entry of its digit");
    fuzz::Require(s.dma == static_cast<std::uint16_t>(value[3] - '0') && s.dma >= 1,
                  "the DMA channel is its digit");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The block in a buffer of its own size; the name to look for is ORPHEA, or the
  // text before the first "=" of the block when the first byte is odd.
  const std::vector<std::uint8_t> env(data, data + size);
  std::string name = "ORPHEA";
  if (size > 0 && (data[0] & 1) != 0) {
    const auto text = fuzz::Text(env);
    name = std::string(text.substr(1, std::min<std::size_t>(text.find('=', 1), 16) - 1));
  }
  const auto max_chars = size > 1 ? std::size_t{data[size - 1]} % 100 : brio::kMaxValueChars;

  const auto value = brio::GetEnvValue(env, name, max_chars);
  fuzz::Require(value.size() <= max_chars, "at most the asked number of characters");
  fuzz::Require(value.find('\0') == std::string::npos, "no NUL inside a value");
  if (!value.empty()) {
    const auto starts = EntryStarts(env);
    const bool found = std::any_of(starts.begin(), starts.end(), [&](std::size_t at) {
      return IsEntryWithValue(env, at, name, value);
    });
    fuzz::Require(found, "the value is that of an entry of the block");
  }
  CheckSettings(brio::WithClosingBackslash(value));
  CheckSettings(fuzz::Text(env).substr(0, 12));
  return 0;
}
