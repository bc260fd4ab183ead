// Every failure of BRIO: its message, the key wait, the driver removal, return code 1,
// nothing left resident, and an earlier copy gone.

#include <gtest/gtest.h>

#include <algorithm>

#include "brio_fixture.h"
#include "testing/brio_cases.h"

namespace demopack::scenario {
namespace {

using brio::image::Message;

enum class Prep { kNone, kOrpheaMissing, kOrpheaLowerCase, kNoModule, kInitFails, kLoadFails };

struct FailureCase {
  const char* label;
  Prep setup;
  std::string tail;
  Message message;
  std::vector<std::uint16_t> functions;  // the calls the new start makes
  bool module_loaded;                    // RemoveDriver releases the image
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.label;
}

class Failure : public BrioScenario,
                public ::testing::WithParamInterface<std::tuple<FailureCase, bool>> {
 protected:
  void Prepare(Prep setup) {
    shell->SetVariable("ORPHEA", kOrphea);
    switch (setup) {
      case Prep::kOrpheaMissing:
        shell->SetVariable("ORPHEA", "");
        break;
      case Prep::kOrpheaLowerCase: {
        // SET upper-cases names, so the entry goes into the block directly.
        shell->SetVariable("ORPHEA", "");
        shell->SetVariable("ZZZZZZ", kOrphea);
        const std::uint16_t env = shell->environment_segment();
        const auto bytes = machine.memory().ReadVector(Memory::Linear(env, 0), 256);
        const std::string text(bytes.begin(), bytes.end());
        const auto at = text.find("ZZZZZZ=");
        ASSERT_NE(at, std::string::npos);
        for (std::size_t i = 0; i < 6; ++i) {
          machine.memory().Write8(Memory::Linear(env, static_cast<std::uint16_t>(at + i)),
                                  static_cast<std::uint8_t>("orphea"[i]));
        }
        ASSERT_EQ(shell->Variable("ORPHEA"), std::nullopt);
        break;
      }
      case Prep::kNoModule:
        RemoveFile("SOUND/MUSIC.INF");
        break;
      case Prep::kInitFails:
        init_fails = true;
        break;
      case Prep::kLoadFails:
        load_fails = true;
        break;
      case Prep::kNone:
        break;
    }
  }
};

TEST_P(Failure, MessageKeyRemovalAndReturnCode) {
  const auto& [c, copy_resident] = GetParam();
  std::optional<ResidentCopy> earlier;
  if (copy_resident) {
    ASSERT_EQ(StartDefault(), 0);
    earlier = CopyBehindVector();
    ASSERT_TRUE(earlier.has_value());
  }
  Prepare(c.setup);
  machine.PushKey(kAnyKey);
  const int code = Brio(c.tail);

  EXPECT_EQ(console, MessageBytes(c.message));
  EXPECT_TRUE(KeyWasConsumed()) << "one key is awaited";
  EXPECT_EQ(code, 1) << "failures end with return code 1";
  EXPECT_EQ(dos.last_return_code(), 0x0001) << "a normal exit, not resident";

  auto functions = c.functions;
  if (copy_resident) functions.insert(functions.begin(), {5, 1});
  EXPECT_EQ(Functions(), functions);

  // What BRIO released itself: the earlier copy, then the image its RemoveDriver
  // freed (when a module was loaded).
  std::vector<std::uint16_t> released;
  if (copy_resident) released = {earlier->image, earlier->environment, earlier->psp};
  if (c.module_loaded) {
    // ring and input of the load, then the image after functions 5 and 1
    const auto allocations = DosCallsOf(0x48);
    ASSERT_EQ(allocations.size(), 3u);
    released.insert(released.end(),
                    {allocations[1].out.ax, allocations[2].out.ax, allocations[0].out.ax});
    const std::size_t n = calls.size();
    ASSERT_GE(n, 2u);
    EXPECT_EQ(calls[n - 1].code_segment, allocations[0].out.ax);
  }
  EXPECT_EQ(Released(), released);

  // The failure exit: the message, one key wait, functions 5 then 1 of the loaded
  // driver (NoDriverEntry answers them when none is loaded), the release of its image,
  // and only then the exit.
  std::vector<std::string> exit_steps = {"print", "key"};
  if (c.module_loaded) {
    exit_steps.insert(exit_steps.end(),
                      {"driver 5", "driver 1", "release " + Hex(DosCallsOf(0x48).at(0).out.ax)});
  }
  exit_steps.push_back("exit");
  const auto print = std::find(steps.begin(), steps.end(), "print");
  EXPECT_EQ(std::vector<std::string>(print, steps.end()), exit_steps);

  EXPECT_EQ(machine.Vector(kMarkerVector), original_vector50) << "no marker, earlier copy unhooked";
  EXPECT_FALSE(CopyBehindVector().has_value());
  EXPECT_EQ(dos.open_files(), 0u);
  EXPECT_TRUE(ArenaHolds({}));
}

const FailureCase kFailures[] = {
    {"orphea_missing", Prep::kOrpheaMissing, " tune", Message::kNoOrphea, {}, false},
    {"orphea_lower_case", Prep::kOrpheaLowerCase, " tune", Message::kNoOrphea, {}, false},
    {"no_module", Prep::kNoModule, " tune", Message::kNoDriver, {}, false},
    {"init_fails", Prep::kInitFails, " tune", Message::kNoCard, {0, 5, 1}, true},
    {"empty_tail", Prep::kNone, "", Message::kUsage, {0, 5, 1}, true},
    {"blank_tail", Prep::kNone, "    ", Message::kUsage, {0, 5, 1}, true},
    {"load_fails", Prep::kLoadFails, " nosuch", Message::kTuneNotFound, {0, 3, 5, 1}, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, Failure,
                         ::testing::Combine(::testing::ValuesIn(kFailures), ::testing::Bool()),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).label) +
                                  (std::get<1>(p.param) ? "_with_copy" : "_alone");
                         });

