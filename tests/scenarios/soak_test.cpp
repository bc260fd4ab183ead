// The soak's short version: 200 cycles of BRIO started, replaced and removed on one
// machine, each leaving the machine as at boot (`make soak` runs 10,000 and also
// watches the process's memory).

#include <gtest/gtest.h>

#include "tools/soak/brio_cycles.h"

namespace demopack::sound_test {
namespace {

TEST(BrioSoak, TwoHundredCyclesLeaveTheMachineAsAtBoot) {
  soak::BrioCycles soak;
  ASSERT_EQ(soak.CheckBootState(), std::nullopt) << "at boot";
  for (int n = 1; n <= 200; ++n) {
    const auto problem = soak.Cycle();
    ASSERT_EQ(problem, std::nullopt) << "cycle " << n << ": " << problem.value_or("");
  }
  EXPECT_EQ(soak.cycles(), 200u);
}

}  // namespace
}  // namespace demopack::sound_test
