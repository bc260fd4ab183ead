// What is put on the machine lasts as long as its Registration: gates, observers and
// timed devices, including the ones that end while the machine is calling them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/text_console.h"

namespace demopack {
namespace {

constexpr FarPtr kGateAt{0x0000, 0x5000};

void NextFrame(Machine& m) {
  m.AdvanceTo(m.clock().Now() + timing::kTicksPerFrame);
}

// A gate that no routine answers stops the run with a MachineFault naming the gate and
// where it was called, whether its name was never registered or its routine is gone.
TEST(Gates, AGateWithNoRoutineIsAMachineFaultNamingItAndItsAddress) {
  struct Case {
    const char* what;
    bool registered_before;
  };
  for (const Case c : {Case{"never registered", false}, Case{"registration ended", true}}) {
    SCOPED_TRACE(c.what);
    Machine m;
    m.WriteGate(kGateAt, "TESTGATE");
    if (c.registered_before) {
      int calls = 0;
      Registration gate = m.RegisterGate("TESTGATE", [&](Machine&, Registers&, std::uint16_t) { ++calls; });
      Registers r;
      m.FarCall(kGateAt, r);
      EXPECT_EQ(calls, 1);
    }
    EXPECT_FALSE(m.HasGate("TESTGATE"));
    Registers r;
    try {
      m.FarCall(kGateAt, r);
      ADD_FAILURE() << "the call went on";
    } catch (const MachineFault& fault) {
      const std::string message = fault.what();
      EXPECT_NE(message.find("\"TESTGATE\""), std::string::npos) << message;
      EXPECT_NE(message.find(kGateAt.ToString()), std::string::npos) << message;
    }
    // Through an interrupt vector the same.
    m.SetVector(0x60, kGateAt);
    EXPECT_THROW(m.Int(0x60, r), MachineFault);
  }
}

TEST(Gates, TheNewestRegistrationOfANameAnswersUntilItEnds) {
  Machine m;
  m.WriteGate(kGateAt, "TESTGATE");
  std::vector<char> heard;
  const auto routine = [&heard](char who) {
    return [&heard, who](Machine&, Registers&, std::uint16_t) { heard.push_back(who); };
  };
  Registration first = m.RegisterGate("TESTGATE", routine('a'));
  Registration second = m.RegisterGate("TESTGATE", routine('b'));
  Registers r;
  m.FarCall(kGateAt, r);
  second.Reset();
  m.FarCall(kGateAt, r);
  Registration third = m.RegisterGate("TESTGATE", routine('c'));
  first.Reset();  // an older one ending leaves the newest in place
  m.FarCall(kGateAt, r);
  third.Reset();
  EXPECT_THROW(m.FarCall(kGateAt, r), MachineFault);
  EXPECT_EQ(heard, (std::vector<char>{'b', 'a', 'c'}));
}

TEST(Gates, ARoutineMayEndItsOwnRegistrationWhileItRuns) {
  Machine m;
  m.WriteGate(kGateAt, "TESTGATE");
  Registration gate;
  auto owned = std::make_shared<int>(0);  // state the routine's captures keep
  gate = m.RegisterGate("TESTGATE", [&gate, owned](Machine&, Registers& r, std::uint16_t) {
    gate.Reset();
    ++*owned;  // its captures are still there
    r.ax = static_cast<std::uint16_t>(*owned);
  });
  Registers r;
  m.FarCall(kGateAt, r);
  EXPECT_EQ(r.ax, 1);
  EXPECT_THROW(m.FarCall(kGateAt, r), MachineFault);
}

TEST(Registration, AMovedHandleEndsItsRegistrationOnceAndOnlyItsOwn) {
  Machine m;
  int a = 0, b = 0;
  Registration first = m.AddFrameObserver([&](const FrameEvent&) { ++a; });
  Registration other = m.AddFrameObserver([&](const FrameEvent&) { ++b; });
  Registration moved = std::move(first);
  EXPECT_FALSE(first.active());
  first.Reset();  // moved from: nothing to end
  NextFrame(m);
  EXPECT_EQ(a, 1);

  Registration again;
  again = std::move(moved);
  moved.Reset();
  NextFrame(m);
  EXPECT_EQ(a, 2);

  again.Reset();
  again.Reset();
  NextFrame(m);
  EXPECT_EQ(a, 2) << "ended";
  EXPECT_EQ(b, 3) << "the other observer stays";

  // Assigning over a live handle ends what it held.
  other = m.AddFrameObserver([&](const FrameEvent&) { a += 10; });
  NextFrame(m);
  EXPECT_EQ(b, 3);
  EXPECT_EQ(a, 12);
}

TEST(Registration, AHandleThatOutlivesItsMachineEndsQuietly) {
  Registration observer, gate, device;
  struct Idle : TimedDevice {
    void AdvanceTo(Ticks) override {}
  } idle;
  {
    Machine m;
    observer = m.AddFrameObserver([](const FrameEvent&) {});
    gate = m.RegisterGate("TESTGATE", [](Machine&, Registers&, std::uint16_t) {});
    device = m.AddTimedDevice(&idle);
  }
  observer.Reset();
  gate.Reset();
  device.Reset();
  EXPECT_FALSE(observer.active());
}

// Observers that end registrations (their own or others') and add new ones from
// inside a frame event: what was removed is not called again, not even later in the
// same event; what was added is first called at the next event.
// A text console answers for the console while it lasts; once it is gone, what is
// written goes where it went before it came, never to the console that left.
TEST(Consoles, TheNewestConsoleAnswersAndOneThatLeavesIsNeverCalled) {
  Machine machine;
  std::string plain;
  machine.SetConsoleSink([&](std::string_view text) { plain.append(text); });
  {
    TextConsole outer(machine, [&](std::string_view text) { plain.append("[outer]").append(text); });
    outer.Install();
    {
      TextConsole inner(machine);
      inner.Install();
      machine.ConsoleWrite("A");
    }
    machine.ConsoleWrite("B");
  }
  machine.ConsoleWrite("C");
  EXPECT_EQ(plain, "[outer]BC");
  EXPECT_EQ(machine.memory().Read8(text::kBase), 'A') << "the inner console wrote on the screen";
}

TEST(FrameObservers, MayComeAndGoFromInsideAFrameEvent) {
  Machine m;
  std::vector<std::string> calls;
  Registration self_removing, later, added;
  self_removing = m.AddFrameObserver([&](const FrameEvent& e) {
    calls.push_back("self " + std::to_string(e.number));
    self_removing.Reset();
    later.Reset();
    added = m.AddFrameObserver(
        [&](const FrameEvent& event) { calls.push_back("added " + std::to_string(event.number)); });
  });
  later = m.AddFrameObserver([&](const FrameEvent& e) { calls.push_back("later " + std::to_string(e.number)); });
  Registration steady =
      m.AddFrameObserver([&](const FrameEvent& e) { calls.push_back("steady " + std::to_string(e.number)); });
  NextFrame(m);
  NextFrame(m);
  EXPECT_EQ(calls, (std::vector<std::string>{"self 0", "steady 0", "steady 1", "added 1"}));
}

TEST(TimedDevices, ADeviceMayLeaveWhileTheMachineAdvancesIt) {
  Machine m;
  struct Leaving : TimedDevice {
    void AdvanceTo(Ticks now) override {
      seen.push_back(now);
      if (seen.size() == 2) registration.Reset();
    }
    std::vector<Ticks> seen;
    Registration registration;
  } leaving;
  struct Counting : TimedDevice {
    void AdvanceTo(Ticks) override { ++advances; }
    int advances = 0;
  } counting;
  leaving.registration = m.AddTimedDevice(&leaving);
  Registration stays = m.AddTimedDevice(&counting);
  for (int i = 1; i <= 4; ++i) m.AdvanceTo(static_cast<Ticks>(i) * 1000);
  EXPECT_EQ(leaving.seen, (std::vector<Ticks>{1000, 2000}));
  EXPECT_EQ(counting.advances, 4);
}

}  // namespace
}  // namespace demopack