TEST_F(BrioScenario, MessagesAsPrinted) {
  // The exact bytes, CR LF included, the "$" not printed.
  EXPECT_EQ(MessageBytes(Message::kNoOrphea),
            "The environment variable ORPHEA was not found.  Please add it to your\r\n"
            "AUTOEXEC.BAT file.  Please read ORPHEA.DOC for more information.\r\n");
  EXPECT_EQ(MessageBytes(Message::kNoCard), "Could not detect a Gravis Ultrasound card.\r\n");
  EXPECT_EQ(MessageBytes(Message::kUsage), "Usage: BRIO filename.mod\r\n");
  EXPECT_EQ(MessageBytes(Message::kTuneNotFound),
            "File not found and uninstalled from memory.\r\n");
  EXPECT_EQ(MessageBytes(Message::kIllegalVariable), "Illegal environment variable.\r\n");
  EXPECT_EQ(MessageBytes(Message::kNoDriver), "Sound driver not found.\r\n");
}

// Illegal values are refused before anything is opened or loaded; legal ones reach
// the driver's init as its registers. (The illegal ones run first, with no copy
// resident that they would remove.)
TEST_F(BrioScenario, SettingsFromTheEnvironment) {
  auto cases = brio_cases::SettingsCases();
  std::stable_partition(cases.begin(), cases.end(), [](const auto& c) { return !c.legal; });
  for (const auto& c : cases) {
    shell->SetVariable("ORPHEA", c.value);
    machine.PushKey(kAnyKey);
    const int code = Brio(" tune");
    if (!c.legal) {
      EXPECT_EQ(code, 1) << c.value;
      EXPECT_EQ(console, MessageBytes(Message::kIllegalVariable)) << c.value;
      EXPECT_TRUE(KeyWasConsumed()) << c.value;
      EXPECT_TRUE(calls.empty()) << c.value;
      EXPECT_TRUE(DosCallsOf(0x3D).empty()) << c.value << ": no file is opened";
      EXPECT_TRUE(Released().empty()) << c.value;
      EXPECT_TRUE(ArenaHolds({})) << c.value;
      continue;
    }
    ASSERT_EQ(code, 0) << c.value << ": " << console;
    EXPECT_EQ(machine.WaitKey(), kAnyKey) << c.value;
    const auto init = std::find_if(calls.begin(), calls.end(), [](const DriverCall& d) {
      return d.function == sound_abi::kInit;
    });
    ASSERT_NE(init, calls.end()) << c.value;
    const auto& r = init->regs;
    EXPECT_EQ(r.ax, c.settings.irq) << c.value;
    EXPECT_EQ(r.cx, c.settings.irq2) << c.value;
    EXPECT_EQ(r.dx, c.settings.port) << c.value;
    EXPECT_EQ(r.si, c.settings.dma) << c.value;
    EXPECT_EQ(r.di, c.settings.dma2) << c.value;
    EXPECT_TRUE(ArenaHolds({*CopyBehindVector()})) << c.value;
  }
}

TEST_F(BrioScenario, ModuleAndSettingsPathsFollowTheDirectory) {
  // C:\SOUND\ with the file names put behind the backslash.
  shell->SetVariable("ORPHEA", kOrphea);
  ASSERT_EQ(Brio(" tune"), 0);
  const auto opens = DosCallsOf(0x3D);
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].path, "C:\\SOUND\\MUSIC.INF");
  EXPECT_EQ(opens[1].path, "C:\\SOUND\\BRIO.INF");
  EXPECT_EQ(opens[0].in.al(), 0);
  EXPECT_EQ(opens[1].in.al(), 0);

  // An empty directory looks in the root.
  WriteFile("MUSIC.INF", brio::PackModule(TestDriverImage()));
  shell->SetVariable("ORPHEA", "3623400,");
  ASSERT_EQ(Brio(" tune"), 0) << console;
  const auto root_opens = DosCallsOf(0x3D);
  ASSERT_EQ(root_opens.size(), 2u);
  EXPECT_EQ(root_opens[0].path, "\\MUSIC.INF");
}

}  // namespace
}  // namespace demopack::scenario

namespace demopack::scenario {
namespace {

TEST_F(BrioScenario, OnlyEightyCharactersOfTheSettingsCount) {
  // 80 characters that name C:\SOUND through "." components, then a part that would
  // lead nowhere if it were taken.
  std::string value = std::string(kOrphea);
  while (value.size() < 80) value += "\\.";
  ASSERT_EQ(value.size(), 80u);
  const std::string first80 = value;
  value += "\\NOWHERE";
  shell->SetVariable("ORPHEA", value);
  ASSERT_EQ(Brio(" tune"), 0) << console;
  const auto opens = DosCallsOf(0x3D);
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].path, first80.substr(8) + "\\MUSIC.INF");
  EXPECT_EQ(opens[1].path, first80.substr(8) + "\\BRIO.INF");
}

}  // namespace
}  // namespace demopack::scenario
