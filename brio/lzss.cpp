#include "brio/lzss.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace demopack::brio {

namespace {

constexpr unsigned kFlagsReload = 0x100;  // bit 8: set while the group has flags left
constexpr unsigned kGroupCounter = 0xFF00;
constexpr std::uint8_t kPositionHighMask = 0xF0;
constexpr std::uint8_t kLengthMask = 0x0F;
constexpr std::size_t kItemsPerGroup = 8;

// Output side of the decoder: the caller's buffer plus the ring that mirrors it.
class DecodeSink {
 public:
  explicit DecodeSink(std::span<std::uint8_t> output) : output_(output) {
    std::fill_n(ring_.begin(), kRingStart, kRingFill);
    std::fill(ring_.begin() + kRingStart, ring_.end(), kRingTailFill);
  }

  std::uint8_t RingAt(std::size_t position) const { return ring_[position & kRingMask]; }

  // False when the output is full; the byte is then dropped and the decode ends.
  bool Put(std::uint8_t byte) {
    if (result_.bytesWritten == output_.size()) {
      result_.overflowed = true;
      return false;
    }
    output_[result_.bytesWritten++] = byte;
    ring_[write_] = byte;
    write_ = (write_ + 1) & kRingMask;
    return true;
  }

  DecodeResult result() const { return result_; }

 private:
  std::span<std::uint8_t> output_;
  std::array<std::uint8_t, kRingSize> ring_{};
  std::size_t write_ = kRingStart;
  DecodeResult result_{};
};

}  // namespace

DecodeResult DecodeModuleStream(std::span<const std::uint8_t> input,
                                std::span<std::uint8_t> output) noexcept {
  DecodeSink sink(output);
  unsigned flags = 0;  // low byte: the group's flags; high byte: the group's counter
  std::size_t next = 0;
  const auto remaining = [&] { return input.size() - next; };

  for (;;) {
    flags >>= 1;
    if ((flags & kFlagsReload) == 0) {
      if (remaining() < 2) break;
      flags = kGroupCounter | input[next++];
    }
    if ((flags & 1U) != 0) {
      if (remaining() < 1) break;
      if (!sink.Put(input[next++])) break;
    } else {
      if (remaining() < 2) break;
      const std::uint8_t b0 = input[next++];
      const std::uint8_t b1 = input[next++];
      const std::size_t position =
          static_cast<std::size_t>(b0) | (static_cast<std::size_t>(b1 & kPositionHighMask) << 4);
      const std::size_t length = static_cast<std::size_t>(b1 & kLengthMask) + kMinMatch;
      for (std::size_t k = 0; k < length; ++k) {
        if (!sink.Put(sink.RingAt(position + k))) return sink.result();
      }
    }
  }
  return sink.result();
}

namespace {

// The encoder works on a history H = (kRingStart spaces) ++ data. Index t of H sits at
// ring position t mod 4,096 (H[kRingStart] is the first byte written, at FEEh), and a
// reference read at history index w from source index s with w - 4096 <= s < w yields
// H[s], H[s+1], ... exactly, overlapping copies included. Sources below index 0 would be
// ring positions FEEh..FFFh not yet written, so they are never offered.
class MatchFinder {
 public:
  explicit MatchFinder(std::span<const std::uint8_t> history)
      : history_(history), head_(kHashSize, kNone), previous_(history.size(), kNone) {}

  struct Match {
    std::size_t source = 0;
    std::size_t length = 0;
  };

  // Longest match for history index w, at most `limit` bytes long; length 0 if none of
  // at least kMinMatch bytes. Nearest source wins among equal lengths.
  Match Longest(std::size_t w, std::size_t limit) const {
    Match best;
    if (limit < kMinMatch) return best;
    const std::size_t oldest = w >= kRingSize ? w - kRingSize : 0;
    for (std::int32_t candidate = head_[Hash(w)]; candidate != kNone;
         candidate = previous_[static_cast<std::size_t>(candidate)]) {
      const auto s = static_cast<std::size_t>(candidate);
      if (s < oldest) break;
      if (history_[s + best.length] != history_[w + best.length]) continue;
      std::size_t length = 0;
      while (length < limit && history_[s + length] == history_[w + length]) ++length;
      if (length > best.length) {
        best = {s, length};
        if (length == limit) break;
      }
    }
    if (best.length < kMinMatch) best = {};
    return best;
  }

