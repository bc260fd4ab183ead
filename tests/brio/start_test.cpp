// BRIO's successful start and its replacement by a second start.

#include <gtest/gtest.h>

#include "brio_fixture.h"
#include "testing/brio_cases.h"

namespace demopack::scenario {
namespace {

using brio::image::ResidentParagraphs;

class Start : public BrioScenario {};

TEST_F(Start, FirstStartCallsTheDriverInOrderAndStaysResident) {
  machine.PushKey(kAnyKey);
  const int code = StartDefault();

  EXPECT_EQ(code, 0);
  EXPECT_EQ(console, "") << "success prints nothing";
  EXPECT_EQ(dos.last_return_code(), 0x0300) << "terminated and stayed resident";
  EXPECT_EQ(machine.WaitKey(), kAnyKey) << "no key wait on success";

  ASSERT_EQ(Functions(), (std::vector<std::uint16_t>{0, 3, 9, 10, 4}));
  const auto copy = CopyBehindVector();
  ASSERT_TRUE(copy.has_value());
  for (const auto& c : calls) {
    EXPECT_EQ(c.code_segment, copy->image) << "function " << c.function;
    EXPECT_EQ(c.vector50, original_vector50) << "marker installed only after function 4";
    EXPECT_TRUE(c.interrupts_enabled) << "function " << c.function;
  }

  const auto& init = calls[0].regs;
  EXPECT_EQ(init.ax, 12) << "irq";
  EXPECT_EQ(init.cx, 3) << "irq2";
  EXPECT_EQ(init.dx, 0x230) << "port";
  EXPECT_EQ(init.si, 3) << "dma";
  EXPECT_EQ(init.di, 4) << "dma2";

  EXPECT_EQ(calls[1].tune_name, "tune.MOD");
  EXPECT_EQ(calls[1].regs.cx, copy->seg()) << "the name lies in BRIO's own image";

  for (int i : {2, 3}) {
    EXPECT_EQ(calls[i].regs.cx, i == 2 ? 1 : 3);
    EXPECT_EQ(calls[i].regs.si, copy->seg()) << "control block at offset 0 of the image";
    EXPECT_EQ(calls[i].regs.di, 0);
  }
  // Before function 9 the control block is untouched; selector and option come
  // between 9 and 10.
  EXPECT_EQ(calls[2].control_block[sound_abi::offset::kSelector], 0);
  EXPECT_EQ(calls[3].control_block[sound_abi::offset::kSelector], 100);
  EXPECT_EQ(calls[3].control_block[sound_abi::offset::kOption], 0);
}

TEST_F(Start, MarkerAndResidentLayout) {
  ASSERT_EQ(StartDefault(), 0);
  const auto copy = CopyBehindVector();
  ASSERT_TRUE(copy.has_value());
  const Memory& mem = machine.memory();

  // Vector 50h names the marker at offset 0 of its own segment.
  const FarPtr vector = machine.Vector(kMarkerVector);
  EXPECT_EQ(vector, (FarPtr{0, copy->marker_segment()}));
  EXPECT_EQ(mem.ReadVector(vector.Linear(), 5),
            (std::vector<std::uint8_t>{0x2E, 0xFF, 0x2E, 0x09, 0x00}));
  EXPECT_EQ(mem.ReadFarPtr(vector + 0x09), original_vector50);
  EXPECT_EQ(mem.ReadFarPtr(vector + 0x0D), copy->remove_driver());
  EXPECT_EQ(machine.GateNameAt(copy->remove_driver()), "BRIO.RMDRV");
  EXPECT_EQ(mem.Read16(vector + 0x11), copy->psp);

  // Resident size: the PSP, the whole image rounded up, two more paragraphs.
  const auto image_paragraphs = (brio::image::LoadImage().size() + 15) / 16;
  EXPECT_EQ(ResidentParagraphs(), 16 + image_paragraphs + 2);
  const auto block = dos.arena().BlockAt(copy->psp);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->size, ResidentParagraphs());
  EXPECT_EQ(block->name, "BRIO");

