/*
 * Checks WavWriter by writing small files into a scratch folder, reading them back as raw bytes
 * and comparing the 44-byte header and the samples at fixed offsets. The size fields are checked
 * after the writer was closed or destroyed, so each such test ends the writer's life or calls
 * Close before reading. The byte helpers decode little-endian by hand, independent of the writer's
 * own code.
 */
#include "host/wav_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "testing/scratch_dir.h"

namespace demopack {
namespace {

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  // A file that can't be opened gives an empty vector, which then fails the size check in
  // ExpectHeader.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  // Each byte is widened to unsigned before shifting, as a byte of 0x80 or more shifted by 24
  // would not fit a signed int. A short file makes at() throw.
  return std::uint32_t{b.at(at)} | std::uint32_t{b.at(at + 1)} << 8 |
         std::uint32_t{b.at(at + 2)} << 16 | std::uint32_t{b.at(at + 3)} << 24;
}
std::uint32_t U16At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b.at(at)} | std::uint32_t{b.at(at + 1)} << 8;
}
std::string TagAt(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                     b.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

void ExpectHeader(const std::vector<std::uint8_t>& b, std::uint32_t rate, std::uint32_t data) {
  // The size comes first because TagAt has no bounds check. ASSERT leaves only this helper, so the
  // calling test goes on.
  ASSERT_EQ(b.size(), 44u + data);
  EXPECT_EQ(TagAt(b, 0), "RIFF");
  // The RIFF size leaves out its own tag and size field: 44 - 8 = 36, plus the data.
  EXPECT_EQ(U32At(b, 4), 36 + data);
  EXPECT_EQ(TagAt(b, 8), "WAVE");
  EXPECT_EQ(TagAt(b, 12), "fmt ");
  EXPECT_EQ(U32At(b, 16), 16u);
  EXPECT_EQ(U16At(b, 20), 1u);  // PCM
  EXPECT_EQ(U16At(b, 22), 2u);
  EXPECT_EQ(U32At(b, 24), rate);
  EXPECT_EQ(U32At(b, 28), rate * 4);
  EXPECT_EQ(U16At(b, 32), 4u);
  EXPECT_EQ(U16At(b, 34), 16u);
  EXPECT_EQ(TagAt(b, 36), "data");
  EXPECT_EQ(U32At(b, 40), data);
}

class WavWriterTest : public ::testing::Test {
 protected:
  test::ScratchDir dir_;
};

TEST_F(WavWriterTest, HeaderSizesAndLittleEndianSamples) {
  // Appends of zero, one and many frames, including extreme sample values.
  const std::vector<std::int16_t> one = {-32768, 32767};
  std::vector<std::int16_t> many(2000);
  // From i = 1024 the value passes 32767 and wraps: 32792 becomes -32744, so both signs are
  // covered.
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::int16_t>(i * 33 - 1000);
  const auto path = dir_.File("a.wav");
  {
    WavWriter wav(path);
    wav.Append({});
    wav.Append(one);
    wav.Append(many);
    EXPECT_EQ(wav.frames_written(), 1001u);
    wav.Close();
    EXPECT_FALSE(wav.is_open());
  }
  const auto bytes = ReadBytes(path);
  ExpectHeader(bytes, 48'000, 1001 * 4);
  EXPECT_EQ(U16At(bytes, 44), 0x8000u);
  EXPECT_EQ(U16At(bytes, 46), 0x7FFFu);
  // The samples of many start at 48, after the 44-byte header and the single 4-byte frame of one.
  for (std::size_t i = 0; i < many.size(); ++i) {
    ASSERT_EQ(static_cast<std::int16_t>(U16At(bytes, 48 + i * 2)), many[i]) << "sample " << i;
  }
}

TEST_F(WavWriterTest, DestructorPatchesSizesAndOtherRatesAreRecorded) {
  const auto path = dir_.File("b.wav");
  {
    WavWriter wav(path, {.sample_rate = 44'100});
    const std::vector<std::int16_t> samples(6, 7);
    wav.Append(samples);
  }
  ExpectHeader(ReadBytes(path), 44'100, 12);
}

TEST_F(WavWriterTest, EmptyFileIsStillValid) {
  const auto path = dir_.File("c.wav");
  { WavWriter wav(path); }
  ExpectHeader(ReadBytes(path), 48'000, 0);
}

TEST_F(WavWriterTest, RefusesToGrowPastItsLimitAndKeepsWhatFits) {
  const auto path = dir_.File("d.wav");
  const std::vector<std::int16_t> eight_frames(16, 1);
  const std::vector<std::int16_t> three_frames(6, 2);
  {
    WavWriter wav(path, {.max_data_bytes = 40});
    wav.Append(eight_frames);  // 32 bytes
    // 32 + 12 = 44 bytes would pass the limit of 40. The refused append must add nothing, or the
    // next 8 bytes would not fit.
    EXPECT_THROW(wav.Append(three_frames), WavError);
    wav.Append(std::span(three_frames).first(4));  // exactly to the limit
    EXPECT_THROW(wav.Append(std::span(three_frames).first(2)), WavError);
    EXPECT_EQ(wav.data_bytes(), 40u);
  }
  ExpectHeader(ReadBytes(path), 48'000, 40);
}

// The largest data still fits the RIFF size field, whole frames, and one frame more
// would not: checked as the test program compiles (a 4 GiB file is no test to run).
static_assert(kWavMaxDataBytes % kWavBytesPerFrame == 0);
static_assert(kWavMaxDataBytes + 36 <= 0xFFFF'FFFFull);
static_assert(kWavMaxDataBytes + 36 + kWavBytesPerFrame > 0xFFFF'FFFFull);
// 4294967295 - 36 = 4294967259, rounded down to a multiple of 4.
static_assert(kWavMaxDataBytes == 4'294'967'256ull);

TEST_F(WavWriterTest, MisuseIsReported) {
  const auto path = dir_.File("e.wav");
  WavWriter wav(path);
  const std::vector<std::int16_t> odd(3, 0);
  EXPECT_THROW(wav.Append(odd), std::invalid_argument);
  EXPECT_EQ(wav.frames_written(), 0u);
  wav.Close();
  wav.Close();  // idempotent
  // Two samples make a whole frame, so the closed writer is the only reason to throw;
  // std::invalid_argument is also a logic_error and would hide the difference.
  EXPECT_THROW(wav.Append(std::span(odd).first(2)), std::logic_error);
}

TEST_F(WavWriterTest, BadPathOrRateThrows) {
  EXPECT_THROW(WavWriter(dir_.File("no-such-folder") / "x.wav"), WavError);
  EXPECT_THROW(WavWriter(dir_.File("x.wav"), {.sample_rate = 0}), std::invalid_argument);
}

}  // namespace
}  // namespace demopack
