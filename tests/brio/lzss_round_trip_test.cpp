// EncodeModuleStream: everything it writes decodes back exactly, never leans on ring
// contents a well-formed stream may not rely on, and compresses what it should.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "brio/lzss.h"
#include "module_test_support.h"

namespace demopack::brio {
namespace {

using testing::Bytes;
using testing::BytesOf;
using testing::Noise;
using testing::Prose;
using testing::Repeat;

Bytes RoundTrip(const Bytes& data) {
  const Bytes stream = EncodeModuleStream(data);
  Bytes out(data.size() + 64, 0xCC);
  const DecodeResult result = DecodeModuleStream(stream, out);
  EXPECT_FALSE(result.overflowed);
  out.resize(result.bytesWritten);
  return out;
}

// Walks a stream's items and reports whether a reference reads ring position FEEh..FFFh
// before the stream has written it: such a stream would depend on what the ring happens
// to hold there.
bool ReadsUnwrittenRingTail(const Bytes& stream) {
  std::array<bool, kRingSize> known{};
  for (std::size_t p = 0; p < kRingStart; ++p) known[p] = true;
  std::size_t r = kRingStart;
  std::size_t next = 0;
  const auto put = [&] {
    known[r] = true;
    r = (r + 1) & kRingMask;
  };
  while (stream.size() - next >= 2) {
    const std::uint8_t flags = stream[next++];
    for (int bit = 0; bit < 8; ++bit) {
      if ((flags >> bit) & 1) {
        if (next == stream.size()) return false;
        ++next;
        put();
      } else {
        if (stream.size() - next < 2) return false;
        const std::size_t position = stream[next] | ((stream[next + 1] & 0xF0U) << 4);
        const std::size_t length = (stream[next + 1] & 0x0FU) + 3;
        next += 2;
        for (std::size_t k = 0; k < length; ++k) {
          if (!known[(position + k) & kRingMask]) return true;
          put();
        }
      }
    }
  }
  return false;
}

struct RoundTripCase {
  std::string name;
  Bytes data;
};

class EncoderRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(EncoderRoundTrip, DecodesBackExactly) {
  EXPECT_EQ(RoundTrip(GetParam().data), GetParam().data);
}

TEST_P(EncoderRoundTrip, NeverReadsTheUnwrittenRingTail) {
  EXPECT_FALSE(ReadsUnwrittenRingTail(EncodeModuleStream(GetParam().data)));
}

TEST_P(EncoderRoundTrip, NeverExpandsBeyondAllLiterals) {
  const std::size_t n = GetParam().data.size();
  EXPECT_LE(EncodeModuleStream(GetParam().data).size(), n + (n + 7) / 8);
}

Bytes RepeatedNoiseBlock() {
  // The second copy lies exactly one ring length back: the farthest source there is.
  Bytes block = Noise(kRingSize, 7);
  Bytes out = block;
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

Bytes TwoByteCycle(std::size_t count) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = i % 2 == 0 ? 0x12 : 0x34;
  return out;
}

Bytes SpacesThenZeros() {
  Bytes out(80, 0x00);  // zeros: what the unwritten ring tail holds
  std::fill_n(out.begin(), 40, 0x20);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, EncoderRoundTrip,
    ::testing::Values(RoundTripCase{"Empty", {}}, RoundTripCase{"OneByte", {0x5A}},
                      RoundTripCase{"TwoBytes", {0x00, 0xFF}},
                      RoundTripCase{"RunOfOneByte", Repeat(0x61, 1000)},
                      RoundTripCase{"RunOfZeros", Repeat(0x00, 300)},
                      RoundTripCase{"RunOfSpaces", Repeat(0x20, 5000)},
                      RoundTripCase{"SpacesThenZeros", SpacesThenZeros()},
                      RoundTripCase{"ShortText", BytesOf("  MUSIC.INF  MUSIC.INF  MUSIC")},
                      RoundTripCase{"TwoByteCycle", TwoByteCycle(999)},
                      RoundTripCase{"Noise", Noise(10000, 1)},
                      RoundTripCase{"RepeatedNoiseBlock", RepeatedNoiseBlock()},
                      RoundTripCase{"Prose", Prose(20000, 3)},
                      RoundTripCase{"LargestImageProse", Prose(65535, 4)},
                      RoundTripCase{"LargestImageNoise", Noise(65535, 5)},
                      RoundTripCase{"SixtyFourKiB", Prose(65536, 6)}),
    [](const ::testing::TestParamInfo<RoundTripCase>& param) { return param.param.name; });

TEST(EncodeModuleStream, EmptyInputGivesEmptyStream) {
  EXPECT_TRUE(EncodeModuleStream({}).empty());
}

TEST(EncodeModuleStream, LeadingSpacesComeFromTheInitialFill) {
  // 18 spaces: one group of one reference into the space fill, nothing else.
  const Bytes stream = EncodeModuleStream(Repeat(0x20, 18));
  ASSERT_EQ(stream.size(), 3U);
  EXPECT_EQ(stream[0] & 1, 0);
  EXPECT_EQ(stream[2] & 0x0F, 15);  // length 18
  EXPECT_LT(stream[1] | ((stream[2] & 0xF0) << 4), static_cast<int>(kRingStart));
}

TEST(EncodeModuleStream, RunIsCodedAsReferencesOverlappingTheirOwnOutput) {
  // One literal, then references of 18 that start one byte behind the write position.
  const Bytes stream = EncodeModuleStream(Repeat(0x61, 1 + 18 * 20));
  const std::size_t items = 21;
  EXPECT_EQ(stream.size(), (items + 7) / 8 + 1 + 2 * 20);
  EXPECT_EQ(stream[0], 0x01);
  EXPECT_EQ(stream[2], 0xEE);  // source FEEh: the literal just written
  EXPECT_EQ(stream[3], 0xFF);  // position bits Fxxh, length 18
}

TEST(EncodeModuleStream, CompressesTextWell) {
  const Bytes text = Prose(65535, 11);
  EXPECT_LT(EncodeModuleStream(text).size(), text.size() / 2);
}

}  // namespace
}  // namespace demopack::brio