  // The driver entry names the image block, which holds the decoded test driver.
  ASSERT_NE(copy->image, 0);
  const auto image = TestDriverImage();
  const auto image_block = dos.arena().BlockAt(copy->image);
  ASSERT_TRUE(image_block.has_value());
  EXPECT_EQ(image_block->size,
            brio::ImageBlockParagraphs(static_cast<std::uint16_t>(image.size())));
  EXPECT_EQ(mem.ReadVector(Memory::Linear(copy->image, 0), 12),
            std::vector<std::uint8_t>(image.begin(), image.begin() + 12));

  // The control block's selector and option, and the channel records.
  sound_abi::ControlBlockView layout(const_cast<Memory&>(mem), copy->seg());
  EXPECT_EQ(layout.selector(), 100);
  EXPECT_EQ(layout.option(), 0);
  EXPECT_EQ(layout.channel_table(), (FarPtr{kRecordsAt, copy->image}));
  const std::uint8_t pans[4] = {3, 12, 12, 3};
  for (int i = 0; i < 4; ++i) {
    const FarPtr record = sound_abi::ChannelRecord(layout.channel_table(), i);
    EXPECT_EQ(mem.Read8(record + 0x2F), pans[i]) << "pan of channel " << i;
    EXPECT_EQ(mem.Read8(record + 0x2C), 100) << "level of channel " << i;
    for (std::uint16_t b = 0; b < 54; ++b) {
      if (b == 0x2C || b == 0x2F) continue;
      ASSERT_EQ(mem.Read8(record + b), kCanary) << "record " << i << " byte " << b;
    }
  }
  EXPECT_EQ(dos.open_files(), 0u) << "MUSIC.INF and BRIO.INF are closed";
  EXPECT_TRUE(ArenaHolds({*copy}));
}

TEST_F(Start, ModuleLoadUsesImageRingAndInputBlocks) {
  ASSERT_EQ(StartDefault(), 0);
  const auto copy = CopyBehindVector();
  ASSERT_TRUE(copy.has_value());
  const auto packed = brio::PackModule(TestDriverImage());
  const auto stream_size = static_cast<std::uint16_t>(packed[4] | (packed[5] << 8));

  const auto allocations = DosCallsOf(0x48);
  ASSERT_EQ(allocations.size(), 3u);
  EXPECT_EQ(allocations[0].in.bx, brio::ImageBlockParagraphs(kTestImageBytes));
  EXPECT_EQ(allocations[1].in.bx, 0x405);
  EXPECT_EQ(allocations[2].in.bx, brio::InputBlockParagraphs(stream_size));
  EXPECT_EQ(allocations[0].out.ax, copy->image);
  // The ring, then the input block are released; the image stays.
  EXPECT_EQ(Released(), (std::vector<std::uint16_t>{allocations[1].out.ax, allocations[2].out.ax}));

  // The early shrink to the resident size comes first of all.
  ASSERT_FALSE(dos_calls.empty());
  EXPECT_EQ(dos_calls.front().ah, 0x4A);
  EXPECT_EQ(dos_calls.front().in.es, copy->psp);
  EXPECT_EQ(dos_calls.front().in.bx, ResidentParagraphs());
  const auto stay = DosCallsOf(0x31);
  ASSERT_EQ(stay.size(), 1u);
  EXPECT_EQ(stay[0].in.dx, ResidentParagraphs());
  EXPECT_EQ(stay[0].in.al(), 0);
}

TEST_F(Start, TuneNamesFromTheTail) {
  shell->SetVariable("ORPHEA", kOrphea);
  for (const auto& c : brio_cases::TailCases()) {
    machine.PushKey(kAnyKey);
    const int code = BrioWithTail(c.tail);
    // A running copy is replaced each time: 5, 1 of the old one, then the new start.
    auto f = Functions();
    const std::size_t first = f.size() >= 2 && f[0] == sound_abi::kStopPlayback ? 2 : 0;
    if (c.name) {
      EXPECT_EQ(code, 0) << c.label << ": " << console;
      ASSERT_GT(f.size(), first + 1) << c.label;
      ASSERT_EQ(f[first + 1], sound_abi::kLoadTune) << c.label;
      EXPECT_EQ(calls[first + 1].tune_name, *c.name) << c.label;
      EXPECT_EQ(machine.WaitKey(), kAnyKey) << c.label << ": no key wait";
      EXPECT_TRUE(ArenaHolds({*CopyBehindVector()})) << c.label;
    } else {
      EXPECT_EQ(code, 1) << c.label;
      EXPECT_EQ(console, MessageBytes(brio::image::Message::kUsage)) << c.label;
      EXPECT_TRUE(KeyWasConsumed()) << c.label;
      EXPECT_EQ(std::count(f.begin(), f.end(), sound_abi::kLoadTune), 0) << c.label;
      EXPECT_TRUE(ArenaHolds({})) << c.label;
    }
  }
}

TEST_F(Start, SecondStartReplacesTheFirst) {
  ASSERT_EQ(StartDefault(), 0);
  const auto first = CopyBehindVector();
  ASSERT_TRUE(first.has_value());
  const auto blocks_with_first = dos.arena().Walk();

  ASSERT_EQ(Brio(" other"), 0);
  EXPECT_EQ(console, "");
  const auto second = CopyBehindVector();
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->psp, first->psp);

