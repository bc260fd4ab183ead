/*
 * Builds the three shows through their factories and checks the name, the one-line summary and the
 * way Main ends.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "machine/machine.h"
#include "shows/shows.h"

namespace demopack::shows {
namespace {

TEST(ShowPrograms, CarryTheirDosNamesAndAOneLineSummary) {
  struct Case {
    std::function<std::unique_ptr<Program>()> make;
    const char* name;
  };
  const Case cases[] = {
      {MakeRecfill, "RECFILL"}, {MakeGlowtype, "GLOWTYPE"}, {MakeLogoshow, "LOGOSHOW"}};
  for (const auto& c : cases) {
    const auto program = c.make();
    EXPECT_EQ(program->Name(), c.name);
    const std::string summary(program->Summary());
    EXPECT_FALSE(summary.empty()) << c.name;
    EXPECT_EQ(summary.find('\n'), std::string::npos) << c.name;
  }
}

TEST(ShowPrograms, EndByTheDosExitWithCodeZero) {
  for (const auto& make : {MakeRecfill, MakeGlowtype, MakeLogoshow}) {
    // A fresh machine per show keeps one program's leftovers from reaching the next.
    Machine machine;
    const auto program = make();
    try {
      program->Main(machine, 0x0800);
      // The exit arrives as a thrown ProgramExit, so getting here means Main returned; ADD_FAILURE
      // records that and lets the loop go on to the next show.
      ADD_FAILURE() << program->Name() << " returned instead of exiting through DOS";
    } catch (const ProgramExit& exit) {
      EXPECT_EQ(exit.code, 0) << program->Name();
      EXPECT_FALSE(exit.resident) << program->Name();
    }
  }
}

}  // namespace
}  // namespace demopack::shows