  // Makes history index t a candidate for later searches. Needs t + 2 < history size.
  void Insert(std::size_t t) {
    const std::size_t h = Hash(t);
    previous_[t] = head_[h];
    head_[h] = static_cast<std::int32_t>(t);
  }

 private:
  static constexpr std::int32_t kNone = -1;
  static constexpr unsigned kHashBits = 15;
  static constexpr std::size_t kHashSize = std::size_t{1} << kHashBits;

  std::size_t Hash(std::size_t t) const {
    const std::uint32_t key = (std::uint32_t{history_[t]} << 16) |
                              (std::uint32_t{history_[t + 1]} << 8) | history_[t + 2];
    return (key * 2654435761U) >> (32 - kHashBits);
  }

  std::span<const std::uint8_t> history_;
  std::vector<std::int32_t> head_;
  std::vector<std::int32_t> previous_;
};

// Collects items into groups of a flag byte and up to eight items.
class StreamWriter {
 public:
  void Literal(std::uint8_t byte) {
    StartItem(true);
    bytes_.push_back(byte);
  }

  void Reference(std::size_t ringPosition, std::size_t length) {
    StartItem(false);
    bytes_.push_back(static_cast<std::uint8_t>(ringPosition & 0xFF));
    bytes_.push_back(static_cast<std::uint8_t>(((ringPosition >> 4) & kPositionHighMask) |
                                               (length - kMinMatch)));
  }

  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

 private:
  void StartItem(bool literal) {
    if (itemsInGroup_ == kItemsPerGroup) itemsInGroup_ = 0;
    if (itemsInGroup_ == 0) {
      flagIndex_ = bytes_.size();
      bytes_.push_back(0);
    }
    if (literal)
      bytes_[flagIndex_] = static_cast<std::uint8_t>(bytes_[flagIndex_] | (1U << itemsInGroup_));
    ++itemsInGroup_;
  }

  std::vector<std::uint8_t> bytes_;
  std::size_t flagIndex_ = 0;
  std::size_t itemsInGroup_ = 0;
};

constexpr std::uint32_t kLiteralBits = 9;
constexpr std::uint32_t kReferenceBits = 17;

}  // namespace

std::vector<std::uint8_t> EncodeModuleStream(std::span<const std::uint8_t> data) {
  const std::size_t n = data.size();
  if (n == 0) return {};

  std::vector<std::uint8_t> history(kRingStart + n, kRingFill);
  std::copy(data.begin(), data.end(), history.begin() + kRingStart);

  // Longest match at every data position.
  MatchFinder finder(history);
  for (std::size_t t = 0; t < kRingStart && t + 2 < history.size(); ++t) finder.Insert(t);
  std::vector<MatchFinder::Match> matches(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t w = kRingStart + i;
    matches[i] = finder.Longest(w, std::min(kMaxMatch, n - i));
    if (w + 2 < history.size()) finder.Insert(w);
  }

  // Cheapest parse from each position to the end, in bits.
  std::vector<std::uint32_t> cost(n + 1, 0);
  std::vector<std::uint8_t> step(n, 1);  // 1: literal; 3..18: reference of that length
  for (std::size_t i = n; i-- > 0;) {
    cost[i] = kLiteralBits + cost[i + 1];
    for (std::size_t length = kMinMatch; length <= matches[i].length; ++length) {
      const std::uint32_t viaReference = kReferenceBits + cost[i + length];
      if (viaReference < cost[i]) {
        cost[i] = viaReference;
        step[i] = static_cast<std::uint8_t>(length);
      }
    }
  }

  StreamWriter writer;
  for (std::size_t i = 0; i < n;) {
    if (step[i] == 1) {
      writer.Literal(data[i]);
      ++i;
    } else {
      writer.Reference(matches[i].source & kRingMask, step[i]);
      i += step[i];
    }
  }
  return writer.Take();
}

}  // namespace demopack::brio
