// The skip key during BRIO's start: the real BRIO with the real driver and card, a
// break requested at every stage of its start (after each DOS call and at the key
// wait), and the machine left whole each time.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sound_fixture.h"

namespace demopack::sound_test {
namespace {

// What a start of BRIO leaves behind that must add up.
struct MachineState {
  std::vector<ArenaBlock> blocks;
  FarPtr vector50;
  std::size_t open_files = 0;
  std::size_t driver_instances = 0;
  bool interrupts_enabled = true;
  friend bool operator==(const MachineState&, const MachineState&) = default;
};

std::string Describe(const MachineState& s) {
  std::ostringstream text;
  text << std::hex << "vector 50h " << s.vector50.segment << ":" << s.vector50.offset << ", files "
       << s.open_files << ", instances " << s.driver_instances
       << (s.interrupts_enabled ? "" : ", interrupts off") << ", blocks";
  for (const auto& b : s.blocks) text << " " << b.segment << "/" << b.size << "/" << b.owner;
  return text.str();
}

class BrioBreak : public SoundScenario {
 protected:
  BrioBreak() { WriteFile("TUNES/TINY.MOD", OneChannelTune(0)); }

  MachineState State() {
    return {dos->arena().Walk(), machine->Vector(0x50), dos->open_files(), driver->live_instances(),
            machine->interrupts_enabled()};
  }

  // A fresh machine whose DOS calls (int 21h) and key waits (int 16h) are counted; the
  // call numbered `break_after` (from 0, counted once `counting` is set) requests a
  // break from the machine thread as it returns, as the skip key would at that moment.
  void BuildWatched(long break_after) {
    gates_.clear();
    Build(0x220);
    calls_ = 0;
    counting_ = false;
    const FarPtr keys = machine->Vector(0x16);
    const auto pass_on = [this, break_after](Machine& m, const std::function<void()>& call) {
      const long number = counting_ ? calls_++ : -1;
      call();
      if (number >= 0 && number == break_after) m.RequestBreak();
    };
    gates_.push_back(
        machine->RegisterGate("BRKDOS", [this, pass_on](Machine& m, Registers& r, std::uint16_t) {
          pass_on(m, [&] { dos->Service(r); });
        }));
    gates_.push_back(
        machine->RegisterGate("BRKKEYS", [pass_on, keys](Machine& m, Registers& r, std::uint16_t) {
          pass_on(m, [&] { m.FarCall(keys, r); });
        }));
    machine->SetVector(0x21, machine->InstallRomGate("BRKDOS"));
    machine->SetVector(0x16, machine->InstallRomGate("BRKKEYS"));
    shell->SetVariable("ORPHEA", kOrphea);
  }

  int StartCounted(const std::string& tail) {
    counting_ = true;
    const int code = Run("BRIO " + tail);
    counting_ = false;
    return code;
  }

  long calls_ = 0;
  bool counting_ = false;
  std::vector<Registration> gates_;
};

TEST_F(BrioBreak, ABreakAtAnyStageOfTheStartLeavesTheMachineWhole) {
  struct Case {
    const char* label;
    const char* first;  // a start before the one broken, or nothing
    const char* tail;
    int code;  // the start's return code when nothing breaks it
  };
  const Case cases[] = {
      {"first start", nullptr, "C:\\TUNES\\TINY.MOD", 0},
      {"replacing a resident copy", "C:\\TUNES\\TINY.MOD", "C:\\TUNES\\TINY.MOD", 0},
      {"missing tune (message, key wait, driver removed)", nullptr, "C:\\TUNES\\NONE.MOD", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Unbroken: the machine as at boot, before the start and after it.
    BuildWatched(-1);
    const MachineState at_boot = State();
    if (c.first != nullptr) {
      ASSERT_EQ(Run(std::string("BRIO ") + c.first), 0);
    }
    const MachineState before = State();
    ASSERT_EQ(StartCounted(c.tail), c.code);
    const MachineState after = State();
    const long stages = calls_;
    ASSERT_GT(stages, 5);
    for (long stage = 0; stage < stages; ++stage) {
      SCOPED_TRACE(::testing::Message() << "break after call " << stage << " of " << stages);
      BuildWatched(stage);
      if (c.first != nullptr) {
        ASSERT_EQ(Run(std::string("BRIO ") + c.first), 0);
      }
      const int code = StartCounted(c.tail);
      const MachineState end = State();
      EXPECT_TRUE(end == after || end == before || end == at_boot) << Describe(end);
      EXPECT_TRUE(end.interrupts_enabled);
      EXPECT_EQ(end.open_files, 0u);
      if (end == after) {
        EXPECT_EQ(code, c.code);
      }
      // The machine goes on: the break asked for is not left over for the next
      // program, and the package's next start works.
      EXPECT_EQ(Run("LOGOSHOW"), 0);
      EXPECT_EQ(dos->last_return_code(), 0) << "LOGOSHOW ran to its end";
      EXPECT_EQ(Run("BRIO C:\\TUNES\\TINY.MOD"), 0);
      EXPECT_EQ(driver->live_instances(), 1u);
    }
  }
}

// BRIO's failure message waits for a key on a live keyboard (a window), and the skip
// key, which cannot end BRIO, does not stand in for one: the wait ends with the key
// pressed after it began. A frame observer presses it while the wait goes on frame by frame.
TEST(BrioKeyWait, TheSkipKeyDoesNotAnswerTheFailureMessage) {
  package::RigOptions options;
  options.card_port.reset();  // no card: BRIO's start fails and waits for a key
  options.console_out = [](std::string_view) {};
  package::Rig rig(std::move(options));
  Machine& machine = rig.machine();
  machine.SetLiveKeyboard(true);
  bool waiting = false;
  std::optional<std::uint16_t> answer;
  const FarPtr keys = machine.Vector(0x16);
  const auto gate = machine.RegisterGate("BRKKEYS", [&](Machine& m, Registers& r, std::uint16_t) {
    m.RequestBreak();  // the skip key, just as the wait begins
    waiting = true;
    m.FarCall(keys, r);
    waiting = false;
    answer = r.ax;
  });
  machine.SetVector(0x16, machine.InstallRomGate("BRKKEYS"));
  const auto presser = machine.AddFrameObserver([&](const FrameEvent&) {
    if (waiting) {
      machine.PushKey(0x1E61);  // 'a'
      waiting = false;
    }
  });
  rig.shell().SetVariable("ORPHEA", kOrphea);
  EXPECT_EQ(rig.shell().RunLine("BRIO C:\\TUNES\\DEMO.MOD"), 1);
  EXPECT_EQ(answer, std::optional<std::uint16_t>(0x1E61));
  EXPECT_EQ(rig.driver().live_instances(), 0u);
}

}  // namespace
}  // namespace demopack::sound_test
