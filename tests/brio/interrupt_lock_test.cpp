// What code running under interrupt could see while BRIO works: the machine's
// interrupt probe runs after every memory access made with interrupts enabled, and
// it must never find vector 50h or the four channel records half written, nor come
// between the bytes of one access to vector 50h.

#include <gtest/gtest.h>

#include <array>

#include "brio_fixture.h"

namespace demopack::scenario {
namespace {

constexpr std::uint32_t kVector50 = kMarkerVector * 4;

class InterruptLock : public BrioScenario {
 protected:
  InterruptLock() {
    machine.SetInterruptProbe([this](Machine& m, const MemoryAccess& after) { Probe(m, after); });
  }
  ~InterruptLock() override { machine.SetInterruptProbe({}); }

  // What the probe found.
  std::vector<std::string> faults;
  std::size_t vector_original = 0, vector_marker = 0;
  std::size_t table_untouched = 0, table_applied = 0;

 private:
  void Probe(Machine& m, const MemoryAccess& after) {
    if (recording) return;
    const Memory& mem = m.memory();
    if (after.linear < kVector50 + 4 && after.linear + after.count > kVector50) {
      faults.push_back("an interrupt right after an access to vector 50h byte " +
                       std::to_string(after.linear - kVector50));
    }

    // Vector 50h names what it named before any copy, or a marker.
    const FarPtr v = mem.ReadFarPtr(FarPtr{kVector50, 0});
    const auto sig = mem.ReadVector((v + 5).Linear(), 4);
    if (v == original_vector50) {
      ++vector_original;
    } else if (v.offset == 0 && std::string(sig.begin(), sig.end()) == "BRIO") {
      ++vector_marker;
    } else {
      faults.push_back("vector 50h half written: " + v.ToString());
    }

    // Once function 10 has named the table, its level and pan bytes are either all
    // the test driver's canaries or all BRIO's settings (the defaults here).
    const auto apply = std::find_if(calls.rbegin(), calls.rend(), [](const DriverCall& c) {
      return c.function == sound_abi::kApply;
    });
    if (apply == calls.rend()) return;
    const FarPtr table{kRecordsAt, apply->code_segment};
    constexpr std::array<std::uint8_t, 4> kPans = {3, 12, 12, 3};
    int canaries = 0, settings = 0;
    for (int i = 0; i < sound_abi::kChannelRecords; ++i) {
      const FarPtr record = sound_abi::ChannelRecord(table, i);
      const std::uint8_t pan = mem.Read8(record + sound_abi::kRecordPan);
      const std::uint8_t level = mem.Read8(record + sound_abi::kRecordLevel);
      canaries += (pan == kCanary) + (level == kCanary);
      settings += (pan == kPans[static_cast<std::size_t>(i)]) + (level == 100);
    }
    if (canaries == 8) {
      ++table_untouched;
    } else if (settings == 8) {
      ++table_applied;
    } else {
      faults.push_back("channel table half written: " + std::to_string(settings) +
                       " of 8 bytes in place");
    }
  }
};

TEST_F(InterruptLock, NeverSeesAHalfWrittenVectorOrChannelTable) {
  // A first start, a second that replaces it, and one whose tune is missing, which
  // removes the second.
  ASSERT_EQ(StartDefault(), 0) << console;
  EXPECT_GT(table_untouched, 0u) << "the probe looked at the table before BRIO wrote it";
  EXPECT_GT(table_applied, 0u) << "and after";
  ASSERT_EQ(Brio(" other"), 0) << console;
  EXPECT_GT(vector_marker, 0u);
  load_fails = true;
  machine.PushKey(kAnyKey);
  ASSERT_EQ(Brio(" nosuch"), 1);
  machine.SetInterruptProbe({});  // the test's own reads below are no program's
  EXPECT_EQ(machine.Vector(kMarkerVector), original_vector50);
  EXPECT_GT(vector_original, 0u);

  EXPECT_TRUE(faults.empty()) << faults.size()
                              << " faults, the first: " << (faults.empty() ? "" : faults.front());
}

}  // namespace
}  // namespace demopack::scenario
