#include "app/programs.h"

#include <charconv>

#include "brio/brio.h"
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
    const auto& mem = machine.memory();
    const std::uint8_t length = std::min<std::uint8_t>(mem.Read8(FarPtr{0x80, psp}), 127);
    std::string tail;
    for (std::uint16_t i = 0; i < length; ++i) {
      tail.push_back(
          static_cast<char>(mem.Read8(FarPtr{static_cast<std::uint16_t>(0x81 + i), psp})));
    }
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
