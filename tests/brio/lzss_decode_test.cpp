// DecodeModuleStream on hand-made streams: the item formats, the ring, the stopping
// rules and the output bound.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "brio/lzss.h"
#include "module_test_support.h"

namespace demopack::brio {
namespace {

using testing::Bytes;
using testing::BytesOf;
using testing::Repeat;

Bytes Decode(const Bytes& stream, std::size_t capacity = 4096) {
  Bytes out(capacity, 0xCC);
  const DecodeResult result = DecodeModuleStream(stream, out);
  EXPECT_FALSE(result.overflowed);
  out.resize(result.bytesWritten);
  return out;
}

struct DecodeCase {
  std::string name;
  Bytes stream;
  Bytes expected;
};

class DecodeVectors : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeVectors, DecodesToExpectedBytes) {
  EXPECT_EQ(Decode(GetParam().stream), GetParam().expected);
}

// 18 literals 'A'..'R' fill ring positions FEEh..FFFh; the write position wraps to 0.
Bytes EighteenLiterals() {
  Bytes stream;
  for (std::uint8_t i = 0; i < 18; ++i) {
    if (i % 8 == 0) stream.push_back(i < 16 ? 0xFF : 0x03);
    stream.push_back(static_cast<std::uint8_t>('A' + i));
  }
  return stream;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes AlphabetToR() {
  Bytes out;
  for (std::uint8_t i = 0; i < 18; ++i) out.push_back(static_cast<std::uint8_t>('A' + i));
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DecodeVectors,
    ::testing::Values(
        DecodeCase{"EmptyStream", {}, {}}, DecodeCase{"LoneFlagByte", {0xFF}, {}},
        DecodeCase{"LoneLiteralFlagIsNeverUsed", {0x01}, {}},
        DecodeCase{
            "LiteralThenSelfOverlappingReference", {0x01, 0x61, 0xEE, 0xF1}, Repeat(0x61, 5)},
        DecodeCase{"ReferenceIntoInitialSpaces", {0x00, 0x00, 0xF0}, Repeat(0x20, 3)},
        DecodeCase{"LongestReferenceIntoSpaces", {0x00, 0x00, 0x0F}, Repeat(0x20, 18)},
        DecodeCase{"UnwrittenTailOfRingReadsZero", {0x00, 0xEE, 0xF0}, Repeat(0x00, 3)},
        DecodeCase{"LiteralWithNoByteLeftStops", {0xFF, 0x41, 0x42}, {0x41, 0x42}},
        DecodeCase{"ReferenceCutShortProducesNothing", {0x01, 0x41, 0x00}, {0x41}},
        DecodeCase{
            "ReferenceWithoutSecondByteAfterLiterals", {0x03, 0x41, 0x42, 0xEE}, {0x41, 0x42}},
        DecodeCase{"FlagByteAtEndOfFullGroupIsNeverUsed",
                   {0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xFF},
                   BytesOf("abcdefgh")},
        DecodeCase{"SecondGroupTakesNewFlagByte",
                   {0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x01, 'i'},
                   BytesOf("abcdefghi")},
        // After 18 literals the write position is 0; a reference to FFEh of length 4 reads
        // FFEh, FFFh and then positions 0 and 1, which it has just written itself.
        DecodeCase{"ReferenceWrapsRingEndIntoOwnOutput", Concat(EighteenLiterals(), {0xFE, 0xF1}),
                   Concat(AlphabetToR(), BytesOf("QRQR"))},
        // Position bits: b1's high nibble gives bits 8..11.
        DecodeCase{"PositionUsesHighNibbleOfSecondByte", Concat(EighteenLiterals(), {0xEE, 0xF2}),
                   Concat(AlphabetToR(), BytesOf("ABCDE"))}),
    [](const ::testing::TestParamInfo<DecodeCase>& param) { return param.param.name; });

// The output span is the limit: a decode stops there and says whether the stream
// wanted more.
TEST(DecodeModuleStream, StopsAtTheOutputEndAndReportsAnOverflow) {
  struct Case {
    const char* name;
    Bytes stream;
    std::size_t room;
    DecodeResult result;
  };
  const Bytes five = {0x01, 0x61, 0xEE, 0xF1};  // five bytes 61h
  const Case cases[] = {
      {"room for three of five", five, 3, {.bytesWritten = 3, .overflowed = true}},
      {"an exact fit", five, 5, {.bytesWritten = 5, .overflowed = false}},
      {"a literal with no room", {0x01, 0x61}, 0, {.bytesWritten = 0, .overflowed = true}},
  };
  for (const auto& c : cases) {
    Bytes buffer(8, 0xCC);
    EXPECT_EQ(DecodeModuleStream(c.stream, std::span(buffer).first(c.room)), c.result) << c.name;
    Bytes expected(8, 0xCC);
    std::fill_n(expected.begin(), c.result.bytesWritten, 0x61);
    EXPECT_EQ(buffer, expected) << c.name << ": nothing beyond the output is written";
  }
}

TEST(DecodeModuleStream, ArbitraryBytesNeverWritePastTheOutput) {
  // Any byte string is a stream; whatever it says, only the given span is written.
  for (std::uint32_t seed = 0; seed < 200; ++seed) {
    const Bytes stream = testing::Noise(seed * 3 % 400, seed);
    Bytes buffer(80, 0xCC);
    const auto window = std::span(buffer).subspan(8, seed % 64);
    const DecodeResult result = DecodeModuleStream(stream, window);
    ASSERT_LE(result.bytesWritten, window.size());
    ASSERT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 8, [](auto b) { return b == 0xCC; }));
    ASSERT_TRUE(std::all_of(buffer.begin() + 8 + static_cast<std::ptrdiff_t>(window.size()),
                            buffer.end(), [](auto b) { return b == 0xCC; }));
  }
}

TEST(DecodeModuleStream, EachDecodeStartsFromAFreshRing) {
  // A first decode writes over FEEh...; a second decode must still see the initial ring.
  Bytes out(64);
  ASSERT_EQ(DecodeModuleStream(EighteenLiterals(), out).bytesWritten, 18U);
  EXPECT_EQ(Decode({0x00, 0xEE, 0xF0}), Repeat(0x00, 3));
  EXPECT_EQ(Decode({0x00, 0xF0, 0xF0}), Repeat(0x00, 3));
}

}  // namespace
}  // namespace demopack::brio
