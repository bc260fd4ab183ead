// The resident copy: RemoveDriver, NoDriverEntry, vector 50h shared with other
// programs, and module files outside the format.

#include <gtest/gtest.h>

#include "brio_fixture.h"

namespace demopack::scenario {
namespace {

using brio::image::Message;

// Starts BRIO on an emulated DOS machine and checks the copy it leaves resident: how it is
// removed, how vector 50h is chained, and what a failed load leaves behind. A test typically
// starts BRIO, looks up the copy behind the vector, acts on it through far calls, interrupts or
// another start, and then compares the recorded driver calls, released blocks and arena contents.
// Those records accumulate state, so tests that act twice on one copy clear them in between. The
// load tests replace the module file or limit free memory and expect the same message and exit
// code for both kinds of failure.
class Residency : public BrioScenario {
 protected:
  // A handler of vector 50h outside the arena (in the ROM area) that records calls.
  FarPtr InstallHandler(std::string_view name) {
    const FarPtr at = machine.InstallRomGate(name);
    // The handler stores a copy of the registers and changes nothing, so a test can compare what
    // arrived with what it passed to the interrupt. It does not chain further.
    gates_.push_back(machine.RegisterGate(
        name, [this](Machine&, Registers& r, std::uint16_t) { handler_calls.push_back(r); }));
    return at;
  }
  void CallRemoveDriver(const ResidentCopy& copy) {
    Registers r;
    // The far call goes in with DS equal to the routine's own segment.
    r.ds = copy.remove_driver().segment;
    machine.FarCall(copy.remove_driver(), r);
  }

