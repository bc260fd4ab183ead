// The pacer: a real-time run on the machine's own time. What it can promise on any
// host, however loaded: no frame goes on before its time, an input reaches the machine
// at the frame it is told with, a stall of the host is counted, never run.

#include "host/real_time_pacer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "frontend_support.h"
#include "testing/wait_until.h"

namespace demopack::host {
namespace {

TEST(RealTimePacer, NoFrameGoesOnBeforeItsTimeAndAStallIsCountedNotRun) {
  Machine machine;
  // The stall under test, not a wait: the host holds the machine thread 0.4 s at frame 20.
  const auto stall = machine.AddFrameObserver([](const FrameEvent& event) {
    if (event.number == 20) std::this_thread::sleep_for(std::chrono::milliseconds(400));
  });
  RealTimePacer pacer(machine, nullptr);
  std::vector<std::pair<Ticks, std::optional<Ticks>>> seen;  // frame tick, heard then
  const auto watch = machine.AddFrameObserver([&](const FrameEvent& event) { seen.emplace_back(event.at, pacer.Heard()); });
  for (int f = 0; f < 40; ++f) frontend_test::WaitNextFrame(machine);
  pacer.Finish();
  ASSERT_EQ(seen.size(), 40u);
  for (const auto& [at, heard] : seen) {
    ASSERT_TRUE(heard);
    EXPECT_GE(*heard + RealTimePacer::kLead, at) << "a frame went on before its time";
  }
  // The machine's time is untouched by it: 40 frames, each at its tick.
  EXPECT_EQ(seen.back().first, 39 * timing::kTicksPerFrame + seen.front().first);
  const auto stalls = pacer.stalls();
  EXPECT_GE(stalls.count, 1u);
  EXPECT_GE(stalls.seconds, 0.25);
  EXPECT_GE(*pacer.Heard(), seen.back().first) << "Finish returns once the last frame was heard";
}

TEST(RealTimePacer, AnInputReachesTheMachineAtTheFrameItIsToldWith) {
  Machine machine;
  RealTimePacer pacer(machine, nullptr);
  std::vector<package::RunInput> told;
  pacer.OnInput([&](const package::RunInput& input) { told.push_back(input); });
  std::atomic<std::uint64_t> frames{0};
  std::optional<std::uint64_t> key_at;
  const auto watch = machine.AddFrameObserver([&](const FrameEvent& event) {
    frames = event.number + 1;
    if (!key_at && machine.WaitKey() == 0x1E61) key_at = event.number + 1;
  });
  std::thread user([&] {
    if (!test::WaitUntil([&] { return frames >= 5; })) return;
    pacer.Post(package::InputKind::kKey, 0x1E61);
  });
  while (!key_at && frames < 5000) frontend_test::WaitNextFrame(machine);
  user.join();
  ASSERT_TRUE(key_at);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], (package::RunInput{*key_at, package::InputKind::kKey, 0x1E61}));
  EXPECT_GE(*key_at, 5u);
}

}  // namespace
}  // namespace demopack::host
