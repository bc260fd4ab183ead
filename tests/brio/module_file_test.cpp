// The module file: header words, block sizes, packing and every refusal of unpacking.

#include "brio/module_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "brio/lzss.h"
#include "module_test_support.h"
#include "testing/scratch_folder.h"

namespace demopack::brio {
namespace {

using testing::Bytes;
using testing::Noise;
using testing::Prose;

// Builds module files as an 8-byte header followed by a stream, and checks that packing and
// unpacking agree on header words, block sizes and refusals. Hand-made files go through
// ModuleFile, which takes the header as given and does not derive it from the stream, so a test
// can claim a stream size that the bytes do not match. Refusals are read from the problem code in
// ModuleError, directly or through ProblemOfUnpacking. The last tests repeat the work on disk in a
// scratch folder and compare the sizes the calls return with the files themselves.
Bytes ModuleFile(ModuleHeader header, const Bytes& stream) {
  const auto head = SerialiseModuleHeader(header);
  Bytes file(head.size() + stream.size());
  std::copy(head.begin(), head.end(), file.begin());
  std::copy(stream.begin(), stream.end(), file.begin() + 8);
  return file;
}

// A stream of `count` literals 'a', 'b', ...
Bytes Literals(std::size_t count) {
  Bytes stream;
  for (std::size_t i = 0; i < count; ++i) {
    // A flag byte of FFh marks the next eight items as literals, so the stream has one byte per
    // literal plus one per group begun: 48 literals give 48 + 6 = 54 bytes and 17 give 17 + 3 =
    // 20. The streamSize values written out in the cases below rest on this sum.
    if (i % 8 == 0) stream.push_back(0xFF);
    stream.push_back(static_cast<std::uint8_t>('a' + i % 26));
  }
  return stream;
}

// Turns a refusal into its problem code for comparison. If the file is accepted, ADD_FAILURE
// records that without leaving the function, and kFileAccess is returned because a value is
// needed; no refusal case expects that code, so the comparison fails as well.
ModuleProblem ProblemOfUnpacking(const Bytes& file) {
  try {
    UnpackModule(file);
  } catch (const ModuleError& error) {
    EXPECT_FALSE(std::string(error.what()).empty());
    return error.problem();
  }
  ADD_FAILURE() << "file was accepted";
  return ModuleProblem::kFileAccess;
}

TEST(ModuleHeader, ParsesLittleEndianWordsAndSerialisesThemBack) {
  // The eight bytes all differ, so a swapped byte or word shows up in the comparison.
  const std::array<std::uint8_t, 8> bytes = {0x34, 0x12, 0xAA, 0xBB, 0xFE, 0x7F, 0xCC, 0xDD};
  const ModuleHeader header = ParseModuleHeader(bytes);
  EXPECT_EQ(
      header,
      (ModuleHeader{.imageSize = 0x1234, .word2 = 0xBBAA, .streamSize = 0x7FFE, .word6 = 0xDDCC}));
  EXPECT_EQ(SerialiseModuleHeader(header), bytes);
}

struct BlockCase {
  std::uint16_t size;
  std::uint16_t paragraphs;
};

class ImageBlock : public ::testing::TestWithParam<BlockCase> {};

// The block is size / 16 + 1 paragraphs, so an exact multiple of 16 still gets one extra: 47 gives
// 2 + 1 = 3 and 48 gives 3 + 1 = 4. FFFFh gives 1000h paragraphs, which is 65536 bytes and no
// longer fits in 16 bits.
TEST_P(ImageBlock, HasOneParagraphMoreThanTheWholeParagraphs) {
  EXPECT_EQ(ImageBlockParagraphs(GetParam().size), GetParam().paragraphs);
  EXPECT_EQ(InputBlockParagraphs(GetParam().size), GetParam().paragraphs);
  EXPECT_EQ(ImageBlockBytes(GetParam().size), GetParam().paragraphs * 16U);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ImageBlock,
                         ::testing::Values(BlockCase{0, 1}, BlockCase{15, 1}, BlockCase{16, 2},
                                           BlockCase{32, 3}, BlockCase{47, 3}, BlockCase{48, 4},
                                           BlockCase{0x7FFE, 0x800}, BlockCase{0xFFFF, 0x1000}));

TEST(RingBlock, IsFourHundredFiveParagraphs) {
  EXPECT_EQ(kRingBlockParagraphs, 0x405);
  EXPECT_EQ(ParagraphsToBytes(kRingBlockParagraphs), 16464U);
  EXPECT_GE(ParagraphsToBytes(kRingBlockParagraphs), kRingSize);
}

class PackRoundTrip : public ::testing::TestWithParam<Bytes> {};

TEST_P(PackRoundTrip, UnpacksToTheImage) {
  const Bytes& image = GetParam();
  const Bytes file = PackModule(image);
  const ModuleHeader header = ParseModuleHeader(std::span(file).first<8>());
  EXPECT_EQ(header.imageSize, image.size());
  EXPECT_EQ(header.streamSize, file.size() - 8);
  EXPECT_EQ(header.word2, 0);
  EXPECT_EQ(header.word6, 0);
  EXPECT_EQ(UnpackModule(file), image);
}

// 47 and 48 lie on either side of a step in block size; 65535 is the largest image the 16-bit size
// word can hold.
INSTANTIATE_TEST_SUITE_P(Images, PackRoundTrip,
                         ::testing::Values(Bytes{}, Bytes{0x90}, Prose(47, 1), Prose(48, 2),
                                           Noise(1000, 3), Prose(65535, 4)));

TEST(PackModule, RefusesImagesAbove65535Bytes) {
  try {
    PackModule(Bytes(65536));
    FAIL() << "image was accepted";
  } catch (const ModuleError& error) {
    EXPECT_EQ(error.problem(), ModuleProblem::kImageTooLarge);
    EXPECT_NE(std::string(error.what()).find("65535"), std::string::npos);
  }
}

TEST(PackModule, RefusesStreamsAbove7FFEh) {
  // Noise does not compress: 40,000 bytes need a stream of about 45,000.
  try {
    // 40,000 is within the image limit, so the refusal has to come from the stream size.
    PackModule(Noise(40000, 9));
    FAIL() << "image was accepted";
  } catch (const ModuleError& error) {
    EXPECT_EQ(error.problem(), ModuleProblem::kStreamTooLarge);
  }
}

// Module files and the images they unpack to, at the edges of the stream and block.
TEST(UnpackModule, GivesTheImageTheFileHolds) {
  struct Case {
    const char* name;
    Bytes file;
    Bytes image;
  };
  Bytes trailing = PackModule(Prose(300, 5));
  // These bytes lie beyond the streamSize in the header, which stays as packed.
  trailing.insert(trailing.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  Bytes slack(47);  // imageSize 47: the block holds 48 bytes, and 48 decoded are accepted
  for (std::size_t i = 0; i < slack.size(); ++i) slack[i] = static_cast<std::uint8_t>('a' + i % 26);
  // The decode is bounded by the block, not by imageSize: an imageSize of 0 still has a block of
  // one paragraph, so 16 literals in 18 bytes fit and the image is empty. A stream of one byte is
  // a flag byte with no item behind it and yields nothing.
  const Case cases[] = {
      {"bytes after the stream are ignored", trailing, Prose(300, 5)},
      {"a stream filling the block's slack keeps imageSize bytes",
       ModuleFile({.imageSize = 47, .streamSize = 54}, Literals(48)), slack},
      {"what the stream does not reach is zero",
       ModuleFile({.imageSize = 4, .streamSize = 2}, Literals(1)), Bytes{'a', 0, 0, 0}},
      {"stream size 0 decodes to nothing", ModuleFile({.imageSize = 2, .streamSize = 0}, {}),
       Bytes{0, 0}},
      {"stream size 1 decodes to nothing", ModuleFile({.imageSize = 2, .streamSize = 1}, {0x01}),
       Bytes{0, 0}},
      {"a stream that fills the block exactly",
       ModuleFile({.imageSize = 0, .streamSize = 18}, Literals(16)), Bytes{}},
  };
  for (const auto& c : cases) EXPECT_EQ(UnpackModule(c.file), c.image) << c.name;
}

struct RefusalCase {
  std::string name;
  Bytes file;
  ModuleProblem problem;
};

class UnpackRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(UnpackRefusal, RefusesTheFile) {
  EXPECT_EQ(ProblemOfUnpacking(GetParam().file), GetParam().problem);
}

Bytes Padding(std::size_t count) {
  return Bytes(count, 0);
}

// Apart from StreamSizeFFFFh, which is also too short, each file breaks one rule. The 7FFFh case
// carries all the bytes it claims, so its length is right and its range is wrong. An imageSize of
// 0 or 15 gives a 16-byte block, which 17 literals or one reference of length 18 overrun.
INSTANTIATE_TEST_SUITE_P(
    Files, UnpackRefusal,
    ::testing::Values(
        RefusalCase{"Empty", {}, ModuleProblem::kTruncatedFile},
        RefusalCase{"ShorterThanHeader", Bytes(7), ModuleProblem::kTruncatedFile},
        RefusalCase{"StreamOneByteShort",
                    ModuleFile({.imageSize = 64, .streamSize = 10}, Padding(9)),
                    ModuleProblem::kTruncatedFile},
        RefusalCase{"StreamSize7FFFh",
                    ModuleFile({.imageSize = 64, .streamSize = 0x7FFF}, Padding(0x7FFF)),
                    ModuleProblem::kStreamSizeOutOfRange},
        RefusalCase{"StreamSizeFFFFh", ModuleFile({.imageSize = 64, .streamSize = 0xFFFF}, {}),
                    ModuleProblem::kStreamSizeOutOfRange},
        RefusalCase{"OneByteBeyondTheBlock",
                    ModuleFile({.imageSize = 0, .streamSize = 20}, Literals(17)),
                    ModuleProblem::kStreamOverrunsImageBlock},
        RefusalCase{"ReferenceRunsPastTheBlock",
                    ModuleFile({.imageSize = 15, .streamSize = 3}, {0x00, 0x00, 0x0F}),
                    ModuleProblem::kStreamOverrunsImageBlock}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) { return param.param.name; });

TEST(FindModuleProblem, ChecksRangeBeforeLength) {
  EXPECT_EQ(FindModuleProblem({.streamSize = 0x7FFE}, 8 + 0x7FFE), std::nullopt);
  EXPECT_EQ(FindModuleProblem({.streamSize = 0x7FFE}, 8 + 0x7FFD), ModuleProblem::kTruncatedFile);
  // A file size of 0 would also be truncated, so this result shows that the range is tested first.
  EXPECT_EQ(FindModuleProblem({.streamSize = 0x7FFF}, 0), ModuleProblem::kStreamSizeOutOfRange);
}

class ModuleFiles : public ::testing::Test {
 protected:
  void Write(const std::filesystem::path& path, const Bytes& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the code under test opens the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  Bytes Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  test::ScratchFolder scratch_;
  // Must stay declared after scratch_: members are initialised in declaration order, and this one
  // reads scratch_.
  const std::filesystem::path& dir_ = scratch_.path();
};

TEST_F(ModuleFiles, PackAndUnpackThroughFiles) {
  const Bytes image = Prose(5000, 8);
  Write(dir_ / "DRIVER.BIN", image);
  const ModuleSizes packed = PackModuleFile(dir_ / "DRIVER.BIN", dir_ / "MUSIC.INF");
  EXPECT_EQ(packed.imageSize, image.size());
  EXPECT_EQ(packed.streamSize + 8, std::filesystem::file_size(dir_ / "MUSIC.INF"));
  const ModuleSizes unpacked = UnpackModuleFile(dir_ / "MUSIC.INF", dir_ / "BACK.BIN");
  EXPECT_EQ(unpacked.imageSize, packed.imageSize);
  EXPECT_EQ(unpacked.streamSize, packed.streamSize);
  EXPECT_EQ(Read(dir_ / "BACK.BIN"), image);
}

TEST_F(ModuleFiles, RefusesAnImageFileAbove65535Bytes) {
  // A run of spaces compresses far below the stream limit, so the image size is what gets refused.
  Write(dir_ / "BIG.BIN", Bytes(70000, 0x20));
  try {
    PackModuleFile(dir_ / "BIG.BIN", dir_ / "MUSIC.INF");
    FAIL() << "image was accepted";
  } catch (const ModuleError& error) {
    EXPECT_EQ(error.problem(), ModuleProblem::kImageTooLarge);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "MUSIC.INF"));
}

TEST_F(ModuleFiles, MissingInputIsAFileAccessError) {
  try {
    UnpackModuleFile(dir_ / "NONE.INF", dir_ / "OUT.BIN");
    FAIL() << "missing file was accepted";
  } catch (const ModuleError& error) {
    EXPECT_EQ(error.problem(), ModuleProblem::kFileAccess);
    EXPECT_NE(std::string(error.what()).find("NONE.INF"), std::string::npos);
  }
}

}  // namespace
}  // namespace demopack::brio