  std::vector<Registers> handler_calls;
};

TEST_F(Residency, RemoveDriverTwice) {
  ASSERT_EQ(StartDefault(), 0);
  auto copy = *CopyBehindVector();
  // Kept apart because copy is read again after the removal, when its image field is 0.
  const std::uint16_t image = copy.image;

  ClearRecords();
  CallRemoveDriver(copy);
  // The driver gets function 5 and then 1 while its image is still loaded; after that the image
  // block is the one block released.
  EXPECT_EQ(Functions(), (std::vector<std::uint16_t>{5, 1}));
  for (const auto& c : calls) EXPECT_EQ(c.code_segment, image);
  EXPECT_EQ(Released(), (std::vector<std::uint16_t>{image}));
  copy = CopyAt(copy.psp);
  EXPECT_EQ(copy.image, 0) << "the driver entry names NoDriverEntry again";
  EXPECT_TRUE(ArenaHolds({copy}));

  ClearRecords();
  // The copy's program block is still resident, so its RemoveDriver can be called again; with the
  // entry back on NoDriverEntry, no driver call is recorded and no block is released.
  CallRemoveDriver(copy);
  EXPECT_TRUE(calls.empty()) << "the second run reaches NoDriverEntry";
  EXPECT_TRUE(Released().empty());
  EXPECT_TRUE(ArenaHolds({copy}));

  // A later start still finds the copy and releases its environment and program block.
  ASSERT_EQ(Brio(" tune"), 0);
  // The list has no 5 and 1 in front, because the old copy no longer has a driver to stop.
  EXPECT_EQ(Functions(), (std::vector<std::uint16_t>{0, 3, 9, 10, 4}));
  const auto released = Released();
  // At least two, since the blocks of the new load are released after the old copy's environment
  // and program block. The assertion also guards the two index reads below.
  ASSERT_GE(released.size(), 2u);
  EXPECT_EQ(released[0], copy.environment);
  EXPECT_EQ(released[1], copy.psp);
  EXPECT_TRUE(ArenaHolds({*CopyBehindVector()}));
}

TEST_F(Residency, NoDriverEntryFailsEveryFunctionAndChangesNothing) {
  ASSERT_EQ(StartDefault(), 0);
  const auto copy = *CopyBehindVector();
  const auto before = dos.arena().Walk();
  // The first seven are the functions that BRIO calls in these tests; 2 and FFFFh stand for
  // numbers it does not use there.
  const std::uint16_t functions[] = {0, 1, 3, 4, 5, 9, 10, 2, 0xFFFF};
  for (std::uint16_t function : functions) {
    // A different value in each register exposes a swap as well as a change. BX carries the
    // function number, and the carry flag is the sole difference expected afterwards.
    Registers r;
    r.ax = 0x1111;
    r.bx = function;
    r.cx = 0x3333;
    r.dx = 0x4444;
    r.si = 0x5555;
    r.di = 0x6666;
    r.ds = 0x7777;
    r.es = 0x8888;
    Registers expected = r;
    expected.carry = true;
    machine.FarCall(copy.no_driver(), r);
    EXPECT_TRUE(r.carry) << function;
    EXPECT_TRUE(r.ax == expected.ax && r.bx == expected.bx && r.cx == expected.cx &&
                r.dx == expected.dx && r.si == expected.si && r.di == expected.di &&
                r.ds == expected.ds && r.es == expected.es)
        << "function " << function << ": registers changed";
  }
  EXPECT_EQ(dos.arena().Walk(), before);
}

TEST_F(Residency, InterruptFiftyReachesThePreviousHandler) {
  const FarPtr previous = InstallHandler("TESTPREV");
  // Set before the start, so that this is the handler the new marker finds in the vector and
  // keeps.
  machine.SetVector(kMarkerVector, previous);
  ASSERT_EQ(StartDefault(), 0);
  const auto copy = *CopyBehindVector();
  // The marker keeps the previous handler as a far pointer at offset 09h of its segment.
  EXPECT_EQ(machine.memory().ReadFarPtr(FarPtr{0x09, copy.marker_segment()}), previous);

  Registers r;
  r.ax = 0xA1A1;
  r.bx = 0xB2B2;
  r.cx = 0xC3C3;
  r.ds = 0x0D0D;
  r.carry = true;
  machine.Int(kMarkerVector, r);
  ASSERT_EQ(handler_calls.size(), 1u) << "the marker's far jump forwards";
  EXPECT_EQ(handler_calls[0].ax, 0xA1A1);
  EXPECT_EQ(handler_calls[0].bx, 0xB2B2);
  EXPECT_EQ(handler_calls[0].cx, 0xC3C3);
  EXPECT_EQ(handler_calls[0].ds, 0x0D0D);
  EXPECT_TRUE(handler_calls[0].carry) << "no flag changed on the way";

  // Removal puts the handler back into the vector.
  shell->SetVariable("ORPHEA", "");
  // With ORPHEA empty the start ends with code 1, yet the resident copy is gone afterwards and the
  // vector is restored.
  EXPECT_EQ(Brio(" tune"), 1);
  EXPECT_EQ(machine.Vector(kMarkerVector), previous);
  EXPECT_TRUE(ArenaHolds({}));
}

TEST_F(Residency, ACopyHiddenBehindAnotherHandlerStays) {
  ASSERT_EQ(StartDefault(), 0);
  const auto hidden = *CopyBehindVector();
  const FarPtr hook = InstallHandler("TESTHOOK");
  // From here the vector no longer leads to the first copy's marker, so the next start cannot find
  // that copy and loads a second one beside it.
  machine.SetVector(kMarkerVector, hook);

  ASSERT_EQ(Brio(" other"), 0);
  EXPECT_EQ(Functions(), (std::vector<std::uint16_t>{0, 3, 9, 10, 4}))
      << "the hidden copy's driver gets no stop or shut down";
  EXPECT_TRUE(Released().size() == 2u) << "only the new load's ring and input blocks";
  const auto fresh = *CopyBehindVector();
  EXPECT_NE(fresh.psp, hidden.psp);
  EXPECT_EQ(machine.memory().ReadFarPtr(FarPtr{0x09, fresh.marker_segment()}), hook)
      << "the new marker chains to the other handler";
  EXPECT_EQ(CopyAt(hidden.psp).image, hidden.image) << "the hidden driver is still loaded";
  EXPECT_TRUE(ArenaHolds({hidden, fresh}));

  Registers r;
  r.ax = 0x5050;
  // The call enters the new marker and is passed on to the hook, where it ends, since the hook
  // does not forward to the hidden copy.
  machine.Int(kMarkerVector, r);
  ASSERT_EQ(handler_calls.size(), 1u);
  EXPECT_EQ(handler_calls[0].ax, 0x5050);
}

// Module files outside the format are refused like a missing one, and BRIO releases
// every block it took for the load.
struct ModuleCase {
  // Also serves as the test name suffix, for which GoogleTest accepts letters, digits and
  // underscores.
  const char* label;
  std::vector<std::uint8_t> file;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ModuleCase. A failure then shows the label instead of a dump of the object.
void PrintTo(const ModuleCase& c, std::ostream* os) {
  *os << c.label;
}

// Overwrites the 16-bit word at byte offset at, low byte first; offset 0 is the image size and 4
// the stream size. The file comes in by value, so the caller's copy is unchanged, and it must hold
// at least at + 2 bytes.
std::vector<std::uint8_t> WithHeaderWord(std::vector<std::uint8_t> file, std::size_t at,
                                         std::uint16_t v) {
  file[at] = static_cast<std::uint8_t>(v);
  file[at + 1] = static_cast<std::uint8_t>(v >> 8);
  return file;
}

std::vector<ModuleCase> BadModules() {
  const auto good = brio::PackModule(TestDriverImage());
  std::vector<ModuleCase> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"short_header", std::vector<std::uint8_t>(good.begin(), good.begin() + 5)});
  cases.push_back({"header_only", std::vector<std::uint8_t>(good.begin(), good.begin() + 8)});
  cases.push_back({"one_byte_short", std::vector<std::uint8_t>(good.begin(), good.end() - 1)});
  auto huge = WithHeaderWord(good, 4, 0x7FFF);
  // Padded to the claimed length, so the file is not truncated and the stream size is what is out
  // of range.
  huge.resize(8 + 0x7FFF, 0xFF);
  cases.push_back({"stream_7fff", huge});
  auto huger = WithHeaderWord(good, 4, 0xFFFF);
  huger.resize(8 + 0xFFFF, 0xFF);
  cases.push_back({"stream_ffff", huger});
  // An image size of 16 gives a block of two paragraphs, 32 bytes, while the stream still decodes
  // to the whole test driver.
  cases.push_back({"decodes_past_block", WithHeaderWord(good, 0, 16)});
  return cases;
}

// BrioScenario is already a GoogleTest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class BadModule : public BrioScenario, public ::testing::WithParamInterface<ModuleCase> {};

TEST_P(BadModule, IsRefusedAndLeavesNothing) {
  WriteFile("SOUND/MUSIC.INF", GetParam().file);
  // The failing start waits for a key after its message, so one has to be queued beforehand.
  machine.PushKey(kAnyKey);
  EXPECT_EQ(StartDefault(), 1);
  EXPECT_EQ(console, MessageBytes(Message::kNoDriver));
  EXPECT_TRUE(KeyWasConsumed());
  EXPECT_TRUE(calls.empty()) << "only NoDriverEntry answers";
  // Every block BRIO allocated it released itself.
  std::multiset<std::uint16_t> allocated, released;
  for (const auto& a : DosCallsOf(0x48)) {
    // DOS function 48h returns the segment in AX on success; with carry set, AX holds an error
    // code instead.
    if (!a.out.carry) allocated.insert(a.out.ax);
  }
  for (auto s : Released()) released.insert(s);
  EXPECT_EQ(allocated, released);
  EXPECT_EQ(dos.open_files(), 0u);
  EXPECT_EQ(machine.Vector(kMarkerVector), original_vector50);
  EXPECT_TRUE(ArenaHolds({}));
}

INSTANTIATE_TEST_SUITE_P(Files, BadModule, ::testing::ValuesIn(BadModules()),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(BrioScenario, LongestStreamIsAccepted) {
  // 7FFEh bytes of literal groups; the decoded image starts with the test driver.
  auto image = TestDriverImage();
  std::vector<std::uint8_t> stream;
  std::size_t next = 0;
  while (stream.size() < 0x7FFE) {
    stream.push_back(0xFF);
    // The size is tested here too because the last group is cut short: 7FFEh is 32,766 = 3,640
    // groups of 9 bytes plus 6, so it ends with a flag byte and five literals. That makes next
    // 3,640 * 8 + 5 = 29,125.
    for (int i = 0; i < 8 && stream.size() < 0x7FFE; ++i) {
      // Beyond the driver, a byte holds the low eight bits of its own index, which lets the final
      // check recognise the last byte of the image: index 29,124 is 71C4h, so C4h.
      stream.push_back(next < image.size() ? image[next] : static_cast<std::uint8_t>(next));
      ++next;
    }
  }
  const auto image_size = static_cast<std::uint16_t>(next);
  std::vector<std::uint8_t> file = {static_cast<std::uint8_t>(image_size),
                                    static_cast<std::uint8_t>(image_size >> 8),
                                    0,
                                    0,
                                    0xFE,
                                    0x7F,
                                    0,
                                    0};
  file.insert(file.end(), stream.begin(), stream.end());
  WriteFile("SOUND/MUSIC.INF", file);
  ASSERT_EQ(StartDefault(), 0) << console;
  const auto copy = *CopyBehindVector();
  EXPECT_EQ(dos.arena().BlockAt(copy.image)->size, brio::ImageBlockParagraphs(image_size));
  EXPECT_EQ(machine.memory().Read8(
                Memory::Linear(copy.image, static_cast<std::uint16_t>(image_size - 1))),
            static_cast<std::uint8_t>(image_size - 1));
  EXPECT_TRUE(ArenaHolds({copy}));
}

}  // namespace
}  // namespace demopack::scenario