  // The first copy's driver is stopped and shut down before the new driver's init.
  ASSERT_EQ(Functions(), (std::vector<std::uint16_t>{5, 1, 0, 3, 9, 10, 4}));
  EXPECT_EQ(calls[0].code_segment, first->image);
  EXPECT_EQ(calls[1].code_segment, first->image);
  EXPECT_EQ(calls[0].vector50, (FarPtr{0, first->marker_segment()}));
  // By the new init the vector is back at its original value.
  EXPECT_EQ(calls[2].vector50, original_vector50);
  for (std::size_t i = 2; i < calls.size(); ++i) EXPECT_EQ(calls[i].code_segment, second->image);

  // Releases: the old image (by its RemoveDriver), environment, program block, then
  // the new load's ring and input blocks.
  const auto released = Released();
  ASSERT_GE(released.size(), 3u);
  EXPECT_EQ(released[0], first->image);
  EXPECT_EQ(released[1], first->environment);
  EXPECT_EQ(released[2], first->psp);
  EXPECT_EQ(released.size(), 5u);
  // Between the two releases the old PSP's environment word was cleared.
  const auto program_release = DosCallsOf(0x49)[2];
  EXPECT_EQ(program_release.in.es, first->psp);
  EXPECT_EQ(program_release.block_word_2c, 0) << "the old copy's environment word is cleared";

  // The new marker holds the original vector.
  EXPECT_EQ(machine.memory().ReadFarPtr(FarPtr{0x09, second->marker_segment()}), original_vector50);
  EXPECT_TRUE(ArenaHolds({*second}));
  // As many blocks in use as with the first copy alone.
  const auto used = [](const std::vector<ArenaBlock>& blocks) {
    std::size_t n = 0;
    for (const auto& b : blocks) n += b.is_free() ? 0 : 1;
    return n;
  };
  EXPECT_EQ(used(dos.arena().Walk()), used(blocks_with_first));
}

TEST_F(Start, MemListsTheResidentBlocks) {
  ASSERT_EQ(StartDefault(), 0);
  const auto copy = CopyBehindVector();
  ASSERT_TRUE(copy.has_value());
  console.clear();
  shell->RunLine("MEM");
  auto line_of = [&](std::uint16_t segment) {
    char head[24];
    std::snprintf(head, sizeof head, "\r\n  %04Xh  ", static_cast<unsigned>(segment));
    const auto at = console.find(head);
    if (at == std::string::npos) return std::string();
    return console.substr(at + 2, console.find("\r\n", at + 2) - at - 2);
  };
  char owner[8];
  std::snprintf(owner, sizeof owner, "%04Xh", static_cast<unsigned>(copy->psp));
  const struct {
    std::uint16_t segment;
    std::string type;
  } expected[] = {
      {copy->psp, "program"}, {copy->environment, "environment"}, {copy->image, "data"}};
  for (const auto& e : expected) {
    const auto line = line_of(e.segment);
    EXPECT_NE(line.find("BRIO"), std::string::npos) << "[" << line << "]";
    EXPECT_NE(line.find(owner), std::string::npos) << "[" << line << "]";
    EXPECT_NE(line.find(e.type), std::string::npos) << "[" << line << "]";
  }
  // Removed again, MEM shows no BRIO.
  shell->SetVariable("ORPHEA", "");
  Brio(" x");
  console.clear();
  shell->RunLine("MEM");
  EXPECT_EQ(console.find("BRIO"), std::string::npos) << console;
}

}  // namespace
}  // namespace demopack::scenario
