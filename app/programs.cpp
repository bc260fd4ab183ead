#include "app/programs.h"

#include <charconv>

#include "brio/brio.h"
#include "dos/psp.h"
#include "hypzoom/hypzoom.h"
#include "screen/screen.h"
#include "shows/shows.h"

namespace demopack::app {

namespace {

// HOLD N: leaves the screen as it is for N seconds (at most 60), counted in frames.
// The package's batch file uses it to keep the last picture up for a moment.
class HoldProgram : public Program {
 public:
  std::string_view Name() const override { return "HOLD"; }
  std::string_view Summary() const override {
    return "Utility: HOLD N keeps the screen as it is for N seconds (1-60)";
  }
  void Main(Machine& machine, std::uint16_t psp) override {
    const std::string tail = PspView(machine.memory(), psp).tail();
    const auto first = tail.find_first_not_of(' ');
    unsigned seconds = 1;
    if (first != std::string::npos) {
      std::from_chars(tail.data() + first, tail.data() + tail.size(), seconds);
    }
    seconds = std::clamp(seconds, 1u, 60u);
    constexpr unsigned kFramesPerSecond = 70;
    screen::WaitFrames(machine, static_cast<std::uint16_t>(seconds * kFramesPerSecond));
    screen::ExitToDos(machine, 0);
  }
};

}  // namespace

ProgramTable InstalledPrograms() {
  ProgramTable table;
  table.Add(brio::MakeBrio());
  table.Add(shows::MakeRecfill());
  table.Add(shows::MakeGlowtype());
  table.Add(hypzoom::MakeHypzoom());
  table.Add(shows::MakeLogoshow());
  table.Add(std::make_unique<HoldProgram>());
  return table;
}

}  // namespace demopack::app