namespace demopack::scenario {
namespace {

// Too little memory for one of the three load blocks: the load fails like a missing
// file, and every block obtained before is released again.
TEST_F(BrioScenario, LoadBlocksThatDoNotFitAreRefused) {
  ASSERT_EQ(StartDefault(), 0);
  const auto copy = *CopyBehindVector();
  // The size is measured on a real copy, which is then removed so that the cases start from an
  // empty arena.
  const std::uint16_t env_paragraphs = dos.arena().BlockAt(copy.environment)->size;
  shell->SetVariable("ORPHEA", "");
  ASSERT_EQ(Brio(" x"), 1);
  ASSERT_TRUE(ArenaHolds({}));
  shell->SetVariable("ORPHEA", kOrphea);

  const auto packed = brio::PackModule(TestDriverImage());
  const auto image = brio::ImageBlockParagraphs(kTestImageBytes);
  const auto input =
      brio::InputBlockParagraphs(static_cast<std::uint16_t>(packed[4] | (packed[5] << 8)));
  const std::uint16_t ring = 0x405;
  // A block costs one more paragraph for its arena header, hence the + 1 terms. The first three
  // cases leave the named block exactly one paragraph short, and granted counts the blocks
  // obtained before it. The case that succeeds comes last because it leaves a copy resident.
  const struct {
    const char* label;
    int left;  // paragraphs free after BRIO's shrink
    std::size_t granted;
  } cases[] = {
      {"image", image - 1, 0},
      {"ring", image + 1 + ring - 1, 1},
      {"input", image + 1 + ring + 1 + input - 1, 2},
      {"all fit", image + 1 + ring + 1 + input, 3},
  };
  auto& arena = dos.arena();
  for (const auto& c : cases) {
    const std::uint16_t free_now = arena.LargestFree();
    // The 2 covers the arena headers that follow the environment block and the shrunk program
    // block.
    const int wanted = c.left + env_paragraphs + brio::image::ResidentParagraphs() + 2;
    const auto hog =
        arena.Allocate(static_cast<std::uint16_t>(free_now - wanted - 1), shell->psp());
    ASSERT_TRUE(hog.ok()) << c.label;
    machine.PushKey(kAnyKey);
    const int code = Brio(" tune");
    std::multiset<std::uint16_t> allocated, released;
    for (const auto& a : DosCallsOf(0x48)) {
      if (!a.out.carry) allocated.insert(a.out.ax);
    }
    for (auto s : Released()) released.insert(s);
    EXPECT_EQ(allocated.size(), c.granted) << c.label;
    if (c.granted < 3) {
      EXPECT_EQ(code, 1) << c.label;
      EXPECT_EQ(console, MessageBytes(brio::image::Message::kNoDriver)) << c.label;
      EXPECT_TRUE(KeyWasConsumed()) << c.label;
      EXPECT_TRUE(calls.empty()) << c.label;
      EXPECT_EQ(allocated, released) << c.label;
      EXPECT_EQ(dos.open_files(), 0u) << c.label;
      // Released before the check, which expects an arena without the hog, and before the next
      // case measures the free memory again.
      arena.Release(hog.segment);
      EXPECT_TRUE(ArenaHolds({})) << c.label;
    } else {
      EXPECT_EQ(code, 0) << c.label << console;
      // A successful start leaves the queued key alone, so the test can still take it here.
      EXPECT_EQ(machine.WaitKey(), kAnyKey);
      arena.Release(hog.segment);
      EXPECT_TRUE(ArenaHolds({*CopyBehindVector()})) << c.label;
    }
  }
}

}  // namespace
}  // namespace demopack::scenario
